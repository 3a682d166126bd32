// What the device list tells beyond the paths, over the emulator: each entry's tooltip tells one
// chip from another, and a chip left out because this user may not open it is told on stderr,
// once per node for the whole run; busy and missing ones are left out without a word.

#include "device/permission_notices.h"
#include "dialog_bench.h"
#include "stderr_capture.h"

#include <QTest>

using device::OpenFailure;
using emulator::ChipIdentity;

namespace {

// The notice for a factory chip at the node, with the advice this machine's rules and user give
// (the advice's own cases are tested apart).
QString toldLine(const char* node) {
    return QString::fromStdString(device::permissionDeniedNotice(
                                      node, device::systemPermissionAdvice({0x1209, 0x0001})))
        .chopped(1);
}

QString tooltipAt(const DialogBench& bench, int index) {
    return bench.dialog->deviceCombo->itemData(index, Qt::ToolTipRole).toString();
}

} // namespace

class TestDialogDeviceInfo : public QObject {
    Q_OBJECT
private slots:
    void tooltipsTellTheChipsApart();
    void permissionToldOncePerNodeAndRun();
};

void TestDialogDeviceInfo::tooltipsTellTheChipsApart() {
    DialogBench bench;
    const auto factory = bench.plugChip("/dev/hidraw0");
    const auto renamed = bench.host.plugChip(std::make_shared<emulator::OstrelChip>());
    bench.host.chip(renamed)->setIdentity({0x4F53, 0x0C1A, 50, u"某电子", u"串口桥", u"SN-0042"});
    bench.host.replug(renamed); // presents its new identity
    settle();
    bench.host.setLocation(bench.host.devices().back().id, "3-1.4");
    bench.host.plugForeign(); // not listed, and shifts nobody's tooltip
    QVERIFY(bench.start());

    const QString factoryTip = QStringLiteral("USB location: 1-1\nVID:PID: 1209:0001\n"
                                              "Manufacturer: OstrelIC\nProduct: DIV Od Evoder\n"
                                              "Serial: 12345678");
    const QString renamedTip = QStringLiteral("USB location: 3-1.4\nVID:PID: 4F53:0C1A\n"
                                              "Manufacturer: 某电子\nProduct: 串口桥\n"
                                              "Serial: SN-0042");
    // The entries' texts stay the paths, in the list's order.
    QCOMPARE(bench.listed(), (QStringList{"/DEV/HIDRAW1", "/DEV/HIDRAW0"}));
    QCOMPARE(tooltipAt(bench, 0), renamedTip);
    QCOMPARE(tooltipAt(bench, 1), factoryTip);

    // Rebuilt on a replug, the list shows what the host reports now; the chip keeps its port.
    bench.host.chip(factory)->setIdentity({0x1234, 0x5678, 50, u"Maker", u"Bridge", u"S-1"});
    bench.host.replug(factory);
    settle();
    QCOMPARE(bench.listed(), (QStringList{"/DEV/HIDRAW0", "/DEV/HIDRAW1"}));
    QCOMPARE(tooltipAt(bench, 0), QStringLiteral("USB location: 1-1\nVID:PID: 1234:5678\n"
                                                 "Manufacturer: Maker\nProduct: Bridge\n"
                                                 "Serial: S-1"));
    QCOMPARE(tooltipAt(bench, 1), renamedTip);
}

// The notices are the run's: every node here has a name no other test of this program uses.
void TestDialogDeviceInfo::permissionToldOncePerNodeAndRun() {
    StderrCapture captured;
    QVERIFY(captured.capturing());
    DialogBench bench;
    bench.plugChip("/dev/hidraw-ok");
    const auto refuse = [&bench](const char* node, OpenFailure reason) {
        bench.host.setOpenRefusal(bench.plugChip(node), reason);
    };
    refuse("/dev/hidraw-denied-a", OpenFailure::Permission);
    bench.plugChip("/dev/hidraw-held", /*heldBySystem=*/true);
    refuse("/dev/hidraw-busy", OpenFailure::Busy);
    refuse("/dev/hidraw-gone", OpenFailure::Missing);
    refuse("/dev/hidraw-other", OpenFailure::Other);
    refuse("/dev/hidraw-denied-b", OpenFailure::Permission);
    QVERIFY(bench.start());

    // Only the openable chip is listed, as before; the two denied nodes are told, the rest not.
    QCOMPARE(bench.listed(), QStringList{"/DEV/HIDRAW-OK"});
    const QStringList told{toldLine("/dev/hidraw-denied-a"), toldLine("/dev/hidraw-denied-b")};
    QCOMPARE(captured.permissionLines(), told);

    // Rebuilds of the list do not repeat them ...
    bench.plugChip("/dev/hidraw-later");
    settle();
    bench.host.plugForeign();
    settle();
    QCOMPARE(bench.listed(), (QStringList{"/DEV/HIDRAW-LATER", "/DEV/HIDRAW-OK"}));
    QCOMPARE(captured.permissionLines(), told);

    // ... nor does another dialog of the same run; a node denied for the first time is told.
    bench.dialog.reset();
    refuse("/dev/hidraw-denied-c", OpenFailure::Permission);
    QVERIFY(bench.start());
    QCOMPARE(bench.listed(), (QStringList{"/DEV/HIDRAW-LATER", "/DEV/HIDRAW-OK"}));
    QCOMPARE(captured.permissionLines(), told + QStringList{toldLine("/dev/hidraw-denied-c")});
}

QTEST_MAIN(TestDialogDeviceInfo)
#include "test_dialog_device_info.moc"
