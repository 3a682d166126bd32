/*
 * Turns input bytes into interface lists and handles, and holds the small lookups and checks the
 * operations share. Bytes are taken from `h.in` in a fixed order, so changing how many a reader
 * consumes shifts the meaning of the rest of the input.
 */
#include "library_harness.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

bool isOstrel(const device::HidInterfaceInfo& info) {
    return info.usagePage == device::protocol::OSTREL_USAGE_PAGE &&
           info.usage == device::protocol::OSTREL_USAGE;
}

void readInterfaces(Harness& h) {
    h.host.interfaces.clear();
    const std::size_t count = h.in.byte() % 5;
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t flags = h.in.byte();
        device::HidInterfaceInfo info;
        const bool ostrel = (flags & 0x01) != 0;
        // Not an Ostrel: a keyboard's generic-desktop usage.
        info.usagePage = ostrel ? device::protocol::OSTREL_USAGE_PAGE : 0x0001;
        info.usage = ostrel ? device::protocol::OSTREL_USAGE : 0x0006;
        // With bit 1 clear, the high four bits pick a digit: flags 0xB1 give 11 % 10, so
        // /dev/hidraw1. Two interfaces can end up with the same path.
        info.path =
            (flags & 0x02) != 0
                ? h.in.counted()
                : "/dev/hidraw" + std::string(1, static_cast<char>('0' + (flags >> 4) % 10));
        h.host.interfaces.push_back(info);
    }
}

bool changesChip(device::protocol::Command command) {
    return command != device::protocol::Command::GetString &&
           command != device::protocol::Command::ReadIoData;
}

HandleModel* findOpen(Harness& h, int32_t handle) {
    for (auto& model : h.handles) {
        // The open test matters as much as the number: a closed model with the same handle is
        // passed over. Null means no open model has it.
        if (model.open && model.handle == handle) {
            return &model;
        }
    }
    return nullptr;
}

int32_t readHandle(Harness& h) {
    const uint8_t b = h.in.byte();
    // Picks a known handle without asking whether it is still open. Otherwise the byte becomes a
    // small number: 0xC0 gives -32, 0xE0 gives 0 and 0xFF gives 31; with no handles yet, 0 gives
    // -224.
    if (b < 0xC0 && !h.handles.empty()) {
        return h.handles[b % h.handles.size()].handle;
    }
    return static_cast<int32_t>(b) - 0xE0;
}

void checkFailureError() {
    const uint32_t error = device::getLastError();
    FUZZ_CHECK(error != device::ERROR_SUCCESS && error != device::ERROR_NO_MORE_ITEMS);
}

uint8_t sequenceAfter(uint8_t sequence, std::size_t requests) {
    // Steps once per request, so zero requests return the number unchanged.
    for (std::size_t i = 0; i < requests; ++i) {
        sequence = device::protocol::nextSequence(sequence);
    }
    return sequence;
}

const char* commandName(device::protocol::Command command) {
    using device::protocol::Command;
    switch (command) {
    case Command::SetDefaultRate:
        return "SetDefaultRate";
    case Command::ResetToDefault:
        return "ResetToDefault";
    case Command::SetIdentity:
        return "SetIdentity";
    case Command::GetString:
        return "GetString";
    case Command::SetIoDirection:
        return "SetIoDirection";
    case Command::WriteIoData:
        return "WriteIoData";
    case Command::ReadIoData:
        return "ReadIoData";
    }
    return "?";
}

void trace(const Harness& h, const char* call, int32_t result) {
    // The environment is read once, on the first call; setting the variable later has no effect.
    static const bool enabled = std::getenv("OSTREL_FUZZ_TRACE") != nullptr;
    if (enabled) {
        std::fprintf(stderr, "%s -> %d (last error %u, %zu written, %zu read)\n", call, result,
                     static_cast<unsigned>(device::getLastError()), h.host.written().size(),
                     h.host.reads());
    }
}

} // namespace fuzz
