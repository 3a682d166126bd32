/*
 * Makes a LinuxHidHost on the caller's event loop.
 */
#include "linux_hid_host.h"
#include "system_hid_host.h"

namespace device {

std::unique_ptr<HidHost> makeSystemHidHost(EventLoop& loop) {
    return std::make_unique<LinuxHidHost>(loop);
}

} // namespace device
