#pragma once
// The event loop of a program that links no toolkit (ostrelctl), whichever platform this is
// built for: PollLoop (poll(2)) on Linux, WindowsEventLoop (the thread's message queue) on
// Windows. The build picks the platform's file.

#include "event_loop.h"

#include <memory>

namespace device {

std::unique_ptr<EventLoop> makeSystemEventLoop();

} // namespace device
