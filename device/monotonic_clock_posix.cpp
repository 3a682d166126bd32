#include "monotonic_clock.h"

namespace device {

timespec monotonicNow() {
    // The coarse clock is read from the vDSO, never through a system call.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return now;
}

} // namespace device
