#include "monotonic_clock.h"

#include <windows.h>

namespace device {

timespec monotonicNow() {
    // The tick count: the system's timer resolution (10 to 16 ms), read from shared memory.
    const ULONGLONG ms = GetTickCount64();
    timespec now{};
    now.tv_sec = static_cast<time_t>(ms / 1000);
    now.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    return now;
}

} // namespace device
