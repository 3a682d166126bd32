/*
 * Sums two in-use counters taken from a single mallinfo2 snapshot.
 */
#include "malloc_status.h"

#include <malloc.h>

namespace bench {

int64_t mallocInUseBytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

} // namespace bench
