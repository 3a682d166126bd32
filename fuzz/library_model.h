#pragma once
// What the bridge library must do in one exchange with a scripted device, worked out from the
// protocol's rules independently of the library: which reports it writes, how many it reads,
// and whether the call succeeds.

#include "byte_reader.h"
#include "fake_hid_host.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace fuzz {

// The harness's view of one handle the library handed out.
struct HandleModel {
    int32_t handle = 0;
    bool open = true;
    bool gone = false;    // the library has seen the device leave
    uint8_t sequence = 0; // of the latest request written
    uint32_t readTimeoutMs = 1000;
    uint32_t writeTimeoutMs = 1000;
    std::string path;      // the interface it was opened on
    bool readOnly = false; // opened for reading: it holds no lock and changes nothing
};

// Reads a script from the input. Format: a header byte (bits 0-3 the number of reads; bits 4-5:
// 1 or 3 the first write fails, 2 the second; bit 6 the failing write finds the device gone;
// bit 7 the last read repeats forever), then per read a control byte (bits 0-1: 0 a report,
// 1 time-out, 2 gone, 3 error; bit 2 echo the command, bit 3 echo `lastSequence`, bit 4 set the
// length byte to the bytes given past the header) and, for a report, a count (0-64) and that
// many leading bytes of it.
Script readScript(ByteReader& in, device::protocol::Command command, uint8_t lastSequence);

struct ExpectedExchange {
    bool ok = false;
    bool gone = false;
    std::size_t writes = 0;
    std::size_t reads = 0;
    device::protocol::Report accepted{};
};

ExpectedExchange expectExchange(const Script& script, device::protocol::Command command,
                                std::size_t fragments, uint8_t lastSequence,
                                std::optional<std::size_t> replySize);

// Checks the reports written and the waits of a call that reached the device against the model,
// then moves the handle's model on (sequence, gone).
void checkExchange(const FakeHidHost& host, HandleModel& handle, device::protocol::Command command,
                   std::span<const uint8_t> payload, const ExpectedExchange& expected);

} // namespace fuzz
