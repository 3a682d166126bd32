#include "config_dialog.h"

#include "caption_bar.h"
#include "device/cp936.h"
#include "dialog_template.h"
#include "own_caption.h"
#include "resource_ids.h"
#include "resources.h"
#include "template_builder.h"
#include "window_fitter.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

namespace ui {

ConfigDialog::ConfigDialog(device::HidHost& host, device::OstrelLibrary& library, QWidget* parent)
    : QDialog(parent), appIcon(loadAppIcon()), host_(host), library_(library) {
    // Alt+Space opens the system menu, as it does on any window with one.
    auto* systemMenuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(systemMenuKey, &QShortcut::activated, this,
            [this] { showSystemMenu(mapToGlobal(QPoint(0, 0))); });
}

ConfigDialog::~ConfigDialog() = default;

bool ConfigDialog::OnInitDialog() {
    // The dialog is initialised once: a second call (OnInitDialog, then DoModal) must neither
    // subscribe again nor list the devices twice.
    if (initResult_) {
        return *initResult_;
    }
    initResult_ = initialise();
    return *initResult_;
}

bool ConfigDialog::initialise() {
    createControls();                  // 1: controls created and bound, texts written
    addAboutToSystemMenu();            // 2
    setWindowIcon(appIcon);            // 3: large and small icon alike
    deviceHandle = device::NO_DEVICE;  // 4
    if (!subscribeToDeviceNotices()) { // 5
        return false;
    }
    fillSerialLists();          // 6
    disableIdentityEdits();     // 7
    refreshDeviceList();        // 8
    initIoMasks();              // 9
    disableFixedOutputInputs(); // 10
    initSerialCodes();          // 11
    refreshIoPanel();           // 12
    return true;                // 13: the first control takes the focus when the dialog shows
}

bool ConfigDialog::requireDevice() {
    if (deviceHandle != device::NO_DEVICE) {
        return true;
    }
    infoEdit->setText(QStringLiteral("设备尚未连接!"));
    return false;
}

int ConfigDialog::DoModal() {
    OnInitDialog();
    fitWindow(*this, nullptr);
    return exec();
}

bool ConfigDialog::ShowModeless() {
    const bool initialised = OnInitDialog();
    show();
    return initialised;
}

void ConfigDialog::createControls() {
    buildFromTemplate(*this, configDialogTemplate());
    // A caption bar of the program's own (on Wayland) opens the same menu as the window's.
    if (CaptionBar* bar = addOwnCaption(*this)) {
        connect(bar, &CaptionBar::menuRequested, this, &ConfigDialog::showSystemMenu);
    }
    bindEvents();
    UpdateData(false);
}

void ConfigDialog::exchangeText(bool saveAndValidate, int id, std::string& text) {
    auto* edit = control<QLineEdit>(id);
    if (edit == nullptr) {
        return;
    }
    if (saveAndValidate) {
        text = device::utf16ToCp936(edit->text().toStdU16String());
    } else {
        edit->setText(QString::fromStdU16String(device::cp936ToUtf16(text)));
    }
}

void ConfigDialog::DoDataExchange(bool saveAndValidate) {
    bindControl(IDC_INFO_EDIT, infoEdit);
    bindControl(IDC_PLUG_EDIT, plugEdit);
    bindControl(IDC_STOP_BITS_COMBO, stopBitsCombo);
    bindControl(IDC_DEVICE_COMBO, deviceCombo);
    bindControl(IDC_BAUD_COMBO, baudCombo);
    bindControl(IDC_DATA_BITS_COMBO, dataBitsCombo);
    bindControl(IDC_PARITY_COMBO, parityCombo);
    exchangeText(saveAndValidate, IDC_MANUFACTURER_EDIT, manufacturerText);
    exchangeText(saveAndValidate, IDC_PID_EDIT, pidText);
    exchangeText(saveAndValidate, IDC_PRODUCT_EDIT, productText);
    exchangeText(saveAndValidate, IDC_SERIAL_EDIT, serialText);
    exchangeText(saveAndValidate, IDC_VID_EDIT, vidText);
}

bool ConfigDialog::UpdateData(bool saveAndValidate) {
    DoDataExchange(saveAndValidate);
    return true;
}

void ConfigDialog::OnOK() {
    if (UpdateData(true)) {
        accept();
    }
}

void ConfigDialog::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->key() == Qt::Key_Enter && event->modifiers() == Qt::KeypadModifier);
    if (!enter || !plain) {
        QDialog::keyPressEvent(event); // Escape rejects
        return;
    }
    // A push button with the focus takes Enter; from anywhere else (a list, an edit, a check
    // box) Enter is the dialog's OK, as the dialog has no default button.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled()) {
        button->click();
        return;
    }
    OnOK();
}

} // namespace ui
