// Device list and hot-plug: the subscription to device-interface notices, the list of openable
// devices, and the rebuild on every arrival or removal.

#include "config_dialog.h"
#include "device/cp936.h"
#include "device/device_list.h"
#include "device/permission_notices.h"
#include "device_tooltip.h"
#include "plug_event.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <cstring>

namespace ui {

namespace {

// Inserts an entry at the top, with what the host reported of it as its tooltip. QComboBox
// selects the first entry put into an empty list; the dialog's list keeps whatever selection it
// had, none included.
void insertAtTop(QComboBox& combo, const device::ListedDevice& device) {
    const bool hadSelection = combo.currentIndex() >= 0;
    combo.insertItem(0, QString::fromStdU16String(device::cp936ToUtf16(device.path)));
    if (device.reported != nullptr) {
        combo.setItemData(0, deviceTooltip(*device.reported), Qt::ToolTipRole);
    }
    if (!hadSelection) {
        combo.setCurrentIndex(-1);
    }
}

// A node left out for lack of permission is the one case the user can fix; busy and missing
// interfaces are left out silently.
void tellWhyRefused(const std::string& path, device::OpenFailure reason,
                    const device::HidInterfaceInfo* reported) {
    if (reason == device::OpenFailure::Permission && reported != nullptr) {
        device::stderrPermissionNotices().tell(path, {reported->vendorId, reported->productId});
    }
}

// Empties a list: its entries, its selection and its edit field.
void resetContent(QComboBox& combo) {
    combo.clear();
    combo.clearEditText();
}

} // namespace

bool ConfigDialog::subscribeToDeviceNotices() {
    device::Guid hidGuid;
    library_.OstrelGetHidGuid(&hidGuid);

    device::DevBroadcastDeviceInterface filter;
    std::memset(static_cast<void*>(&filter), 0, sizeof filter);
    filter.header.dbch_size = sizeof filter;
    filter.header.dbch_devicetype = device::DBT_DEVTYP_DEVICEINTERFACE;
    filter.header.dbch_reserved = 0;
    filter.dbcc_classguid = hidGuid;

    // The subscription lasts as long as the host, which may outlive the dialog (the bench, the
    // tests): a notice that comes after the dialog is gone is dropped.
    return host_.subscribe(filter, [dialog = QPointer<ConfigDialog>(this)](
                                       uint32_t eventCode, const device::DevBroadcastHdr* notice) {
        if (dialog) {
            dialog->sendDeviceChange(eventCode, notice);
        }
    });
}

void ConfigDialog::refreshDeviceList() {
    device::listOpenableDevices(
        library_, host_, tellWhyRefused,
        [this](const device::ListedDevice& device) { insertAtTop(*deviceCombo, device); });
}

int ConfigDialog::onDeviceChange(uint32_t eventCode, const device::DevBroadcastHdr* notice) {
    if (const auto code = device::plugCodeForDeviceChange(eventCode, notice)) {
        QCoreApplication::postEvent(this, new PlugEvent(*code, 0));
    }
    return 0;
}

intptr_t ConfigDialog::onPlugEvent(uintptr_t code, intptr_t /*unused*/) {
    if (code == device::PLUG_ARRIVED) {
        plugEdit->setText(QStringLiteral("有HID设备到达"));
    } else {
        // Whichever device left, the open one is closed: the notice's path is not compared.
        plugEdit->setText(QStringLiteral("有HID设备离开"));
        if (deviceHandle != device::NO_DEVICE) {
            library_.OstrelCloseDevice(deviceHandle);
        }
        deviceHandle = device::NO_DEVICE;
    }
    resetContent(*deviceCombo);
    refreshDeviceList();
    return 0;
}

} // namespace ui
