#include "hid_host.h"

#include "last_error.h"

#include <type_traits>

namespace device {

OpenFailure openFailureFor(uint32_t lastError) {
    switch (lastError) {
    case ERROR_SUCCESS:
        return OpenFailure::None;
    case ERROR_ACCESS_DENIED:
        return OpenFailure::Permission;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return OpenFailure::Busy;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
        return OpenFailure::Missing;
    default:
        return OpenFailure::Other;
    }
}

OpenFailure HidHost::probeFailure(const std::string& path) {
    if (probe(path)) {
        return OpenFailure::None;
    }
    // A host that fails without saying why still failed.
    const OpenFailure reason = openFailureFor(getLastError());
    return reason == OpenFailure::None ? OpenFailure::Other : reason;
}

std::unique_ptr<HidConnection> HidHost::openEnumerated(const HidInterfaceInfo& info) {
    return open(info.path);
}

std::string HidHost::lockHolder(const std::string& /*path*/) {
    return {};
}

// The header is the first byte of the notice, so a header a host hands out points at its notice.
static_assert(std::is_standard_layout_v<DeviceInterfaceNotice>);

std::string noticePath(const DevBroadcastHdr* notice) {
    if (!notice || notice->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        notice->dbch_size != sizeof(DevBroadcastDeviceInterface)) {
        return {};
    }
    return reinterpret_cast<const DeviceInterfaceNotice*>(notice)->name;
}

bool isValidInterfaceFilter(const DevBroadcastDeviceInterface& filter) {
    return filter.header.dbch_size == sizeof(DevBroadcastDeviceInterface) &&
           filter.header.dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE;
}

} // namespace device
