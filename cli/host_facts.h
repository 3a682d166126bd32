#pragma once
// What the host can tell about an Ostrel interface beyond its enumeration entry: whether this
// user can open it (and if not, why), and where it sits on the USB bus. Everything the command
// line asks the host for these facts goes through this file.

#include "device/hid_host.h"

#include <cstdint>
#include <functional>
#include <string>

namespace cli {

enum class Access {
    Ok,         // it can be opened
    Permission, // this user may not open it
    Busy,       // held by another program or the system
    Missing,    // it has gone
    Other,      // any other failure
};

// The USB location of an interface's node ("1-4.2"), or empty where it has no USB parent.
using LocationLookup = std::function<std::string(const std::string& path)>;

struct InterfaceFacts {
    Access access = Access::Other;
    std::string location;
};

// Probes the interface (open and close at once) and looks up its location.
InterfaceFacts interfaceFacts(device::HidHost& host, const device::HidInterfaceInfo& info,
                              const LocationLookup& locate);

// The reason a last-error value left by a failed probe or open stands for.
Access accessFromLastError(uint32_t lastError);

// The bus-port path of the USB device above a hidraw node, read from sysfs through libudev;
// empty when the node has no USB parent (a uhid device) or is not a hidraw node.
std::string usbLocationFromSysfs(const std::string& path);

} // namespace cli
