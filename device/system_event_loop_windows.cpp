/*
 * Hands the caller a new WindowsEventLoop to own.
 */
#include "system_event_loop.h"
#include "windows_event_loop.h"

namespace device {

std::unique_ptr<EventLoop> makeSystemEventLoop() {
    return std::make_unique<WindowsEventLoop>();
}

} // namespace device
