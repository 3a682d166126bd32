#pragma once
// One character of UTF-8 at a time, for code that keeps bytes as they are and must tell valid
// text from bytes that are not.

#include <cstddef>
#include <string_view>

namespace text {

struct Utf8Character {
    std::size_t length = 0; // 1 to 4 bytes; 0 when the bytes at that place are no character
    char32_t code = 0;
};

// The well-formed UTF-8 character that begins at text[at] (NUL included); length 0 for a stray
// byte, a sequence cut short, an overlong form, a surrogate or a code point past U+10FFFF.
Utf8Character utf8CharacterAt(std::string_view text, std::size_t at);

// Whether every byte of `text` belongs to a well-formed character.
bool isUtf8(std::string_view text);

} // namespace text
