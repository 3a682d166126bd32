#include "hid_host.h"

namespace device {

bool isValidInterfaceFilter(const DevBroadcastDeviceInterface& filter) {
    return filter.header.dbch_size == sizeof(DevBroadcastDeviceInterface) &&
           filter.header.dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE;
}

} // namespace device
