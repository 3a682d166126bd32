// OstrelSetCfg itself on a real kernel, offscreen: the application object's start-up and modal
// run of the main dialog over LinuxHidHost and the production library, exactly as main() wires
// them, with an emulated chip plugged in through /dev/uhid. A script on the dialog's event loop
// works it as a user would: opens the listed device, sets the identity, drives pins and reads
// them back, sees the chip leave and come back with its new identity, and ends the dialog.
// Results are checked in the chip and in the dialog's controls.

#include "app/config_app.h"
#include "device/linux_hid_host.h"
#include "device/ostrel_library.h"
#include "device/permission_notices.h"
#include "gpio/pins.h"
#include "message_box_answerer.h"
#include "modal_run.h"
#include "plugged_chip.h"
#include "stderr_capture.h"
#include "tests/linux_host/file_modes_enforced.h"
#include "udev_pass.h"
#include "ui/config_dialog.h"
#include "ui/resource_ids.h"
#include "ui/template_builder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using gpio::PinButton;

namespace {

template <typename T> T* control(ui::ConfigDialog& dialog, int id) {
    return dialog.findChild<T*>(ui::controlName(id));
}

void click(ui::ConfigDialog& dialog, int id) {
    auto* button = control<QAbstractButton>(dialog, id);
    QVERIFY2(button != nullptr && button->isEnabled(), qPrintable(ui::controlName(id)));
    button->click();
}

QString text(ui::ConfigDialog& dialog, int id) {
    const auto* edit = control<QLineEdit>(dialog, id);
    return edit != nullptr ? edit->text() : QStringLiteral("<no edit %1>").arg(id);
}

void setText(ui::ConfigDialog& dialog, int id, const QString& value) {
    auto* edit = control<QLineEdit>(dialog, id);
    QVERIFY2(edit != nullptr && edit->isEnabled(), qPrintable(ui::controlName(id)));
    edit->setText(value);
}

QAbstractButton* pinButton(ui::ConfigDialog& dialog, int pin, PinButton which) {
    return control<QAbstractButton>(dialog, gpio::controlNumber(pin, which));
}

// Selects the listed entry of the chip's node (listed upper-cased) and presses the open button.
void openListed(ui::ConfigDialog& dialog, const std::string& node) {
    const int index = dialog.deviceCombo->findText(QString::fromStdString(node).toUpper());
    QVERIFY2(index >= 0, qPrintable(QStringLiteral("%1 is not listed").arg(node.c_str())));
    dialog.deviceCombo->setCurrentIndex(index);
    click(dialog, ui::IDC_OPEN_DEVICE);
    QVERIFY(dialog.deviceHandle != device::NO_DEVICE);
}

QStringList listed(const ui::ConfigDialog& dialog) {
    QStringList entries;
    for (int i = 0; i < dialog.deviceCombo->count(); ++i) {
        entries << dialog.deviceCombo->itemText(i);
    }
    return entries;
}

QString tooltipOf(const ui::ConfigDialog& dialog, const std::string& node) {
    const int index = dialog.deviceCombo->findText(QString::fromStdString(node).toUpper());
    return index < 0 ? QStringLiteral("<%1 not listed>").arg(node.c_str())
                     : dialog.deviceCombo->itemData(index, Qt::ToolTipRole).toString();
}

} // namespace

class KernelDialog : public QObject {
    Q_OBJECT

private:
    // What the user does, run on the modal dialog's own event loop.
    void workTheDialog(ui::ConfigDialog& dialog, PluggedChip& plugged) {
        // The list holds the chip's node, and only it.
        QCOMPARE(listed(dialog), QStringList{QString::fromStdString(plugged.node).toUpper()});

        // Opening shows the IDs the kernel reports (a uhid device has no USB release number)
        // and the strings the chip holds.
        openListed(dialog, plugged.node);
        QCOMPARE(dialog.infoEdit->text(), QStringLiteral("设备已连接,VID=1209PID=1 VER=0 "));
        QCOMPARE(text(dialog, ui::IDC_VID_EDIT), QStringLiteral("1209"));
        QCOMPARE(text(dialog, ui::IDC_PID_EDIT), QStringLiteral("0001"));
        QCOMPARE(text(dialog, ui::IDC_MANUFACTURER_EDIT), QStringLiteral("OstrelIC"));
        QCOMPARE(text(dialog, ui::IDC_PRODUCT_EDIT), QStringLiteral("DIV Od Evoder"));
        QCOMPARE(text(dialog, ui::IDC_SERIAL_EDIT), QStringLiteral("12345678"));

        // A new identity, Chinese strings included, reaches the chip whole.
        click(dialog, ui::IDC_VID_CHECK);
        setText(dialog, ui::IDC_VID_EDIT, QStringLiteral("4F53"));
        click(dialog, ui::IDC_PID_CHECK);
        setText(dialog, ui::IDC_PID_EDIT, QStringLiteral("0C1A"));
        setText(dialog, ui::IDC_MANUFACTURER_EDIT, QStringLiteral("某电子"));
        setText(dialog, ui::IDC_PRODUCT_EDIT, QStringLiteral("串口桥"));
        setText(dialog, ui::IDC_SERIAL_EDIT, QStringLiteral("SN-0042"));
        click(dialog, ui::IDC_SET_CONFIG);
        const emulator::ChipIdentity expected{0x4F53, 0x0C1A, 50, u"某电子", u"串口桥", u"SN-0042"};
        QVERIFY(plugged.chip.identity() == expected);
        QVERIFY(answerer_->texts.isEmpty());

        // Pins: IO5 and IO16 made outputs beside the fixed IO12, IO13 and IO15; IO5 and IO13
        // driven high.
        for (const int pin : {5, 16}) {
            click(dialog, gpio::controlNumber(pin, PinButton::Output));
        }
        for (const int pin : {5, 13}) {
            click(dialog, gpio::controlNumber(pin, PinButton::High));
        }
        click(dialog, ui::IDC_SET_IO_DIRECTION);
        click(dialog, ui::IDC_WRITE_IO);
        QCOMPARE(plugged.chip.ioDirection(), uint16_t{0xD810});
        QCOMPARE(plugged.chip.outputLevels(), uint16_t{0x1010});
        // IO6-IO11 held high from outside; a read shows them, and the outputs as driven.
        plugged.chip.setInputLevels(0x07E0);
        click(dialog, ui::IDC_READ_IO);
        QCOMPARE(dialog.ioData, uint16_t{0x17F0});
        for (int pin = gpio::FIRST_PIN; pin <= gpio::LAST_PIN; ++pin) {
            const bool high = (0x17F0 >> (pin - 1)) & 1;
            QVERIFY2(pinButton(dialog, pin, PinButton::High)->isChecked() == high,
                     qPrintable(QStringLiteral("IO%1").arg(pin)));
            QVERIFY2(pinButton(dialog, pin, PinButton::Low)->isChecked() == !high,
                     qPrintable(QStringLiteral("IO%1").arg(pin)));
        }
        QVERIFY(answerer_->texts.isEmpty());

        // Unplugged and plugged in again, the chip comes back with its new identity: the
        // dialog hears both through the udev monitor, closes the open device and lists anew.
        QString why;
        QVERIFY2(plugged.plug(why), qPrintable(why));
        QTRY_COMPARE_WITH_TIMEOUT(
            listed(dialog), QStringList{QString::fromStdString(plugged.node).toUpper()}, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.deviceHandle == device::NO_DEVICE, 10000);
        openListed(dialog, plugged.node);
        QCOMPARE(dialog.infoEdit->text(), QStringLiteral("设备已连接,VID=4F53PID=C1A VER=0 "));
        QCOMPARE(text(dialog, ui::IDC_PRODUCT_EDIT), QStringLiteral("串口桥"));
        QVERIFY(answerer_->texts.isEmpty());
    }

    MessageBoxAnswerer* answerer_ = nullptr;

private slots:
    void initTestCase() {
        QVERIFY2(::access("/dev/uhid", R_OK | W_OK) == 0,
                 "/dev/uhid must exist and be writable (uhid loaded, run as root)");
    }

    void openSetIdentityDrivePins() {
        PluggedChip plugged;
        QString why;
        QVERIFY2(plugged.plug(why), qPrintable(why));
        MessageBoxAnswerer answerer;
        answerer_ = &answerer;

        runTheProgram([&](ui::ConfigDialog& dialog) { workTheDialog(dialog, plugged); });
        answerer_ = nullptr;
        QCOMPARE(answerer.texts, QStringList{});
    }

    // Each entry's tooltip shows what the kernel reports of the uhid chip (no USB parent, so no
    // location; no manufacturer string either); a chip whose node this user may not open is left
    // out and told on stderr, once however often the list is rebuilt.
    void tooltipsAndADeniedNode() {
        PluggedChip shown;
        PluggedChip denied;
        PluggedChip later;
        later.chip.setIdentity({0x4F53, 0x0C1A, 50, u"某电子", u"串口桥", u"SN-0042"});
        QString why;
        QVERIFY2(shown.plug(why), qPrintable(why));
        QVERIFY2(denied.plug(why), qPrintable(why));
        QCOMPARE(::chmod(denied.node.c_str(), 0), 0);

        StderrCapture captured;
        QVERIFY(captured.capturing());
        {
            // Root opens any node whatever its mode; the program's thread is held to the modes,
            // as a user is. The other nodes stay root's own (0600), which root may open.
            const FileModesEnforced modes;
            QVERIFY(modes.holds());
            runTheProgram([&](ui::ConfigDialog& dialog) {
                QCOMPARE(listed(dialog), QStringList{QString::fromStdString(shown.node).toUpper()});
                QCOMPARE(tooltipOf(dialog, shown.node),
                         QStringLiteral("VID:PID: 1209:0001\nProduct: DIV Od Evoder\n"
                                        "Serial: 12345678"));
                // Another chip arrives: the list is rebuilt, the denied node is not told again.
                QString whyLater;
                QVERIFY2(later.plug(whyLater), qPrintable(whyLater));
                QTRY_COMPARE_WITH_TIMEOUT(listed(dialog).size(), 2, 10000);
                QCOMPARE(tooltipOf(dialog, later.node),
                         QStringLiteral("VID:PID: 4F53:0C1A\nProduct: 串口桥\nSerial: SN-0042"));
                QCOMPARE(tooltipOf(dialog, shown.node),
                         QStringLiteral("VID:PID: 1209:0001\nProduct: DIV Od Evoder\n"
                                        "Serial: 12345678"));
            });
        }
        QCOMPARE(::chmod(denied.node.c_str(), 0600), 0);
        QCOMPARE(captured.permissionLines(),
                 QStringList{QString::fromStdString(
                                 device::permissionDeniedNotice(
                                     denied.node, device::systemPermissionAdvice({0x1209, 0x0001})))
                                 .chopped(1)});
    }
};

int main(int argc, char** argv) {
    ConfigApp app(argc, argv);
    KernelDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_kernel_dialog.moc"
