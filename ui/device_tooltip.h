#pragma once
// The tooltip of a device-list entry: what the host knows of the interface without talking to the
// chip, so that one of several chips can be told from another.

#include "device/hid_host.h"

#include <QString>

namespace ui {

// One line each, in this order: the USB location (left out without a USB parent), VID:PID in
// hex, then manufacturer, product and serial as enumeration reports them (each left out when
// empty). The first line is the host's location or the IDs, never a string the device chose, so Qt
// (which looks for markup on the first line only) shows the text as plain text whatever the
// strings hold.
QString deviceTooltip(const device::HidInterfaceInfo& info);

} // namespace ui
