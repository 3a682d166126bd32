// The bench's logic without its widgets: lamp states from the pin words, the texts it shows,
// the roster of devices as the host changes under it, and where the two windows go.

#include "bench_ui/bench_devices.h"
#include "bench_ui/bench_text.h"
#include "bench_ui/pin_lamps.h"
#include "bench_ui/window_placement.h"

#include <QTest>

using bench::BenchDevices;
using emulator::DeviceKind;
using emulator::VirtualHidHost;

// Qt Test runs the private slots in the order declared and fills each table from the slot of the
// same name ending in _data. The roster tests each build their own host and roster, so no state
// passes from one test to the next.
class TestBenchLogic : public QObject {
    Q_OBJECT
private slots:
    void pinLamps_data();
    void pinLamps();
    void withOutsideLevel_data();
    void withOutsideLevel();
    void deviceState_data();
    void deviceState();
    void hostSeesNote_data();
    void hostSeesNote();
    void usbIdsAndSerialWords();
    void rosterNamesAndPlugs();
    void rosterFollowsHost();
    void rosterIgnoresItsOwnPlugsWhileBusy();
    void placement_data();
    void placement();
};

void TestBenchLogic::pinLamps_data() {
    // QFETCH needs the very type the column was declared with, so the 16-bit words travel as uint,
    // the rows use 0u literals, and the test narrows them at the call.
    QTest::addColumn<uint>("direction");
    QTest::addColumn<uint>("outputs");
    QTest::addColumn<uint>("inputs");
    // Per pin, as masks: driven by the chip, high on the pin, held high from outside.
    QTest::addColumn<uint>("outputMask");
    QTest::addColumn<uint>("highMask");
    QTest::addColumn<uint>("outsideMask");

    QTest::newRow("all inputs, low") << 0u << 0u << 0u << 0u << 0u << 0u;
    QTest::newRow("inputs held high") << 0u << 0u << 0x0050u << 0u << 0x0050u << 0x0050u;
    // Direction 0x5800 makes IO12, IO13 and IO15 outputs, and only IO13 (0x1000) is driven high.
    // The other pins follow the outside: 0xFFF0 without 0x5800 is 0xA7F0, and with 0x1000 added
    // that gives 0xB7F0. The outside mask still reports all of 0xFFF0, output pins included.
    QTest::newRow("outputs as driven, outside ignored")
        << 0x5800u << 0x1000u << 0xFFF0u << 0x5800u << 0xB7F0u << 0xFFF0u;
    QTest::newRow("output word on an input pin does not show")
        << 0x0000u << 0x0FF0u << 0x0000u << 0u << 0u << 0u;
    // Each pin takes its level from its own source: 0x8000 from the output word and 0x0010 from
    // outside make 0x8010.
    QTest::newRow("IO16 output high, IO5 input high")
        << 0x8000u << 0x8000u << 0x0010u << 0x8000u << 0x8010u << 0x0010u;
    QTest::newRow("bits 0-3 are not pins") << 0x000Fu << 0x000Fu << 0x000Fu << 0u << 0u << 0u;
}

void TestBenchLogic::pinLamps() {
    QFETCH(uint, direction);
    QFETCH(uint, outputs);
    QFETCH(uint, inputs);
    QFETCH(uint, outputMask);
    QFETCH(uint, highMask);
    QFETCH(uint, outsideMask);
    // The arguments are direction, output word and outside levels, in that order; all three are
    // 16-bit words, so the compiler would not notice a swap.
    const auto lamps = bench::pinLamps(uint16_t(direction), uint16_t(outputs), uint16_t(inputs));
    for (std::size_t i = 0; i < lamps.size(); ++i) {
        const int pin = gpio::FIRST_PIN + int(i);
        // Pin n sits at bit n - 1, so IO5 is 0x0010 and IO16 is 0x8000. The expected masks are
        // read with the same numbering as the words passed in.
        const uint bit = gpio::pinMask(pin);
        QCOMPARE(lamps[i].pin, pin);
        QCOMPARE(lamps[i].output, (outputMask & bit) != 0);
        QCOMPARE(lamps[i].high, (highMask & bit) != 0);
        QCOMPARE(lamps[i].outsideHigh, (outsideMask & bit) != 0);
    }
}

void TestBenchLogic::withOutsideLevel_data() {
    QTest::addColumn<uint>("levels");
    QTest::addColumn<int>("pin");
    QTest::addColumn<bool>("high");
    QTest::addColumn<uint>("expected");
    QTest::newRow("IO5 up") << 0x0000u << 5 << true << 0x0010u;
    QTest::newRow("IO16 up, others kept") << 0x0010u << 16 << true << 0x8010u;
    // Clearing IO7 removes 0x0040 from 0x8050 and leaves IO5 and IO16 high.
    QTest::newRow("IO7 down, others kept") << 0x8050u << 7 << false << 0x8010u;
    QTest::newRow("already high") << 0x0040u << 7 << true << 0x0040u;
    // Numbers just outside IO5 to IO16 must leave the word unchanged: IO4 would otherwise set bit
    // 3, which belongs to no pin, and IO17 would need a bit beyond the 16-bit word.
    QTest::newRow("IO4 is no pin") << 0x0000u << 4 << true << 0x0000u;
    QTest::newRow("IO17 is no pin") << 0x8000u << 17 << false << 0x8000u;
}

void TestBenchLogic::withOutsideLevel() {
    QFETCH(uint, levels);
    QFETCH(int, pin);
    QFETCH(bool, high);
    QFETCH(uint, expected);
    QCOMPARE(uint(bench::withOutsideLevel(uint16_t(levels), pin, high)), expected);
}

void TestBenchLogic::deviceState_data() {
    QTest::addColumn<bool>("plugged");
    QTest::addColumn<bool>("held");
    QTest::addColumn<int>("open");
    QTest::addColumn<QString>("writer"); // who holds its writer lock, as the host says
    QTest::addColumn<QString>("text");
    // A null string means that nobody holds the writer lock.
    const QString none;
    const QString here = QString::fromLatin1(emulator::THIS_PROGRAM);
    QTest::newRow("unplugged") << false << false << 0 << none << QStringLiteral("已拔出");
    // Being unplugged outranks being held by the system.
    QTest::newRow("unplugged, was held") << false << true << 0 << none << QStringLiteral("已拔出");
    QTest::newRow("plugged") << true << false << 0 << none << QStringLiteral("已插入");
    QTest::newRow("held by the system") << true << true << 0 << none << QStringLiteral("系统占用");
    QTest::newRow("open once") << true << false << 1 << none << QStringLiteral("已打开 ×1");
    QTest::newRow("open twice") << true << false << 2 << none << QStringLiteral("已打开 ×2");
    // The host's marker for this program is turned into a phrase of its own; any other holder's
    // name is shown word for word, as the next rows expect.
    QTest::newRow("written by this program")
        << true << false << 1 << here << QStringLiteral("已打开 ×1，本程序写入");
    // The writer is named even at an open count of 0, so the lock's holder is shown independently
    // of that count.
    QTest::newRow("held by another program")
        << true << false << 0 << QStringLiteral("ostrelctl, process 4242")
        << QStringLiteral("已插入，写入占用：ostrelctl, process 4242");
    QTest::newRow("read while another program writes")
        << true << false << 2 << QStringLiteral("另一个程序")
        << QStringLiteral("已打开 ×2，写入占用：另一个程序");
}

void TestBenchLogic::deviceState() {
    QFETCH(bool, plugged);
    QFETCH(bool, held);
    QFETCH(int, open);
    QFETCH(QString, writer);
    QFETCH(QString, text);
    QCOMPARE(bench::deviceStateText(plugged, held, open, writer), text);
}

void TestBenchLogic::hostSeesNote_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("presented");
    QTest::addColumn<bool>("plugged");
    QTest::addColumn<QString>("note");
    QTest::newRow("same") << "1209:0001"
                          << "1209:0001" << true << QString();
    // The note quotes the presented ids, not the stored ones, because the host goes on seeing the
    // old ids until a replug.
    QTest::newRow("differs") << "ABCD:1234"
                             << "1209:0001" << true
                             << QStringLiteral("（重新插拔前主机看到 1209:0001）");
    QTest::newRow("unplugged: the host sees nothing") << "ABCD:1234"
                                                      << "1209:0001" << false << QString();
}

void TestBenchLogic::hostSeesNote() {
    QFETCH(QString, stored);
    QFETCH(QString, presented);
    QFETCH(bool, plugged);
    QFETCH(QString, note);
    QCOMPARE(bench::hostSeesNote(stored, presented, plugged), note);
}

void TestBenchLogic::usbIdsAndSerialWords() {
    QCOMPARE(bench::usbIds(0x1209, 0x0001), QStringLiteral("1209:0001"));
    // Both ids are padded to four uppercase hexadecimal digits, so 0x00EF keeps its leading zeros.
    QCOMPARE(bench::usbIds(0xABCD, 0x00EF), QStringLiteral("ABCD:00EF"));
    QCOMPARE(bench::serialDefaultsText(emulator::factorySerialDefaults()),
             QStringLiteral("9600 8N1"));
    // The settings are codes rather than the values shown: 115200 is none of the five numbers
    // passed in.
    QCOMPARE(bench::serialDefaultsText({13, 2, 2, 3, 0x30}), QStringLiteral("115200 7E2"));
    QCOMPARE(bench::pinWordsText(0x5800, 0x1000, 0x0020),
             QStringLiteral("方向 0x5800 · 输出 0x1000 · 外部 0x0020"));
}

void TestBenchLogic::rosterNamesAndPlugs() {
    VirtualHidHost host;
    BenchDevices devices(host);
    const auto first = devices.addNewChip();
    const auto keyboard = devices.addNewForeign();
    const auto held = devices.addHeldChip();
    const auto second = devices.addNewChip();
    const auto keyboard2 = devices.addNewForeign();
    // Names are numbered within their own kind, so the held chip and the keyboard added in between
    // do not use up a number. Chips are numbered from the first one, keyboards only from the
    // second.
    QCOMPARE(devices[first].name, QStringLiteral("Ostrel 芯片 1"));
    QCOMPARE(devices[second].name, QStringLiteral("Ostrel 芯片 2"));
    QCOMPARE(devices[keyboard].name, QStringLiteral("USB 键盘"));
    QCOMPARE(devices[keyboard2].name, QStringLiteral("USB 键盘 2"));
    QCOMPARE(devices[held].name, QStringLiteral("系统占用的 Ostrel"));
    QCOMPARE(host.devices().size(), std::size_t(5));
    // A device held by the system is listed by the host but does not answer a probe.
    QVERIFY(!host.probe(devices.hostView(held)->path));
    QCOMPARE(devices.hostView(keyboard)->kind, DeviceKind::Foreign);

    // Kept from before the unplugging, to show below that the replugged row brings back the same
    // chip and not a new one.
    const auto chip = devices[first].chip;
    // plug() and unplug() answer whether they changed anything, so repeating either one returns
    // false.
    QVERIFY(!devices.plug(first)); // plugged already
    QVERIFY(devices.unplug(first));
    QVERIFY(!devices.unplug(first));
    // An unplugged row has no view at the host, but its index stays valid for plugging it in
    // again.
    QVERIFY(!devices.hostView(first));
    QCOMPARE(host.devices().size(), std::size_t(4));
    QVERIFY(devices.plug(first));
    QCOMPARE(devices.hostView(first)->chip, chip);
    // The roster has five rows, so index 99 is refused rather than read out of range.
    QVERIFY(!devices.plug(99));
    QVERIFY(!devices.unplug(99));

    // Held by the system stays so across a replug.
    QVERIFY(devices.unplug(held));
    QVERIFY(devices.plug(held));
    QVERIFY(devices.hostView(held)->heldBySystem);
}

void TestBenchLogic::rosterFollowsHost() {
    VirtualHidHost host;
    BenchDevices devices(host);
    const auto listed = devices.addNewChip();
    const auto chip = devices[listed].chip;

    // Gone by itself: unplugged here too, and it can be plugged again.
    host.unplug(*devices[listed].id);
    // In this test sync() returns true only when it has added rows. A row that lost its id or
    // received a new one gives false, although the roster did change.
    QVERIFY(!devices.sync());
    QVERIFY(!devices[listed].id);
    QVERIFY(devices.plug(listed));

    // Replugged by someone else: the same row follows it.
    const auto newId = host.replug(*devices[listed].id);
    // A replug gives the chip a new id. If the row were not matched to it, the roster would keep a
    // dead row and list the chip a second time, making two.
    QVERIFY(!devices.sync());
    QCOMPARE(devices.size(), std::size_t(1));
    QCOMPARE(devices[listed].id, std::optional(newId));

    // Plugged by someone else: listed.
    const auto stranger = host.plugChip(nullptr, {.path = {}, .heldBySystem = true});
    const auto keyboard = host.plugForeign();
    QVERIFY(devices.sync());
    QCOMPARE(devices.size(), std::size_t(3));
    // Strangers are appended in the order they were plugged in, after the rows already there.
    QCOMPARE(devices[1].id, std::optional(stranger));
    QVERIFY(devices[1].heldBySystem);
    QCOMPARE(devices[1].name, QStringLiteral("系统占用的 Ostrel"));
    QCOMPARE(devices[2].id, std::optional(keyboard));
    QCOMPARE(devices[2].kind, DeviceKind::Foreign);
    // A second sync with nothing changed must not list the strangers again.
    QVERIFY(!devices.sync());
    // Named after its own kind: a keyboard the bench added does not number a stranger.
    const auto ownKeyboard = devices.addNewForeign();
    host.plugForeign();
    QVERIFY(devices.sync());
    QCOMPARE(devices[ownKeyboard].name, QStringLiteral("USB 键盘"));
    // This is the second foreign device plugged in from outside. It is numbered 2 after the first
    // stranger alone, and the bench's own keyboard between them keeps its unnumbered name.
    QCOMPARE(devices[devices.size() - 1].name, QStringLiteral("HID 设备 2"));
    // The first row has been through an unplug, a plug and a replug and still stands for the chip
    // it began with.
    QCOMPARE(devices[listed].chip, chip);
}

void TestBenchLogic::rosterIgnoresItsOwnPlugsWhileBusy() {
    // The host reports a plug before plugForeign() returns; a sync from that report must not
    // list the device a second time.
    VirtualHidHost host;
    BenchDevices devices(host);
    // Both objects live in one thread, so the slot runs inside the host's signal. sync() is thus
    // entered while the roster is still in the middle of its own add, plug or unplug.
    connect(&host, &VirtualHidHost::changed, this, [&devices] { devices.sync(); });
    devices.addNewForeign();
    devices.addNewChip();
    QVERIFY(devices.unplug(1));
    QVERIFY(devices.plug(1));
    // A device listed by both the nested sync and the add itself would make this 3 or more.
    QCOMPARE(devices.size(), std::size_t(2));
    QCOMPARE(host.devices().size(), std::size_t(2));
    // A nested sync that took a half-finished plug for a lost device would leave a row without its
    // id.
    QVERIFY(devices[0].id && devices[1].id);
}

void TestBenchLogic::placement_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("left");
    QTest::addColumn<QSize>("right");
    QTest::addColumn<QPoint>("leftAt");
    QTest::addColumn<QPoint>("rightAt");
    // With the gap of 16 the pair is 700 + 16 + 600 = 1316 wide, which leaves 284 of 1600 and so
    // 142 on each side. The right window starts at 142 + 700 + 16 = 858. Both share one top edge,
    // set by the taller window: (900 - 700) / 2 = 100.
    QTest::newRow("centred") << QRect(0, 0, 1600, 900) << QSize(700, 600) << QSize(600, 700)
                             << QPoint(142, 100) << QPoint(858, 100);
    // The same layout moved by the screen's origin: 142 + 100 = 242 across and 100 + 50 = 150
    // down.
    QTest::newRow("offset screen") << QRect(100, 50, 1600, 900) << QSize(700, 600)
                                   << QSize(600, 700) << QPoint(242, 150) << QPoint(958, 150);
    // The pair needs 1316 of 1000, so the left window starts at the edge. The right one would end
    // at 1316 and is moved back to 1000 - 600 = 400, overlapping the left one rather than leaving
    // the screen.
    QTest::newRow("too wide: right one pushed back")
        << QRect(0, 0, 1000, 900) << QSize(700, 600) << QSize(600, 700) << QPoint(0, 100)
        << QPoint(400, 100);
    // Centring would give (500 - 700) / 2 = -100, so the top is held at 0 and the title bars stay
    // reachable; the horizontal places are those of the centred row.
    QTest::newRow("too tall: top edge") << QRect(0, 0, 1600, 500) << QSize(700, 600)
                                        << QSize(600, 700) << QPoint(142, 0) << QPoint(858, 0);
}

void TestBenchLogic::placement() {
    QFETCH(QRect, available);
    QFETCH(QSize, left);
    QFETCH(QSize, right);
    QFETCH(QPoint, leftAt);
    QFETCH(QPoint, rightAt);
    // The expected points of all rows are worked out for this gap of 16, so changing it means
    // recomputing them.
    const auto places = bench::placeSideBySide(available, left, right, 16);
    QCOMPARE(places.left, leftAt);
    QCOMPARE(places.right, rightAt);
}

// Only a QCoreApplication is created, so these tests need no display; a test that builds a widget
// cannot be added here.
QTEST_GUILESS_MAIN(TestBenchLogic)
#include "test_bench_logic.moc"
