/*
 * Predicts one exchange with a scripted device and compares it with what the fake host recorded.
 * readScript builds the script from the input before the call; afterwards expectExchange walks it
 * to work out the writes, reads and outcome, and checkExchange holds the host's record against
 * them. Both script functions need the same command and last sequence number, or echoed replies
 * would not match. checkExchange also advances the handle's model, so it runs once per exchange.
 */
#include "library_model.h"

#include "check.h"

#include <algorithm>
#include <vector>

namespace fuzz {

namespace protocol = device::protocol;
using device::ReadStatus;

// Reports the library may set aside in one wait (docs/protocol.md: at most 64).
constexpr std::size_t MAX_SET_ASIDE = 64;

Script readScript(ByteReader& in, protocol::Command command, uint8_t lastSequence) {
    Script script;
    const uint8_t header = in.byte();
    const std::size_t count = header & 0x0F;
    const int failWrite = (header >> 4) & 0x03;
    // Header 0x60 gives failWrite 2, so failWriteAt is 1; its bit 6 marks the device gone, and no
    // reads are scripted.
    script.failWriteAt = failWrite == 0 ? -1 : (failWrite == 2 ? 1 : 0);
    script.writeFailureIsGone = (header & 0x40) != 0;
    script.flood = (header & 0x80) != 0;
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t control = in.byte();
        ScriptedRead read;
        static constexpr ReadStatus kinds[] = {ReadStatus::Ok, ReadStatus::Timeout,
                                               ReadStatus::Gone, ReadStatus::Error};
        read.status = kinds[control & 0x03];
        if (read.status == ReadStatus::Ok) {
            const std::size_t given = std::min<std::size_t>(in.byte(), device::REPORT_SIZE);
            in.fill(std::span(read.report).first(given));
            using H = protocol::ReplyHeader;
            // The echoes come after the fill so that they win over input bytes; they let an input
            // form a matching reply without knowing the sequence number.
            if ((control & 0x04) != 0) {
                read.report[H::COMMAND] =
                    static_cast<uint8_t>(static_cast<uint8_t>(command) | protocol::REPLY_FLAG);
            }
            if ((control & 0x08) != 0) {
                read.report[H::SEQUENCE] = lastSequence;
            }
            if ((control & 0x10) != 0) {
                // With 8 bytes given and a 4-byte header the length is 4; the test keeps the
                // unsigned subtraction from wrapping.
                read.report[H::LENGTH] = static_cast<uint8_t>(
                    given > protocol::HEADER_SIZE ? given - protocol::HEADER_SIZE : 0);
            }
        }
        script.reads.push_back(read);
    }
    return script;
}

ExpectedExchange expectExchange(const Script& script, protocol::Command command,
                                std::size_t fragments, uint8_t lastSequence,
                                std::optional<std::size_t> replySize) {
    ExpectedExchange out;
    // A failing second write does nothing to a one-fragment request, as index 1 is never reached.
    // The failed write itself counts, hence the + 1, and no read follows it.
    if (script.failWriteAt >= 0 && static_cast<std::size_t>(script.failWriteAt) < fragments) {
        out.writes = static_cast<std::size_t>(script.failWriteAt) + 1;
        out.gone = script.writeFailureIsGone;
        return out;
    }
    out.writes = fragments;
    for (std::size_t i = 0; i < MAX_SET_ASIDE; ++i) {
        out.reads = i + 1;
        // Past the script's end the read keeps ScriptedRead's defaults, unless a flood repeats the
        // last one.
        ScriptedRead read;
        if (i < script.reads.size()) {
            read = script.reads[i];
        } else if (script.flood && !script.reads.empty()) {
            read = script.reads.back();
        }
        switch (read.status) {
        case ReadStatus::Timeout:
        case ReadStatus::Error:
            return out;
        case ReadStatus::Gone:
            out.gone = true;
            return out;
        case ReadStatus::Ok:
            break;
        }
        protocol::ReplyView view;
        switch (protocol::checkReply(read.report, command, lastSequence, replySize, view)) {
        case protocol::ReplyVerdict::Accepted:
            out.ok = true;
            out.accepted = read.report;
            return out;
        // An error status ends the wait, while a discarded report only uses up one of the 64
        // reads.
        case protocol::ReplyVerdict::ErrorStatus:
            return out;
        case protocol::ReplyVerdict::Discard:
            break;
        }
    }
    return out; // more set aside than the library may wait through
}

void checkExchange(const FakeHidHost& host, HandleModel& handle, protocol::Command command,
                   std::span<const uint8_t> payload, const ExpectedExchange& expected) {
    const auto& written = host.written();
    FUZZ_CHECK(written.size() == expected.writes);
    FUZZ_CHECK(host.reads() == expected.reads);

    const std::size_t fragments = protocol::fragmentCount(payload.size());
    std::vector<uint8_t> sent;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const auto request = protocol::decodeRequest(written[i].report);
        FUZZ_CHECK(request.has_value());
        FUZZ_CHECK(request->command == command);
        FUZZ_CHECK(request->sequence == protocol::nextSequence(handle.sequence));
        FUZZ_CHECK(request->fragmentIndex == i);
        FUZZ_CHECK(request->fragmentCount == fragments);
        FUZZ_CHECK(written[i].timeoutMs == static_cast<int>(handle.writeTimeoutMs));
        sent.insert(sent.end(), request->payload.begin(), request->payload.end());
        // Moves on for each report written, a failing one included, so the next request must
        // follow that number.
        handle.sequence = request->sequence;
    }
    // An early write failure leaves only a prefix of the payload, which cannot be compared whole.
    if (written.size() == fragments) {
        FUZZ_CHECK(std::equal(sent.begin(), sent.end(), payload.begin(), payload.end()));
    }

    const auto& waits = host.readTimeouts();
    for (std::size_t i = 0; i < waits.size(); ++i) {
        FUZZ_CHECK(waits[i] >= 0 && waits[i] <= static_cast<int>(handle.readTimeoutMs));
    }
    // The first wait must get the full time-out; later ones need only stay within it.
    if (!waits.empty()) {
        FUZZ_CHECK(waits[0] == static_cast<int>(handle.readTimeoutMs));
    }
    // Once set, gone stays set, and exchange then expects calls on this handle to fail without a
    // write or read.
    handle.gone = handle.gone || expected.gone;
}

} // namespace fuzz
