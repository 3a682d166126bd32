// Opening a device and the USB identity ("DeviceConfig") of the main dialog.
//
// The form's rules (hex digits, the length tests in their order, the factory values of unticked
// fields) are plain logic in config/identity_fields; the handlers here read the controls, run
// those rules, call the library and show the result.

#include "config/identity_fields.h"
#include "config/usb_identity.h"
#include "config_dialog.h"
#include "device/cp936.h"
#include "message_box.h"
#include "resource_ids.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <array>
#include <cstdio>
#include <string>
#include <utility>

namespace ui {

namespace {

// Read and write time-outs given to every device opened, in milliseconds.
constexpr uint32_t DEVICE_TIMEOUT_MS = 3000;

// Capacity of each string read, in UTF-16 units, and of the area it is converted into, in bytes
// (at most 127 bytes of text and the terminating zero).
constexpr std::size_t STRING_BUFFER_UNITS = 64;
constexpr std::size_t STRING_AREA_BYTES = 128;

// The information line of an open device: IDs and release in upper-case hex without leading
// zeros, no blank between the vendor ID and "PID", one blank at the end.
QString connectionLine(uint16_t vendorId, uint16_t productId, uint16_t version) {
    return QString::asprintf("设备已连接,VID=%XPID=%X VER=%X ", unsigned{vendorId},
                             unsigned{productId}, unsigned{version});
}

// An ID as exactly four upper-case hex digits.
std::string fourHexDigits(uint16_t value) {
    std::array<char, 8> digits{};
    std::snprintf(digits.data(), digits.size(), "%04X", unsigned{value});
    return digits.data();
}

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// One identity field: its check box and its edit.
struct IdentityPair {
    int check;
    int edit;
};

constexpr IdentityPair VID_PAIR{IDC_VID_CHECK, IDC_VID_EDIT};
constexpr IdentityPair PID_PAIR{IDC_PID_CHECK, IDC_PID_EDIT};
constexpr IdentityPair MANUFACTURER_PAIR{IDC_MANUFACTURER_CHECK, IDC_MANUFACTURER_EDIT};
constexpr IdentityPair PRODUCT_PAIR{IDC_PRODUCT_CHECK, IDC_PRODUCT_EDIT};
constexpr IdentityPair SERIAL_PAIR{IDC_SERIAL_CHECK, IDC_SERIAL_EDIT};

// One of the library's three string reads.
using StringRead = int32_t (device::OstrelLibrary::*)(int32_t, char16_t*, uint32_t);

// Reads a string of the device and converts it to CP936. The buffer is zeroed first, so that a
// failed read gives the empty text; the conversion stops at the buffer's end even without a zero
// unit, and never writes past the area (a character that does not fit whole is left out).
std::string readString(device::OstrelLibrary& library, int32_t handle, StringRead read) {
    std::array<char16_t, STRING_BUFFER_UNITS> buffer{};
    (library.*read)(handle, buffer.data(), static_cast<uint32_t>(buffer.size()));
    std::array<char, STRING_AREA_BYTES> area{};
    const std::size_t length =
        device::wideCharToMultiByte(buffer.data(), buffer.size(), area.data(), area.size());
    return std::string(area.data(), length);
}

} // namespace

// Initialisation step 7: the five identity edits start disabled, their boxes unticked.
void ConfigDialog::disableIdentityEdits() {
    for (const int edit :
         {IDC_VID_EDIT, IDC_PID_EDIT, IDC_MANUFACTURER_EDIT, IDC_PRODUCT_EDIT, IDC_SERIAL_EDIT}) {
        if (auto* widget = control<QLineEdit>(edit)) {
            widget->setEnabled(false);
        }
    }
}

bool ConfigDialog::isTicked(int checkBox) const {
    const auto* box = control<QAbstractButton>(checkBox);
    return box != nullptr && box->isChecked();
}

void ConfigDialog::followTick(int checkBox, int edit) {
    if (auto* widget = control<QLineEdit>(edit)) {
        widget->setEnabled(isTicked(checkBox));
    }
}

void ConfigDialog::onOpenDevice() {
    // The list's two tests come first: with a device open they still answer.
    if (deviceCombo->count() == 0) {
        showMessage(this, QStringLiteral("当前系统没有可打开的HID设备"));
        return;
    }
    const int selected = deviceCombo->currentIndex();
    if (selected < 0) {
        showMessage(this, QStringLiteral("请选择一个HID设备"));
        return;
    }
    // An open device stays open until a removal notice closes it.
    if (deviceHandle != device::NO_DEVICE) {
        return;
    }

    // The entry as listed (upper case), back in CP936 bytes.
    const std::string path = device::utf16ToCp936(deviceCombo->itemText(selected).toStdU16String());
    deviceHandle = library_.OstrelOpenDevicePath(path.c_str());
    if (deviceHandle == device::NO_DEVICE) {
        showMessage(this, QStringLiteral("打开HID设备失败"));
        return;
    }

    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t version = 0;
    if (library_.OstrelGetAttributes(deviceHandle, &vendorId, &productId, &version) == 0) {
        // Silently: the device is released and the next click tries again.
        library_.OstrelCloseDevice(deviceHandle);
        deviceHandle = device::NO_DEVICE;
        return;
    }
    infoEdit->setText(connectionLine(vendorId, productId, version));

    // The report lengths are not needed; the call is part of taking the device in use.
    uint16_t inputLength = 0;
    uint16_t outputLength = 0;
    library_.OstrelGetBufferLen(deviceHandle, &inputLength, &outputLength);
    library_.OstrelSetTimeOut(deviceHandle, DEVICE_TIMEOUT_MS, DEVICE_TIMEOUT_MS);

    // The ID texts reach their edits through the get configuration's write of all five texts.
    vidText = fourHexDigits(vendorId);
    pidText = fourHexDigits(productId);
    onGetConfig();
}

void ConfigDialog::onSetConfig() {
    UpdateData(true);
    if (!requireDevice()) {
        return;
    }

    config::IdentityTexts texts{vidText, pidText, manufacturerText, productText, serialText};
    const config::IdentityTicks ticks{
        .vid = isTicked(VID_PAIR.check),
        .pid = isTicked(PID_PAIR.check),
        .manufacturer = isTicked(MANUFACTURER_PAIR.check),
        .product = isTicked(PRODUCT_PAIR.check),
        .serial = isTicked(SERIAL_PAIR.check),
    };
    const config::IdentityOutcome outcome = config::applyIdentityFields(texts, ticks);
    // Unticked string fields tested so far hold their defaults in the record, even when a
    // later field fails; the edits keep showing what they hold. The ID texts are never changed.
    manufacturerText = std::move(texts.manufacturer);
    productText = std::move(texts.product);
    serialText = std::move(texts.serial);
    if (outcome.error) {
        showMessage(this, fromUtf8(config::identityErrorText(*outcome.error)));
        return;
    }

    // Every string has passed its test: 1 to 30 bytes, so its count fits a byte.
    const auto count = [](const std::string& text) { return static_cast<uint8_t>(text.size()); };
    const int32_t result = library_.OstrelSetDeviceCfg(
        deviceHandle, outcome.vendorId, outcome.productId, config::IDENTITY_MAX_POWER,
        manufacturerText.c_str(), count(manufacturerText), productText.c_str(), count(productText),
        serialText.c_str(), count(serialText));
    if (result == 0) {
        showMessage(this, QStringLiteral("OstrelSetDeviceCfg Error"));
    }
}

void ConfigDialog::onGetConfig() {
    if (!requireDevice()) {
        return;
    }

    manufacturerText =
        readString(library_, deviceHandle, &device::OstrelLibrary::OstrelGetManufacturerString);
    productText =
        readString(library_, deviceHandle, &device::OstrelLibrary::OstrelGetProductString);
    serialText =
        readString(library_, deviceHandle, &device::OstrelLibrary::OstrelGetSerialNumberString);

    // All five texts, so the ID edits are rewritten from vidText and pidText too.
    UpdateData(false);

    // Ticked from code: the boxes' click handlers do not run.
    for (const IdentityPair& pair : {MANUFACTURER_PAIR, PRODUCT_PAIR, SERIAL_PAIR}) {
        if (auto* edit = control<QLineEdit>(pair.edit)) {
            edit->setEnabled(true);
        }
        if (auto* box = control<QAbstractButton>(pair.check)) {
            box->setChecked(true);
        }
    }
}

void ConfigDialog::onVidCheck() {
    followTick(VID_PAIR.check, VID_PAIR.edit);
}

void ConfigDialog::onPidCheck() {
    followTick(PID_PAIR.check, PID_PAIR.edit);
}

void ConfigDialog::onManufacturerCheck() {
    followTick(MANUFACTURER_PAIR.check, MANUFACTURER_PAIR.edit);
}

void ConfigDialog::onProductCheck() {
    followTick(PRODUCT_PAIR.check, PRODUCT_PAIR.edit);
}

void ConfigDialog::onSerialCheck() {
    followTick(SERIAL_PAIR.check, SERIAL_PAIR.edit);
}

} // namespace ui
