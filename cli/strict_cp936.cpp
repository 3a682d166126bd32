#include "strict_cp936.h"

#include "device/cp936.h"
#include "device/utf8.h"

#include <cstdio>

namespace cli {

Cp936Conversion utf8ToCp936Strict(std::string_view utf8) {
    const std::optional<std::u16string> decoded = device::utf8ToUtf16Strict(utf8);
    if (!decoded) {
        return {{}, "is not valid UTF-8"};
    }
    const std::u16string& text = *decoded;
    // Character by character, so the first one CP936 cannot carry is named; a character is kept
    // only if it comes back unchanged, which is also what the chip will return for it.
    std::string bytes;
    for (std::size_t i = 0; i < text.size();) {
        const bool pair = device::isHighSurrogate(text[i]) && i + 1 < text.size() &&
                          device::isLowSurrogate(text[i + 1]);
        const std::u16string_view character(text.data() + i, pair ? 2 : 1);
        const std::string encoded = device::utf16ToCp936(character);
        if (device::cp936ToUtf16(encoded) != character) {
            const char32_t codePoint =
                pair ? device::surrogatePairToCodePoint(character[0], character[1]) : character[0];
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", unsigned(codePoint));
            return {{}, "holds '" + toUtf8(character) + "' (" + code + "), which CP936 lacks"};
        }
        bytes += encoded;
        i += character.size();
    }
    return {bytes, {}};
}

std::string toUtf8(std::u16string_view text) {
    return device::utf16ToUtf8(text);
}

} // namespace cli
