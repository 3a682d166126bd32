#pragma once
// What glibc's allocator holds for the process: the bytes handed out and not yet freed.

#include <cstdint>

namespace bench {

// Bytes in use through malloc, in every arena and in blocks of their own mapping (mallinfo2's
// uordblks + hblkhd).
int64_t mallocInUseBytes();

} // namespace bench
