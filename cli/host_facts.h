#pragma once
// What the host can tell about an Ostrel interface beyond its enumeration entry: whether this
// user can open it (and if not, why), and where it sits on the USB bus. Everything the command
// line asks the host for these facts goes through this file.

#include "device/hid_host.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

enum class Access {
    Ok,         // it can be opened
    Permission, // this user may not open it
    Busy,       // held by another program or the system
    Missing,    // it has gone
    NoAnswer,   // it opens but does not answer
    Other,      // any other failure
};

struct InterfaceFacts {
    Access access = Access::Other;
    std::string location;
};

// Probes the interface (open and close at once); its location is the host's report of it.
InterfaceFacts interfaceFacts(device::HidHost& host, const device::HidInterfaceInfo& info);

// The reason a last-error value left by a failed probe, open or call stands for.
Access accessFromLastError(uint32_t lastError);

// The word a listing shows for it: ok, permission, busy, gone, no-answer, error.
std::string_view accessWord(Access access);

} // namespace cli
