#include "host_facts.h"

#include "device/last_error.h"
#include "device/win_types.h"

#include <libudev.h>
#include <memory>

namespace cli {

Access accessFromLastError(uint32_t lastError) {
    switch (lastError) {
    case device::ERROR_SUCCESS:
        return Access::Ok;
    case device::ERROR_ACCESS_DENIED:
        return Access::Permission;
    case device::ERROR_SHARING_VIOLATION:
        return Access::Busy;
    case device::ERROR_FILE_NOT_FOUND:
    case device::ERROR_DEVICE_NOT_CONNECTED:
        return Access::Missing;
    default:
        return Access::Other;
    }
}

InterfaceFacts interfaceFacts(device::HidHost& host, const device::HidInterfaceInfo& info,
                              const LocationLookup& locate) {
    InterfaceFacts facts;
    if (host.probe(info.path)) {
        facts.access = Access::Ok;
    } else {
        // Every host leaves the reason of a refused probe in the last-error value.
        const Access reason = accessFromLastError(device::getLastError());
        facts.access = reason == Access::Ok ? Access::Other : reason;
    }
    if (locate) {
        facts.location = locate(info.path);
    }
    return facts;
}

std::string usbLocationFromSysfs(const std::string& path) {
    static constexpr std::string_view PREFIX = "/dev/";
    if (!path.starts_with(PREFIX)) {
        return {};
    }
    const std::string sysname = path.substr(PREFIX.size());
    const std::unique_ptr<udev, decltype(&udev_unref)> context(udev_new(), &udev_unref);
    if (!context) {
        return {};
    }
    const std::unique_ptr<udev_device, decltype(&udev_device_unref)> node(
        udev_device_new_from_subsystem_sysname(context.get(), "hidraw", sysname.c_str()),
        &udev_device_unref);
    if (!node) {
        return {};
    }
    // The parent belongs to the node and is released with it.
    udev_device* usb =
        udev_device_get_parent_with_subsystem_devtype(node.get(), "usb", "usb_device");
    const char* name = usb ? udev_device_get_sysname(usb) : nullptr;
    return name ? name : "";
}

} // namespace cli
