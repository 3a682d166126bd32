/*
 * Makes a WindowsHidHost; the loop argument goes unused.
 */
#include "system_hid_host.h"
#include "windows_hid_host.h"

namespace device {

std::unique_ptr<HidHost> makeSystemHidHost(EventLoop&) {
    return std::make_unique<WindowsHidHost>();
}

} // namespace device
