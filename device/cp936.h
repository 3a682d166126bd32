#pragma once
// Text in code page 936 (GBK, the Simplified Chinese ANSI code page): the dialog keeps its texts
// as CP936 bytes whose length is a byte count, and the chip's strings arrive as UTF-16.

#include <cstddef>
#include <string>
#include <string_view>

namespace device {

// True for a byte that starts a double-byte CP936 character.
constexpr bool isCp936LeadByte(unsigned char b) {
    return b >= 0x81 && b <= 0xFE;
}

// Upper-cases `length` bytes in place by the letters of CP936: ASCII a-z become A-Z, and the
// second byte of a double-byte character is never changed (it may look like an ASCII letter).
// Returns the number of bytes processed.
std::size_t charUpperBuff(char* text, std::size_t length);

// Converts zero-terminated UTF-16 text to CP936. Reads at most `sourceUnits` units, stopping at
// the first zero unit. Writes at most `areaBytes` bytes into `area`, always ending in a zero
// byte (when areaBytes > 0): a character that does not fit whole is left out, together with the
// rest of the text. Characters CP936 lacks, and unpaired surrogates, become "?".
// Returns the number of bytes written before the terminating zero.
std::size_t wideCharToMultiByte(const char16_t* source, std::size_t sourceUnits, char* area,
                                std::size_t areaBytes);

// Whole-string conversions for the dialog's texts; every unit or byte is converted, zeros
// included. Characters CP936 lacks, and unpaired surrogates, become "?". In the other direction
// each invalid sequence becomes one U+FFFD: a lead and a trail byte that form no character, a
// lead byte followed by a byte that cannot be a trail byte (that byte is then decoded on its own)
// or by nothing, and the byte 0xFF.
std::string utf16ToCp936(std::u16string_view text);
std::u16string cp936ToUtf16(std::string_view text);

// True when the bytes are well-formed CP936: every lead byte is followed by a trail byte and the
// two form a character, and no byte stands for nothing (cp936ToUtf16 would need no U+FFFD).
bool isValidCp936(std::string_view bytes);

} // namespace device
