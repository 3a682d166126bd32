// Every button that reaches the chip, against every fault the emulator can put on a device: each
// answers as the dialog's rules say (its failure message, or its silence), leaves the record as
// it was, comes back within the chip's time-out and holds no connection beyond the open device.

#include "dialog_bench.h"
#include "message_box_answerer.h"
#include "ui/resource_ids.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

using emulator::ChipFault;
using emulator::DeviceFault;

using namespace ui;

namespace {

enum class Fault {
    None,
    Vanishes,    // the device leaves right after it takes the first report
    NoAnswer,    // requests are taken, never answered
    Garbage,     // every reply is noise
    StaleReply,  // a copy of the previous reply comes first
    ErrorStatus, // the next command is refused
    RefusedOpen, // the host will not open it
    NoAttributes // the host cannot read its attributes
};

// Faults that make a call to the chip fail once the device is open.
bool failsChipCalls(Fault fault) {
    return fault == Fault::Vanishes || fault == Fault::NoAnswer || fault == Fault::Garbage ||
           fault == Fault::ErrorStatus;
}

void apply(DialogBench& bench, emulator::DeviceId id, Fault fault) {
    const auto chip = bench.host.chip(id);
    switch (fault) {
    case Fault::None:
        break;
    case Fault::Vanishes:
        bench.host.setDeviceFault(id, DeviceFault::VanishMidOperation, true);
        break;
    case Fault::NoAnswer:
        chip->setFault(ChipFault::StopAnswering, true);
        break;
    case Fault::Garbage:
        chip->setFault(ChipFault::AnswerGarbage, true);
        break;
    case Fault::StaleReply:
        chip->setFault(ChipFault::StaleReplyFirst, true);
        break;
    case Fault::ErrorStatus:
        chip->setFault(ChipFault::FailNextCommand, true);
        break;
    case Fault::RefusedOpen:
        bench.host.setDeviceFault(id, DeviceFault::RefuseOpen, true);
        break;
    case Fault::NoAttributes:
        bench.host.setDeviceFault(id, DeviceFault::FailAttributes, true);
        break;
    }
}

const char* faultName(Fault fault) {
    static const char* const NAMES[] = {"healthy",      "vanishes",     "no answer",
                                        "garbage",      "stale reply",  "error status",
                                        "refused open", "no attributes"};
    return NAMES[int(fault)];
}

struct Button {
    int number;
    const char* name;
    const char* failure; // message on a failed chip call; null: silent
    const char* success; // message on success; null: silent
};

constexpr Button BUTTONS[] = {
    {1020, "set default rate", "设置不成功!", "设置成功!"},
    {1021, "set configuration", "OstrelSetDeviceCfg Error", nullptr},
    {1022, "get configuration", nullptr, nullptr},
    {1047, "set IO direction", "设置方向失败", nullptr},
    {1048, "output IO", "写io失败", nullptr},
    {1049, "get IO", "读io失败", nullptr},
    {1050, "factory reset", nullptr, nullptr},
};

// The record's values that no failing or silent call may change.
struct Record {
    uint16_t ioDirection, ioData;
    uint8_t baud, parity, stop, data, aux;
    std::string vid, pid, manufacturer, product, serial;
    QString info;
    bool operator==(const Record&) const = default;
};

Record recordOf(const ui::ConfigDialog& d) {
    return {d.ioDirection,  d.ioData,     d.baudCode,        d.parityCode, d.stopBitsCode,
            d.dataBitsCode, d.baudAux,    d.vidText,         d.pidText,    d.manufacturerText,
            d.productText,  d.serialText, d.infoEdit->text()};
}

} // namespace

class TestFaultMatrix : public QObject {
    Q_OBJECT
private slots:
    void chipButtons_data();
    void chipButtons();
    void openButton_data();
    void openButton();
};

void TestFaultMatrix::chipButtons_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("fault");
    for (int b = 0; b < int(std::size(BUTTONS)); ++b) {
        for (int f = int(Fault::None); f <= int(Fault::NoAttributes); ++f) {
            QTest::addRow("%s, %s", BUTTONS[b].name, faultName(Fault(f))) << b << f;
        }
    }
}

void TestFaultMatrix::chipButtons() {
    QFETCH(int, button);
    QFETCH(int, fault);
    const Button& target = BUTTONS[button];
    DialogBench bench;
    const auto id = bench.plugChip("/dev/hidraw0");
    QVERIFY(bench.start());
    MessageBoxAnswerer answerer;
    bench.dialog->deviceCombo->setCurrentIndex(0);
    bench.control<QAbstractButton>(IDC_OPEN_DEVICE)->click();
    QVERIFY(bench.dialog->deviceHandle != device::NO_DEVICE);
    QVERIFY(answerer.texts.isEmpty());
    // Reads of the chip's strings must come back empty on a failure: start from other texts.
    for (const int edit : {1014, 1016, 1018}) {
        bench.control<QLineEdit>(edit)->setText(QStringLiteral("before"));
    }
    bench.dialog->UpdateData(true);

    apply(bench, id, Fault(fault));
    const Record before = recordOf(*bench.dialog);
    const uint64_t simulatedBefore = bench.host.simulatedMs();
    QElapsedTimer clock;
    clock.start();
    bench.control<QAbstractButton>(target.number)->click();
    const qint64 elapsed = clock.elapsed();

    const bool fails = failsChipCalls(Fault(fault));
    const char* expected = fails ? target.failure : target.success;
    QCOMPARE(answerer.texts, expected ? QStringList{QString::fromUtf8(expected)} : QStringList{});
    QVERIFY(answerer.titles.isEmpty() || answerer.titles.front() == QStringLiteral("OstrelSetCfg"));

    // Each chip call waits at most the 3000 ms time-out the open set; get configuration makes
    // three of them.
    const uint64_t waited = bench.host.simulatedMs() - simulatedBefore;
    QVERIFY2(waited <= (target.number == 1022 ? 3u : 1u) * 3000u,
             qPrintable(QString::number(waited)));
    QVERIFY2(elapsed < 2000, "a faulty device held the dialog");

    const Record after = recordOf(*bench.dialog);
    if (target.number == 1022) {
        // Only the strings change: read back, or empty where a read failed.
        QCOMPARE(after.vid, before.vid);
        QCOMPARE(after.pid, before.pid);
        QCOMPARE(after.ioDirection, before.ioDirection);
        if (fails) {
            QVERIFY(after.manufacturer.empty());
        } else {
            QCOMPARE(after.manufacturer, std::string("OstrelIC"));
        }
    } else {
        QCOMPARE(after, before);
    }

    // The removal a vanishing device raises closes the open device; otherwise it stays open.
    settle();
    const bool vanished = Fault(fault) == Fault::Vanishes;
    QCOMPARE(bench.dialog->deviceHandle == device::NO_DEVICE, vanished);
    QCOMPARE(bench.host.openConnectionCount(), vanished ? 0 : 1);
}

void TestFaultMatrix::openButton_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("opens");
    for (int f = int(Fault::None); f <= int(Fault::NoAttributes); ++f) {
        const auto fault = Fault(f);
        const QString message =
            fault == Fault::RefusedOpen ? QStringLiteral("打开HID设备失败") : QString();
        const bool opens = fault != Fault::RefusedOpen && fault != Fault::NoAttributes;
        QTest::addRow("%s", faultName(fault)) << f << message << opens;
    }
}

void TestFaultMatrix::openButton() {
    QFETCH(int, fault);
    QFETCH(QString, message);
    QFETCH(bool, opens);
    DialogBench bench;
    const auto id = bench.plugChip("/dev/hidraw0");
    QVERIFY(bench.start());
    MessageBoxAnswerer answerer;
    apply(bench, id, Fault(fault));
    bench.dialog->deviceCombo->setCurrentIndex(0);
    const uint64_t simulatedBefore = bench.host.simulatedMs();
    QElapsedTimer clock;
    clock.start();
    bench.control<QAbstractButton>(IDC_OPEN_DEVICE)->click();
    QVERIFY(clock.elapsed() < 2000);
    // Opening reads the three strings: at most three time-outs.
    QVERIFY(bench.host.simulatedMs() - simulatedBefore <= 3 * 3000);

    QCOMPARE(answerer.texts, message.isEmpty() ? QStringList{} : QStringList{message});
    QCOMPARE(bench.dialog->deviceHandle != device::NO_DEVICE, opens);
    QCOMPARE(bench.dialog->infoEdit->text().isEmpty(), !opens);
    if (opens && failsChipCalls(Fault(fault))) {
        QVERIFY(bench.dialog->manufacturerText.empty()); // a failed read gives the empty text
    }
    settle();
    const bool open = bench.dialog->deviceHandle != device::NO_DEVICE;
    QCOMPARE(open, opens && Fault(fault) != Fault::Vanishes);
    QCOMPARE(bench.host.openConnectionCount(), open ? 1 : 0);
}

QTEST_MAIN(TestFaultMatrix)
#include "test_fault_matrix.moc"
