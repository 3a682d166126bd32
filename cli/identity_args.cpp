/*
 * Converts identity fields between what a user types and what is stored: four hex digits to a
 * 16-bit ID and back, and UTF-8 text to CP936 bytes. Text goes through UTF-16, then one character
 * at a time to CP936 and back, and a refused text is reported in words in the result.
 */
#include "identity_args.h"

#include "device/cp936.h"

#include <QString>
#include <QStringDecoder>
#include <cstdio>

namespace cli {

std::optional<uint16_t> parseHexId(std::string_view text) {
    if (text.size() != 4) {
        return std::nullopt;
    }
    uint16_t value = 0;
    for (const char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        // Each digit moves the earlier ones up four bits: "1209" goes 0x1, 0x12, 0x120, 0x1209.
        // The length check above keeps the shift from losing any.
        value = static_cast<uint16_t>((value << 4) | digit);
    }
    return value;
}

std::string hexId(uint16_t id) {
    char text[5];
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}

Cp936Conversion utf8ToCp936Strict(std::string_view utf8) {
    // Stateless, so a sequence cut off at the end of the text counts as an error instead of
    // waiting for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
    if (decoder.hasError()) {
        return {{}, "is not valid UTF-8"};
    }
    const std::u16string text = decoded.toStdU16String();
    // Character by character, so the first one CP936 cannot carry is named; a character is kept
    // only if it comes back unchanged, which is also what the chip will return for it.
    std::string bytes;
    for (std::size_t i = 0; i < text.size();) {
        // A character beyond U+FFFF takes two UTF-16 units, converted and named as one: D83D DE00
        // is reported as U+1F600.
        const bool pair = QChar::isHighSurrogate(text[i]) && i + 1 < text.size() &&
                          QChar::isLowSurrogate(text[i + 1]);
        const std::u16string_view character(text.data() + i, pair ? 2 : 1);
        const std::string encoded = device::utf16ToCp936(character);
        if (device::cp936ToUtf16(encoded) != character) {
            const char32_t codePoint =
                pair ? QChar::surrogateToUcs4(character[0], character[1]) : character[0];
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
    return QString::fromStdU16String(std::u16string(text)).toStdString();
}

} // namespace cli
