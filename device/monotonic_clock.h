#pragma once
// The platform's clock that never jumps, for the library's time-outs. A reading is kept as the
// system gives it and turned into milliseconds only where an interval is needed.

#include <ctime>

namespace device {

// Coarse (a few milliseconds on Linux, the system's timer tick of 10 to 16 ms on Windows: nothing
// against time-outs of seconds) and read without a system call.
timespec monotonicNow();

} // namespace device
