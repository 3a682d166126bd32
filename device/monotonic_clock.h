#pragma once
// Milliseconds of the platform's clock that never jumps, for the library's time-outs.

#include <cstdint>

namespace device {

// Coarse (a few milliseconds on Linux, the system's timer tick of 10 to 16 ms on Windows: nothing
// against time-outs of seconds) and read without a system call; an exchange reads it once.
int64_t monotonicMs();

} // namespace device
