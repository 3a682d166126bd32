#pragma once
// What the host can tell about an Ostrel interface beyond its enumeration entry: whether this
// user can open it (and if not, why), and where it sits on the USB bus. Everything the command
// line asks the host for these facts goes through this file.

#include "device/hid_host.h"

#include <cstdint>
#include <string>

namespace cli {

enum class Access {
    Ok,         // it can be opened
    Permission, // this user may not open it
    Busy,       // held by another program or the system
    Missing,    // it has gone
    Other,      // any other failure
};

struct InterfaceFacts {
    Access access = Access::Other;
    std::string location;
};

// Probes the interface (open and close at once); its location is the host's report of it.
InterfaceFacts interfaceFacts(device::HidHost& host, const device::HidInterfaceInfo& info);

// The reason a last-error value left by a failed probe or open stands for.
Access accessFromLastError(uint32_t lastError);

} // namespace cli
