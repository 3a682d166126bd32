#pragma once
// The Ostrel's report protocol: requests and replies in 64-byte HID reports. docs/protocol.md
// describes it for people (its section numbers are quoted here as §n); this header is its one
// definition for code, shared by the bridge library (host side) and the emulated chip (device
// side). Every byte position of a header or a payload is named here once; the encode and decode
// functions are the only code that turns fields into bytes and back.

#include "hid_host.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace device::protocol {

// The vendor-defined usage that marks an Ostrel interface in its report descriptor (§1).
inline constexpr uint16_t OSTREL_USAGE_PAGE = 0xFF4F;
inline constexpr uint16_t OSTREL_USAGE = 0x0001;

using Report = std::array<uint8_t, REPORT_SIZE>;

// Both headers are four bytes; the payload follows them.
inline constexpr std::size_t HEADER_SIZE = 4;
inline constexpr std::size_t MAX_PAYLOAD = REPORT_SIZE - HEADER_SIZE; // 60
inline constexpr uint8_t REPLY_FLAG = 0x80;

enum class Command : uint8_t {
    SetDefaultRate = 0x01, // DefaultRate
    ResetToDefault = 0x02, // nothing
    SetIdentity = 0x03,    // IdentityRecord, in one or two fragments
    GetString = 0x04,      // string id; reply: UTF-16LE units
    SetIoDirection = 0x05, // pin word
    WriteIoData = 0x06,    // pin word
    ReadIoData = 0x07,     // nothing; reply: level word
};

enum class Status : uint8_t {
    Ok = 0x00,
    UnknownCommand = 0x01,
    BadLength = 0x02, // also a request the chip cannot read (§2.1)
    BadValue = 0x03,
    BadSequence = 0x04, // a fragment out of order, or a later fragment with nothing staged
    Busy = 0x05,        // the chip could not carry the command out
};
inline constexpr uint8_t LAST_STATUS = 0x05;

// ---- Requests (§2) --------------------------------------------------------------------------

// A request's header fields as they stand in a report, unchecked.
struct RequestHeader {
    static constexpr std::size_t COMMAND = 0;  // bit 7 clear
    static constexpr std::size_t SEQUENCE = 1; // 1-255
    static constexpr std::size_t LENGTH = 2;   // of the payload, 0-60
    static constexpr std::size_t FRAGMENT = 3; // index in the high nibble, count in the low one

    uint8_t command = 0;
    uint8_t sequence = 0;
    uint8_t length = 0;
    uint8_t fragmentIndex = 0;
    uint8_t fragmentCount = 0;
};
// The fragment byte of a request that fits one report: fragment 0 of 1.
inline constexpr uint8_t SINGLE_FRAGMENT = 0x01;

RequestHeader readRequestHeader(std::span<const uint8_t, REPORT_SIZE> report);

// A request that can be read as one: its header well-formed, its payload in the report.
struct RequestView {
    Command command{};
    uint8_t sequence = 0;
    uint8_t fragmentIndex = 0;
    uint8_t fragmentCount = 1;
    std::span<const uint8_t> payload;
};

Report encodeRequest(Command command, uint8_t sequence, std::span<const uint8_t> payload,
                     uint8_t fragmentIndex = 0, uint8_t fragmentCount = 1);

// Parses a request; nullopt when its header is malformed (§2.1: bit 7 of the command, sequence
// 0, length past 60, fragment count 0, non-zero padding). Whether a fragment's index follows is
// the chip's to judge (§4.5), not the parser's. The payload view points into `report`.
std::optional<RequestView> decodeRequest(std::span<const uint8_t, REPORT_SIZE> report);

// ---- Replies (§3) ---------------------------------------------------------------------------

// A reply's header fields as they stand in a report, unchecked.
struct ReplyHeader {
    static constexpr std::size_t COMMAND = 0;  // the request's, with bit 7 set
    static constexpr std::size_t SEQUENCE = 1; // the request's
    static constexpr std::size_t STATUS = 2;
    static constexpr std::size_t LENGTH = 3; // of the payload, 0-60

    uint8_t command = 0;
    uint8_t sequence = 0;
    uint8_t status = 0;
    uint8_t length = 0;
};

ReplyHeader readReplyHeader(std::span<const uint8_t, REPORT_SIZE> report);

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

// Checks a report against the request it should answer (§3.2). `expectedPayload` is the exact
// payload size the command's reply has, or nullopt for a variable one (then it must be even,
// for UTF-16 strings). Only an Accepted reply fills `out`.
ReplyVerdict checkReply(std::span<const uint8_t, REPORT_SIZE> report, Command command,
                        uint8_t sequence, std::optional<std::size_t> expectedPayload,
                        ReplyView& out);

// ---- Payloads (§4.1) ------------------------------------------------------------------------
// Each decoder takes a whole payload and gives nullopt when its size is not the layout's; what
// the values mean (codes within their tables, a known string id) is the chip's to check.

// SetDefaultRate: one byte per field.
struct DefaultRate {
    static constexpr std::size_t BAUD = 0;
    static constexpr std::size_t PARITY = 1;
    static constexpr std::size_t STOP_BITS = 2;
    static constexpr std::size_t DATA_BITS = 3;
    static constexpr std::size_t BAUD_AUX = 4;
    static constexpr std::size_t SIZE = 5;

    uint8_t baudCode = 0;     // 1-13
    uint8_t parityCode = 0;   // 1-4
    uint8_t stopBitsCode = 0; // 1-2
    uint8_t dataBitsCode = 0; // 1-4
    uint8_t baudAux = 0;      // any
    friend bool operator==(const DefaultRate&, const DefaultRate&) = default;
};
std::array<uint8_t, DefaultRate::SIZE> encodeDefaultRate(const DefaultRate& rate);
std::optional<DefaultRate> decodeDefaultRate(std::span<const uint8_t> payload);

// GetString: the string id, one byte. The reply is the string's UTF-16LE units, no terminator.
enum class StringId : uint8_t { Manufacturer = 1, Product = 2, SerialNumber = 3 };
struct StringRequest {
    static constexpr std::size_t ID = 0;
    static constexpr std::size_t SIZE = 1;
};
std::array<uint8_t, StringRequest::SIZE> encodeStringRequest(StringId id);
// The id byte as sent, which need not name a string.
std::optional<uint8_t> decodeStringRequest(std::span<const uint8_t> payload);

inline constexpr std::size_t STRING_UNIT_SIZE = 2;
// Largest identity string, in CP936 bytes, and as stored by the chip, in UTF-16 units.
inline constexpr std::size_t MAX_IDENTITY_STRING_BYTES = 30;
inline constexpr std::size_t MAX_STRING_UNITS = MAX_PAYLOAD / STRING_UNIT_SIZE; // 30
// The first MAX_STRING_UNITS units of `text`.
std::vector<uint8_t> encodeString(std::u16string_view text);
// Fills `out` with the payload's units, as many as fit; returns how many it wrote.
std::size_t decodeString(std::span<const uint8_t> payload, std::span<char16_t> out);

// SetIoDirection and WriteIoData: one pin word, little-endian (§4.2).
inline constexpr std::size_t PIN_WORD_SIZE = 2;
std::array<uint8_t, PIN_WORD_SIZE> encodePinWord(uint16_t word);
std::optional<uint16_t> decodePinWord(std::span<const uint8_t> payload);

// ReadIoData's reply: the level word, 32 bits little-endian (§4.2).
inline constexpr std::size_t LEVELS_SIZE = 4;
std::array<uint8_t, LEVELS_SIZE> encodeLevels(uint32_t levels);
// For a reply checkReply has accepted with the size LEVELS_SIZE.
uint32_t decodeLevels(std::span<const uint8_t, LEVELS_SIZE> payload);

// SetIdentity: the identity record (§4.3). The IDs are little-endian; then three strings, each a
// byte count and its CP936 bytes: manufacturer, product, serial number.
struct IdentityRecord {
    static constexpr std::size_t VENDOR_ID = 0;
    static constexpr std::size_t PRODUCT_ID = 2;
    static constexpr std::size_t MAX_POWER = 4;
    static constexpr std::size_t STRINGS = 5;

    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t maxPower = 0; // in 2 mA units
    std::vector<uint8_t> manufacturer;
    std::vector<uint8_t> product;
    std::vector<uint8_t> serialNumber;
};

std::vector<uint8_t> encodeIdentity(const IdentityRecord& record);
// nullopt unless the bytes are exactly one record (lengths consistent, nothing left over).
std::optional<IdentityRecord> decodeIdentity(std::span<const uint8_t> bytes);

// ---- Fragments (§4.5) -----------------------------------------------------------------------
// A payload travels in the fewest fragments of at most MAX_PAYLOAD bytes each (at least one);
// the fragment byte's nibble holds at most 15.
inline constexpr std::size_t MAX_FRAGMENTS = 0x0F;
constexpr std::size_t fragmentCount(std::size_t payloadSize) {
    return payloadSize == 0 ? 1 : (payloadSize + MAX_PAYLOAD - 1) / MAX_PAYLOAD;
}
std::span<const uint8_t> fragment(std::span<const uint8_t> payload, std::size_t index);

// The sequence number after `sequence`, wrapping from 255 to 1 (0 is never used).
constexpr uint8_t nextSequence(uint8_t sequence) {
    return sequence == 255 ? 1 : static_cast<uint8_t>(sequence + 1);
}

} // namespace device::protocol
