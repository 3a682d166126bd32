/*
 * Keeps one error value per thread; reading it does not clear it.
 */
#include "last_error.h"

namespace device {

namespace {
thread_local uint32_t lastError = 0;
}

void setLastError(uint32_t code) {
    lastError = code;
}

uint32_t getLastError() {
    return lastError;
}

} // namespace device
