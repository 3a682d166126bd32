#include "monotonic_clock.h"

#include <windows.h>

namespace device {

int64_t monotonicMs() {
    // The tick count: the system's timer resolution (10 to 16 ms), read from shared memory.
    return static_cast<int64_t>(GetTickCount64());
}

} // namespace device
