#pragma once
// A host with one Ostrel interface whose "chip" does no work: it answers a ReadIoData request with
// a reply prepared once, the request's sequence number put in. Measured over it, an exchange
// costs what the host side costs (the library or the raw yardstick), with the chip's share gone.

#include "device/hid_host.h"

namespace bench {

inline constexpr const char* NULL_CHIP_PATH = "/dev/hidraw-null";

class NullChipHost : public device::HidHost {
public:
    std::vector<device::HidInterfaceInfo> enumerate() override;
    bool probe(const std::string& path) override;
    std::unique_ptr<device::HidConnection> open(const std::string& path) override;
    bool subscribe(const device::DevBroadcastDeviceInterface& filter,
                   device::DeviceChangeHandler handler) override;
};

} // namespace bench
