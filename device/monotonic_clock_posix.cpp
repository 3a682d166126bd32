#include "monotonic_clock.h"

#include <ctime>

namespace device {

int64_t monotonicMs() {
    // The coarse clock is read from the vDSO, never through a system call.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace device
