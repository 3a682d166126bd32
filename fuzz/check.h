#pragma once
// An invariant a fuzz target insists on: when it does not hold, the target says which and
// aborts, so libFuzzer keeps the input as a crash.

#include <cstdio>
#include <cstdlib>

namespace fuzz {

[[noreturn]] inline void failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

} // namespace fuzz

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            ::fuzz::failed(#condition, __FILE__, __LINE__);                                        \
        }                                                                                          \
    } while (0)
