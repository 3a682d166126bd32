#pragma once
// UTF-8 and UTF-16, the host's text and the chip's: sysfs and the command line give UTF-8, the
// chip and the bridge library speak UTF-16.

#include <optional>
#include <string>
#include <string_view>

namespace device {

// Each byte of an ill-formed sequence (a stray byte, a sequence cut short, an overlong form, a
// surrogate, a code point past U+10FFFF) becomes one U+FFFD; the text around it is kept.
std::u16string utf8ToUtf16(std::string_view utf8);

// The same for text that must be well-formed: nothing when any of it is not.
std::optional<std::u16string> utf8ToUtf16Strict(std::string_view utf8);

// A surrogate without its other half becomes "?", as the dialog's conversion to CP936 makes it
// (so the text converts on to CP936, and back as the chip would return it).
std::string utf16ToUtf8(std::u16string_view utf16);

constexpr bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
constexpr char32_t surrogatePairToCodePoint(char16_t high, char16_t low) {
    return 0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
}

} // namespace device
