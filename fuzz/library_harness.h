#pragma once
// The state the library fuzz target keeps across one input: the input, the fake host, the
// library over it, and the target's own view of the handles and of the library's enumeration.

#include "byte_reader.h"
#include "check.h"
#include "device/last_error.h"
#include "device/ostrel_library.h"
#include "fake_hid_host.h"
#include "library_model.h"

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fuzz {

// Seed of the library's starting sequence numbers, so that every run repeats.
inline constexpr uint32_t LIBRARY_SEED = 20261222;

struct Harness {
    explicit Harness(ByteReader reader) : in(reader) {}

    ByteReader in;
    FakeHidHost host;
    std::unique_ptr<device::OstrelLibrary> library;
    // Mirrors the library's generator of starting sequence numbers (same seed, same draws).
    std::minstd_rand sequenceSeeds{LIBRARY_SEED};
    std::vector<HandleModel> handles;                 // every handle handed out
    std::optional<std::vector<std::string>> snapshot; // Ostrel paths the library enumerated
};

bool isOstrel(const device::HidInterfaceInfo& info);

// A count (0-4), then per interface a flags byte: bit 0 an Ostrel interface, bit 1 a path from
// the input (a counted string), else "/dev/hidraw" and a digit from the high nibble.
void readInterfaces(Harness& h);

HandleModel* findOpen(Harness& h, int32_t handle);

// A handle byte: below 0xC0 one the library handed out (open or closed), else a raw number.
int32_t readHandle(Harness& h);

// A failed call leaves a reason, and never the one that only ends an enumeration.
void checkFailureError();

uint8_t sequenceAfter(uint8_t sequence, std::size_t requests);

// Every command but the two reads (GetString, ReadIoData) changes the chip.
bool changesChip(device::protocol::Command command);

// With OSTREL_FUZZ_TRACE set, says on stderr what a call returned (for reading a crash input).
void trace(const Harness& h, const char* call, int32_t result);
const char* commandName(device::protocol::Command command);

// Runs one call that talks to the device; `argsValid` when its arguments pass the library's own
// checks. Reads the device's script from the input first. Returns the accepted reply when the
// call succeeded.
template <class Call>
std::optional<device::protocol::Report>
exchange(Harness& h, int32_t handle, bool argsValid, device::protocol::Command command,
         std::span<const uint8_t> payload, std::optional<std::size_t> replySize, Call call) {
    HandleModel* model = findOpen(h, handle);
    const std::size_t fragments = device::protocol::fragmentCount(payload.size());
    const uint8_t lastSequence = sequenceAfter(model ? model->sequence : 0, fragments);
    h.host.beginOperation(readScript(h.in, command, lastSequence));
    const int32_t result = call();
    trace(h, commandName(command), result);
    // A handle opened for reading is refused every command that changes the chip, first of all
    // but an unknown handle.
    const bool refused = model != nullptr && model->readOnly && changesChip(command);
    if (model == nullptr || refused || !argsValid || model->gone) {
        FUZZ_CHECK(result == 0);
        FUZZ_CHECK(h.host.written().empty() && h.host.reads() == 0);
        checkFailureError();
        FUZZ_CHECK(!refused || device::getLastError() == device::ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    const auto expected =
        expectExchange(h.host.script(), command, fragments, lastSequence, replySize);
    FUZZ_CHECK(result == (expected.ok ? 1 : 0));
    checkExchange(h.host, *model, command, payload, expected);
    if (!expected.ok) {
        checkFailureError();
        return std::nullopt;
    }
    FUZZ_CHECK(device::getLastError() == device::ERROR_SUCCESS);
    return expected.accepted;
}

// The operations the host answers, and those that reach the device.
void opGetDevicePath(Harness& h);
void opOpen(Harness& h, bool forWriting);
void opClose(Harness& h);
void opGetAttributes(Harness& h);
void opGetBufferLen(Harness& h);
void opSetTimeOut(Harness& h);
void opSetDefaultRate(Harness& h);
void opResetToDefault(Harness& h);
void opSetDeviceCfg(Harness& h);
void opGetString(Harness& h, device::protocol::StringId id);
void opSetIoWord(Harness& h, device::protocol::Command command);
void opReadIoData(Harness& h);

} // namespace fuzz
