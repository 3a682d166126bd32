#pragma once
// The machine's own HID subsystem, whichever platform this is built for: LinuxHidHost (hidraw
// and udev) or WindowsHidHost (SetupAPI and hid.dll). The programs take their host from here;
// the build picks the platform's file.

#include "event_loop.h"
#include "hid_host.h"

#include <memory>

namespace device {

// The host's notices come from `loop`, which must outlive it: LinuxHidHost watches its udev
// monitor there; WindowsHidHost's notices are window messages, which any loop of the thread
// that subscribes dispatches (Qt's, or WindowsEventLoop's).
std::unique_ptr<HidHost> makeSystemHidHost(EventLoop& loop);

} // namespace device
