// The CP936 conversions: UTF-16 into a fixed area (the dialog's 128-byte buffers, here of any
// size), and arbitrary bytes through decoding, validation and upper-casing.
//
// Input: the area's size in bytes, the source buffer's size in units, the units to convert (at
// most the buffer's; with an empty buffer, a null source said to have that many), the buffer's
// units (LE16 each), then the bytes for the byte-wise part.

#include "byte_reader.h"
#include "check.h"
#include "device/cp936.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool hasReplacement(const std::u16string& text) {
    return std::find(text.begin(), text.end(), u'\xFFFD') != text.end();
}

void checkConversion(fuzz::ByteReader& in) {
    const std::size_t areaBytes = in.byte();
    const std::size_t bufferUnits = in.byte();
    const std::size_t claimedUnits = in.byte();
    const std::size_t sourceUnits = std::min(claimedUnits, bufferUnits);
    // Heap buffers of exactly their sizes: ASan reports any access past either.
    const auto source = std::make_unique<char16_t[]>(bufferUnits);
    for (std::size_t i = 0; i < bufferUnits; ++i) {
        source[i] = static_cast<char16_t>(in.le16());
    }
    const auto area = std::make_unique<char[]>(areaBytes);
    std::memset(area.get(), 0x5A, areaBytes);

    // No buffer at all, when there is nothing in it: the claimed units must not be read.
    const bool nullSource = bufferUnits == 0 && claimedUnits > 0;
    const std::size_t written =
        device::wideCharToMultiByte(nullSource ? nullptr : source.get(),
                                    nullSource ? claimedUnits : sourceUnits, area.get(), areaBytes);
    if (areaBytes == 0) {
        FUZZ_CHECK(written == 0);
        return;
    }
    FUZZ_CHECK(written < areaBytes);
    FUZZ_CHECK(area[written] == '\0');
    FUZZ_CHECK(std::strlen(area.get()) == written);
    const std::string result(area.get(), written);
    FUZZ_CHECK(device::isValidCp936(result));
    FUZZ_CHECK(!hasReplacement(device::cp936ToUtf16(result)));

    // The whole text converted, of which the area holds the whole characters that fit.
    std::size_t length = 0;
    while (length < sourceUnits && source[length] != 0) {
        ++length;
    }
    const std::string whole = device::utf16ToCp936({source.get(), length});
    FUZZ_CHECK(device::isValidCp936(whole));
    FUZZ_CHECK(whole.compare(0, written, result) == 0);
    if (written < whole.size()) {
        const std::size_t room = areaBytes - 1 - written;
        const bool doubleByte = device::isCp936LeadByte(static_cast<unsigned char>(whole[written]));
        FUZZ_CHECK(room == 0 || (room == 1 && doubleByte));
    }
}

void checkBytes(const uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text = device::cp936ToUtf16(bytes);
    const bool valid = device::isValidCp936(bytes);
    FUZZ_CHECK(valid == !hasReplacement(text));
    if (valid) {
        FUZZ_CHECK(device::utf16ToCp936(text) == bytes); // a round trip is exact
    }

    const auto upper = std::make_unique<char[]>(size);
    std::memcpy(upper.get(), data, size);
    FUZZ_CHECK(device::charUpperBuff(nullptr, size) == 0);
    FUZZ_CHECK(device::charUpperBuff(upper.get(), size) == size);
    // Walking as upper-casing does: a lead byte and the byte after it stay as they are.
    const auto after = [&](std::size_t i) { return static_cast<unsigned char>(upper[i]); };
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char b = data[i];
        if (device::isCp936LeadByte(b)) {
            FUZZ_CHECK(after(i) == b);
            if (i + 1 < size) {
                ++i;
                FUZZ_CHECK(after(i) == data[i]);
            }
            continue;
        }
        FUZZ_CHECK(after(i) == (b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b));
    }
    FUZZ_CHECK(device::isValidCp936({upper.get(), size}) == valid);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::ByteReader in(data, size);
    checkConversion(in);
    const std::size_t rest = in.left();
    checkBytes(data + (size - rest), rest);
    return 0;
}
