/*
 * Converts text between UTF-8 and UTF-16. Both UTF-8 readers take one decodeOne() result at a time
 * and differ in what a failure does: one writes a replacement character and goes on, the other
 * gives up. The reverse direction joins surrogate pairs into code points before encoding them by
 * size.
 */
#include "utf8.h"

namespace device {

namespace {

constexpr char16_t REPLACEMENT = 0xFFFD;

// Expects a code point decodeOne accepted, so no surrogate and nothing past U+10FFFF. U+1F600
// becomes 0xF600 after the subtraction, then the pair D83D DE00.
void appendCodePoint(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += char16_t(c);
    } else {
        c -= 0x10000;
        out += char16_t(0xD800 + (c >> 10));
        out += char16_t(0xDC00 + (c & 0x3FF));
    }
}

// Decodes the sequence at the start of `in`: its code point and length, or no code point and the
// one byte to replace.
struct Decoded {
    std::optional<char32_t> codePoint;
    // At least 1 even on failure, so the callers' loops always advance.
    std::size_t length;
};

// The input must not be empty, as the first byte is read unchecked; both callers test for that.
Decoded decodeOne(std::string_view in) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length;
    char32_t value;
    // The range the second byte must be in: it rules out overlong forms, surrogates and code
    // points past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only start overlong forms, so they fall through to the failure case.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        // E0 followed by less than A0 would encode a value below U+0800, and ED followed by A0 or
        // more a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {std::nullopt, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= in.size()) {
            return {std::nullopt, 1};
        }
        const unsigned char next = byte(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            // Only the lead byte is given up, and decoding resumes at the next one: E2 82 41
            // yields two replacements and then "A".
            return {std::nullopt, 1};
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

} // namespace

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input: no sequence yields more units than it has bytes, and four bytes yield
    // two.
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const Decoded decoded = decodeOne(utf8);
        if (decoded.codePoint) {
            appendCodePoint(out, *decoded.codePoint);
        } else {
            out += REPLACEMENT;
        }
        utf8.remove_prefix(decoded.length);
    }
    return out;
}

std::optional<std::u16string> utf8ToUtf16Strict(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const Decoded decoded = decodeOne(utf8);
        if (!decoded.codePoint) {
            return std::nullopt;
        }
        appendCodePoint(out, *decoded.codePoint);
        utf8.remove_prefix(decoded.length);
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        if (isHighSurrogate(utf16[i]) && i + 1 < utf16.size() && isLowSurrogate(utf16[i + 1])) {
            c = surrogatePairToCodePoint(utf16[i], utf16[i + 1]);
            // The low half was used up with the high one; without this step it would be taken for
            // a lone surrogate.
            ++i;
        } else if (isHighSurrogate(utf16[i]) || isLowSurrogate(utf16[i])) {
            c = '?';
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace device
