#pragma once
// The hidraw nodes udev lists, read through libudev and sysfs. A device may leave at any moment
// while it is read, and then every later read of it fails (or gives nothing): each read is
// checked, and a node whose needed reads fail is simply not listed.

#include "hid_host.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct udev;

namespace device {

// The entries of every hidraw node, in udev's order of the nodes (interfacesOf makes each node's
// entries); none when the context is null or udev cannot list the subsystem.
std::vector<HidInterfaceInfo> enumerateHidraw(struct udev* context);

// A report descriptor file in sysfs, at most MAX_REPORT_DESCRIPTOR_SIZE bytes of it; nothing
// when it cannot be opened or read.
std::optional<std::vector<uint8_t>> readReportDescriptor(const std::string& file);

} // namespace device
