#pragma once
// What the kernel says about this process: its memory figures from /proc/self/status, and the
// monotonic clock all bench programs share, so that one process can time another.

#include <cstdint>
#include <optional>
#include <string_view>

namespace bench {

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"), or nothing when it cannot be read.
std::optional<int64_t> procStatusKb(std::string_view field);

// CLOCK_MONOTONIC in nanoseconds; the same clock in every process of the machine.
int64_t monotonicNs();

} // namespace bench
