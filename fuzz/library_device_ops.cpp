// The library calls that reach the device, each checked against the exchange model and, where a
// reply carries data, against the accepted reply's payload.

#include "library_harness.h"

#include <algorithm>

namespace fuzz {

using device::protocol::Command;
using device::protocol::HEADER_SIZE;
using device::protocol::STRING_UNIT_SIZE;

// Handle, then the five bytes sent.
void opSetDefaultRate(Harness& h) {
    const int32_t handle = readHandle(h);
    uint8_t p[5];
    h.in.fill(p);
    exchange(h, handle, true, Command::SetDefaultRate, p, 0,
             [&] { return h.library->OstrelSetDefaultRate(handle, p[0], p[1], p[2], p[3], p[4]); });
}

void opResetToDefault(Harness& h) {
    const int32_t handle = readHandle(h);
    exchange(h, handle, true, Command::ResetToDefault, {}, 0,
             [&] { return h.library->OstrelResetToDefault(handle); });
}

namespace {

// One of the identity's strings in a heap buffer of exactly its length, or null.
struct Text {
    std::unique_ptr<char[]> bytes;
    uint8_t length = 0;
    bool null = false;

    const char* data() const { return null ? nullptr : bytes.get(); }
    bool valid() const { return !null && length >= 1 && length <= 30; }
};

Text readText(ByteReader& in, bool null) {
    Text text;
    text.length = in.byte();
    text.bytes = std::make_unique<char[]>(text.length);
    in.fill({reinterpret_cast<uint8_t*>(text.bytes.get()), text.length});
    text.null = null;
    return text;
}

} // namespace

// Handle, vendor ID, product ID (LE16 each), max power, flags (bits 0-2: which string is null),
// then each string: its length byte and that many bytes.
void opSetDeviceCfg(Harness& h) {
    const int32_t handle = readHandle(h);
    const uint16_t vid = h.in.le16();
    const uint16_t pid = h.in.le16();
    const uint8_t power = h.in.byte();
    const uint8_t flags = h.in.byte();
    const Text texts[3] = {readText(h.in, (flags & 1) != 0), readText(h.in, (flags & 2) != 0),
                           readText(h.in, (flags & 4) != 0)};
    const bool valid =
        std::all_of(std::begin(texts), std::end(texts), [](const Text& t) { return t.valid(); });

    // The identity record as docs/protocol.md lays it out (§4.3), written here by hand.
    using Record = device::protocol::IdentityRecord;
    std::vector<uint8_t> record(Record::STRINGS);
    record[Record::VENDOR_ID] = static_cast<uint8_t>(vid);
    record[Record::VENDOR_ID + 1] = static_cast<uint8_t>(vid >> 8);
    record[Record::PRODUCT_ID] = static_cast<uint8_t>(pid);
    record[Record::PRODUCT_ID + 1] = static_cast<uint8_t>(pid >> 8);
    record[Record::MAX_POWER] = power;
    for (const auto& text : texts) {
        record.push_back(text.length);
        if (text.valid()) {
            record.insert(record.end(), text.bytes.get(), text.bytes.get() + text.length);
        }
    }
    exchange(h, handle, valid, Command::SetIdentity, record, 0, [&] {
        return h.library->OstrelSetDeviceCfg(handle, vid, pid, power, texts[0].data(),
                                             texts[0].length, texts[1].data(), texts[1].length,
                                             texts[2].data(), texts[2].length);
    });
}

// Handle, then the capacity in units: the buffer has exactly that many (0xFF: a null buffer
// said to have 31).
void opGetString(Harness& h, device::protocol::StringId id) {
    const int32_t handle = readHandle(h);
    const uint8_t capacityByte = h.in.byte();
    const bool null = capacityByte == 0xFF;
    const uint32_t capacity = null ? 31 : capacityByte;
    const auto storage = std::make_unique<char16_t[]>(null ? 0 : capacity);
    char16_t* buffer = null ? nullptr : storage.get();
    std::fill_n(storage.get(), null ? 0 : capacity, u'\xBEEF');

    const uint8_t payload[] = {static_cast<uint8_t>(id)};
    const auto reply =
        exchange(h, handle, !null && capacity > 0, Command::GetString, payload, std::nullopt,
                 [&]() -> int32_t {
                     switch (id) {
                     case device::protocol::StringId::Manufacturer:
                         return h.library->OstrelGetManufacturerString(handle, buffer, capacity);
                     case device::protocol::StringId::Product:
                         return h.library->OstrelGetProductString(handle, buffer, capacity);
                     case device::protocol::StringId::SerialNumber:
                         break;
                     }
                     return h.library->OstrelGetSerialNumberString(handle, buffer, capacity);
                 });
    if (buffer == nullptr || capacity == 0) {
        return;
    }
    if (!reply) {
        FUZZ_CHECK(buffer[0] == 0);
        return;
    }
    // The reply's UTF-16LE units, cut to leave room for the terminating zero.
    const std::size_t length = (*reply)[device::protocol::ReplyHeader::LENGTH];
    const std::size_t units = std::min<std::size_t>(length / STRING_UNIT_SIZE, capacity - 1);
    for (std::size_t i = 0; i < units; ++i) {
        const uint8_t* at = reply->data() + HEADER_SIZE + STRING_UNIT_SIZE * i;
        FUZZ_CHECK(buffer[i] == static_cast<char16_t>(at[0] | (at[1] << 8)));
    }
    FUZZ_CHECK(buffer[units] == 0);
}

// Handle, then the word (LE16).
void opSetIoWord(Harness& h, Command command) {
    const int32_t handle = readHandle(h);
    const uint16_t word = h.in.le16();
    const uint8_t payload[] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    exchange(h, handle, true, command, payload, 0, [&] {
        return command == Command::SetIoDirection ? h.library->OstrelSetIODir(handle, word)
                                                  : h.library->OstrelWriteIOData(handle, word);
    });
}

// Handle, then flags (bit 0: a null output).
void opReadIoData(Harness& h) {
    const int32_t handle = readHandle(h);
    const bool null = (h.in.byte() & 1) != 0;
    const auto levels = std::make_unique<uint32_t>(0xDEADBEEF);
    const auto reply =
        exchange(h, handle, !null, Command::ReadIoData, {}, device::protocol::LEVELS_SIZE, [&] {
            return h.library->OstrelReadIOData(handle, null ? nullptr : levels.get());
        });
    if (reply) {
        // A 32-bit little-endian word.
        const uint8_t* at = reply->data() + HEADER_SIZE;
        const uint32_t expected =
            static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
            (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
        FUZZ_CHECK(*levels == expected);
    }
}

} // namespace fuzz
