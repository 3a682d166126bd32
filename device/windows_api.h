#pragma once
// The Windows headers the platform layer uses, included in one place. win_types.h gives the
// program's logic the same error codes and device-change values under the same names, as
// constants of namespace device; Windows defines them as macros, which would turn those
// constants into numbers. So each is read here, the macro undefined, and the two checked to
// agree: in a file that includes this header such a name means the constant of win_types.h,
// whose value is the system's. Include this instead of <windows.h> wherever a file also sees
// win_types.h, whichever comes first.

// windows.h first: the others take its types as given.
// clang-format off
#include <windows.h>
#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>
// clang-format on

// hid.dll's headers, the usages first (hidpi.h takes them as given); mingw-w64's hidsdi.h
// declares its functions without C linkage of its own.
#include <hidusage.h>

extern "C" {
#include <hidpi.h>
#include <hidsdi.h>
}

#include <cstdint>

// Every name win_types.h shares with the Windows headers.
#define OSTREL_SHARED_WINDOWS_NAMES(X)                                                             \
    X(ERROR_SUCCESS)                                                                               \
    X(ERROR_FILE_NOT_FOUND)                                                                        \
    X(ERROR_ACCESS_DENIED)                                                                         \
    X(ERROR_INVALID_HANDLE)                                                                        \
    X(ERROR_GEN_FAILURE)                                                                           \
    X(ERROR_SHARING_VIOLATION)                                                                     \
    X(ERROR_LOCK_VIOLATION)                                                                        \
    X(ERROR_INVALID_PARAMETER)                                                                     \
    X(ERROR_INSUFFICIENT_BUFFER)                                                                   \
    X(ERROR_NO_MORE_ITEMS)                                                                         \
    X(ERROR_INVALID_DATA)                                                                          \
    X(ERROR_DEVICE_NOT_CONNECTED)                                                                  \
    X(ERROR_TIMEOUT)                                                                               \
    X(DBT_DEVICEARRIVAL)                                                                           \
    X(DBT_DEVICEREMOVEPENDING)                                                                     \
    X(DBT_DEVICEREMOVECOMPLETE)                                                                    \
    X(DBT_DEVNODES_CHANGED)                                                                        \
    X(DBT_DEVTYP_VOLUME)                                                                           \
    X(DBT_DEVTYP_PORT)                                                                             \
    X(DBT_DEVTYP_DEVICEINTERFACE)

namespace device::windows_system_values {
#define OSTREL_SYSTEM_VALUE(name) inline constexpr uint32_t name##_value = name;
OSTREL_SHARED_WINDOWS_NAMES(OSTREL_SYSTEM_VALUE)
#undef OSTREL_SYSTEM_VALUE
} // namespace device::windows_system_values

#undef ERROR_SUCCESS
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_ACCESS_DENIED
#undef ERROR_INVALID_HANDLE
#undef ERROR_GEN_FAILURE
#undef ERROR_SHARING_VIOLATION
#undef ERROR_LOCK_VIOLATION
#undef ERROR_INVALID_PARAMETER
#undef ERROR_INSUFFICIENT_BUFFER
#undef ERROR_NO_MORE_ITEMS
#undef ERROR_INVALID_DATA
#undef ERROR_DEVICE_NOT_CONNECTED
#undef ERROR_TIMEOUT
#undef DBT_DEVICEARRIVAL
#undef DBT_DEVICEREMOVEPENDING
#undef DBT_DEVICEREMOVECOMPLETE
#undef DBT_DEVNODES_CHANGED
#undef DBT_DEVTYP_VOLUME
#undef DBT_DEVTYP_PORT
#undef DBT_DEVTYP_DEVICEINTERFACE

#include "win_types.h"

#define OSTREL_SAME_VALUE(name)                                                                    \
    static_assert(device::windows_system_values::name##_value == device::name,                     \
                  #name " differs from the system's");
OSTREL_SHARED_WINDOWS_NAMES(OSTREL_SAME_VALUE)
#undef OSTREL_SAME_VALUE
#undef OSTREL_SHARED_WINDOWS_NAMES
