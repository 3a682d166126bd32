// The bench window over the emulator: its own buttons and switches change the host and the
// chips, and what it shows follows what OstrelSetCfg's library does to them.

#include "bench_ui/bench_window.h"
#include "bench_ui/device_list_panel.h"
#include "bench_ui/lamp_widget.h"
#include "device/last_error.h"
#include "device/ostrel_library.h"
#include "settle.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <memory>

using emulator::ChipFault;
using emulator::DeviceFault;
using emulator::DeviceKind;

// Drives the bench window as a user would, over an emulated host with emulated chips, and checks
// that host, chips and window agree. Each test builds its own Bench, so no state passes from one
// test to the next. Actions arrive from two sides: mouse clicks on named widgets change the host
// or a chip, while calls on the library stand for a program using the chip, and the window must
// follow both. After either one, settle() runs before the window is read. Widgets are found by
// object name, so renaming one in the window breaks the tests here. The two fault enums are
// declared as metatypes so that test data columns can carry them.
Q_DECLARE_METATYPE(ChipFault)
Q_DECLARE_METATYPE(DeviceFault)

namespace {

using test_support::settle;

// Two chips and a keyboard, as the bench program starts with, and the production library.
struct Bench {
    // Declared first because the library and the window are both built on it. Members are
    // destroyed in reverse order, so the window goes first and the host outlives both of its
    // users.
    emulator::VirtualHidHost host;
    device::OstrelLibrary library{host};
    bench::BenchWindow window{host};

    // The starting devices are plugged in before the library is initialised and the window shown,
    // so a single settle() brings the whole bench to its starting state. The window has to be
    // shown because the tests send it mouse events.
    Bench() {
        window.devices().addStartingDevices();
        library.OstrelDllInt();
        window.show();
        settle();
    }

    // Looks a widget up by type and object name together, so a widget of the right name but
    // another type also gives null. The warning puts the name in the test log, since many callers
    // use the pointer straight away.
    template <typename T> T* find(const QString& name) const {
        auto* widget = window.findChild<T*>(name);
        if (widget == nullptr) {
            qWarning("no widget named %s", qPrintable(name));
        }
        return widget;
    }
    // A missing label gives a marker text instead of a null dereference, so the comparison in the
    // test fails with a readable difference.
    QString text(const char* label) const {
        auto* widget = find<QLabel>(QString::fromLatin1(label));
        return widget != nullptr ? widget->text() : QStringLiteral("<missing>");
    }
    QTreeWidget* list() const { return find<QTreeWidget>(QStringLiteral("deviceList")); }
    // The index is the row in the window's list, which keeps unplugged devices; the host's own
    // list drops them, so the two indexes part after an unplug.
    QString row(int index, int column) const {
        QTreeWidgetItem* item = list()->topLevelItem(index);
        return item != nullptr ? item->text(column) : QStringLiteral("<no row>");
    }
    // Works for push buttons and check boxes alike, as both are QAbstractButton. A disabled button
    // would swallow the click without a sign, so that is checked first and reported by name. A
    // failed QVERIFY returns from this helper only: the test is marked failed, but its next lines
    // still run.
    void click(const char* name) const {
        auto* button = find<QAbstractButton>(QString::fromLatin1(name));
        QVERIFY(button != nullptr);
        QVERIFY2(button->isEnabled(), name);
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    // Returns shared ownership, so a test can keep the chip across an unplug and compare it by
    // pointer afterwards.
    std::shared_ptr<emulator::OstrelChip> chip(std::size_t index) {
        return window.devices()[index].chip;
    }
    void select(std::size_t index) {
        window.deviceList().select(index);
        settle();
    }
};

// The order must match the columns of the device list, as the values are passed to row() as column
// numbers: Name is 0, Path 1, State 2.
enum Column { Name, Path, State };

} // namespace

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data is not a
// test itself: it fills the table for the slot of the same name, which then runs once for each
// row.
class TestBenchWindow : public QObject {
    Q_OBJECT
private slots:
    void startsWithEveryDeviceListed();
    void plugsNewDevices_data();
    void plugsNewDevices();
    void unplugsAndPlugsTheSelectedChip();
    void pinSwitchSetsTheOutsideLevel();
    void chipFaultSwitch_data();
    void chipFaultSwitch();
    void deviceFaultSwitch_data();
    void deviceFaultSwitch();
    void storedSettingsFollowTheLibrary();
    void identityAndWhatTheHostSees();
    void lampsFollowTheChip();
    void openCountFollowsTheLibrary();
    void deviceThatVanishesShowsUnplugged();
    void heldByAnotherWriterSwitch();
};

void TestBenchWindow::startsWithEveryDeviceListed() {
    Bench bench;
    QCOMPARE(bench.list()->topLevelItemCount(), 3);
    QCOMPARE(bench.row(0, Name), QStringLiteral("Ostrel 芯片 1"));
    QCOMPARE(bench.row(0, Path), QStringLiteral("/dev/hidraw0"));
    QCOMPARE(bench.row(2, Name), QStringLiteral("USB 键盘"));
    QCOMPARE(bench.row(2, Path), QStringLiteral("/dev/hidraw2"));
    QCOMPARE(bench.row(2, State), QStringLiteral("已插入"));
    // The first row is selected and its chip shown.
    QCOMPARE(bench.window.deviceList().selected(), std::optional<std::size_t>(0));
    QCOMPARE(bench.text("storedSerial"), QStringLiteral("9600 8N1"));
    QCOMPARE(bench.text("storedIds"), QStringLiteral("1209:0001"));
    QCOMPARE(bench.text("storedProduct"), QStringLiteral("DIV Od Evoder"));

    // The keyboard has no chip: nothing stored, no pins, no chip faults.
    bench.select(2);
    QVERIFY(bench.text("storedSerial").startsWith(QStringLiteral("—")));
    QVERIFY(!bench.find<QCheckBox>(QStringLiteral("outsideIO5"))->isEnabled());
    QVERIFY(!bench.find<QCheckBox>(QStringLiteral("faultStopAnswering"))->isEnabled());
    // Refusing to open is a fault of the plugged device, not of a chip, so the keyboard offers it
    // too.
    QVERIFY(bench.find<QCheckBox>(QStringLiteral("faultRefuseOpen"))->isEnabled());
}

// Column names and types must match the QFETCH calls in plugsNewDevices(), and each row must give
// its values in column order.
void TestBenchWindow::plugsNewDevices_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("name");
    QTest::addColumn<DeviceKind>("kind");
    QTest::addColumn<bool>("held");
    QTest::addColumn<QString>("state");
    QTest::newRow("new chip") << "newChipButton" << QStringLiteral("Ostrel 芯片 3")
                              << DeviceKind::Ostrel << false << QStringLiteral("已插入");
    QTest::newRow("foreign device") << "newForeignButton" << QStringLiteral("USB 键盘 2")
                                    << DeviceKind::Foreign << false << QStringLiteral("已插入");
    // The same kind as a new chip, but held by the system: it is listed and has a path, yet the
    // host's probe of it must fail.
    QTest::newRow("held by the system")
        << "newHeldChipButton" << QStringLiteral("系统占用的 Ostrel") << DeviceKind::Ostrel << true
        << QStringLiteral("系统占用");
}

void TestBenchWindow::plugsNewDevices() {
    QFETCH(QString, button);
    QFETCH(QString, name);
    QFETCH(DeviceKind, kind);
    QFETCH(bool, held);
    QFETCH(QString, state);
    Bench bench;
    bench.click(button.toLatin1().constData());

    // The host's list is checked first and the window's rows after it, so a failure tells whether
    // the plug itself or its display went wrong. Three starting devices take hidraw0 to hidraw2,
    // which makes the new one the fourth, at hidraw3.
    const auto devices = bench.host.devices();
    QCOMPARE(devices.size(), std::size_t(4));
    QCOMPARE(devices.back().kind, kind);
    QCOMPARE(devices.back().heldBySystem, held);
    QCOMPARE(devices.back().path, std::string("/dev/hidraw3"));
    QCOMPARE(bench.host.probe("/dev/hidraw3"), !held);
    QCOMPARE(bench.list()->topLevelItemCount(), 4);
    QCOMPARE(bench.row(3, Name), name);
    QCOMPARE(bench.row(3, Path), QStringLiteral("/dev/hidraw3"));
    QCOMPARE(bench.row(3, State), state);
    // The new device is the one shown.
    QCOMPARE(bench.window.deviceList().selected(), std::optional<std::size_t>(3));
    QCOMPARE(bench.find<QPushButton>(QStringLiteral("unplugButton"))->isEnabled(), true);
}

void TestBenchWindow::unplugsAndPlugsTheSelectedChip() {
    Bench bench;
    bench.select(1);
    // Kept from before the unplug, to prove that the host loses this very chip and that plugging
    // in brings the same object back, not a new one with equal contents.
    const auto chip = bench.chip(1);
    bench.click("unplugButton");
    QCOMPARE(bench.host.devices().size(), std::size_t(2));
    for (const auto& device : bench.host.devices()) {
        QVERIFY(device.chip != chip);
    }
    QCOMPARE(bench.row(1, State), QStringLiteral("已拔出"));
    QCOMPARE(bench.row(1, Path), QStringLiteral("—"));
    QVERIFY(!bench.find<QPushButton>(QStringLiteral("unplugButton"))->isEnabled());
    // Still listed with what its flash holds, its pins dark.
    QCOMPARE(bench.list()->topLevelItemCount(), 3);
    QCOMPARE(bench.text("storedSerial"), QStringLiteral("9600 8N1"));
    QVERIFY(!bench.find<bench::LampWidget>(QStringLiteral("lampIO5"))->isEnabled());
    QVERIFY(!bench.find<QCheckBox>(QStringLiteral("faultRefuseOpen"))->isEnabled());

    bench.click("plugButton");
    const auto devices = bench.host.devices();
    QCOMPARE(devices.size(), std::size_t(3));
    // The replugged chip goes to the end of the host's list but gets the freed node name hidraw1
    // again, while in the window it keeps row 1. List position and node number are therefore
    // separate things.
    QCOMPARE(devices.back().chip, chip);
    QCOMPARE(devices.back().path, std::string("/dev/hidraw1"));
    QCOMPARE(bench.row(1, State), QStringLiteral("已插入"));
    QCOMPARE(bench.row(1, Path), QStringLiteral("/dev/hidraw1"));
    QVERIFY(bench.find<bench::LampWidget>(QStringLiteral("lampIO5"))->isEnabled());
}

void TestBenchWindow::pinSwitchSetsTheOutsideLevel() {
    Bench bench;
    const auto chip = bench.chip(0);
    bench.click("outsideIO7");
    // Pin IOn is bit n-1 of the word: IO7 is bit 6, 0x0040, and IO16 is bit 15, 0x8000. With both
    // high the word is 0x8040, and clicking IO7 again leaves 0x8000.
    QCOMPARE(chip->inputLevels(), uint16_t(0x0040));
    QCOMPARE(chip->pinLevels(), uint16_t(0x0040));
    QVERIFY(bench.find<bench::LampWidget>(QStringLiteral("lampIO7"))->isHigh());
    bench.click("outsideIO16");
    QCOMPARE(chip->inputLevels(), uint16_t(0x8040));
    bench.click("outsideIO7");
    QCOMPARE(chip->inputLevels(), uint16_t(0x8000));
    QVERIFY(!bench.find<bench::LampWidget>(QStringLiteral("lampIO7"))->isHigh());
    // The other chip's pins are its own.
    QCOMPARE(bench.chip(1)->inputLevels(), uint16_t(0));

    // Once IO16 is an output the chip drives it, and its switch is out of reach.
    const int32_t handle = bench.library.OstrelOpenDevicePath("/dev/hidraw0");
    QVERIFY(handle >= 0);
    QVERIFY(bench.library.OstrelSetIODir(handle, 0x8000));
    // The library calls do not go through click(), which settles by itself, so the test must do it
    // before reading the window.
    settle();
    auto* io16 = bench.find<QCheckBox>(QStringLiteral("outsideIO16"));
    QVERIFY(!io16->isEnabled());
    QVERIFY(io16->isChecked()); // the outside level is still shown, with no effect on the pin
    // The outside level of IO16 is still high, but as an output the pin shows what the chip
    // drives, and nothing has been written to it, so the lamp is low.
    QVERIFY(!bench.find<bench::LampWidget>(QStringLiteral("lampIO16"))->isHigh());
}

// Each row pairs a switch's object name with the chip fault it must set. A fault added to the enum
// needs a row here and an entry in the loop of chipFaultSwitch().
void TestBenchWindow::chipFaultSwitch_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<ChipFault>("fault");
    QTest::newRow("fail next command") << "faultFailNextCommand" << ChipFault::FailNextCommand;
    QTest::newRow("garbage") << "faultAnswerGarbage" << ChipFault::AnswerGarbage;
    QTest::newRow("no answer") << "faultStopAnswering" << ChipFault::StopAnswering;
    QTest::newRow("stale reply first") << "faultStaleReplyFirst" << ChipFault::StaleReplyFirst;
    QTest::newRow("foreign reply first")
        << "faultForeignReplyFirst" << ChipFault::ForeignReplyFirst;
}

void TestBenchWindow::chipFaultSwitch() {
    QFETCH(QString, name);
    QFETCH(ChipFault, fault);
    Bench bench;
    bench.select(1);
    const auto chip = bench.chip(1);
    bench.click(name.toLatin1().constData());
    // Exactly one fault may be set: the comparison expects true for the row's own fault and false
    // for the other four, which catches a switch wired to the wrong fault or to several.
    for (const auto other :
         {ChipFault::FailNextCommand, ChipFault::AnswerGarbage, ChipFault::StopAnswering,
          ChipFault::StaleReplyFirst, ChipFault::ForeignReplyFirst}) {
        QCOMPARE(chip->fault(other), other == fault);
    }
    QVERIFY(!bench.chip(0)->fault(fault));
    // The fault stays with the chip across a replug, and the switch shows it.
    bench.click("unplugButton");
    bench.click("plugButton");
    QVERIFY(chip->fault(fault));
    QVERIFY(bench.find<QCheckBox>(name)->isChecked());
    bench.click(name.toLatin1().constData());
    QVERIFY(!chip->fault(fault));
}

void TestBenchWindow::deviceFaultSwitch_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<DeviceFault>("fault");
    QTest::newRow("refuse open") << "faultRefuseOpen" << DeviceFault::RefuseOpen;
    QTest::newRow("fail attributes") << "faultFailAttributes" << DeviceFault::FailAttributes;
    QTest::newRow("vanish") << "faultVanishMidOperation" << DeviceFault::VanishMidOperation;
}

void TestBenchWindow::deviceFaultSwitch() {
    QFETCH(QString, name);
    QFETCH(DeviceFault, fault);
    Bench bench;
    bench.select(1);
    // Device faults are looked up in the host by the id of a plugged device, whereas chip faults
    // are asked of the chip. The id is copied here while the device is plugged in.
    const auto id = *bench.window.devices()[1].id;
    bench.click(name.toLatin1().constData());
    for (const auto other :
         {DeviceFault::RefuseOpen, DeviceFault::FailAttributes, DeviceFault::VanishMidOperation}) {
        QCOMPARE(bench.host.deviceFault(id, other), other == fault);
    }
    // The same fault on the first chip's device must stay off, which shows that the switch acts on
    // the selected row only.
    QVERIFY(!bench.host.deviceFault(*bench.window.devices()[0].id, fault));
    QVERIFY(bench.find<QCheckBox>(name)->isChecked());
    bench.click(name.toLatin1().constData());
    QVERIFY(!bench.host.deviceFault(id, fault));
}

void TestBenchWindow::storedSettingsFollowTheLibrary() {
    Bench bench;
    bench.select(1);
    // The node is /dev/hidraw1, so opening it in capitals also checks that the library's path
    // match ignores case.
    const int32_t handle = bench.library.OstrelOpenDevicePath("/DEV/HIDRAW1");
    QVERIFY(handle >= 0);
    // 115200 baud, even parity, 2 stop bits, 7 data bits.
    QVERIFY(bench.library.OstrelSetDefaultRate(handle, 13, 2, 2, 3, 0x30));
    settle();
    // The label reads baud rate, then data bits, the parity's initial and stop bits: 7E2 is 7 data
    // bits, even parity, 2 stop bits.
    QCOMPARE(bench.text("storedSerial"), QStringLiteral("115200 7E2"));
    QVERIFY(bench.library.OstrelResetToDefault(handle));
    settle();
    QCOMPARE(bench.text("storedSerial"), QStringLiteral("9600 8N1"));

    // A fault that clears itself after one command: the switch follows.
    bench.click("faultFailNextCommand");
    // The same arguments were accepted above, so the refusal can only come from the fault. The
    // stored settings must then still be the defaults.
    QVERIFY(!bench.library.OstrelSetDefaultRate(handle, 13, 2, 2, 3, 0x30));
    settle();
    QVERIFY(!bench.find<QCheckBox>(QStringLiteral("faultFailNextCommand"))->isChecked());
    QCOMPARE(bench.text("storedSerial"), QStringLiteral("9600 8N1"));
}

void TestBenchWindow::identityAndWhatTheHostSees() {
    Bench bench;
    const int32_t handle = bench.library.OstrelOpenDevicePath("/dev/hidraw0");
    QVERIFY(handle >= 0);
    const char manufacturer[] = "Bench";
    const char product[] = "Probe";
    const char serial[] = "0042";
    // Each string is followed by its length without the closing zero: 5 for "Bench", 5 for
    // "Probe", 4 for "0042".
    QVERIFY(bench.library.OstrelSetDeviceCfg(handle, 0xABCD, 0x1234, 50, manufacturer, 5, product,
                                             5, serial, 4));
    settle();
    QCOMPARE(bench.text("storedIds"), QStringLiteral("ABCD:1234"));
    QCOMPARE(bench.text("storedManufacturer"), QStringLiteral("Bench"));
    QCOMPARE(bench.text("storedSerialNumber"), QStringLiteral("0042"));
    // A new identity is stored at once, but the host goes on seeing the one read at plug time. The
    // hint beside the stored value shows the old identity until the chip is replugged.
    QCOMPARE(bench.text("hostSeesIds"), QStringLiteral("（重新插拔前主机看到 1209:0001）"));
    QCOMPARE(bench.text("hostSeesProduct"), QStringLiteral("（重新插拔前主机看到 DIV Od Evoder）"));

    bench.click("unplugButton");
    QCOMPARE(bench.text("storedIds"), QStringLiteral("ABCD:1234"));
    // Unplugged, the chip is seen by no host, so there is no older identity to show beside the
    // stored one.
    QCOMPARE(bench.text("hostSeesIds"), QString());
    bench.click("plugButton");
    QCOMPARE(bench.text("storedIds"), QStringLiteral("ABCD:1234"));
    // The replug made the host read the new identity. Both views now agree, and the hint stays
    // empty.
    QCOMPARE(bench.text("hostSeesIds"), QString());
    QCOMPARE(bench.text("hostSeesProduct"), QString());
}

void TestBenchWindow::lampsFollowTheChip() {
    Bench bench;
    const int32_t handle = bench.library.OstrelOpenDevicePath("/dev/hidraw0");
    QVERIFY(handle >= 0);
    bench.click("outsideIO5");
    // 0x5800 has bits 11, 12 and 14 set, making IO12, IO13 and IO15 outputs. The write of 0x1000
    // then raises bit 12 alone, so IO13 is high and IO12 low, while IO5 stays an input at its
    // outside level.
    QVERIFY(bench.library.OstrelSetIODir(handle, 0x5800));
    QVERIFY(bench.library.OstrelWriteIOData(handle, 0x1000));
    settle();
    const auto lamp = [&bench](int pin) {
        return bench.find<bench::LampWidget>(QStringLiteral("lampIO%1").arg(pin));
    };
    const auto direction = [&bench](int pin) {
        return bench.find<QLabel>(QStringLiteral("directionIO%1").arg(pin))->text();
    };
    QVERIFY(lamp(13)->isOutput() && lamp(13)->isHigh());
    QVERIFY(lamp(12)->isOutput() && !lamp(12)->isHigh());
    QVERIFY(!lamp(5)->isOutput() && lamp(5)->isHigh());
    QVERIFY(!lamp(6)->isOutput() && !lamp(6)->isHigh());
    QCOMPARE(direction(13), QStringLiteral("输出"));
    QCOMPARE(direction(6), QStringLiteral("输入"));
    // The three words in order are direction, output and outside level. The outside word is 0x0010
    // because IO5 is bit 4.
    QCOMPARE(bench.text("pinWords"), QStringLiteral("方向 0x5800 · 输出 0x1000 · 外部 0x0010"));
    QVERIFY(!bench.find<QCheckBox>(QStringLiteral("outsideIO13"))->isEnabled());
    QVERIFY(bench.find<QCheckBox>(QStringLiteral("outsideIO6"))->isEnabled());

    // What the lamps show is what a read through the library returns.
    uint32_t levels = 0;
    QVERIFY(bench.library.OstrelReadIOData(handle, &levels));
    // Output pins read as driven and input pins as set from outside: 0x1000 from IO13 and 0x0010
    // from IO5 give 0x1010.
    QCOMPARE(levels, uint32_t(0x1010));

    // The other chip, selected, shows its own pins.
    bench.select(1);
    QVERIFY(!lamp(13)->isOutput() && !lamp(13)->isHigh());
}

void TestBenchWindow::openCountFollowsTheLibrary() {
    Bench bench;
    const int32_t first = bench.library.OstrelOpenDevicePath("/dev/hidraw1");
    const int32_t second = bench.library.openDevicePathForReading("/dev/hidraw1");
    QVERIFY(first >= 0 && second >= 0);
    settle();
    // The first holds the chip for writing; the second only reads.
    QCOMPARE(bench.row(1, State), QStringLiteral("已打开 ×2，本程序写入"));
    QCOMPARE(bench.row(0, State), QStringLiteral("已插入"));
    // The writer is closed first, so the count must drop to one and the note about this program
    // writing must go, though the chip is still open for reading.
    QVERIFY(bench.library.OstrelCloseDevice(first));
    settle();
    QCOMPARE(bench.row(1, State), QStringLiteral("已打开 ×1"));
    QVERIFY(bench.library.OstrelCloseDevice(second));
    settle();
    QCOMPARE(bench.row(1, State), QStringLiteral("已插入"));
}

void TestBenchWindow::deviceThatVanishesShowsUnplugged() {
    Bench bench;
    bench.select(1);
    const int32_t handle = bench.library.OstrelOpenDevicePath("/dev/hidraw1");
    QVERIFY(handle >= 0);
    bench.click("faultVanishMidOperation");
    // The command fails because the device disappears while it is carried out. Nobody clicked the
    // unplug button, so the window can learn of the loss only from the host.
    QVERIFY(!bench.library.OstrelSetIODir(handle, 0x0010));
    settle();
    QCOMPARE(bench.host.devices().size(), std::size_t(2));
    QCOMPARE(bench.row(1, State), QStringLiteral("已拔出"));
    QVERIFY(!bench.find<QCheckBox>(QStringLiteral("faultVanishMidOperation"))->isEnabled());
    // Plugged in again, it is a fresh plug: the device fault is gone.
    bench.click("plugButton");
    QCOMPARE(bench.row(1, State), QStringLiteral("已插入"));
    QVERIFY(!bench.find<QCheckBox>(QStringLiteral("faultVanishMidOperation"))->isChecked());
    QCOMPARE(bench.list()->topLevelItemCount(), 3);
}

// The switch makes another program hold the selected chip for writing: the library's writer is
// refused and its reader is not, the list says who holds it, and switched off it is free. While
// the library writes the chip the switch is not to be had.
void TestBenchWindow::heldByAnotherWriterSwitch() {
    Bench bench;
    bench.select(1);
    bench.click("faultHeldByAnotherWriter");
    QVERIFY(bench.find<QCheckBox>(QStringLiteral("faultHeldByAnotherWriter"))->isChecked());
    QCOMPARE(bench.row(1, State), QStringLiteral("已插入，写入占用：另一个程序"));
    QCOMPARE(bench.row(0, State), QStringLiteral("已插入"));
    QCOMPARE(bench.library.OstrelOpenDevicePath("/dev/hidraw1"), device::NO_DEVICE);
    // The error tells a chip locked by another writer from one that is missing or cannot be
    // opened.
    QCOMPARE(device::getLastError(), device::ERROR_LOCK_VIOLATION);
    const int32_t reader = bench.library.openDevicePathForReading("/dev/hidraw1");
    QVERIFY(reader != device::NO_DEVICE);
    settle();
    QCOMPARE(bench.row(1, State), QStringLiteral("已打开 ×1，写入占用：另一个程序"));

    bench.click("faultHeldByAnotherWriter");
    // The reader opened during the hold is still open, so the count stays at one when the hold
    // ends.
    QCOMPARE(bench.row(1, State), QStringLiteral("已打开 ×1"));
    // An open reader does not stand in the way of a writer; only another writer does.
    const int32_t writer = bench.library.OstrelOpenDevicePath("/dev/hidraw1");
    QVERIFY(writer != device::NO_DEVICE);
    settle();
    QCOMPARE(bench.row(1, State), QStringLiteral("已打开 ×2，本程序写入"));
    QVERIFY(!bench.find<QCheckBox>(QStringLiteral("faultHeldByAnotherWriter"))->isEnabled());
    // Only the writer is closed. The reader stays open, which shows that the switch depends on the
    // library's write hold and not on the open count.
    QVERIFY(bench.library.OstrelCloseDevice(writer));
    settle();
    QVERIFY(bench.find<QCheckBox>(QStringLiteral("faultHeldByAnotherWriter"))->isEnabled());
    // A hold is for the current plug: unplugged and plugged again, the chip is free.
    bench.click("faultHeldByAnotherWriter");
    bench.click("unplugButton");
    QVERIFY(!bench.find<QCheckBox>(QStringLiteral("faultHeldByAnotherWriter"))->isEnabled());
    bench.click("plugButton");
    QVERIFY(!bench.find<QCheckBox>(QStringLiteral("faultHeldByAnotherWriter"))->isChecked());
    // The reader's handle was never closed, yet the row shows no open count: openings, like the
    // hold, belong to the plug they were made on.
    QCOMPARE(bench.row(1, State), QStringLiteral("已插入"));
}

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestBenchWindow)
#include "test_bench_window.moc"
