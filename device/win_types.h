#pragma once
// The small set of Windows-style values the program's logic speaks in: error codes for the
// thread's last-error value, device-change event codes and the notice records that carry them.
// They keep their familiar names so the dialog's logic reads the way the chip's tooling always has.

#include <array>
#include <cstdint>

namespace device {

// Last-error values.
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
// Another program (or another handle of this one) writes the chip: it holds the writer's lock.
inline constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr uint32_t ERROR_INVALID_DATA = 13;
inline constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr uint32_t ERROR_TIMEOUT = 1460;

// Device-change event codes (the first parameter of a device-change message).
inline constexpr uint32_t DBT_DEVICEARRIVAL = 0x8000;
inline constexpr uint32_t DBT_DEVICEREMOVEPENDING = 0x8003;
inline constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr uint32_t DBT_DEVNODES_CHANGED = 0x0007;

// Device types of a notice header.
inline constexpr uint32_t DBT_DEVTYP_VOLUME = 2;
inline constexpr uint32_t DBT_DEVTYP_PORT = 3;
inline constexpr uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;

// A 128-bit class identifier, kept as its 16 bytes.
struct Guid {
    std::array<uint8_t, 16> bytes{};
    friend bool operator==(const Guid&, const Guid&) = default;
};

// The HID device-interface class {4D1E55B2-F16F-11CF-88CB-001111000030}, in its in-memory
// byte order (first three fields little-endian).
inline constexpr Guid HID_INTERFACE_CLASS{{0xB2, 0x55, 0x1E, 0x4D, 0x6F, 0xF1, 0xCF, 0x11, 0x88,
                                           0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// Header common to every device-change notice.
struct DevBroadcastHdr {
    uint32_t dbch_size = 0;
    uint32_t dbch_devicetype = 0;
    uint32_t dbch_reserved = 0;
};

// A device-interface notice, and the filter a subscription passes: the common header (size,
// device type, reserved), the class identifier, and the first byte of a variable-length name that
// the filter leaves empty. A pointer to `header` is what a notice handler receives.
struct DevBroadcastDeviceInterface {
    DevBroadcastHdr header;
    Guid dbcc_classguid;
    char dbcc_name[1] = {0};
};
static_assert(sizeof(DevBroadcastDeviceInterface) == 32, "the record's full size is 32 bytes");

// The filter that subscribes to the notices of one device-interface class.
inline DevBroadcastDeviceInterface interfaceClassFilter(const Guid& classGuid) {
    DevBroadcastDeviceInterface filter{};
    filter.header.dbch_size = sizeof filter;
    filter.header.dbch_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = classGuid;
    return filter;
}

} // namespace device
