#pragma once
// The Ostrel's report protocol: requests and replies in 64-byte HID reports. docs/protocol.md
// describes it for people; this header is its one definition for code, shared by the bridge
// library (host side) and the emulated chip (device side).

#include "hid_host.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace device::protocol {

// The vendor-defined usage that marks an Ostrel interface in its report descriptor.
inline constexpr uint16_t OSTREL_USAGE_PAGE = 0xFF4F;
inline constexpr uint16_t OSTREL_USAGE = 0x0001;

using Report = std::array<uint8_t, REPORT_SIZE>;

inline constexpr std::size_t HEADER_SIZE = 4;
inline constexpr std::size_t MAX_PAYLOAD = REPORT_SIZE - HEADER_SIZE; // 60
inline constexpr uint8_t REPLY_FLAG = 0x80;

enum class Command : uint8_t {
    SetDefaultRate = 0x01, // baud, parity, stop bits, data bits, baud aux
    ResetToDefault = 0x02, // nothing
    SetIdentity = 0x03,    // the identity record, in one or two fragments
    GetString = 0x04,      // string id; reply: UTF-16LE units
    SetIoDirection = 0x05, // 16-bit direction word, little-endian
    WriteIoData = 0x06,    // 16-bit level word
    ReadIoData = 0x07,     // nothing; reply: 32-bit level word
};

enum class Status : uint8_t {
    Ok = 0x00,
    UnknownCommand = 0x01,
    BadLength = 0x02,
    BadValue = 0x03,
    BadSequence = 0x04, // a fragment out of order, or a final fragment with nothing staged
    Busy = 0x05,        // the chip could not carry the command out
};
inline constexpr uint8_t LAST_STATUS = 0x05;

enum class StringId : uint8_t { Manufacturer = 1, Product = 2, SerialNumber = 3 };

// Largest identity string, in CP936 bytes, and as stored by the chip, in UTF-16 units.
inline constexpr std::size_t MAX_IDENTITY_STRING_BYTES = 30;
inline constexpr std::size_t MAX_STRING_UNITS = MAX_PAYLOAD / 2; // 30

// Reply payload sizes the host insists on.
inline constexpr std::size_t READ_IO_REPLY_SIZE = 4;

// ---- Requests -------------------------------------------------------------------------------
// Request: [0] command, [1] sequence (1-255), [2] payload length (0-60),
//          [3] fragment: index in the high nibble, count in the low nibble (0x01 when whole),
//          [4..] payload, the rest zero.

struct RequestView {
    Command command{};
    uint8_t sequence = 0;
    uint8_t fragmentIndex = 0;
    uint8_t fragmentCount = 1;
    std::span<const uint8_t> payload;
};

Report encodeRequest(Command command, uint8_t sequence, std::span<const uint8_t> payload,
                     uint8_t fragmentIndex = 0, uint8_t fragmentCount = 1);

// Parses a request; nullopt when it is not well-formed (length out of bounds, bad fragment byte,
// sequence 0, non-zero padding). The payload view points into `report`.
std::optional<RequestView> decodeRequest(std::span<const uint8_t, REPORT_SIZE> report);

// ---- Replies --------------------------------------------------------------------------------
// Reply: [0] command | 0x80, [1] sequence of the request, [2] status, [3] payload length (0-60),
//        [4..] payload, the rest zero.

Report encodeReply(Command command, uint8_t sequence, Status status,
                   std::span<const uint8_t> payload = {});

enum class ReplyVerdict {
    Accepted,    // the awaited reply, status Ok
    ErrorStatus, // the awaited reply, carrying a failure status
    Discard,     // anything else: stale, foreign, malformed or garbage; keep waiting
};

struct ReplyView {
    Status status = Status::Ok;
    std::span<const uint8_t> payload;
};

// Checks a report against the request it should answer. `expectedPayload` is the exact payload
// size the command's reply has, or nullopt for a variable one (then it must be even, for
// UTF-16 strings). Only an Accepted reply fills `out`.
ReplyVerdict checkReply(std::span<const uint8_t, REPORT_SIZE> report, Command command,
                        uint8_t sequence, std::optional<std::size_t> expectedPayload,
                        ReplyView& out);

// ---- The identity record --------------------------------------------------------------------
// vendor ID (LE16), product ID (LE16), max power (in 2 mA units), then three strings each as a
// byte count followed by its CP936 bytes: manufacturer, product, serial number.

struct IdentityRecord {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t maxPower = 0;
    std::vector<uint8_t> manufacturer;
    std::vector<uint8_t> product;
    std::vector<uint8_t> serialNumber;
};

std::vector<uint8_t> serializeIdentity(const IdentityRecord& record);
// nullopt unless the bytes are exactly one record (lengths consistent, nothing left over).
std::optional<IdentityRecord> parseIdentity(std::span<const uint8_t> bytes);

// A payload travels in the fewest fragments of at most MAX_PAYLOAD bytes each (at least one).
inline constexpr std::size_t MAX_FRAGMENTS = 15;
constexpr std::size_t fragmentCount(std::size_t payloadSize) {
    return payloadSize == 0 ? 1 : (payloadSize + MAX_PAYLOAD - 1) / MAX_PAYLOAD;
}
std::span<const uint8_t> fragment(std::span<const uint8_t> payload, std::size_t index);

// The sequence number after `sequence`, wrapping from 255 to 1 (0 is never used).
constexpr uint8_t nextSequence(uint8_t sequence) {
    return sequence == 255 ? 1 : static_cast<uint8_t>(sequence + 1);
}

} // namespace device::protocol
