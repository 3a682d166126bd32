#pragma once
// A HID host for fuzzing the bridge library, with no Qt and no devices: it lists the interfaces
// a target gives it, and every connection it opens plays the target's script for the current
// operation (the reports the "device" answers with, then silence) and records what the library
// wrote and how long it was prepared to wait. One connection at a time holds a path's writer
// lock, as on a real host.

#include "device/hid_host.h"
#include "device/protocol.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace fuzz {

// One read as the device answers it.
struct ScriptedRead {
    device::ReadStatus status = device::ReadStatus::Timeout;
    device::protocol::Report report{};
};

// What the device does during one library call.
struct Script {
    std::vector<ScriptedRead> reads; // in order; after them, a time-out
    bool flood = false;              // after them, the last one over and over instead
    int failWriteAt = -1;            // the write (0-based) that fails, if any
    bool writeFailureIsGone = false; // that write fails because the device has left
};

struct WrittenReport {
    int connection = 0;
    device::protocol::Report report{};
    int timeoutMs = 0;
};

class FakeHidHost : public device::HidHost {
public:
    std::vector<device::HidInterfaceInfo> interfaces;
    bool refuseOpen = false;
    bool failAttributes = false;
    device::HidAttributes attributes;

    // Starts a library call: the device will follow `script`, and the records start empty.
    void beginOperation(Script script);

    const Script& script() const { return script_; }
    const std::vector<WrittenReport>& written() const { return written_; }
    const std::vector<int>& readTimeouts() const { return readTimeouts_; }
    std::size_t reads() const { return readTimeouts_.size(); }
    int liveConnections() const { return live_; }
    // The connection that holds the writer lock of each path, as a real host keeps one.
    const std::map<std::string, int>& writers() const { return writers_; }
    int lastConnection() const { return made_; }
    const std::string& lastOpenedPath() const { return lastOpenedPath_; }

    std::vector<device::HidInterfaceInfo> enumerate() override { return interfaces; }
    bool probe(const std::string& path) override;
    std::unique_ptr<device::HidConnection> open(const std::string& path) override;
    bool subscribe(const device::DevBroadcastDeviceInterface& filter,
                   device::DeviceChangeHandler handler) override;

private:
    class Connection;

    Script script_;
    std::vector<WrittenReport> written_;
    std::size_t readsBeforeWriting_ = 0;
    std::vector<int> readTimeouts_;
    int live_ = 0;
    int made_ = 0;
    std::string lastOpenedPath_;
    std::map<std::string, int> writers_;
};

} // namespace fuzz
