/*
 * Reads one numeric field out of the kernel's status text for this process, and the monotonic
 * clock as a single nanosecond count.
 */
#include "proc_status.h"

#include <charconv>
#include <fstream>
#include <string>
#include <time.h>

namespace bench {

std::optional<int64_t> procStatusKb(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        const std::string_view text = line;
        // The colon must follow the name directly, so a name that is only the beginning of a
        // longer field doesn't match; the size test keeps the index in range.
        if (!text.starts_with(field) || text.size() <= field.size() || text[field.size()] != ':') {
            continue;
        }
        const auto digits = text.find_first_of("0123456789", field.size());
        if (digits == std::string_view::npos) {
            return std::nullopt;
        }
        int64_t kb = 0;
        const auto end = text.data() + text.size();
        if (std::from_chars(text.data() + digits, end, kb).ec != std::errc()) {
            return std::nullopt;
        }
        return kb;
    }
    return std::nullopt;
}

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace bench
