#pragma once
// The main window: the modal dialog built from template 102, its state record, the event table
// that routes control events and window messages to the handlers, and the order of its
// initialisation. Handlers are split by area:
//   config_dialog.cpp          construction, data exchange, initialisation, Enter and Escape
//   config_dialog_events.cpp   the event table and its dispatch
//   config_dialog_devices.cpp  device list and hot-plug
//   config_dialog_chrome.cpp   system menu, about box, minimised icon
//   config_dialog_identity.cpp opening a device, USB identity
//   config_dialog_serial.cpp   default serial settings, factory reset
//   config_dialog_gpio.cpp     pin panel

#include "config/serial_settings.h"
#include "device/hid_host.h"
#include "device/ostrel_library.h"
#include "device/win_types.h"
#include "gpio/pins.h"
#include "template_builder.h"

#include <QDialog>
#include <QIcon>
#include <cstdint>
#include <optional>
#include <string>

class QComboBox;
class QLineEdit;
class QMenu;

namespace ui {

class ConfigDialog : public QDialog {
    Q_OBJECT
public:
    ConfigDialog(device::HidHost& host, device::OstrelLibrary& library, QWidget* parent = nullptr);
    ~ConfigDialog() override;

    // Creates the controls and runs the initialisation steps in order. False when it stopped
    // early (the device-notice subscription failed); the dialog is still usable then.
    bool OnInitDialog();
    // OnInitDialog(), then the modal run; returns QDialog::Accepted or Rejected.
    int DoModal();
    // OnInitDialog(), then shows the dialog without blocking: with window modality and no parent
    // it blocks no other window. For the virtual bench, whose own window must stay usable.
    bool ShowModeless();

    // Binds the seven control members to their controls and exchanges the five texts with their
    // edits: from the edits into the texts when `saveAndValidate`, the other way otherwise.
    void DoDataExchange(bool saveAndValidate);
    // Runs the data exchange; true (there is nothing to validate).
    bool UpdateData(bool saveAndValidate = true);

    // ---- The record, in declared order ------------------------------------------------------
    // Initialisation sets the handle, masks and codes; until it does (and for good, when it
    // stops at the subscription) they hold these same values.
    int32_t deviceHandle = device::NO_DEVICE;
    uint16_t ioDirection = gpio::INITIAL_IO_DIRECTION;
    uint16_t ioData = gpio::INITIAL_IO_DATA;
    uint8_t baudCode = config::DEFAULT_BAUD_CODE;
    uint8_t parityCode = config::DEFAULT_PARITY_CODE;
    uint8_t stopBitsCode = config::DEFAULT_STOP_BITS_CODE;
    uint8_t dataBitsCode = config::DEFAULT_DATA_BITS_CODE;
    uint8_t baudAux = config::DEFAULT_BAUD_AUX;
    QLineEdit* infoEdit = nullptr;      // 1001
    QLineEdit* plugEdit = nullptr;      // 1002
    QComboBox* stopBitsCombo = nullptr; // 1004
    QComboBox* deviceCombo = nullptr;   // 1000
    QComboBox* baudCombo = nullptr;     // 1003
    QComboBox* dataBitsCombo = nullptr; // 1006
    QComboBox* parityCombo = nullptr;   // 1005
    std::string manufacturerText;       // 1014, CP936 bytes
    std::string pidText;                // 1010
    std::string productText;            // 1016
    std::string serialText;             // 1018
    std::string vidText;                // 1008
    QIcon appIcon;                      // icon 128

    // ---- Handlers of the event table ----------------------------------------------------------
    // Window chrome.
    void onSysCommand(uint32_t command, intptr_t param);
    void onPaint(QPaintEvent* event);
    QIcon onQueryDragIcon();
    // Device list and hot-plug.
    int onDeviceChange(uint32_t eventCode, const device::DevBroadcastHdr* notice);
    intptr_t onPlugEvent(uintptr_t code, intptr_t unused);
    // Opening a device.
    void onOpenDevice();
    // Default serial settings and factory reset.
    void onSetDefaultRate();
    void onParitySelected();
    void onDataBitsSelected();
    void onBaudSelected();
    void onStopBitsSelected();
    void onFactoryReset();
    // USB identity.
    void onSetConfig();
    void onGetConfig();
    void onVidCheck();
    void onPidCheck();
    void onManufacturerCheck();
    void onProductCheck();
    void onSerialCheck();
    // Pin panel: one handler for all 48 radio buttons, told which was clicked.
    void onIoRadio(int control);
    void onSetIoDirection();
    void onWriteIo();
    void onReadIo();

    // Lists the openable devices in deviceCombo (which the caller has emptied).
    void refreshDeviceList();
    // Draws the whole pin panel from the two masks.
    void refreshIoPanel();

    // The dialog's system menu, created with the standard entries on first use (or afresh when
    // `revert`).
    QMenu* GetSystemMenu(bool revert);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Enter: read the controls into the texts and end the dialog.
    virtual void OnOK();

private:
    // The check every handler that acts on the chip makes first: with no device open it puts
    // "设备尚未连接!" into the information line and answers false.
    bool requireDevice();

    // The initialisation steps, in order; OnInitDialog runs them once.
    bool initialise();
    // Initialisation steps, in the order initialise() runs them.
    void createControls();           // 1
    void addAboutToSystemMenu();     // 2
    bool subscribeToDeviceNotices(); // 5
    void fillSerialLists();          // 6 (serial settings)
    void disableIdentityEdits();     // 7 (USB identity)
    void initIoMasks();              // 9 (pin panel)
    void disableFixedOutputInputs(); // 10 (pin panel)
    void initSerialCodes();          // 11 (serial settings)

    // Routes the control events of the event table to their handlers.
    void bindEvents();
    // Dispatch of the window messages of the event table.
    int sendDeviceChange(uint32_t eventCode, const device::DevBroadcastHdr* notice);
    void sendSysCommand(uint32_t command, intptr_t param);
    void showSystemMenu(const QPoint& globalPosition);

    template <typename T> T* control(int id) const;
    template <typename T> void bindControl(int id, T*& member);
    void exchangeText(bool saveAndValidate, int id, std::string& text);
    // USB identity: whether a check box is ticked; an edit enabled as its box is ticked.
    bool isTicked(int checkBox) const;
    void followTick(int checkBox, int edit);

    device::HidHost& host_;
    device::OstrelLibrary& library_;
    QMenu* systemMenu_ = nullptr;
    std::optional<bool> initResult_; // what OnInitDialog returned, once it has run
};

template <typename T> T* ConfigDialog::control(int id) const {
    return findChild<T*>(controlName(id), Qt::FindDirectChildrenOnly);
}

template <typename T> void ConfigDialog::bindControl(int id, T*& member) {
    if (member == nullptr) {
        member = control<T>(id);
    }
}

} // namespace ui
