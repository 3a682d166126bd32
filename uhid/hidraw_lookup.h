#pragma once
// Finding the hidraw node the kernel made for a HID device, by the phys string the device was
// created with (sysfs: /sys/class/hidraw/hidrawN/device/uevent holds HID_PHYS=...).

#include <chrono>
#include <optional>
#include <string>

namespace uhid {

// The node (/dev/hidrawN) of the device whose HID_PHYS is `phys`, if sysfs lists one and its
// device file exists.
std::optional<std::string> findHidrawNode(const std::string& phys);

// Looks again and again until the node is there or the time-out has passed: the kernel adds a
// uhid device, and makes its node, a little after the device was created.
std::optional<std::string> waitForHidrawNode(const std::string& phys,
                                             std::chrono::milliseconds timeout);

} // namespace uhid
