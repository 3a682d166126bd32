#include "cp936.h"

#include "cp936_codec.h"

#include <cstring>

// The CP936 table these conversions rely on (glibc's on Linux, Windows' own on Windows; see
// cp936_codec.h):
// - bytes 0x00-0x7F are ASCII, both ways;
// - byte 0x80 alone is the euro sign U+20AC, both ways;
// - byte 0xFF alone is no character;
// - a double-byte character is a lead byte 0x81-0xFE and a trail byte 0x40-0xFE other than 0x7F;
// - the user-defined areas (0xAAA1-0xAFFE, 0xF8A1-0xFEFE, 0xA140-0xA7A0) and the unassigned
//   positions among the symbols (for instance 0xA2AB-0xA2B0, 0xFE50-0xFEA0) are not mapped:
//   those pairs do not decode, and no private-use character has a CP936 form. glibc's table
//   leaves them out; Windows' maps them to the Private Use Area (0xFF alone too), whose
//   characters each machine defines for itself, so that mapping is not taken here: the same
//   text is valid on either system, and the chip reads it back the same;
// - nothing outside the Basic Multilingual Plane has a CP936 form (no emoji, for instance).

namespace device {

namespace {

constexpr char16_t kReplacementCharacter = 0xFFFD;
constexpr char kDefaultChar = '?';
// Longest form of one character: two bytes of CP936, or two UTF-16 units (four bytes).
constexpr std::size_t kMaxCharBytes = 4;

constexpr bool isHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
constexpr bool isLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}
constexpr bool isTrailByte(unsigned char b) {
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}
// The Basic Multilingual Plane's Private Use Area.
constexpr bool isPrivateUse(char16_t u) {
    return u >= 0xE000 && u <= 0xF8FF;
}

// Number of units of the character at `at` (at < units): 2 for a surrogate pair, else 1.
std::size_t characterUnits(const char16_t* source, std::size_t units, std::size_t at) {
    return isHighSurrogate(source[at]) && at + 1 < units && isLowSurrogate(source[at + 1]) ? 2 : 1;
}

// Writes the CP936 form of the character of `units` units at `source` into `out` (room for
// kMaxCharBytes) and returns its length: "?" for an unpaired surrogate or a character that CP936
// lacks.
std::size_t encodeCharacter(const char16_t* source, std::size_t units, char* out) {
    if (units == 1 && source[0] < 0x80) {
        out[0] = static_cast<char>(source[0]);
        return 1;
    }
    if (units == 1 &&
        (isHighSurrogate(source[0]) || isLowSurrogate(source[0]) || isPrivateUse(source[0]))) {
        out[0] = kDefaultChar;
        return 1;
    }
    const std::size_t length = encodeCp936Character(source, units, out);
    if (length == 0) {
        out[0] = kDefaultChar;
        return 1;
    }
    return length;
}

struct Decoded {
    std::size_t bytes; // bytes of input taken
    std::size_t units; // UTF-16 units produced into the caller's buffer
    bool valid;        // false when U+FFFD stands for an invalid or truncated sequence
};

// Decodes the character that starts at `at` (at < text.size()) into `out` (two units).
// A lead byte followed by a trail byte is taken as a pair even when the pair is no character;
// a lead byte followed by anything else, or by nothing, is taken alone, so that the next byte is
// decoded in its own right.
Decoded decodeCharacter(std::string_view text, std::size_t at, char16_t* out) {
    const auto first = static_cast<unsigned char>(text[at]);
    if (first < 0x80) {
        out[0] = first;
        return {1, 1, true};
    }
    std::size_t bytes = 1;
    if (isCp936LeadByte(first)) {
        if (at + 1 >= text.size() || !isTrailByte(static_cast<unsigned char>(text[at + 1]))) {
            out[0] = kReplacementCharacter;
            return {1, 1, false};
        }
        bytes = 2;
    }
    const std::size_t units = decodeCp936Character(text.data() + at, bytes, out);
    if (units == 0 || (units == 1 && isPrivateUse(out[0]))) {
        out[0] = kReplacementCharacter;
        return {bytes, 1, false};
    }
    return {bytes, units, true};
}

} // namespace

std::size_t charUpperBuff(char* text, std::size_t length) {
    if (text == nullptr) {
        return 0;
    }
    std::size_t at = 0;
    while (at < length) {
        const auto b = static_cast<unsigned char>(text[at]);
        if (isCp936LeadByte(b)) {
            // The trail byte, if it lies within `length`, is skipped unchanged.
            at += 2;
            continue;
        }
        if (b >= 'a' && b <= 'z') {
            text[at] = static_cast<char>(b - ('a' - 'A'));
        }
        ++at;
    }
    return length;
}

std::size_t wideCharToMultiByte(const char16_t* source, std::size_t sourceUnits, char* area,
                                std::size_t areaBytes) {
    if (area == nullptr || areaBytes == 0) {
        return 0;
    }
    if (source == nullptr) {
        sourceUnits = 0;
    }
    const std::size_t room = areaBytes - 1; // the last byte is kept for the zero
    std::size_t written = 0;
    std::size_t at = 0;
    while (at < sourceUnits && source[at] != 0) {
        const std::size_t units = characterUnits(source, sourceUnits, at);
        char bytes[kMaxCharBytes];
        const std::size_t length = encodeCharacter(source + at, units, bytes);
        if (length > room - written) {
            break; // no half character, and nothing after one that did not fit
        }
        std::memcpy(area + written, bytes, length);
        written += length;
        at += units;
    }
    area[written] = '\0';
    return written;
}

std::string utf16ToCp936(std::u16string_view text) {
    std::string result;
    result.reserve(text.size() * 2);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t units = characterUnits(text.data(), text.size(), at);
        char bytes[kMaxCharBytes];
        result.append(bytes, encodeCharacter(text.data() + at, units, bytes));
        at += units;
    }
    return result;
}

std::u16string cp936ToUtf16(std::string_view text) {
    std::u16string result;
    result.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        char16_t units[2];
        const Decoded decoded = decodeCharacter(text, at, units);
        result.append(units, decoded.units);
        at += decoded.bytes;
    }
    return result;
}

bool isValidCp936(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        char16_t units[2];
        const Decoded decoded = decodeCharacter(bytes, at, units);
        if (!decoded.valid) {
            return false;
        }
        at += decoded.bytes;
    }
    return true;
}

} // namespace device
