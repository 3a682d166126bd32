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

// What the host accepts, straight from the protocol's description.
ReplyVerdict expectedVerdict(const uint8_t* r, uint8_t command, uint8_t sequence,
                             std::optional<std::size_t> expected) {
    if (r[0] != (command | 0x80) || r[1] != sequence || r[2] > 0x05 || r[3] > 60) {
        return ReplyVerdict::Discard;
    }
    if (!std::all_of(r + 4 + r[3], r + 64, [](uint8_t b) { return b == 0; })) {
        return ReplyVerdict::Discard;
    }
    if (r[2] != 0) {
        return r[3] == 0 ? ReplyVerdict::ErrorStatus : ReplyVerdict::Discard;
    }
    const bool fits = expected ? r[3] == *expected : r[3] % 2 == 0;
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
        FUZZ_CHECK(out.payload.size() == report[3]);
        FUZZ_CHECK(out.payload.size() <= protocol::MAX_PAYLOAD);
    } else {
        FUZZ_CHECK(out.status == protocol::Status::Busy);
        FUZZ_CHECK(out.payload.data() == sentinel && out.payload.size() == 1);
    }
    return 0;
}
