// Opening a device and its USB identity, over the emulator and through the dialog's controls:
// the open button's answers and failures, the information line and the ID edits, set
// configuration's field tests and what the chip takes, get configuration, the check boxes, and a
// removal closing the open device.

#include "config/usb_identity.h"
#include "device/cp936.h"
#include "dialog_bench.h"
#include "message_box_answerer.h"
#include "ui/resource_ids.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>
#include <cstring>

using namespace device;
using emulator::ChipFault;
using emulator::ChipIdentity;
using emulator::DeviceFault;
using emulator::OstrelChip;

namespace emulator {
// How QCOMPARE prints an identity.
char* toString(const ChipIdentity& identity) {
    // QTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
    // of ChipIdentity; elsewhere a failed QCOMPARE would print no values.
    const auto text = [](const std::u16string& s) { return QString::fromStdU16String(s); };
    // The IDs print as four hex digits, so 0x0ABC gives 0abc. The three strings go in last and in
    // one arg call, so a percent sign with a digit inside a held string is not taken for a place
    // marker. QTest::toString allocates the returned text and the test framework frees it.
    return QTest::toString(
        QStringLiteral("{%1, %2, %3, %4, %5, %6}")
            .arg(identity.vendorId, 4, 16, QLatin1Char('0'))
            .arg(identity.productId, 4, 16, QLatin1Char('0'))
            .arg(int(identity.maxPower))
            .arg(text(identity.manufacturer), text(identity.product), text(identity.serialNumber)));
}
} // namespace emulator

using namespace ui;

namespace {

// Expected in the information line, not in a message box, unlike the next three texts.
const QString NOT_CONNECTED = QStringLiteral("设备尚未连接!");
const QString NO_DEVICES = QStringLiteral("当前系统没有可打开的HID设备");
const QString SELECT_ONE = QStringLiteral("请选择一个HID设备");
const QString OPEN_FAILED = QStringLiteral("打开HID设备失败");
// The line shows IDs in hex without leading zeros: 0x1209 gives 1209 and 0x0001 gives 1. The
// missing space before PID and the trailing space belong to the expected text.
const QString FACTORY_LINE = QStringLiteral("设备已连接,VID=1209PID=1 VER=100 ");
// In a form: the edit keeps what it shows.
const QString KEEP = QStringLiteral("<keep>");

// The five identity fields: check box and edit.
struct Field {
    // Both are control IDs in the dialog, looked up through Bench::box and Bench::edit.
    int check;
    int edit;
};
// The order is relied on throughout: vendor ID, product ID, manufacturer, product, serial number.
// The bits of Ticks, the lists from form() and editTexts(), and the loops starting at index 2 for
// the strings all follow it.
constexpr Field FIELDS[] = {{1007, 1008}, {1009, 1010}, {1013, 1014}, {1015, 1016}, {1017, 1018}};

// Tick masks over FIELDS, in that order.
enum Ticks : int { V = 1, P = 2, M = 4, R = 8, S = 16, NONE = 0, ALL = V | P | M | R | S };

// The list must hold at least three strings, in the order manufacturer, product, serial number;
// they are indexed without a check.
ChipIdentity identity(uint16_t vid, uint16_t pid, uint8_t maxPower, const QStringList& strings) {
    return {vid,
            pid,
            maxPower,
            strings[0].toStdU16String(),
            strings[1].toStdU16String(),
            strings[2].toStdU16String()};
}

// What the chips of these tests hold before anything is set: not the factory identity, so that
// sending the factory values can be told from sending nothing.
const ChipIdentity OLD = identity(0x0ABC, 0x0012, 0, {"Old maker", "Old product", "Old serial"});

// The identity is set before the chip is plugged in, so the host sees these IDs at once. Setting
// it on a chip already plugged in changes what the chip holds but not what it presents until the
// next plug.
std::shared_ptr<OstrelChip> chipWith(const ChipIdentity& held) {
    auto chip = std::make_shared<OstrelChip>();
    chip->setIdentity(held);
    return chip;
}

// The dialog over the given chips (plugged in this order, so listed in the reverse), the first
// of them selected and opened through the open button unless `open` is false.
struct Bench : DialogBench {
    // As a member it exists before the constructor body runs, so it is there for a message box
    // raised by the opening click. Its texts collect over the whole test, which is why later
    // comparisons include earlier messages.
    MessageBoxAnswerer answerer;
    // In plug order, the reverse of the list's order: with two chips, ids[0] is list entry 1 and
    // ids[1] is entry 0.
    std::vector<emulator::DeviceId> ids;

    // A test that needs to reach a chip later keeps its own shared pointer, since the ones passed
    // in are moved to the host. An empty list goes with open set to false: the index would come
    // out as -1, which selects nothing.
    explicit Bench(std::vector<std::shared_ptr<OstrelChip>> chips, bool open = true) {
        for (auto& chip : chips) {
            ids.push_back(host.plugChip(std::move(chip)));
        }
        start();
        if (open) {
            // The first chip plugged in is the last entry: with two chips the index is 2 - 1 = 1.
            select(int(ids.size()) - 1);
            click(IDC_OPEN_DEVICE);
        }
    }

    void select(int index) { dialog->deviceCombo->setCurrentIndex(index); }
    void click(int id) { control<QAbstractButton>(id)->click(); }
    QLineEdit* edit(int id) { return control<QLineEdit>(id); }
    QAbstractButton* box(int id) { return control<QAbstractButton>(id); }

    // Types `text` into a field as a user does (ticking its box to enable the edit), then leaves
    // the box as asked. KEEP leaves the edit as it is.
    void fill(const Field& field, const QString& text, bool ticked) {
        // A box click toggles, so the state is read before each click. With KEEP the text step is
        // skipped and the box is clicked at most once; otherwise an unticked box that must end
        // unticked is clicked twice, on and off again.
        if (text != KEEP) {
            if (!box(field.check)->isChecked()) {
                click(field.check);
            }
            edit(field.edit)->setText(text);
        }
        if (box(field.check)->isChecked() != ticked) {
            click(field.check);
        }
    }

    // The texts come in the order of FIELDS, so mid(2) of the result is the three strings without
    // the IDs.
    QStringList editTexts() {
        QStringList texts;
        for (const Field& field : FIELDS) {
            texts << edit(field.edit)->text();
        }
        return texts;
    }
};

QString repeated(const QString& text, int times) {
    return text.repeated(times);
}

} // namespace

// Qt Test runs each private slot as a test, and one with a partner ending in _data once for each
// row that partner adds. Every test builds its own Bench, so no dialog, host or message carries
// over from one row to the next.
class TestDialogIdentity : public QObject {
    Q_OBJECT
private slots:
    void boxesEnableTheirEdits_data();
    void boxesEnableTheirEdits();
    void openAnswers_data();
    void openAnswers();
    void openFailures_data();
    void openFailures();
    void openShowsDevice_data();
    void openShowsDevice();
    void openSetsTimeOuts();
    void setConfig_data();
    void setConfig();
    void failedTestKeepsEarlierDefaults();
    void setConfigFails_data();
    void setConfigFails();
    void getConfig_data();
    void getConfig();
    void getConfigRewritesIdsAndTicksStrings();
    void notConnected_data();
    void notConnected();
    void removalClosesOpenDevice_data();
    void removalClosesOpenDevice();
    void newIdentityAfterReplug();
};

void TestDialogIdentity::boxesEnableTheirEdits_data() {
    // The value is an index into FIELDS.
    QTest::addColumn<int>("field");
    QTest::newRow("VID") << 0;
    QTest::newRow("PID") << 1;
    QTest::newRow("manufacturer") << 2;
    QTest::newRow("product") << 3;
    QTest::newRow("serial") << 4;
}

void TestDialogIdentity::boxesEnableTheirEdits() {
    QFETCH(int, field);
    const Field& pair = FIELDS[field];
    // No chip is plugged in, which shows that the boxes work without a device.
    Bench bench({}, false);
    // At start every edit is disabled and every box unticked.
    for (const Field& each : FIELDS) {
        QVERIFY(!bench.edit(each.edit)->isEnabled());
        QVERIFY(!bench.box(each.check)->isChecked());
    }

    bench.click(pair.check);
    for (const Field& each : FIELDS) {
        // Exactly one edit may be enabled after the click, so a box wired to the wrong edit fails
        // here.
        QCOMPARE(bench.edit(each.edit)->isEnabled(), each.edit == pair.edit);
    }
    // The text is not a hex number, so for the ID fields this also shows that unticking neither
    // tests nor clears what was typed.
    bench.edit(pair.edit)->setText(QStringLiteral("kept"));
    bench.click(pair.check);
    QVERIFY(!bench.box(pair.check)->isChecked());
    QVERIFY(!bench.edit(pair.edit)->isEnabled());
    QCOMPARE(bench.edit(pair.edit)->text(), QStringLiteral("kept"));
    QVERIFY(bench.answerer.texts.isEmpty());
}

// The order matters: openAnswers opens a device for OpenNothingSelected and every value after it.
// A new case without an open device has to go before that one.
enum class Before {
    NoChip,
    NothingSelected,
    PathTyped,
    OpenNothingSelected,
    OpenListEmptied,
    OpenSame,
    OpenOther
};

void TestDialogIdentity::openAnswers_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<QString>("message"); // empty: none

    QTest::newRow("empty list") << int(Before::NoChip) << NO_DEVICES;
    QTest::newRow("nothing selected") << int(Before::NothingSelected) << SELECT_ONE;
    QTest::newRow("nothing selected, device open")
        << int(Before::OpenNothingSelected) << SELECT_ONE;
    QTest::newRow("empty list, device open") << int(Before::OpenListEmptied) << NO_DEVICES;
    QTest::newRow("device open, same entry selected") << int(Before::OpenSame) << QString();
    QTest::newRow("device open, other entry selected") << int(Before::OpenOther) << QString();
    // Typing a listed path into the list's field and leaving it selects nothing.
    QTest::newRow("path typed, nothing selected") << int(Before::PathTyped) << SELECT_ONE;
}

void TestDialogIdentity::openAnswers() {
    QFETCH(int, before);
    QFETCH(QString, message);

    // NoChip, NothingSelected and PathTyped come out false, the four Open cases true.
    const bool open = Before(before) >= Before::OpenNothingSelected;
    std::vector<std::shared_ptr<OstrelChip>> chips;
    if (Before(before) != Before::NoChip) {
        // The chip holding OLD is plugged first, so it is entry 1 and the one opened; the factory
        // chip is entry 0. That gives OpenOther a second device that could be told from the first.
        chips = {chipWith(OLD), std::make_shared<OstrelChip>()};
    }
    Bench bench(chips, open);
    ui::ConfigDialog& dialog = *bench.dialog;
    QCOMPARE(dialog.deviceHandle != NO_DEVICE, open);
    switch (Before(before)) {
    case Before::OpenNothingSelected:
        // An arrival rebuilds the list with no entry selected; the device stays open.
        bench.plugChip();
        // Lets the dialog handle the arrival before the state is recorded below.
        settle();
        break;
    case Before::OpenListEmptied:
        // The list only empties through removals, which close the device: set up directly.
        dialog.deviceCombo->clear();
        break;
    case Before::OpenSame:
        // Entry 1 is the one the bench opened. Both this case and the next expect the click to do
        // nothing and say nothing, since a device is already open.
        bench.select(1);
        break;
    case Before::OpenOther:
        bench.select(0);
        break;
    case Before::PathTyped: {
        dialog.activateWindow();
        // Keyboard focus can only be moved reliably in an active window, and this case depends on
        // the list's field gaining and then losing focus.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QLineEdit* field = dialog.deviceCombo->lineEdit();
        field->setFocus();
        QTest::keyClicks(field, dialog.deviceCombo->itemText(0));
        // A disabled edit cannot take the focus, and this one starts disabled because its box is
        // unticked.
        bench.edit(1014)->setEnabled(true);
        bench.edit(1014)->setFocus(); // leaving the field
        QTRY_VERIFY(!field->hasFocus());
        // The typed text matches entry 0, yet the selection must still be empty; otherwise the
        // click below would open a device instead of asking for one.
        QCOMPARE(dialog.deviceCombo->currentIndex(), -1);
        break;
    }
    // NoChip and NothingSelected need no more than what the bench was built with.
    default:
        break;
    }
    // Recorded after the set-up, so the comparisons below see the effect of the open click alone.
    const int32_t handle = dialog.deviceHandle;
    const int connections = bench.host.openConnectionCount();
    const QString info = dialog.infoEdit->text();
    // A marker: reading the configuration would overwrite this edit with the chip's manufacturer.
    bench.edit(1014)->setText(QStringLiteral("typed"));

    bench.click(IDC_OPEN_DEVICE);
    QCOMPARE(bench.answerer.texts, message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(dialog.deviceHandle, handle);
    // Catches a second connection opened beside the first, which an unchanged handle alone would
    // not show.
    QCOMPARE(bench.host.openConnectionCount(), connections);
    QCOMPARE(dialog.infoEdit->text(), info);
    QCOMPARE(bench.edit(1014)->text(), QStringLiteral("typed")); // no get configuration
}

void TestDialogIdentity::openFailures_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("open refused") << int(DeviceFault::RefuseOpen) << QStringList{OPEN_FAILED};
    // No message is expected here: only a refused open is reported to the user, while unreadable
    // attributes leave the dialog as it was.
    QTest::newRow("attributes unreadable") << int(DeviceFault::FailAttributes) << QStringList{};
}

void TestDialogIdentity::openFailures() {
    QFETCH(int, fault);
    QFETCH(QStringList, messages);

    Bench bench({std::make_shared<OstrelChip>()}, false);
    ui::ConfigDialog& dialog = *bench.dialog;
    bench.click(IDC_SET_CONFIG); // with no device: puts the not-connected line into infoEdit
    // Another marker, as a get configuration after the open would replace it with the device's
    // vendor ID.
    bench.fill(FIELDS[0], QStringLiteral("BEEF"), true);
    // Set after the dialog has started and before the open click, so the fault meets the open. It
    // stays on until it is switched off below.
    bench.host.setDeviceFault(bench.ids[0], DeviceFault(fault), true);

    bench.select(0);
    bench.click(IDC_OPEN_DEVICE);
    QCOMPARE(bench.answerer.texts, messages);
    QCOMPARE(dialog.deviceHandle, NO_DEVICE);
    // For unreadable attributes this shows that no connection is left open behind the missing
    // handle.
    QCOMPARE(bench.host.openConnectionCount(), 0);
    QCOMPARE(dialog.infoEdit->text(), NOT_CONNECTED);
    QCOMPARE(bench.editTexts(), (QStringList{"BEEF", "", "", "", ""}));
    // Box 1013 belongs to the manufacturer, which a get configuration would have ticked.
    QVERIFY(!bench.box(1013)->isChecked());

    // The next click tries again.
    bench.host.setDeviceFault(bench.ids[0], DeviceFault(fault), false);
    // The entry is still selected from the first try, so one click is enough.
    bench.click(IDC_OPEN_DEVICE);
    QVERIFY(dialog.deviceHandle != NO_DEVICE);
    QCOMPARE(dialog.infoEdit->text(), FACTORY_LINE);
    // The list still equals the one from the failed try, so the successful open added no message.
    QCOMPARE(bench.answerer.texts, messages);
}

void TestDialogIdentity::openShowsDevice_data() {
    QTest::addColumn<uint>("vid");
    QTest::addColumn<uint>("pid");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("vidEdit");
    QTest::addColumn<QString>("pidEdit");

    // The line drops leading zeros and the edits keep four digits: 0x0ABC is ABC in the line and
    // 0ABC in the edit.
    QTest::newRow("0ABC 0012") << 0x0ABCu << 0x0012u
                               << QStringLiteral("设备已连接,VID=ABCPID=12 VER=100 ") << "0ABC"
                               << "0012";
    QTest::newRow("factory") << 0x1209u << 0x0001u << FACTORY_LINE << "1209"
                             << "0001";
    // A zero ID still prints one digit in the line, and four in the edit.
    QTest::newRow("longest line") << 0xFFFFu << 0x0000u
                                  << QStringLiteral("设备已连接,VID=FFFFPID=0 VER=100 ") << "FFFF"
                                  << "0000";
}

void TestDialogIdentity::openShowsDevice() {
    QFETCH(uint, vid);
    QFETCH(uint, pid);
    QFETCH(QString, line);
    QFETCH(QString, vidEdit);
    QFETCH(QString, pidEdit);

    const QStringList strings{"制造商", "桥接器 X", "SN-0001"};
    // Another chip is listed above it: the selected entry is the one opened.
    Bench bench({std::make_shared<OstrelChip>(),
                 chipWith(identity(uint16_t(vid), uint16_t(pid), 50, strings))},
                false);
    ui::ConfigDialog& dialog = *bench.dialog;
    // The chip under test was plugged second, so it is entry 0. Had the factory chip been opened
    // instead, the strings would differ in every row.
    bench.select(0);
    bench.click(IDC_OPEN_DEVICE);

    QVERIFY(bench.answerer.texts.isEmpty());
    QVERIFY(dialog.deviceHandle != NO_DEVICE);
    QCOMPARE(bench.host.openConnectionCount(), 1);
    QCOMPARE(dialog.infoEdit->text(), line);
    QCOMPARE(bench.editTexts(), QStringList({vidEdit, pidEdit}) + strings);
    // The three strings ticked and enabled; the two IDs untouched.
    for (const Field& field : FIELDS) {
        // The controls of the three strings start at 1013; the two ID boxes are 1007 and 1009.
        const bool isString = field.check >= 1013;
        QCOMPARE(bench.box(field.check)->isChecked(), isString);
        QCOMPARE(bench.edit(field.edit)->isEnabled(), isString);
    }
}

void TestDialogIdentity::openSetsTimeOuts() {
    auto chip = std::make_shared<OstrelChip>();
    Bench bench({chip});
    // Set after the open, so the reads made by the open itself are answered and do not count in
    // the measured time.
    chip->setFault(ChipFault::StopAnswering, true);
    const uint64_t before = bench.host.simulatedMs();
    bench.click(IDC_GET_CONFIG);
    // Three string reads, each waiting the read time-out set at the open.
    QCOMPARE(bench.host.simulatedMs() - before, uint64_t(3 * 3000));
    // A read that times out leaves an empty text rather than the string shown before.
    QCOMPARE(bench.editTexts().mid(2), (QStringList{"", "", ""}));
}

namespace {

// The defaults all pass the field tests, so a row names the arguments up to the one it is about
// and the rest stay valid.
QStringList form(const QString& vid = "12AB", const QString& pid = "34CD",
                 const QString& manufacturer = "Maker", const QString& product = "Gadget",
                 const QString& serial = "SN1") {
    return {vid, pid, manufacturer, product, serial};
}

// In the order manufacturer, product, serial number; this is what the chip is expected to hold for
// strings sent unticked.
const QStringList DEFAULT_STRINGS{"OstrelIC", "DIV Od Evoder", "12345678"};

} // namespace

void TestDialogIdentity::setConfig_data() {
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QStringList>("typed"); // KEEP: what the open put there
    QTest::addColumn<QString>("message");   // empty: sent
    QTest::addColumn<uint>("vid");          // what the chip holds afterwards, when sent
    QTest::addColumn<uint>("pid");
    QTest::addColumn<QStringList>("strings");

    const QStringList typed{"Maker", "Gadget", "SN1"};
    const QString vidLength = QStringLiteral("VID长度不对");
    const QString pidLength = QStringLiteral("PID长度不对");
    const QString maker30 = QStringLiteral("厂商字符串长度超过30");
    // The empty message that marks a row as sent. Rows with a message give 0 and an empty list for
    // the rest, because the chip is then compared with OLD and those columns go unused.
    const QString sent;
    // Two bytes for each character in CP936: 15 x 2 = 30, exactly the limit.
    const QString chinese15 = repeated("设", 15);
    // CP936 lacks this character and puts one question mark for it, so 30 of them are 30 bytes,
    // although they are 60 UTF-16 units in the edit. The limit counts the converted bytes.
    const QString emoji30 = repeated("😀", 30);

    // Vendor ID: four bytes at least, each read as a hex digit.
    QTest::newRow("vid lower case")
        << int(ALL) << form("12ab") << sent << 0x12ABu << 0x34CDu << typed;
    QTest::newRow("vid bytes after the fourth ignored")
        << int(ALL) << form("12AB99") << sent << 0x12ABu << 0x34CDu << typed;
    // Covers every length below four bytes, from 0 to 3.
    for (const char* shortText : {"", "1", "12", "123"}) {
        QTest::addRow("vid of %d bytes", int(std::strlen(shortText)))
            << int(ALL) << form(shortText) << vidLength << 0u << 0u << QStringList();
    }
    // G and Z each count as the digit 0, so the bytes read 0, 1, 0, 2 and give 0x0102.
    QTest::newRow("vid non-hex bytes count 0")
        << int(ALL) << form("G1Z2") << sent << 0x0102u << 0x34CDu << typed;
    QTest::newRow("vid one Chinese character is 2 bytes")
        << int(ALL) << form("中") << vidLength << 0u << 0u << QStringList();
    // Two characters make four bytes, enough for the length test, but none of the bytes is a hex
    // digit.
    QTest::newRow("vid two Chinese characters give 0")
        << int(ALL) << form("中文") << sent << 0x0000u << 0x34CDu << typed;
    // The four bytes read 0, A, 0, A: each lead byte counts 0 and each trail byte falls on the
    // letter A.
    QTest::newRow("vid trail bytes that look like digits count")
        << int(ALL) << form("乤乤") << sent << 0x0A0Au << 0x34CDu << typed;
    // Three characters become three question marks, one byte short of four.
    QTest::newRow("vid characters CP936 lacks are one byte each")
        << int(ALL) << form("😀😀😀") << vidLength << 0u << 0u << QStringList();
    QTest::newRow("vid very long")
        << int(ALL) << form("beef" + QString(1000, 'x')) << sent << 0xBEEFu << 0x34CDu << typed;
    // Product ID: the same rules.
    QTest::newRow("pid of 3 bytes")
        << int(ALL) << form("12AB", "001") << pidLength << 0u << 0u << QStringList();
    QTest::newRow("pid ffff") << int(ALL) << form("12AB", "ffff") << sent << 0x12ABu << 0xFFFFu
                              << typed;
    // Strings: 1 to 30 bytes.
    QTest::newRow("manufacturer empty")
        << int(ALL) << form("12AB", "34CD", "") << QStringLiteral("厂商字符串长度不对") << 0u << 0u
        << QStringList();
    QTest::newRow("manufacturer of 1 byte")
        << int(ALL) << form("12AB", "34CD", "M") << sent << 0x12ABu << 0x34CDu
        << QStringList{"M", "Gadget", "SN1"};
    QTest::newRow("manufacturer of 30 ASCII")
        << int(ALL) << form("12AB", "34CD", QString(30, 'm')) << sent << 0x12ABu << 0x34CDu
        << QStringList{QString(30, 'm'), "Gadget", "SN1"};
    QTest::newRow("manufacturer of 31 ASCII") << int(ALL) << form("12AB", "34CD", QString(31, 'm'))
                                              << maker30 << 0u << 0u << QStringList();
    QTest::newRow("manufacturer of 15 Chinese, 30 bytes")
        << int(ALL) << form("12AB", "34CD", chinese15) << sent << 0x12ABu << 0x34CDu
        << QStringList{chinese15, "Gadget", "SN1"};
    QTest::newRow("manufacturer of 16 Chinese, 32 bytes")
        << int(ALL) << form("12AB", "34CD", repeated("设", 16)) << maker30 << 0u << 0u
        << QStringList();
    // What the chip receives is the converted text, so it holds question marks, not the characters
    // typed.
    QTest::newRow("manufacturer of 30 characters CP936 lacks, 30 bytes")
        << int(ALL) << form("12AB", "34CD", emoji30) << sent << 0x12ABu << 0x34CDu
        << QStringList{QString(30, '?'), "Gadget", "SN1"};
    QTest::newRow("manufacturer very long") << int(ALL) << form("12AB", "34CD", QString(5000, 'm'))
                                            << maker30 << 0u << 0u << QStringList();
    QTest::newRow("product empty")
        << int(ALL) << form("12AB", "34CD", "Maker", "") << QStringLiteral("产品字符串长度不对")
        << 0u << 0u << QStringList();
    QTest::newRow("product of 31 bytes")
        << int(ALL) << form("12AB", "34CD", "Maker", QString(31, 'p'))
        << QStringLiteral("产品字符串长度超过30") << 0u << 0u << QStringList();
    QTest::newRow("product with a character CP936 lacks")
        << int(ALL) << form("12AB", "34CD", "Maker", "A😀B") << sent << 0x12ABu << 0x34CDu
        << QStringList{"Maker", "A?B", "SN1"};
    QTest::newRow("serial empty") << int(ALL) << form("12AB", "34CD", "Maker", "Gadget", "")
                                  << QStringLiteral("序列号字符串长度不对") << 0u << 0u
                                  << QStringList();
    QTest::newRow("serial of 31 bytes")
        << int(ALL) << form("12AB", "34CD", "Maker", "Gadget", QString(31, 's'))
        << QStringLiteral("序列号字符串长度超过30") << 0u << 0u << QStringList();
    QTest::newRow("serial of 30 bytes")
        << int(ALL) << form("12AB", "34CD", "Maker", "Gadget", QString(30, 's')) << sent << 0x12ABu
        << 0x34CDu << QStringList{"Maker", "Gadget", QString(30, 's')};
    // The order of the tests: only the first failure is shown.
    QTest::newRow("short vid before empty manufacturer")
        << int(ALL) << form("12", "34CD", "") << vidLength << 0u << 0u << QStringList();
    QTest::newRow("short pid before long serial")
        << int(ALL) << form("12AB", "3", "Maker", "Gadget", QString(31, 's')) << pidLength << 0u
        << 0u << QStringList();
    QTest::newRow("long manufacturer before empty product")
        << int(ALL) << form("12AB", "34CD", QString(31, 'm'), "") << maker30 << 0u << 0u
        << QStringList();
    QTest::newRow("empty product before empty serial")
        << int(ALL) << form("12AB", "34CD", "Maker", "", "") << QStringLiteral("产品字符串长度不对")
        << 0u << 0u << QStringList();
    // Unticked fields: their defaults, whatever the edits show, and no test.
    QTest::newRow("all unticked") << int(NONE)
                                  << form("1", "", "", QString(31, 'p'), repeated("中", 20)) << sent
                                  << uint(config::FACTORY_VID) << uint(config::FACTORY_PID)
                                  << DEFAULT_STRINGS;
    // After the open the ID edits show 0ABC and 0012 from OLD, so sending what is shown would be
    // told from sending the factory IDs.
    QTest::newRow("unticked ids send the factory ids, not those shown")
        << int(M | R | S) << form(KEEP, KEEP) << sent << uint(config::FACTORY_VID)
        << uint(config::FACTORY_PID) << typed;
    QTest::newRow("unticked vid, its text not tested")
        << int(ALL & ~V) << form("1") << sent << uint(config::FACTORY_VID) << 0x34CDu << typed;
    QTest::newRow("unticked manufacturer, its text not tested")
        << int(ALL & ~M) << form("12AB", "34CD", "") << sent << 0x12ABu << 0x34CDu
        << QStringList{"OstrelIC", "Gadget", "SN1"};
    QTest::newRow("only the vid ticked") << int(V) << form("beef") << sent << 0xBEEFu
                                         << uint(config::FACTORY_PID) << DEFAULT_STRINGS;
}

void TestDialogIdentity::setConfig() {
    QFETCH(int, ticks);
    QFETCH(QStringList, typed);
    QFETCH(QString, message);
    QFETCH(uint, vid);
    QFETCH(uint, pid);
    QFETCH(QStringList, strings);

    auto chip = chipWith(OLD);
    Bench bench({chip});
    ui::ConfigDialog& dialog = *bench.dialog;
    QVERIFY(dialog.deviceHandle != NO_DEVICE);
    // Starts from what the open put into the edits, so a field given as KEEP is expected to show
    // its old text.
    QStringList shown = bench.editTexts();
    for (int i = 0; i < 5; ++i) {
        // Bit i of the mask belongs to FIELDS[i]: M is 4, or 1 << 2, the manufacturer at index 2.
        bench.fill(FIELDS[i], typed[i], (ticks & (1 << i)) != 0);
        if (typed[i] != KEEP) {
            shown[i] = typed[i];
        }
    }
    const QString info = dialog.infoEdit->text();

    bench.click(IDC_SET_CONFIG);
    QCOMPARE(bench.answerer.texts, message.isEmpty() ? QStringList() : QStringList{message});
    // A failed field test must leave the chip holding OLD in full, with no field sent ahead of the
    // failing one. On success the maximum power is compared too: OLD has 0, so it shows that this
    // value was sent.
    QCOMPARE(chip->identity(), message.isEmpty() ? identity(uint16_t(vid), uint16_t(pid),
                                                            config::IDENTITY_MAX_POWER, strings)
                                                 : OLD);
    // The edits keep what they show, defaults or not; the line stays.
    QCOMPARE(bench.editTexts(), shown);
    QCOMPARE(dialog.infoEdit->text(), info);
}

void TestDialogIdentity::failedTestKeepsEarlierDefaults() {
    auto chip = chipWith(OLD);
    Bench bench({chip});
    ui::ConfigDialog& dialog = *bench.dialog;
    // The manufacturer is valid but unticked and the product is empty but ticked, so the
    // manufacturer step completes before the product test stops the handler.
    bench.fill(FIELDS[2], QStringLiteral("Typed maker"), false);
    bench.fill(FIELDS[3], QStringLiteral(""), true);

    bench.click(IDC_SET_CONFIG);
    QCOMPARE(bench.answerer.texts, QStringList{QStringLiteral("产品字符串长度不对")});
    // The unticked manufacturer was tested first: the record holds its default, the edit not.
    QCOMPARE(dialog.manufacturerText, std::string(config::DEFAULT_MANUFACTURER));
    QCOMPARE(bench.edit(1014)->text(), QStringLiteral("Typed maker"));
    // The record has changed in part, but nothing reached the chip.
    QCOMPARE(chip->identity(), OLD);
}

// Three ways for the command to fail after the field tests have passed; all of them must give the
// same message.
enum class Refusal { ChipRefuses, ChipSilent, Unplugged };

void TestDialogIdentity::setConfigFails_data() {
    QTest::addColumn<int>("refusal");
    QTest::newRow("chip refuses the command") << int(Refusal::ChipRefuses);
    QTest::newRow("chip does not answer") << int(Refusal::ChipSilent);
    QTest::newRow("unplugged before its notice came") << int(Refusal::Unplugged);
}

void TestDialogIdentity::setConfigFails() {
    QFETCH(int, refusal);
    auto chip = chipWith(OLD);
    Bench bench({chip});
    ui::ConfigDialog& dialog = *bench.dialog;
    // A valid text, so the handler gets past the field tests and the failure comes from the
    // device.
    bench.fill(FIELDS[2], QStringLiteral("New maker"), true);
    switch (Refusal(refusal)) {
    case Refusal::ChipRefuses:
        chip->setFault(ChipFault::FailNextCommand, true);
        break;
    case Refusal::ChipSilent:
        chip->setFault(ChipFault::StopAnswering, true);
        break;
    case Refusal::Unplugged:
        // There is no settle() after the unplug, so the dialog has not yet handled the removal and
        // still holds its handle. With one, the device would be closed first and the click would
        // only report that none is connected.
        bench.host.unplug(bench.ids[0]);
        break;
    }
    const QString info = dialog.infoEdit->text();

    bench.click(IDC_SET_CONFIG);
    QCOMPARE(bench.answerer.texts, QStringList{QStringLiteral("OstrelSetDeviceCfg Error")});
    // The test's own shared pointer keeps the chip alive, so it can be examined even after the
    // unplug.
    QCOMPARE(chip->identity(), OLD);
    QCOMPARE(dialog.infoEdit->text(), info);
    QCOMPARE(bench.edit(1014)->text(), QStringLiteral("New maker"));
}

void TestDialogIdentity::getConfig_data() {
    QTest::addColumn<QStringList>("held"); // what the chip holds
    QTest::addColumn<bool>("failFirstRead");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("nextSet"); // the next set configuration's message, if any

    const QString longest = repeated("设", 30);
    QTest::newRow("ASCII") << QStringList{"Maker", "Gadget", "SN-0001"} << false
                           << QStringList{"Maker", "Gadget", "SN-0001"} << QString();
    QTest::newRow("Chinese") << QStringList{"芯片厂商", "桥接器", "编号一"} << false
                             << QStringList{"芯片厂商", "桥接器", "编号一"} << QString();
    // Reading and setting have different limits: the chip holds 30 characters, but these are 60
    // bytes in CP936 and setting accepts 30. A string read from the chip can therefore be refused
    // when sent back.
    QTest::newRow("longest the chip holds, 30 Chinese, 60 bytes")
        << QStringList{"M", longest, "S"} << false << QStringList{"M", longest, "S"}
        << QStringLiteral("产品字符串长度超过30");
    QTest::newRow("characters CP936 lacks")
        << QStringList{"A😀B", "Pก", repeated("😀", 15)} << false
        << QStringList{"A?B", "P?", QString(15, '?')} << QString();
    // The failed read still ticks the manufacturer's box, so the next set configuration tests the
    // empty text and refuses it.
    QTest::newRow("a failed read gives the empty text")
        << QStringList{"Maker", "Gadget", "SN-0001"} << true << QStringList{"", "Gadget", "SN-0001"}
        << QStringLiteral("厂商字符串长度不对");
}

void TestDialogIdentity::getConfig() {
    QFETCH(QStringList, held);
    QFETCH(bool, failFirstRead);
    QFETCH(QStringList, shown);
    QFETCH(QString, nextSet);

    auto chip = std::make_shared<OstrelChip>();
    Bench bench({chip});
    ui::ConfigDialog& dialog = *bench.dialog;
    const ChipIdentity stored = identity(0x0ABC, 0x0012, 50, held);
    // Changed after the open, so the strings compared below must come from the get configuration
    // click and not from the reads made by the open.
    chip->setIdentity(stored);
    // With false this leaves the fault off. With true it strikes the first command of the click,
    // which is the manufacturer's read; the two reads after it must still succeed.
    chip->setFault(ChipFault::FailNextCommand, failFirstRead);

    bench.click(IDC_GET_CONFIG);
    QVERIFY(bench.answerer.texts.isEmpty());
    // Leaves out the two IDs, which getConfigRewritesIdsAndTicksStrings covers.
    QCOMPARE(bench.editTexts().mid(2), shown);
    // The record holds the CP936 bytes of what is shown.
    QCOMPARE(dialog.manufacturerText, utf16ToCp936(shown[0].toStdU16String()));
    QCOMPARE(dialog.productText, utf16ToCp936(shown[1].toStdU16String()));
    QCOMPARE(dialog.serialText, utf16ToCp936(shown[2].toStdU16String()));

    // The strings just read are ticked, so the next set configuration sends them.
    bench.click(IDC_SET_CONFIG);
    QCOMPARE(bench.answerer.texts, nextSet.isEmpty() ? QStringList() : QStringList{nextSet});
    if (nextSet.isEmpty()) {
        // The ID boxes are still unticked, so the factory IDs replace the stored 0x0ABC and
        // 0x0012. The strings sent are those shown, so a held A😀B ends up in the chip as A?B.
        QCOMPARE(chip->identity(), identity(config::FACTORY_VID, config::FACTORY_PID,
                                            config::IDENTITY_MAX_POWER, shown));
    } else {
        // The refused string keeps the whole identity from being sent, not just that field.
        QCOMPARE(chip->identity(), stored);
    }
}

void TestDialogIdentity::getConfigRewritesIdsAndTicksStrings() {
    Bench bench({chipWith(OLD)});
    ui::ConfigDialog& dialog = *bench.dialog;
    const QString info = dialog.infoEdit->text();
    // Typed since the open: a ticked VID, an unticked PID, three unticked strings.
    bench.fill(FIELDS[0], QStringLiteral("FFFF"), true);
    // One ID is left ticked and the other unticked, to show that the edits are rewritten in both
    // cases and the boxes changed in neither.
    bench.fill(FIELDS[1], QStringLiteral("EEEE"), false);
    for (int i = 2; i < 5; ++i) {
        bench.fill(FIELDS[i], QStringLiteral("typed"), false);
    }

    bench.click(IDC_GET_CONFIG);
    QVERIFY(bench.answerer.texts.isEmpty());
    QCOMPARE(bench.editTexts(),
             (QStringList{"0ABC", "0012", "Old maker", "Old product", "Old serial"}));
    QCOMPARE(dialog.infoEdit->text(), info);
    // The ID pairs stay as they were; the string pairs are ticked and enabled.
    QVERIFY(bench.box(1007)->isChecked() && bench.edit(1008)->isEnabled());
    QVERIFY(!bench.box(1009)->isChecked() && !bench.edit(1010)->isEnabled());
    for (int i = 2; i < 5; ++i) {
        QVERIFY(bench.box(FIELDS[i].check)->isChecked());
        QVERIFY(bench.edit(FIELDS[i].edit)->isEnabled());
    }
}

void TestDialogIdentity::notConnected_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QByteArray>("manufacturerText"); // the record afterwards
    // Button 1021 copies the fields into the record before it looks for a device, so the typed
    // manufacturer is there afterwards. Button 1022 looks first and leaves the record empty.
    QTest::newRow("set configuration reads the edits first") << 1021 << QByteArray("typed");
    QTest::newRow("get configuration") << 1022 << QByteArray();
}

void TestDialogIdentity::notConnected() {
    QFETCH(int, button);
    QFETCH(QByteArray, manufacturerText);

    // The chip is plugged in but not opened: being present does not count as connected.
    Bench bench({std::make_shared<OstrelChip>()}, false);
    ui::ConfigDialog& dialog = *bench.dialog;
    bench.fill(FIELDS[2], QStringLiteral("typed"), true);
    const uint64_t reports = bench.host.reportsWritten();

    bench.click(button);
    QCOMPARE(dialog.infoEdit->text(), NOT_CONNECTED);
    QVERIFY(bench.answerer.texts.isEmpty());
    // Nothing may be written to the chip without an open device.
    QCOMPARE(bench.host.reportsWritten(), reports);
    QCOMPARE(QByteArray::fromStdString(dialog.manufacturerText), manufacturerText);
    QCOMPARE(bench.editTexts(), (QStringList{"", "", "typed", "", ""}));
    // Box 1015, the product's, is examined because fill has already ticked the manufacturer's; a
    // get configuration would have ticked both.
    QVERIFY(!bench.box(1015)->isChecked());
}

// Every row expects the open device to be closed, even when what left was another chip or a device
// of another kind.
void TestDialogIdentity::removalClosesOpenDevice_data() {
    QTest::addColumn<int>("unplugged"); // index into the bench's devices
    QTest::newRow("the open chip") << 0;
    QTest::newRow("another chip") << 1;
    QTest::newRow("a keyboard") << 2;
}

void TestDialogIdentity::removalClosesOpenDevice() {
    QFETCH(int, unplugged);
    auto chip = std::make_shared<OstrelChip>();
    auto other = std::make_shared<OstrelChip>();
    Bench bench({chip, other}, false);
    // Becomes ids[2], matching the keyboard row. The bench was built without opening because this
    // arrival rebuilds the list and drops the selection, so select and open have to come after
    // settle().
    bench.ids.push_back(bench.host.plugForeign());
    settle();
    ui::ConfigDialog& dialog = *bench.dialog;
    // With two chips the first is entry 1; the keyboard takes no entry, or the chips would have
    // moved down by one.
    bench.select(1); // the first chip plugged
    bench.click(IDC_OPEN_DEVICE);
    QVERIFY(dialog.deviceHandle != NO_DEVICE);
    QCOMPARE(bench.host.openConnectionCount(), 1);
    QCOMPARE(dialog.infoEdit->text(), FACTORY_LINE);

    bench.host.unplug(bench.ids[std::size_t(unplugged)]);
    settle();
    QCOMPARE(dialog.plugEdit->text(), QStringLiteral("有HID设备离开"));
    QCOMPARE(dialog.deviceHandle, NO_DEVICE);
    // The connection must really be closed on the host, not just forgotten by the dialog.
    QCOMPARE(bench.host.openConnectionCount(), 0);
    // The connection line stays until a handler writes another.
    QCOMPARE(dialog.infoEdit->text(), FACTORY_LINE);

    // Counted after the removal, so the comparison shows that set configuration sends nothing once
    // the device is closed.
    const uint64_t reports = bench.host.reportsWritten();
    bench.click(IDC_SET_CONFIG);
    QCOMPARE(dialog.infoEdit->text(), NOT_CONNECTED);
    QVERIFY(bench.answerer.texts.isEmpty());
    QCOMPARE(bench.host.reportsWritten(), reports);

    // A new open is needed, and works.
    bench.select(0);
    bench.click(IDC_OPEN_DEVICE);
    QVERIFY(dialog.deviceHandle != NO_DEVICE);
    QCOMPARE(dialog.infoEdit->text(), FACTORY_LINE);
}

void TestDialogIdentity::newIdentityAfterReplug() {
    auto chip = std::make_shared<OstrelChip>();
    Bench bench({chip});
    ui::ConfigDialog& dialog = *bench.dialog;
    const QStringList typed{"0ABC", "0012", "芯片厂商", "桥接器", "SN-42"};
    for (int i = 0; i < 5; ++i) {
        // All five boxes are ticked, so no default stands in for a typed value.
        bench.fill(FIELDS[i], typed[i], true);
    }
    bench.click(IDC_SET_CONFIG);
    QVERIFY(bench.answerer.texts.isEmpty());
    // The line was written at the open and still shows the old IDs, although the chip already
    // holds new ones.
    QCOMPARE(dialog.infoEdit->text(), FACTORY_LINE);
    const ChipIdentity written = identity(0x0ABC, 0x0012, 50, typed.mid(2));
    QCOMPARE(chip->identity(), written);
    // The host sees the new descriptors only at the next plug.
    QCOMPARE(chip->presentedIdentity().vendorId, config::FACTORY_VID);

    // The same device ID is used for the chip throughout. The removal half of the replug closes
    // the dialog's device, which is why a new select and open follow.
    bench.host.replug(bench.ids[0]);
    settle();
    QCOMPARE(dialog.deviceHandle, NO_DEVICE);
    QCOMPARE(chip->presentedIdentity(), written);
    bench.select(0);
    bench.click(IDC_OPEN_DEVICE);
    // Opening now shows the written IDs, which the host learned at the replug.
    QCOMPARE(dialog.infoEdit->text(), QStringLiteral("设备已连接,VID=ABCPID=12 VER=100 "));
    QCOMPARE(bench.editTexts(), typed);
    // Compared with literal bytes rather than with utf16ToCp936 as in getConfig, so an error in
    // the converter cannot hide itself: four characters, two bytes each.
    QCOMPARE(dialog.manufacturerText, std::string("\xD0\xBE\xC6\xAC\xB3\xA7\xC9\xCC"));
}

// The moc include has to come after the class, because Q_OBJECT is used in a source file and the
// generated code needs the full declaration.
QTEST_MAIN(TestDialogIdentity)
#include "test_dialog_identity.moc"
