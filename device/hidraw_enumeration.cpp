#include "hidraw_enumeration.h"

#include "hidraw_record.h"
#include "report_descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

namespace device {

namespace {

std::optional<std::string> text(const char* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// Everything interfacesOf needs of one node, read in the order it is needed; reading stops at
// the first read without which the node is not listed. The parents belong to `node`.
HidrawRecord readRecord(udev_device* node) {
    HidrawRecord record;
    record.devnode = text(udev_device_get_devnode(node));
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(node, "hid", nullptr);
    if (!record.devnode || hid == nullptr) {
        return record;
    }
    record.hidUevent = text(udev_device_get_sysattr_value(hid, "uevent"));
    const char* hidPath = udev_device_get_syspath(hid);
    if (!record.hidUevent || hidPath == nullptr) {
        return record;
    }
    record.reportDescriptor = readReportDescriptor(std::string(hidPath) + "/report_descriptor");
    if (!record.reportDescriptor) {
        return record;
    }
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device");
    if (usb != nullptr) {
        record.usbParent = true;
        record.usbName = text(udev_device_get_sysname(usb));
        record.usbManufacturer = text(udev_device_get_sysattr_value(usb, "manufacturer"));
        record.usbProduct = text(udev_device_get_sysattr_value(usb, "product"));
        record.usbRelease = text(udev_device_get_sysattr_value(usb, "bcdDevice"));
    }
    return record;
}

} // namespace

std::optional<std::vector<uint8_t>> readReportDescriptor(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(MAX_REPORT_DESCRIPTOR_SIZE);
    std::size_t size = 0;
    while (size < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        size += std::size_t(n);
    }
    ::close(fd);
    bytes.resize(size);
    return bytes;
}

std::vector<HidInterfaceInfo> enumerateHidraw(struct udev* context) {
    std::vector<HidInterfaceInfo> interfaces;
    if (context == nullptr) {
        return interfaces;
    }
    udev_enumerate* enumeration = udev_enumerate_new(context);
    if (enumeration == nullptr) {
        return interfaces;
    }
    // A scan reports an error when a device it met left before it was read, and lists the
    // others all the same: what it listed is taken.
    if (udev_enumerate_add_match_subsystem(enumeration, "hidraw") >= 0) {
        udev_enumerate_scan_devices(enumeration);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration)) {
            const char* syspath = udev_list_entry_get_name(entry);
            udev_device* node = syspath ? udev_device_new_from_syspath(context, syspath) : nullptr;
            if (node == nullptr) {
                continue; // gone since the list was made
            }
            for (HidInterfaceInfo& info : interfacesOf(readRecord(node))) {
                interfaces.push_back(std::move(info));
            }
            udev_device_unref(node);
        }
    }
    udev_enumerate_unref(enumeration);
    return interfaces;
}

} // namespace device
