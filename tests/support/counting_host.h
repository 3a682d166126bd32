#pragma once
// A virtual host that counts what the device list asks of it: one enumeration for every rebuild
// (the library takes a fresh snapshot at index 0) and one probe for every listed interface.

#include "emulator/virtual_hid_host.h"

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

class CountingHost : public emulator::VirtualHidHost {
public:
    std::vector<device::HidInterfaceInfo> enumerate() override {
        ++enumerations;
        return VirtualHidHost::enumerate();
    }
    bool probe(const std::string& path) override {
        ++probes;
        return VirtualHidHost::probe(path);
    }

    int64_t enumerations = 0;
    int64_t probes = 0;
};

} // namespace test_support
