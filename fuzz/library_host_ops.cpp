// The library calls the host answers without a word to the device: enumeration, open, close,
// attributes, report lengths and time-outs.

#include "device/cp936.h"
#include "library_harness.h"

#include <algorithm>
#include <cstring>

namespace fuzz {

// Index (signed), then the buffer's capacity: the buffer has exactly that many bytes.
void opGetDevicePath(Harness& h) {
    const auto index = static_cast<int8_t>(h.in.byte());
    const uint32_t capacity = h.in.byte();
    const auto buffer = std::make_unique<char[]>(capacity);
    const int32_t result = h.library->OstrelGetDevicePath(index, buffer.get(), capacity);
    trace(h, "GetDevicePath", result);
    if (index < 0) {
        FUZZ_CHECK(result == 0);
        checkFailureError();
        return;
    }
    if (index == 0 || !h.snapshot) {
        h.snapshot.emplace();
        for (const auto& info : h.host.interfaces) {
            if (isOstrel(info)) {
                h.snapshot->push_back(info.path);
            }
        }
    }
    if (static_cast<std::size_t>(index) >= h.snapshot->size()) {
        FUZZ_CHECK(result == 0);
        FUZZ_CHECK(device::getLastError() == device::ERROR_NO_MORE_ITEMS);
        return;
    }
    const std::string& path = (*h.snapshot)[static_cast<std::size_t>(index)];
    if (path.size() + 1 > capacity) {
        FUZZ_CHECK(result == 0);
        checkFailureError();
        return;
    }
    FUZZ_CHECK(result == 1);
    FUZZ_CHECK(std::memcmp(buffer.get(), path.c_str(), path.size() + 1) == 0);
}

namespace {

std::string upperCased(std::string text) {
    device::charUpperBuff(text.data(), text.size());
    return text;
}

// The interface an open must pick: the first whose path is the wanted one, else the first whose
// path matches it without regard to case.
std::optional<std::string> expectedMatch(const Harness& h, const std::string& wanted) {
    std::optional<std::string> match;
    for (const auto& info : h.host.interfaces) {
        if (!isOstrel(info)) {
            continue;
        }
        if (info.path == wanted) {
            return info.path;
        }
        if (!match && upperCased(info.path) == upperCased(wanted)) {
            match = info.path;
        }
    }
    return match;
}

} // namespace

// Selector: 0x7F (low seven bits) a null path; bit 6 a path from the input, else the selected
// interface's; bit 5 upper-cased; bit 7 the host refuses to open it. A writer's open is refused
// while a handle opened for writing on the same interface is open; a reader's never is.
void opOpen(Harness& h, bool forWriting) {
    const uint8_t selector = h.in.byte();
    std::string path;
    if ((selector & 0x40) != 0) {
        path = h.in.counted();
    } else if (!h.host.interfaces.empty()) {
        path = h.host.interfaces[(selector & 0x1F) % h.host.interfaces.size()].path;
    }
    if ((selector & 0x20) != 0) {
        path = upperCased(path);
    }
    h.host.refuseOpen = (selector & 0x80) != 0;
    const int before = h.host.liveConnections();
    const bool nullPath = (selector & 0x7F) == 0x7F;
    const char* given = nullPath ? nullptr : path.c_str();
    const int32_t handle = forWriting ? h.library->OstrelOpenDevicePath(given)
                                      : h.library->openDevicePathForReading(given);
    trace(h, forWriting ? "OpenDevicePath" : "openDevicePathForReading", handle);

    // The path as the library sees it ends at its first zero byte.
    const auto match = expectedMatch(h, std::string(path.c_str()));
    if (nullPath || !match || h.host.refuseOpen) {
        FUZZ_CHECK(handle == device::NO_DEVICE);
        FUZZ_CHECK(h.host.liveConnections() == before);
        checkFailureError();
        return;
    }
    FUZZ_CHECK(h.host.lastOpenedPath() == *match);
    const bool held = std::any_of(h.handles.begin(), h.handles.end(), [&](const HandleModel& m) {
        return m.open && !m.readOnly && m.path == *match;
    });
    if (forWriting && held) {
        FUZZ_CHECK(handle == device::NO_DEVICE);
        FUZZ_CHECK(device::getLastError() == device::ERROR_LOCK_VIOLATION);
        FUZZ_CHECK(h.host.liveConnections() == before);
        return;
    }
    FUZZ_CHECK(handle > 0 && findOpen(h, handle) == nullptr);
    FUZZ_CHECK(h.host.liveConnections() == before + 1);
    FUZZ_CHECK(device::getLastError() == device::ERROR_SUCCESS);
    FUZZ_CHECK(!forWriting || h.host.writers().at(*match) == h.host.lastConnection());
    HandleModel model;
    model.handle = handle;
    model.path = *match;
    model.readOnly = !forWriting;
    model.sequence = static_cast<uint8_t>(h.sequenceSeeds() % 255 + 1);
    h.handles.push_back(model);
}

void opClose(Harness& h) {
    const int32_t handle = readHandle(h);
    HandleModel* model = findOpen(h, handle);
    const int before = h.host.liveConnections();
    const int32_t result = h.library->OstrelCloseDevice(handle);
    FUZZ_CHECK(result == (model ? 1 : 0));
    FUZZ_CHECK(h.host.liveConnections() == before - (model ? 1 : 0));
    if (model) {
        model->open = false;
    } else {
        checkFailureError();
    }
}

// Handle, flags (bits 0-2 which output is null, bit 3 the host cannot read the attributes),
// then the attributes the host reports.
void opGetAttributes(Harness& h) {
    const int32_t handle = readHandle(h);
    const uint8_t flags = h.in.byte();
    h.host.attributes.vendorId = h.in.le16();
    h.host.attributes.productId = h.in.le16();
    h.host.attributes.versionNumber = h.in.le16();
    h.host.failAttributes = (flags & 0x08) != 0;
    const auto vid = std::make_unique<uint16_t>(0);
    const auto pid = std::make_unique<uint16_t>(0);
    const auto version = std::make_unique<uint16_t>(0);
    const int32_t result = h.library->OstrelGetAttributes(handle, (flags & 1) ? nullptr : vid.get(),
                                                          (flags & 2) ? nullptr : pid.get(),
                                                          (flags & 4) ? nullptr : version.get());
    const HandleModel* model = findOpen(h, handle);
    if (!model || (flags & 0x07) != 0 || model->gone || h.host.failAttributes) {
        FUZZ_CHECK(result == 0);
        checkFailureError();
        return;
    }
    FUZZ_CHECK(result == 1);
    FUZZ_CHECK(*vid == h.host.attributes.vendorId && *pid == h.host.attributes.productId &&
               *version == h.host.attributes.versionNumber);
}

// Handle, flags (bits 0-1 which output is null).
void opGetBufferLen(Harness& h) {
    const int32_t handle = readHandle(h);
    const uint8_t flags = h.in.byte();
    const auto input = std::make_unique<uint16_t>(0);
    const auto output = std::make_unique<uint16_t>(0);
    const int32_t result = h.library->OstrelGetBufferLen(
        handle, (flags & 1) ? nullptr : input.get(), (flags & 2) ? nullptr : output.get());
    if (!findOpen(h, handle) || (flags & 0x03) != 0) {
        FUZZ_CHECK(result == 0);
        checkFailureError();
        return;
    }
    FUZZ_CHECK(result == 1 && *input == 65 && *output == 65);
}

// Handle, read and write time-outs (LE32 each). Read time-outs below 200 ms are raised by 200,
// so that no wait runs out on the clock here and the model's count of reads stays exact.
void opSetTimeOut(Harness& h) {
    const int32_t handle = readHandle(h);
    uint32_t readMs = h.in.le32();
    const uint32_t writeMs = h.in.le32();
    if (readMs != 0 && readMs < 200) {
        readMs += 200;
    }
    HandleModel* model = findOpen(h, handle);
    const int32_t result = h.library->OstrelSetTimeOut(handle, readMs, writeMs);
    FUZZ_CHECK(result == (model ? 1 : 0));
    if (!model) {
        checkFailureError();
        return;
    }
    if (readMs != 0) {
        model->readTimeoutMs = std::min(readMs, device::MAX_TIMEOUT_MS);
    }
    if (writeMs != 0) {
        model->writeTimeoutMs = std::min(writeMs, device::MAX_TIMEOUT_MS);
    }
}

} // namespace fuzz
