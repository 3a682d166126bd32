// checkReply on any 64-byte report against any command, sequence and expected payload size,
// compared with the acceptance rules of docs/protocol.md written out on their own here.
//
// Input: command, sequence, expected size (bit 7 set: a variable-length string reply; else the
// exact size, 0-127), then the report (zero-padded to 64 bytes).

#include "byte_reader.h"
#include "check.h"
#include "device/protocol.h"

#include <algorithm>
#include <memory>

namespace {

namespace protocol = device::protocol;
using protocol::ReplyVerdict;

// What the host accepts, straight from the protocol's description (§3.2). Only the byte
// positions and limits are taken from device/protocol.h, never its code.
ReplyVerdict expectedVerdict(const uint8_t* r, uint8_t command, uint8_t sequence,
                             std::optional<std::size_t> expected) {
    using H = protocol::ReplyHeader;
    if (r[H::COMMAND] != (command | protocol::REPLY_FLAG) || r[H::SEQUENCE] != sequence ||
        r[H::STATUS] > protocol::LAST_STATUS || r[H::LENGTH] > protocol::MAX_PAYLOAD) {
        return ReplyVerdict::Discard;
    }
    if (!std::all_of(r + protocol::HEADER_SIZE + r[H::LENGTH], r + device::REPORT_SIZE,
                     [](uint8_t b) { return b == 0; })) {
        return ReplyVerdict::Discard;
    }
    if (r[H::STATUS] != uint8_t(protocol::Status::Ok)) {
        return r[H::LENGTH] == 0 ? ReplyVerdict::ErrorStatus : ReplyVerdict::Discard;
    }
    const bool fits =
        expected ? r[H::LENGTH] == *expected : r[H::LENGTH] % protocol::STRING_UNIT_SIZE == 0;
    return fits ? ReplyVerdict::Accepted : ReplyVerdict::Discard;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::ByteReader in(data, size);
    const uint8_t command = in.byte();
    const uint8_t sequence = in.byte();
    const uint8_t sizeByte = in.byte();
    const std::optional<std::size_t> expected =
        (sizeByte & 0x80) != 0 ? std::nullopt : std::optional<std::size_t>(sizeByte);

    // Exactly the report's 64 bytes on the heap: a read past them is an ASan report.
    const auto report = std::make_unique<uint8_t[]>(device::REPORT_SIZE);
    in.fill({report.get(), device::REPORT_SIZE});
    const std::span<const uint8_t, device::REPORT_SIZE> view(report.get(), device::REPORT_SIZE);

    // A sentinel view that only an accepted reply may replace.
    static const uint8_t sentinel[1] = {0};
    protocol::ReplyView out;
    out.status = protocol::Status::Busy;
    out.payload = {sentinel, 1};

    const auto verdict = protocol::checkReply(view, static_cast<protocol::Command>(command),
                                              sequence, expected, out);
    FUZZ_CHECK(verdict == expectedVerdict(report.get(), command, sequence, expected));
    if (verdict == ReplyVerdict::Accepted) {
        FUZZ_CHECK(out.status == protocol::Status::Ok);
        FUZZ_CHECK(out.payload.data() == report.get() + protocol::HEADER_SIZE);
        FUZZ_CHECK(out.payload.size() == report[protocol::ReplyHeader::LENGTH]);
        FUZZ_CHECK(out.payload.size() <= protocol::MAX_PAYLOAD);
    } else {
        FUZZ_CHECK(out.status == protocol::Status::Busy);
        FUZZ_CHECK(out.payload.data() == sentinel && out.payload.size() == 1);
    }
    return 0;
}
