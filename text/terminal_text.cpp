#include "terminal_text.h"

#include "utf8_sequence.h"

namespace text {

void appendByteEscape(std::string& out, unsigned char byte) {
    constexpr char HEX[] = "0123456789abcdef";
    out += {'\\', 'x', HEX[byte >> 4], HEX[byte & 0xF]};
}

bool actsOnTerminal(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E ||
           code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Character character = utf8CharacterAt(text, at);
        const std::size_t length = character.length == 0 ? 1 : character.length;
        if (character.length != 0 && !actsOnTerminal(character.code)) {
            out.append(text.substr(at, length));
        } else if (character.code == '\n' && character.length == 1) {
            out += "\\n";
        } else if (character.code == '\r' && character.length == 1) {
            out += "\\r";
        } else if (character.code == '\t' && character.length == 1) {
            out += "\\t";
        } else {
            for (std::size_t k = 0; k < length; ++k) {
                appendByteEscape(out, static_cast<unsigned char>(text[at + k]));
            }
        }
        at += length;
    }
    return out;
}

bool holdsTerminalControl(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Character character = utf8CharacterAt(text, at);
        if (character.length == 0 || actsOnTerminal(character.code)) {
            return true;
        }
        at += character.length;
    }
    return false;
}

} // namespace text
