/*
 * Turns requests, replies and their payloads into fixed-size reports and back. To send, a payload
 * encoder makes the bytes, fragment cuts out the part that goes into one report, and encodeRequest
 * or encodeReply puts a header before it and leaves zeros behind it. To receive, decodeRequest or
 * checkReply validates the whole report before handing out a view of its payload, which a payload
 * decoder then reads. The functions keep no state between calls, so sequence numbers, joining
 * fragments and waiting for replies belong to the caller.
 */
#include "protocol.h"

#include <algorithm>
#include <cstring>

namespace device::protocol {

namespace {

// Every reply is checked this way, so it ORs the padding together in eight-byte words (the
// copies compile to plain loads) instead of calling memcmp.
bool paddingIsZero(std::span<const uint8_t, REPORT_SIZE> report, std::size_t used) {
    uint64_t any = 0;
    std::size_t at = used;
    // Single bytes up to the next multiple of eight, so that the word loop ends exactly at the
    // report's end. With a 5-byte payload `used` is 9: bytes 9 to 15 go singly, then words start
    // at 16, 24 and so on up to 56. A full report (`used` 64) skips both loops and passes.
    for (; at < REPORT_SIZE && at % sizeof any != 0; ++at) {
        any |= report[at];
    }
    for (; at < REPORT_SIZE; at += sizeof any) {
        uint64_t word = 0;
        std::memcpy(&word, report.data() + at, sizeof word);
        any |= word;
    }
    return any == 0;
}

// Multi-byte numbers are little-endian (§1).
void putLe16(std::span<uint8_t> out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value & 0xFF);
    out[1] = static_cast<uint8_t>(value >> 8);
}
// Needs at least two bytes in `in`; callers check the size first or step through whole units.
uint16_t getLe16(std::span<const uint8_t> in) {
    return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

// Index 1 of 2 gives 0x12. Each number has only a nibble, so both must stay within 15: a count of
// 16 would be masked to 0, which decodeRequest refuses.
constexpr uint8_t fragmentByte(uint8_t index, uint8_t count) {
    return static_cast<uint8_t>(((index & 0x0F) << 4) | (count & 0x0F));
}

} // namespace

RequestHeader readRequestHeader(std::span<const uint8_t, REPORT_SIZE> report) {
    RequestHeader header;
    header.command = report[RequestHeader::COMMAND];
    header.sequence = report[RequestHeader::SEQUENCE];
    header.length = report[RequestHeader::LENGTH];
    header.fragmentIndex = report[RequestHeader::FRAGMENT] >> 4;
    header.fragmentCount = report[RequestHeader::FRAGMENT] & 0x0F;
    return header;
}

Report encodeRequest(Command command, uint8_t sequence, std::span<const uint8_t> payload,
                     uint8_t fragmentIndex, uint8_t fragmentCount) {
    // Zeroed from the start, so whatever the payload leaves free is already the zero padding the
    // receiver insists on.
    Report report{};
    // A longer payload is cut to 60 bytes without notice, so a caller with more must split it with
    // fragment first.
    const std::size_t length = std::min(payload.size(), MAX_PAYLOAD);
    report[RequestHeader::COMMAND] = static_cast<uint8_t>(command);
    report[RequestHeader::SEQUENCE] = sequence;
    report[RequestHeader::LENGTH] = static_cast<uint8_t>(length);
    report[RequestHeader::FRAGMENT] = fragmentByte(fragmentIndex, fragmentCount);
    std::copy_n(payload.begin(), length, report.begin() + HEADER_SIZE);
    return report;
}

std::optional<RequestView> decodeRequest(std::span<const uint8_t, REPORT_SIZE> report) {
    const RequestHeader header = readRequestHeader(report);
    if ((header.command & REPLY_FLAG) != 0) { // §2: a request's command has bit 7 clear
        return std::nullopt;
    }
    if (header.sequence == 0) { // §2: sequence numbers run 1-255
        return std::nullopt;
    }
    // Has to come before the padding check and the subspan: the byte could say 255, but with at
    // most 60 the payload ends no later than 4 + 60 = 64, inside the report.
    if (header.length > MAX_PAYLOAD) { // §2: payload length 0-60
        return std::nullopt;
    }
    if (header.fragmentCount == 0) { // §2: fragment count 1-15
        return std::nullopt;
    }
    if (!paddingIsZero(report, HEADER_SIZE + header.length)) { // §2: the payload, then zeros
        return std::nullopt;
    }
    RequestView view;
    view.command = static_cast<Command>(header.command);
    view.sequence = header.sequence;
    view.fragmentIndex = header.fragmentIndex;
    view.fragmentCount = header.fragmentCount;
    view.payload = report.subspan(HEADER_SIZE, header.length);
    return view;
}

// Byte 2 is the status here but the payload length in a request, so the two header readers are not
// interchangeable.
ReplyHeader readReplyHeader(std::span<const uint8_t, REPORT_SIZE> report) {
    ReplyHeader header;
    header.command = report[ReplyHeader::COMMAND];
    header.sequence = report[ReplyHeader::SEQUENCE];
    header.status = report[ReplyHeader::STATUS];
    header.length = report[ReplyHeader::LENGTH];
    return header;
}

Report encodeReply(Command command, uint8_t sequence, Status status,
                   std::span<const uint8_t> payload) {
    Report report{};
    const std::size_t length = std::min(payload.size(), MAX_PAYLOAD);
    // The flag is what tells a reply from a request: command 0x07 is answered as 0x87, which
    // decodeRequest would refuse.
    report[ReplyHeader::COMMAND] = static_cast<uint8_t>(static_cast<uint8_t>(command) | REPLY_FLAG);
    report[ReplyHeader::SEQUENCE] = sequence;
    report[ReplyHeader::STATUS] = static_cast<uint8_t>(status);
    report[ReplyHeader::LENGTH] = static_cast<uint8_t>(length);
    std::copy_n(payload.begin(), length, report.begin() + HEADER_SIZE);
    return report;
}

ReplyVerdict checkReply(std::span<const uint8_t, REPORT_SIZE> report, Command command,
                        uint8_t sequence, std::optional<std::size_t> expectedPayload,
                        ReplyView& out) {
    const ReplyHeader header = readReplyHeader(report);
    // §3.2: the request's command with bit 7 set and its sequence number; anything else is
    // another command's reply, an earlier request's, or noise.
    if (header.command != (static_cast<uint8_t>(command) | REPLY_FLAG) ||
        header.sequence != sequence) {
        return ReplyVerdict::Discard;
    }
    // Checked on the raw byte, so that the cast to Status below yields only named values.
    if (header.status > LAST_STATUS) { // §3.2: a known status (§3.1)
        return ReplyVerdict::Discard;
    }
    if (header.length > MAX_PAYLOAD) { // §3.2: length at most 60
        return ReplyVerdict::Discard;
    }
    if (!paddingIsZero(report, HEADER_SIZE + header.length)) { // §3.2: zeros after the payload
        return ReplyVerdict::Discard;
    }
    const auto status = static_cast<Status>(header.status);
    // `out` stays untouched on this path; a caller that wants the failure code reads it from the
    // report's header.
    if (status != Status::Ok) { // §3.2: a failure status comes with length 0
        return header.length == 0 ? ReplyVerdict::ErrorStatus : ReplyVerdict::Discard;
    }
    // §3.2: Ok with exactly the command's reply payload (§4.1), a string's of even length.
    const bool lengthFits =
        expectedPayload ? header.length == *expectedPayload : header.length % STRING_UNIT_SIZE == 0;
    // An expected size of 0 is still a given size and accepts only an empty payload. Only nullopt
    // selects the even-length rule, under which length 0 passes as an empty string and 7 is
    // discarded.
    if (!lengthFits) {
        return ReplyVerdict::Discard;
    }
    out.status = status;
    out.payload = report.subspan(HEADER_SIZE, header.length);
    return ReplyVerdict::Accepted;
}

// Codes are copied as they are, with no range check.
std::array<uint8_t, DefaultRate::SIZE> encodeDefaultRate(const DefaultRate& rate) {
    std::array<uint8_t, DefaultRate::SIZE> bytes{};
    bytes[DefaultRate::BAUD] = rate.baudCode;
    bytes[DefaultRate::PARITY] = rate.parityCode;
    bytes[DefaultRate::STOP_BITS] = rate.stopBitsCode;
    bytes[DefaultRate::DATA_BITS] = rate.dataBitsCode;
    bytes[DefaultRate::BAUD_AUX] = rate.baudAux;
    return bytes;
}

std::optional<DefaultRate> decodeDefaultRate(std::span<const uint8_t> payload) {
    if (payload.size() != DefaultRate::SIZE) { // §4.1: five bytes
        return std::nullopt;
    }
    DefaultRate rate;
    rate.baudCode = payload[DefaultRate::BAUD];
    rate.parityCode = payload[DefaultRate::PARITY];
    rate.stopBitsCode = payload[DefaultRate::STOP_BITS];
    rate.dataBitsCode = payload[DefaultRate::DATA_BITS];
    rate.baudAux = payload[DefaultRate::BAUD_AUX];
    return rate;
}

std::array<uint8_t, StringRequest::SIZE> encodeStringRequest(StringId id) {
    std::array<uint8_t, StringRequest::SIZE> bytes{};
    bytes[StringRequest::ID] = static_cast<uint8_t>(id);
    return bytes;
}

std::optional<uint8_t> decodeStringRequest(std::span<const uint8_t> payload) {
    if (payload.size() != StringRequest::SIZE) { // §4.1: one byte, the string id
        return std::nullopt;
    }
    return payload[StringRequest::ID];
}

std::vector<uint8_t> encodeString(std::u16string_view text) {
    // 30 units of two bytes fill the 60-byte payload exactly, so the result always fits one
    // report.
    const std::size_t units = std::min(text.size(), MAX_STRING_UNITS);
    std::vector<uint8_t> bytes(units * STRING_UNIT_SIZE);
    for (std::size_t i = 0; i < units; ++i) {
        putLe16(std::span(bytes).subspan(i * STRING_UNIT_SIZE), text[i]);
    }
    return bytes;
}

std::size_t decodeString(std::span<const uint8_t> payload, std::span<char16_t> out) {
    // The division drops an odd last byte: 7 bytes give 3 units. Elements of `out` past the
    // returned count keep their old values.
    const std::size_t units = std::min(payload.size() / STRING_UNIT_SIZE, out.size());
    for (std::size_t i = 0; i < units; ++i) {
        out[i] = static_cast<char16_t>(getLe16(payload.subspan(i * STRING_UNIT_SIZE)));
    }
    return units;
}

std::array<uint8_t, PIN_WORD_SIZE> encodePinWord(uint16_t word) {
    std::array<uint8_t, PIN_WORD_SIZE> bytes{};
    putLe16(bytes, word);
    return bytes;
}

std::optional<uint16_t> decodePinWord(std::span<const uint8_t> payload) {
    if (payload.size() != PIN_WORD_SIZE) { // §4.1: a 16-bit word
        return std::nullopt;
    }
    return getLe16(payload);
}

std::array<uint8_t, LEVELS_SIZE> encodeLevels(uint32_t levels) {
    std::array<uint8_t, LEVELS_SIZE> bytes{};
    // Low half first, each half little-endian itself: 0x00120034 becomes 34 00 12 00.
    putLe16(std::span(bytes).first(2), static_cast<uint16_t>(levels & 0xFFFF));
    putLe16(std::span(bytes).subspan(2), static_cast<uint16_t>(levels >> 16));
    return bytes;
}

uint32_t decodeLevels(std::span<const uint8_t, LEVELS_SIZE> payload) {
    // Widened before the shift, because a uint16_t would be promoted to a signed int, which a set
    // top bit could overflow.
    return getLe16(payload.first(2)) | (static_cast<uint32_t>(getLe16(payload.subspan(2))) << 16);
}

std::vector<uint8_t> encodeIdentity(const IdentityRecord& record) {
    // Only the five fixed bytes are sized here; the strings are appended behind them, so three
    // empty ones make a record of 8 bytes.
    std::vector<uint8_t> bytes(IdentityRecord::STRINGS);
    putLe16(std::span(bytes).subspan(IdentityRecord::VENDOR_ID), record.vendorId);
    putLe16(std::span(bytes).subspan(IdentityRecord::PRODUCT_ID), record.productId);
    bytes[IdentityRecord::MAX_POWER] = record.maxPower;
    // Nothing in the bytes names a string, so this order must match the one in decodeIdentity.
    for (const auto* text : {&record.manufacturer, &record.product, &record.serialNumber}) {
        // The count is a single byte; cutting the text to 255 keeps count and bytes in agreement.
        const std::size_t length = std::min<std::size_t>(text->size(), 255);
        bytes.push_back(static_cast<uint8_t>(length));
        bytes.insert(bytes.end(), text->begin(),
                     text->begin() + static_cast<std::ptrdiff_t>(length));
    }
    return bytes;
}

std::optional<IdentityRecord> decodeIdentity(std::span<const uint8_t> bytes) {
    if (bytes.size() < IdentityRecord::STRINGS) {
        return std::nullopt;
    }
    IdentityRecord record;
    record.vendorId = getLe16(bytes.subspan(IdentityRecord::VENDOR_ID));
    record.productId = getLe16(bytes.subspan(IdentityRecord::PRODUCT_ID));
    record.maxPower = bytes[IdentityRecord::MAX_POWER];
    std::size_t at = IdentityRecord::STRINGS;
    for (auto* text : {&record.manufacturer, &record.product, &record.serialNumber}) {
        if (at >= bytes.size()) { // §4.3: every string has its byte count
            return std::nullopt;
        }
        const std::size_t length = bytes[at++];
        // Compared with what is left rather than by adding to `at`. The check above ensures `at`
        // is at most the size here, so the subtraction cannot wrap.
        if (length > bytes.size() - at) { // §4.3: and that many bytes
            return std::nullopt;
        }
        text->assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    if (at != bytes.size()) { // §4.3: the record and nothing else
        return std::nullopt;
    }
    return record;
}

std::span<const uint8_t> fragment(std::span<const uint8_t> payload, std::size_t index) {
    // An index past the end is clamped and yields an empty span. A 98-byte record gives 60 bytes
    // for index 0, 38 for index 1 and none for index 2.
    const std::size_t at = std::min(index * MAX_PAYLOAD, payload.size());
    return payload.subspan(at, std::min(MAX_PAYLOAD, payload.size() - at));
}

} // namespace device::protocol
