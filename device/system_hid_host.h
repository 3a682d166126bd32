#pragma once
// The machine's own HID subsystem, whichever platform this is built for: LinuxHidHost (hidraw
// and udev) or WindowsHidHost (SetupAPI and hid.dll). The programs take their host from here;
// the build picks the platform's file.

#include "hid_host.h"

#include <memory>

namespace device {

std::unique_ptr<HidHost> makeSystemHidHost();

} // namespace device
