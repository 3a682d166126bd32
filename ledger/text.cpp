/*
 * Turns raw bytes into text the ledger can store, and checks station names. Both ledgerText and
 * stationNameProblem walk their input with sequenceLength, one UTF-8 sequence at a time; where it
 * returns 0, the first escapes the byte and the second reports a problem. hostName stands apart
 * from them.
 */
#include "text.h"

#include <cstdio>
#include <unistd.h>

namespace ledger {

namespace {

// The length of the UTF-8 sequence that starts at text[i], or 0 when none does.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        // NUL counts as no sequence, so ledgerText escapes it and a station's name holding one is
        // refused.
        return lead == 0 ? 0 : 1;
    }
    std::size_t length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by length: E0 80 AF decodes to 0x2F, below the 0x800 that three bytes
    // must reach, and is rejected.
    if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return 0;
    }
    return length;
}

} // namespace

std::string ledgerText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) {
            char escaped[5];
            // Four characters and the NUL fill the buffer. Only one byte is passed over, so a
            // sequence starting right after a bad byte is still found.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i]));
            out += escaped;
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string stationNameProblem(std::string_view name) {
    if (name.empty() || name.size() > 64) {
        return "a station's name is 1 to 64 bytes long";
    }
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = sequenceLength(name, i);
        const auto lead = static_cast<unsigned char>(name[i]);
        if (length == 0) {
            return "a station's name is UTF-8 text";
        }
        if (lead < 0x20 || lead == 0x7F) {
            return "a station's name holds no control characters";
        }
        i += length;
    }
    return {};
}

std::string hostName() {
    char name[256] = {};
    // The array starts zeroed and its last byte is kept from gethostname, so the name ends in a
    // NUL even when cut.
    if (::gethostname(name, sizeof name - 1) != 0 || !*name) {
        return "localhost";
    }
    return name;
}

} // namespace ledger
