/*
 * Converts reported bytes to storable text and back, and vets the values that are stored
 * unescaped. The encoder steps by whole UTF-8 characters, while the decoder steps by bytes and
 * undoes the encoder's two escapes. A query value goes through the encoder only when the column
 * could not hold it as it is.
 */
#include "text.h"

#include "text/terminal_text.h"
#include "text/utf8_sequence.h"

#include <optional>
#include <unistd.h>

namespace ledger {

namespace {

std::optional<int> hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return std::nullopt;
}

} // namespace

std::string ledgerText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const text::Utf8Character character = text::utf8CharacterAt(text, i);
        const auto byte = static_cast<unsigned char>(text[i]);
        // NUL is valid UTF-8, so it needs its own test. Only one byte is consumed, so a valid
        // character right after a bad byte is still kept whole.
        if (character.length == 0 || byte == 0) {
            text::appendByteEscape(out, byte);
            ++i;
        } else if (byte == '\\') {
            // Undoubled, a reported \x41 would read back as the single letter A.
            out += "\\\\";
            ++i;
        } else {
            out.append(text.substr(i, character.length));
            i += character.length;
        }
    }
    return out;
}

std::string fromLedgerText(std::string_view stored) {
    std::string out;
    out.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // A backslash that starts neither escape, such as a final one or \x4 at the end, is copied
        // as it stands.
        if (stored[i] == '\\' && i + 1 < stored.size()) {
            if (stored[i + 1] == '\\') {
                out += '\\';
                ++i;
                continue;
            }
            if (stored[i + 1] == 'x' && i + 3 < stored.size()) {
                const auto high = hexDigit(stored[i + 2]);
                const auto low = hexDigit(stored[i + 3]);
                if (high && low) {
                    // For \x41 this is 4 * 16 + 1 = 65, the letter A; the loop's own step passes
                    // the fourth character.
                    out += static_cast<char>(*high * 16 + *low);
                    i += 3;
                    continue;
                }
            }
        }
        out += stored[i];
    }
    return out;
}

std::string queryText(std::string_view value) {
    if (text::isUtf8(value) && value.find('\0') == std::string_view::npos) {
        return std::string(value);
    }
    return ledgerText(value);
}

std::string stationNameProblem(std::string_view name) {
    if (name.empty() || name.size() > 64) {
        return "a station's name is 1 to 64 bytes long";
    }
    if (!text::isUtf8(name)) {
        return "a station's name is UTF-8 text";
    }
    if (text::holdsTerminalControl(name)) {
        return "a station's name holds no control or bidirectional formatting characters";
    }
    return {};
}

std::string hostName() {
    char name[256] = {};
    // The byte held back keeps the array terminated even when a long name is cut.
    if (::gethostname(name, sizeof name - 1) != 0 || !*name) {
        return "localhost";
    }
    return name;
}

} // namespace ledger
