// The main dialog and a chip another writer holds, over the emulator: the chip is still listed
// (the list's probe takes no lock), opening it fails with the dialog's own message box, and
// once the other writer lets go it opens. While the dialog has a chip open it is the chip's
// writer: another writer is refused and a reader is not, until the dialog closes it.

#include "device/last_error.h"
#include "dialog_bench.h"
#include "message_box_answerer.h"
#include "ui/resource_ids.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace device;
using namespace ui;

namespace {

const QString OPEN_FAILED = QStringLiteral("打开HID设备失败");
const QString FACTORY_LINE = QStringLiteral("设备已连接,VID=1209PID=1 VER=100 ");

enum class Writer { AnotherProgram, AnotherLibraryHere };

struct Bench : DialogBench {
    MessageBoxAnswerer answerer;

    void clickOpen() {
        auto* button = control<QPushButton>(IDC_OPEN_DEVICE);
        QVERIFY(button != nullptr && button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }
};

} // namespace

Q_DECLARE_METATYPE(Writer)

class TestDialogChipLock : public QObject {
    Q_OBJECT
private slots:
    void aHeldChipDoesNotOpenUntilLetGo_data();
    void aHeldChipDoesNotOpenUntilLetGo();
    void theDialogIsTheWriterOfTheChipItHasOpen();
};

void TestDialogChipLock::aHeldChipDoesNotOpenUntilLetGo_data() {
    QTest::addColumn<Writer>("writer");
    QTest::newRow("another program") << Writer::AnotherProgram;
    // ostrelctl's library, say, in the same process and over the same host.
    QTest::newRow("another library of this program") << Writer::AnotherLibraryHere;
}

void TestDialogChipLock::aHeldChipDoesNotOpenUntilLetGo() {
    QFETCH(Writer, writer);
    Bench bench;
    const auto chip = std::make_shared<emulator::OstrelChip>();
    const auto id = bench.host.plugChip(chip, {.path = "/dev/hidraw0"});
    OstrelLibrary other(bench.host);
    int32_t held = NO_DEVICE;
    if (writer == Writer::AnotherProgram) {
        QVERIFY(bench.host.setHeldByAnotherWriter(id, "ostrelctl, process 4242"));
    } else {
        held = other.OstrelOpenDevicePath("/dev/hidraw0");
        QVERIFY(held != NO_DEVICE);
    }
    QVERIFY(bench.start());
    QCOMPARE(bench.listed(), QStringList{"/DEV/HIDRAW0"});
    ConfigDialog& dialog = *bench.dialog;
    dialog.deviceCombo->setCurrentIndex(0);

    const uint64_t reports = chip->reportsReceived();
    bench.clickOpen();
    QCOMPARE(bench.answerer.texts, QStringList{OPEN_FAILED});
    QCOMPARE(bench.answerer.titles, QStringList{"OstrelSetCfg"});
    QCOMPARE(bench.answerer.buttonCounts, QList<int>{1});
    QCOMPARE(dialog.deviceHandle, NO_DEVICE);
    QCOMPARE(dialog.infoEdit->text(), QString());
    QCOMPARE(chip->reportsReceived(), reports);

    if (writer == Writer::AnotherProgram) {
        QVERIFY(bench.host.setHeldByAnotherWriter(id, ""));
    } else {
        QVERIFY(other.OstrelCloseDevice(held));
    }
    bench.clickOpen();
    QCOMPARE(bench.answerer.texts, QStringList{OPEN_FAILED}); // no second box
    QVERIFY(dialog.deviceHandle != NO_DEVICE);
    QCOMPARE(dialog.infoEdit->text(), FACTORY_LINE);
    QCOMPARE(bench.control<QLineEdit>(IDC_SERIAL_EDIT)->text(), QStringLiteral("12345678"));
}

void TestDialogChipLock::theDialogIsTheWriterOfTheChipItHasOpen() {
    Bench bench;
    const auto keyboard = bench.host.plugForeign();
    bench.plugChip("/dev/hidraw5");
    QVERIFY(bench.start());
    ConfigDialog& dialog = *bench.dialog;
    dialog.deviceCombo->setCurrentIndex(0);
    bench.clickOpen();
    QVERIFY(dialog.deviceHandle != NO_DEVICE);
    QCOMPARE(QString::fromStdString(bench.host.lockHolder("/dev/hidraw5")),
             QString(emulator::THIS_PROGRAM));

    OstrelLibrary other(bench.host);
    QCOMPARE(other.OstrelOpenDevicePath("/dev/hidraw5"), NO_DEVICE);
    QCOMPARE(getLastError(), ERROR_LOCK_VIOLATION);
    const int32_t reader = other.openDevicePathForReading("/dev/hidraw5");
    QVERIFY(reader != NO_DEVICE);
    QVERIFY(other.OstrelCloseDevice(reader));

    // Any device leaving closes the dialog's chip, and with it the lock.
    QVERIFY(bench.host.unplug(keyboard));
    settle();
    QCOMPARE(dialog.deviceHandle, NO_DEVICE);
    QCOMPARE(QString::fromStdString(bench.host.lockHolder("/dev/hidraw5")), QString());
    QVERIFY(other.OstrelOpenDevicePath("/dev/hidraw5") != NO_DEVICE);
    QCOMPARE(bench.answerer.texts, QStringList{});
}

QTEST_MAIN(TestDialogChipLock)
#include "test_dialog_chip_lock.moc"
