/*
 * Hands the caller a new PollLoop to own.
 */
#include "poll_loop.h"
#include "system_event_loop.h"

namespace device {

std::unique_ptr<EventLoop> makeSystemEventLoop() {
    return std::make_unique<PollLoop>();
}

} // namespace device
