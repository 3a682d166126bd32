#pragma once
// A host that passes everything through to another and adds up the time spent inside it: in the
// report exchanges of the connections it opened (the chip's own work and its transport), and in
// enumeration, probes, opens and the writer lock (the system's part). What is left of a measured
// span is the work of the program above it. It also notes when each device-change notice arrives.

#include "device/hid_host.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace bench {

struct HostTimes {
    std::chrono::nanoseconds exchanges{0};   // writeReport and readReport
    std::chrono::nanoseconds system{0};      // enumerate, probe, open, the writer lock
    std::chrono::nanoseconds enumerating{0}; // the part of `system` spent in enumerate
    uint64_t enumerations = 0;
    uint64_t reports = 0;
    // When each device-change notice reached the subscriber, in order.
    std::vector<std::chrono::steady_clock::time_point> notices;
};

class TimedHost : public device::HidHost {
public:
    explicit TimedHost(device::HidHost& inner) : inner_(inner) {}

    const HostTimes& times() const { return times_; }

    std::vector<device::HidInterfaceInfo> enumerate() override;
    bool probe(const std::string& path) override;
    std::unique_ptr<device::HidConnection> open(const std::string& path) override;
    std::unique_ptr<device::HidConnection>
    openEnumerated(const device::HidInterfaceInfo& info) override;
    std::string lockHolder(const std::string& path) override;
    bool subscribe(const device::DevBroadcastDeviceInterface& filter,
                   device::DeviceChangeHandler handler) override;

private:
    std::unique_ptr<device::HidConnection> timed(std::unique_ptr<device::HidConnection> inner);

    device::HidHost& inner_;
    HostTimes times_;
};

} // namespace bench
