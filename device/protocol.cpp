#include "protocol.h"

#include <algorithm>
#include <cstring>

namespace device::protocol {

namespace {

bool paddingIsZero(std::span<const uint8_t, REPORT_SIZE> report, std::size_t used) {
    static constexpr uint8_t ZEROS[REPORT_SIZE] = {};
    return used >= REPORT_SIZE || std::memcmp(report.data() + used, ZEROS, REPORT_SIZE - used) == 0;
}

} // namespace

Report encodeRequest(Command command, uint8_t sequence, std::span<const uint8_t> payload,
                     uint8_t fragmentIndex, uint8_t fragmentCount) {
    Report report{};
    const std::size_t length = std::min(payload.size(), MAX_PAYLOAD);
    report[0] = static_cast<uint8_t>(command);
    report[1] = sequence;
    report[2] = static_cast<uint8_t>(length);
    report[3] = static_cast<uint8_t>(((fragmentIndex & 0x0F) << 4) | (fragmentCount & 0x0F));
    std::copy_n(payload.begin(), length, report.begin() + HEADER_SIZE);
    return report;
}

std::optional<RequestView> decodeRequest(std::span<const uint8_t, REPORT_SIZE> report) {
    const uint8_t length = report[2];
    const uint8_t index = report[3] >> 4;
    const uint8_t count = report[3] & 0x0F;
    if ((report[0] & REPLY_FLAG) != 0 || report[1] == 0 || length > MAX_PAYLOAD || count == 0 ||
        index >= count || !paddingIsZero(report, HEADER_SIZE + length)) {
        return std::nullopt;
    }
    RequestView view;
    view.command = static_cast<Command>(report[0]);
    view.sequence = report[1];
    view.fragmentIndex = index;
    view.fragmentCount = count;
    view.payload = report.subspan(HEADER_SIZE, length);
    return view;
}

Report encodeReply(Command command, uint8_t sequence, Status status,
                   std::span<const uint8_t> payload) {
    Report report{};
    const std::size_t length = std::min(payload.size(), MAX_PAYLOAD);
    report[0] = static_cast<uint8_t>(static_cast<uint8_t>(command) | REPLY_FLAG);
    report[1] = sequence;
    report[2] = static_cast<uint8_t>(status);
    report[3] = static_cast<uint8_t>(length);
    std::copy_n(payload.begin(), length, report.begin() + HEADER_SIZE);
    return report;
}

ReplyVerdict checkReply(std::span<const uint8_t, REPORT_SIZE> report, Command command,
                        uint8_t sequence, std::optional<std::size_t> expectedPayload,
                        ReplyView& out) {
    // Not an answer to this request: another command's reply, an earlier request's, or noise.
    if (report[0] != (static_cast<uint8_t>(command) | REPLY_FLAG) || report[1] != sequence ||
        report[2] > LAST_STATUS) {
        return ReplyVerdict::Discard;
    }
    const uint8_t length = report[3];
    if (length > MAX_PAYLOAD || !paddingIsZero(report, HEADER_SIZE + length)) {
        return ReplyVerdict::Discard;
    }
    const auto status = static_cast<Status>(report[2]);
    if (status != Status::Ok) {
        // A failure carries no payload; anything else is not a well-formed reply.
        return length == 0 ? ReplyVerdict::ErrorStatus : ReplyVerdict::Discard;
    }
    const bool lengthFits = expectedPayload ? length == *expectedPayload : length % 2 == 0;
    if (!lengthFits) {
        return ReplyVerdict::Discard;
    }
    out.status = status;
    out.payload = report.subspan(HEADER_SIZE, length);
    return ReplyVerdict::Accepted;
}

std::vector<uint8_t> serializeIdentity(const IdentityRecord& record) {
    std::vector<uint8_t> bytes;
    bytes.reserve(8 + record.manufacturer.size() + record.product.size() +
                  record.serialNumber.size());
    bytes.push_back(static_cast<uint8_t>(record.vendorId & 0xFF));
    bytes.push_back(static_cast<uint8_t>(record.vendorId >> 8));
    bytes.push_back(static_cast<uint8_t>(record.productId & 0xFF));
    bytes.push_back(static_cast<uint8_t>(record.productId >> 8));
    bytes.push_back(record.maxPower);
    for (const auto* text : {&record.manufacturer, &record.product, &record.serialNumber}) {
        const std::size_t length = std::min<std::size_t>(text->size(), 255);
        bytes.push_back(static_cast<uint8_t>(length));
        bytes.insert(bytes.end(), text->begin(),
                     text->begin() + static_cast<std::ptrdiff_t>(length));
    }
    return bytes;
}

std::optional<IdentityRecord> parseIdentity(std::span<const uint8_t> bytes) {
    if (bytes.size() < 8) {
        return std::nullopt;
    }
    IdentityRecord record;
    record.vendorId = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    record.productId = static_cast<uint16_t>(bytes[2] | (bytes[3] << 8));
    record.maxPower = bytes[4];
    std::size_t at = 5;
    for (auto* text : {&record.manufacturer, &record.product, &record.serialNumber}) {
        if (at >= bytes.size()) {
            return std::nullopt;
        }
        const std::size_t length = bytes[at++];
        if (length > bytes.size() - at) {
            return std::nullopt;
        }
        text->assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    if (at != bytes.size()) {
        return std::nullopt;
    }
    return record;
}

std::span<const uint8_t> fragment(std::span<const uint8_t> payload, std::size_t index) {
    const std::size_t at = std::min(index * MAX_PAYLOAD, payload.size());
    return payload.subspan(at, std::min(MAX_PAYLOAD, payload.size() - at));
}

} // namespace device::protocol
