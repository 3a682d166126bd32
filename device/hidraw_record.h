#pragma once
// One hidraw node as udev and sysfs describe it, and the entries the host lists for it. The
// values are read one by one while the device may be leaving, so any of them may be missing; the
// mapping is kept apart from the reading so that each such case can be tested without a device.

#include "hid_host.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace device {

// What was read of one node; an empty optional is a read that failed (the device has gone, or
// never had the attribute).
struct HidrawRecord {
    std::optional<std::string> devnode;   // the node's device file, /dev/hidrawN
    std::optional<std::string> hidUevent; // the HID parent's uevent (HID_ID, HID_NAME, HID_UNIQ)
    std::optional<std::vector<uint8_t>> reportDescriptor; // the HID parent's, from sysfs
    bool usbParent = false; // a USB device lies above the node (none above a uhid device)
    std::optional<std::string> usbName; // its name in sysfs, the bus and port path ("1-4.2")
    std::optional<std::string> usbManufacturer;
    std::optional<std::string> usbProduct;
    std::optional<std::string> usbRelease; // bcdDevice, four hex digits
};

// The HID parent's uevent lines the host reads.
struct HidUevent {
    uint32_t bus = 0; // BUS_USB, BUS_BLUETOOTH, ... from <linux/input.h>
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string name; // HID_NAME
    std::string uniq; // HID_UNIQ
};

// HID_ID ("0003:00001209:00000001": bus, vendor, product in hex), HID_NAME and HID_UNIQ, each
// taken from its first line; nothing unless all three are there and HID_ID reads. The kernel
// writes every one of them (the last two may be empty).
std::optional<HidUevent> parseHidUevent(std::string_view text);

// The entries for one node: one per top-level collection of its report descriptor (one with
// usage page and usage 0 when it has none with a usage), sharing path, IDs and strings. None when
// the node has no device file, its HID parent's uevent or report descriptor could not be read,
// or the bus is none of USB, Bluetooth, I2C and SPI. A USB device with a USB parent takes its
// manufacturer, product and release from there (empty, or 0, where those reads fail); on any
// other bus, and for a USB device without one (uhid), the manufacturer is empty, the product is
// HID_NAME and the release 0. The serial number is HID_UNIQ, the location the USB parent's name.
// Strings are UTF-8; a byte that is no part of a UTF-8 character becomes U+FFFD.
std::vector<HidInterfaceInfo> interfacesOf(const HidrawRecord& record);

} // namespace device
