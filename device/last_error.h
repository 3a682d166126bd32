#pragma once
// The calling thread's last-error value: operations that fail leave a reason here, and the
// device-list loop reads it to tell the end of the enumeration from any other failure.

#include <cstdint>

namespace device {

void setLastError(uint32_t code);
uint32_t getLastError();

} // namespace device
