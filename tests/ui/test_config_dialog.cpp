// The main dialog over the emulator: start-up, the device list, hot-plug, the subscription
// failure, and Enter and Escape.

#include "device/win_types.h"
#include "dialog_bench.h"
#include "message_box_answerer.h"
#include "ui/resource_ids.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace device;

using namespace ui;

namespace {

// The plug line's texts for an arrival and for a removal. The tests compare them exactly, so they
// must match the dialog's wording character for character.
const QString ARRIVED = QStringLiteral("有HID设备到达");
const QString LEFT = QStringLiteral("有HID设备离开");
// Sample connection line that plugEvents() puts in the information field itself, to see whether a
// rebuild leaves it alone. The closing blank is part of the comparison.
const QString CONNECTED = QStringLiteral("设备已连接,VID=1209PID=1 VER=100 ");

} // namespace

// Each test builds its own DialogBench, so no device, handle or probe count passes from one test
// to the next. Chips plugged before start() are found by the first filling of the list. Later
// changes arrive as posted messages, so a test has to call settle() before it looks at their
// effect.
class TestConfigDialog : public QObject {
    Q_OBJECT
private slots:
    void freshDialog();
    void deviceListAtStart_data();
    void deviceListAtStart();
    void plugEvents_data();
    void plugEvents();
    void deviceChangeNotices_data();
    void deviceChangeNotices();
    void subscriptionFailure();
    void dialogShownWhenSubscriptionFails();
    void enterAndEscape_data();
    void enterAndEscape();
    void okReadsTextsAsCp936();
    void noticeAfterTheDialogIsGone();
};

// Nothing is plugged, so the empty list and NO_DEVICE are the dialog's own starting state. The
// pointer comparisons then show that each bound member and the control looked up by its number are
// the same object, not just two alike.
void TestConfigDialog::freshDialog() {
    DialogBench bench;
    QVERIFY(bench.start());
    ui::ConfigDialog& dialog = *bench.dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("OstrelSetCfg"));
    QVERIFY(!dialog.windowIcon().isNull());
    QCOMPARE(dialog.deviceHandle, NO_DEVICE);
    QCOMPARE(dialog.deviceCombo->count(), 0);
    QCOMPARE(dialog.deviceCombo->currentText(), QString());
    QCOMPARE(dialog.plugEdit->text(), QString());
    QCOMPARE(dialog.infoEdit->text(), QString());
    QVERIFY(dialog.infoEdit->isReadOnly() && dialog.plugEdit->isReadOnly());
    // The seven bound members are the controls of their numbers.
    QCOMPARE(dialog.deviceCombo, bench.control<QComboBox>(IDC_DEVICE_COMBO));
    QCOMPARE(dialog.baudCombo, bench.control<QComboBox>(IDC_BAUD_COMBO));
    QCOMPARE(dialog.stopBitsCombo, bench.control<QComboBox>(IDC_STOP_BITS_COMBO));
    QCOMPARE(dialog.parityCombo, bench.control<QComboBox>(IDC_PARITY_COMBO));
    QCOMPARE(dialog.dataBitsCombo, bench.control<QComboBox>(IDC_DATA_BITS_COMBO));
    QCOMPARE(dialog.infoEdit, bench.control<QLineEdit>(IDC_INFO_EDIT));
    QCOMPARE(dialog.plugEdit, bench.control<QLineEdit>(IDC_PLUG_EDIT));
}

void TestConfigDialog::deviceListAtStart_data() {
    // Each device: "chip:<path>", "held:<path>" (a chip the system holds), "foreign".
    QTest::addColumn<QStringList>("devices");
    // Expected entries from top to bottom: the reverse of the plugging order, in upper case.
    QTest::addColumn<QStringList>("listed");

    QTest::newRow("reverse order")
        << QStringList{"chip:/dev/hidraw0", "chip:/dev/hidraw1", "chip:/dev/hidraw2"}
        << QStringList{"/DEV/HIDRAW2", "/DEV/HIDRAW1", "/DEV/HIDRAW0"};
    QTest::newRow("unopenable left out, next still listed")
        << QStringList{"chip:/dev/hidraw0", "held:/dev/hidraw1", "chip:/dev/hidraw2"}
        << QStringList{"/DEV/HIDRAW2", "/DEV/HIDRAW0"};
    QTest::newRow("foreign device never listed")
        << QStringList{"foreign", "chip:/dev/hidraw1"} << QStringList{"/DEV/HIDRAW1"};
    QTest::newRow("lower case listed upper")
        << QStringList{"chip:/dev/hidraw-ab"} << QStringList{"/DEV/HIDRAW-AB"};
    // The list does not merge equal paths: two chips plugged under one path give two entries.
    QTest::newRow("duplicate listed twice") << QStringList{"chip:/dev/hidraw3", "chip:/dev/hidraw3"}
                                            << QStringList{"/DEV/HIDRAW3", "/DEV/HIDRAW3"};
}

void TestConfigDialog::deviceListAtStart() {
    QFETCH(QStringList, devices);
    QFETCH(QStringList, listed);
    DialogBench bench;
    for (const QString& device : devices) {
        // Takes everything after the first colon: "held:/dev/hidraw1" gives "/dev/hidraw1".
        // "foreign" has no colon and gives an empty path, which its branch does not use.
        const std::string path = device.section(':', 1).toStdString();
        if (device.startsWith("foreign")) {
            bench.host.plugForeign();
        } else {
            // The second argument marks the chip as held by the system: true for "held:", false
            // for "chip:".
            bench.plugChip(path, device.startsWith("held"));
        }
    }
    // Has to follow the plugging. The devices are then found by the start-up filling and not by
    // arrival notices, which is why the plug line is still empty below.
    QVERIFY(bench.start());
    QCOMPARE(bench.listed(), listed);
    // Filling the list selects nothing, even when there is just one entry; the user has to choose.
    QCOMPARE(bench.dialog->deviceCombo->currentIndex(), -1);
    QCOMPARE(bench.dialog->deviceCombo->currentText(), QString());
    QCOMPARE(bench.dialog->plugEdit->text(), QString());
}

// What happens to the devices once the dialog is running. The data table carries it as an int, and
// plugEvents() casts it back for its switch.
enum class Change { PlugChip, UnplugForeign, UnplugOpenWithPending, UnplugOther, UnplugBothChips };

void TestConfigDialog::plugEvents_data() {
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("openFirst");
    QTest::addColumn<QString>("plugText");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<bool>("stillOpen");
    QTest::addColumn<int>("probes"); // one per listed interface and rebuild

    // Always plugged before the change: chips /dev/hidraw0 and /dev/hidraw1, and a keyboard.
    const QStringList both{"/DEV/HIDRAW1", "/DEV/HIDRAW0"};
    // One arrival causes one rebuild over three chips, hence 3 probes. The newest chip comes
    // first, and the open handle survives.
    QTest::newRow("arrival, device open")
        << int(Change::PlugChip) << true << ARRIVED
        << QStringList{"/DEV/HIDRAW5", "/DEV/HIDRAW1", "/DEV/HIDRAW0"} << true << 3;
    QTest::newRow("arrival, none open")
        << int(Change::PlugChip) << false << ARRIVED
        << QStringList{"/DEV/HIDRAW5", "/DEV/HIDRAW1", "/DEV/HIDRAW0"} << false << 3;
    // The keyboard goes, not the open chip, yet the handle is still closed. Both chips stay listed
    // and are probed once each, hence 2.
    QTest::newRow("any removal closes the open device")
        << int(Change::UnplugForeign) << true << LEFT << both << false << 2;
    // The pending and the complete notice each rebuild the list. Only /dev/hidraw1 is left by
    // then, so 2 rebuilds x 1 chip = 2 probes.
    QTest::newRow("both notices of one removal rebuild")
        << int(Change::UnplugOpenWithPending) << true << LEFT << QStringList{"/DEV/HIDRAW1"}
        << false << 2;
    QTest::newRow("removal, none open")
        << int(Change::UnplugOther) << false << LEFT << QStringList{"/DEV/HIDRAW0"} << false << 1;
    // Both chips are gone before the posted messages run, so the rebuilds find nothing to probe. A
    // rebuild done at once on the first removal would have counted 1.
    QTest::newRow("last chip removed")
        << int(Change::UnplugBothChips) << true << LEFT << QStringList{} << false << 0;
}

// Starts with two chips and a keyboard, optionally opens the first chip, makes one change and lets
// the posted messages run. It then checks the list, the handle and the number of probes together,
// since a rebuild touches the first and last and a removal also the handle.
void TestConfigDialog::plugEvents() {
    QFETCH(int, change);
    QFETCH(bool, openFirst);
    QFETCH(QString, plugText);
    QFETCH(QStringList, listed);
    QFETCH(bool, stillOpen);
    QFETCH(int, probes);

    DialogBench bench;
    const auto first = bench.plugChip("/dev/hidraw0");
    const auto second = bench.plugChip("/dev/hidraw1");
    const auto keyboard = bench.host.plugForeign();
    QVERIFY(bench.start());
    ui::ConfigDialog& dialog = *bench.dialog;
    if (openFirst) {
        bench.openDevice("/DEV/HIDRAW0");
        QVERIFY(dialog.deviceHandle != NO_DEVICE);
        dialog.infoEdit->setText(CONNECTED);
    }
    // Kept so that the check below can demand the very same handle after an arrival, not merely
    // some open one.
    const int32_t handle = dialog.deviceHandle;
    // Text typed into the list's edit field goes with the rebuild too.
    QTest::keyClicks(dialog.deviceCombo->lineEdit(), "/dev/x");
    // Start-up and opening may have probed already; from here on only the rebuilds count.
    bench.host.probes = 0;

    switch (Change(change)) {
    case Change::PlugChip:
        bench.plugChip("/dev/hidraw5");
        break;
    case Change::UnplugForeign:
        bench.host.unplug(keyboard);
        break;
    case Change::UnplugOpenWithPending:
        bench.host.unplug(first, /*withRemovePending=*/true);
        break;
    case Change::UnplugOther:
        bench.host.unplug(second);
        break;
    case Change::UnplugBothChips:
        bench.host.unplug(first);
        bench.host.unplug(second);
        break;
    }
    settle();
    QCOMPARE(dialog.plugEdit->text(), plugText);
    QCOMPARE(bench.listed(), listed);
    QCOMPARE(dialog.deviceCombo->currentIndex(), -1);
    QCOMPARE(dialog.deviceCombo->currentText(), QString());
    QCOMPARE(bench.host.probes, probes);
    QCOMPARE(dialog.deviceHandle, stillOpen ? handle : NO_DEVICE);
    // Asks the host as well as the dialog: a handle that was forgotten but not closed would still
    // be counted here.
    QCOMPARE(bench.host.openConnectionCount(), stillOpen ? 1 : 0);
    // The connection line stays, even after the device was closed.
    QCOMPARE(dialog.infoEdit->text(), openFirst ? CONNECTED : QString());
}

// A notice counts only if both its event code and its device type fit. The volume and port rows
// have a fitting code with the wrong type, the last row the right type with another code.
void TestConfigDialog::deviceChangeNotices_data() {
    QTest::addColumn<uint>("eventCode");
    QTest::addColumn<uint>("deviceType");
    QTest::addColumn<QString>("plugText"); // empty: ignored, no rebuild

    const uint iface = DBT_DEVTYP_DEVICEINTERFACE;
    QTest::newRow("arrival") << uint(DBT_DEVICEARRIVAL) << iface << ARRIVED;
    QTest::newRow("remove pending") << uint(DBT_DEVICEREMOVEPENDING) << iface << LEFT;
    QTest::newRow("remove complete") << uint(DBT_DEVICEREMOVECOMPLETE) << iface << LEFT;
    QTest::newRow("volume arrival")
        << uint(DBT_DEVICEARRIVAL) << uint(DBT_DEVTYP_VOLUME) << QString();
    QTest::newRow("port removal") << uint(DBT_DEVICEREMOVECOMPLETE) << uint(DBT_DEVTYP_PORT)
                                  << QString();
    QTest::newRow("nodes changed") << uint(DBT_DEVNODES_CHANGED) << iface << QString();
}

// Sends the same notice by two routes, first through the host and then straight into the handler,
// and expects the same plug line from both.
void TestConfigDialog::deviceChangeNotices() {
    QFETCH(uint, eventCode);
    QFETCH(uint, deviceType);
    QFETCH(QString, plugText);

    DialogBench bench;
    bench.plugChip("/dev/hidraw0");
    QVERIFY(bench.start());
    ui::ConfigDialog& dialog = *bench.dialog;
    bench.host.probes = 0;

    // Through the host's subscription.
    bench.host.raiseNotice(eventCode, deviceType);
    settle();
    QCOMPARE(dialog.plugEdit->text(), plugText);
    // One chip is plugged, so one rebuild makes one probe; an ignored notice makes none.
    QCOMPARE(bench.host.probes, plugText.isEmpty() ? 0 : 1);

    // Answered at once with 0; the rebuild follows from the posted message.
    dialog.plugEdit->clear();
    // Cleared just before, the plug line cannot pass the final check with the text left by the
    // first route.
    const DevBroadcastHdr header{sizeof(DevBroadcastDeviceInterface), deviceType, 0};
    // The answer is 0 for ignored notices too, so the return value does not tell whether a rebuild
    // will follow.
    QCOMPARE(dialog.onDeviceChange(eventCode, &header), 0);
    QCOMPARE(dialog.plugEdit->text(), QString());
    settle();
    QCOMPARE(dialog.plugEdit->text(), plugText);
}

void TestConfigDialog::subscriptionFailure() {
    DialogBench bench;
    bench.plugChip("/dev/hidraw0");
    // Must be set before start(), which is where the dialog subscribes.
    bench.host.setSubscriptionFails(true);
    QVERIFY(!bench.start());
    ui::ConfigDialog& dialog = *bench.dialog;
    // Steps 1 to 4 ran; the list was never filled.
    QVERIFY(bench.control<QPushButton>(IDC_OPEN_DEVICE));
    QVERIFY(!dialog.windowIcon().isNull());
    QCOMPARE(dialog.deviceHandle, NO_DEVICE);
    QCOMPARE(dialog.deviceCombo->count(), 0);
    // Steps 6 to 13 did not run: empty serial lists, identity edits and the fixed outputs'
    // input buttons still enabled.
    for (QComboBox* list :
         {dialog.baudCombo, dialog.stopBitsCombo, dialog.parityCombo, dialog.dataBitsCombo}) {
        QCOMPARE(list->count(), 0);
    }
    for (const int edit : {1008, 1010, 1014, 1016, 1018}) {
        QVERIFY(bench.control<QLineEdit>(edit)->isEnabled());
    }
    for (const int input : {1075, 1079, 1087}) {
        QVERIFY(bench.control<QAbstractButton>(input)->isEnabled());
    }
    // No notice reaches the dialog, so the list stays empty, and opening says so.
    bench.plugChip("/dev/hidraw1");
    settle();
    QCOMPARE(dialog.deviceCombo->count(), 0);
    QCOMPARE(dialog.plugEdit->text(), QString());
    // Must exist before the click: the message box is modal, and click() would not return until
    // somebody answered it.
    MessageBoxAnswerer answerer;
    bench.control<QPushButton>(IDC_OPEN_DEVICE)->click();
    // An empty list has its own message. With entries but no selection the button asks for a
    // selection instead, as enterAndEscape() checks.
    QCOMPARE(answerer.texts, QStringList{QStringLiteral("当前系统没有可打开的HID设备")});
}

// Uses a dialog of its own on the bench's host and library, because DoModal() has to do the
// start-up here. A failed subscription must not keep the dialog from appearing.
void TestConfigDialog::dialogShownWhenSubscriptionFails() {
    DialogBench bench;
    bench.host.setSubscriptionFails(true);
    ui::ConfigDialog dialog(bench.host, bench.library);
    bool shown = false;
    // Queued before DoModal(), which blocks in its own event loop. The timer fires inside that
    // loop, records what is visible and then rejects the dialog, which ends the loop.
    QTimer::singleShot(0, &dialog, [&] {
        shown = QApplication::activeModalWidget() == &dialog && dialog.isVisible();
        dialog.reject();
    });
    QCOMPARE(dialog.DoModal(), int(QDialog::Rejected));
    QVERIFY(shown);
}

void TestConfigDialog::enterAndEscape_data() {
    QTest::addColumn<int>("focus");
    QTest::addColumn<int>("key");
    // Accepted is 1 and Rejected is 0, so -1 cannot be mistaken for either.
    QTest::addColumn<int>("result"); // -1: the dialog stays open

    const int accepted = QDialog::Accepted, rejected = QDialog::Rejected;
    QTest::newRow("Enter in the device list") << 1000 << int(Qt::Key_Return) << accepted;
    QTest::newRow("keypad Enter in the device list") << 1000 << int(Qt::Key_Enter) << accepted;
    QTest::newRow("Enter in a serial list") << 1003 << int(Qt::Key_Return) << accepted;
    QTest::newRow("Enter in a read-only edit") << 1001 << int(Qt::Key_Return) << accepted;
    QTest::newRow("Enter in an identity edit") << 1014 << int(Qt::Key_Return) << accepted;
    QTest::newRow("Enter on a check box") << 1007 << int(Qt::Key_Return) << accepted;
    QTest::newRow("Escape in the device list") << 1000 << int(Qt::Key_Escape) << rejected;
    QTest::newRow("Escape in an edit") << 1014 << int(Qt::Key_Escape) << rejected;
    QTest::newRow("Enter on a push button presses it") << 1019 << int(Qt::Key_Return) << -1;
}

void TestConfigDialog::enterAndEscape() {
    QFETCH(int, focus);
    QFETCH(int, key);
    QFETCH(int, result);

    DialogBench bench;
    bench.plugChip("/dev/hidraw0");
    QVERIFY(bench.start());
    ui::ConfigDialog& dialog = *bench.dialog;
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* target = bench.control<QWidget>(focus);
    QVERIFY(target);
    // A disabled widget cannot take the focus, and some of these controls may be disabled after
    // start-up.
    target->setEnabled(true);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    // A dialog's result is 0 to begin with, the same as Rejected. Without this mark, a dialog that
    // stayed open would look like one closed by Escape.
    dialog.setResult(-1);
    QSignalSpy clicked(bench.control<QPushButton>(IDC_OPEN_DEVICE), &QPushButton::clicked);
    MessageBoxAnswerer answerer; // the open button asks for a selection

    // Goes to whichever widget really holds the focus, as a typed key would. Keypad Enter carries
    // the keypad modifier, as it does from a real keyboard.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(dialog.result(), result);
    QCOMPARE(dialog.isVisible(), result == -1);
    // Enter elsewhere must accept the dialog without pressing the open button, which Qt could
    // otherwise do for a default button.
    QCOMPARE(clicked.count(), result == -1 ? 1 : 0);
    QCOMPARE(answerer.texts,
             result == -1 ? QStringList{QString::fromUtf8("请选择一个HID设备")} : QStringList{});
}

// Enter accepts the dialog and copies the edits into its byte strings, encoded in code page 936.
// ASCII keeps one byte per character and a Chinese character takes two: 厂 becomes B3 A7 and 商
// becomes C9 CC.
void TestConfigDialog::okReadsTextsAsCp936() {
    DialogBench bench;
    QVERIFY(bench.start());
    ui::ConfigDialog& dialog = *bench.dialog;
    bench.control<QLineEdit>(IDC_VID_EDIT)->setText(QStringLiteral("12ab"));
    bench.control<QLineEdit>(IDC_PID_EDIT)->setText(QStringLiteral("0001"));
    bench.control<QLineEdit>(IDC_MANUFACTURER_EDIT)->setText(QStringLiteral("厂商"));
    bench.control<QLineEdit>(IDC_PRODUCT_EDIT)->setText(QStringLiteral("产品 X"));
    bench.control<QLineEdit>(IDC_SERIAL_EDIT)->setText(QStringLiteral("SN1"));
    QTest::keyClick(bench.control<QLineEdit>(IDC_MANUFACTURER_EDIT), Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.vidText, std::string("12ab"));
    QCOMPARE(dialog.pidText, std::string("0001"));
    QCOMPARE(dialog.manufacturerText, std::string("\xB3\xA7\xC9\xCC"));
    QCOMPARE(dialog.productText, std::string("\xB2\xFA\xC6\xB7 X"));
    QCOMPARE(dialog.serialText, std::string("SN1"));

    // And back: writing the texts shows the same characters.
    dialog.manufacturerText = "\xD0\xBE\xC6\xAC"; // 芯片
    // With false the copy runs from the members to the controls, the reverse of what accepting
    // did. It rewrites the other edits too, so the VID has to come back unchanged from its member.
    dialog.UpdateData(false);
    QCOMPARE(bench.control<QLineEdit>(IDC_MANUFACTURER_EDIT)->text(), QStringLiteral("芯片"));
    QCOMPARE(bench.control<QLineEdit>(IDC_VID_EDIT)->text(), QStringLiteral("12ab"));
}

void TestConfigDialog::noticeAfterTheDialogIsGone() {
    // The host outlives the dialog and keeps its subscription; a later notice is dropped.
    DialogBench bench;
    QVERIFY(bench.start());
    // Destroys the dialog while the host lives on, so both notices below are raised with no dialog
    // left to receive them.
    bench.dialog.reset();
    bench.plugChip("/dev/hidraw0");
    bench.host.raiseNotice(DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE);
    // The chip just plugged would be probed by any rebuild, so a count of 0 after settle() means
    // that none ran.
    bench.host.probes = 0;
    settle();
    QCOMPARE(bench.host.probes, 0);
}

QTEST_MAIN(TestConfigDialog)
#include "test_config_dialog.moc"
