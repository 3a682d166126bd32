#pragma once
// Pieces of the Windows host that need no device, kept apart so that they can be tested: the
// library's last-error values for the system's own, text between the system's UTF-16 and the
// library's UTF-8 paths, and the USB location of an interface from its device tree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace device {

// The last-error value for a failed CreateFile on an interface path: an interface that is not
// there, or has left, is ERROR_FILE_NOT_FOUND, as a Linux node that is missing is; access denied
// (the system holds keyboards and mice) and sharing violations (another program opened it
// without sharing) keep their values; anything else keeps the system's value too.
uint32_t openErrorFor(uint32_t systemError);

// The last-error value for a failed read, write or attribute query on an open interface: the
// device having left (the system says so in several ways, access denied on the open handle
// among them) is ERROR_DEVICE_NOT_CONNECTED, a
// transfer that timed out is ERROR_TIMEOUT, and anything else, no reason given included, is
// ERROR_GEN_FAILURE.
uint32_t ioErrorFor(uint32_t systemError);

// UTF-16 (the system's paths and strings) to UTF-8 (the library's paths); unpaired surrogates
// become U+FFFD.
std::string utf8FromUtf16(std::u16string_view text);
// UTF-8 to UTF-16 for the system; nothing when the text is no valid UTF-8 or holds a zero.
std::optional<std::u16string> utf16FromUtf8(std::string_view text);

// One node of the device tree above a HID interface, the interface's own node first: its
// device instance ID ("USB\VID_1209&PID_0001\12345678") and its location information
// ("Port_#0002.Hub_#0004").
struct DeviceNodeFacts {
    std::u16string instanceId;
    std::u16string locationInformation;
};

// The USB location of the interface whose ancestors these are: the location information of the
// first USB device node (an instance ID starting with "USB\" that is not one interface of a
// composite device, "&MI_"); empty when none is a USB device (a virtual device, a Bluetooth one).
std::string usbLocationOf(const std::vector<DeviceNodeFacts>& ancestors);

} // namespace device
