// Default serial settings and factory reset over the emulator: the four lists as the user works
// them, what the set button stores in the chip, a refused set, the factory reset, and the
// not-connected check.

#include "dialog_bench.h"
#include "message_box_answerer.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using emulator::ChipFault;
using emulator::OstrelChip;
using emulator::SerialDefaults;

namespace emulator {
// Failure output of QCOMPARE on stored settings.
char* toString(const SerialDefaults& s) {
    return QTest::toString(QStringLiteral("{baud %1, parity %2, stop %3, data %4, aux 0x%5}")
                               .arg(s.baudCode)
                               .arg(s.parityCode)
                               .arg(s.stopBitsCode)
                               .arg(s.dataBitsCode)
                               .arg(s.baudAux, 2, 16, QChar('0')));
}
} // namespace emulator

Q_DECLARE_METATYPE(emulator::SerialDefaults)

namespace {

constexpr int BAUD = 1003;
constexpr int STOP_BITS = 1004;
constexpr int PARITY = 1005;
constexpr int DATA_BITS = 1006;
constexpr int SET_DEFAULT_RATE = 1020;
constexpr int FACTORY_RESET = 1050;

const QString SUCCEEDED = QStringLiteral("设置成功!");
const QString FAILED = QStringLiteral("设置不成功!");
const QString NOT_CONNECTED = QStringLiteral("设备尚未连接!");
const QString CONNECTED = QStringLiteral("设备已连接,VID=1209PID=1 VER=100 ");

// What a test chip holds before the button is pressed: no row of any list gives these bytes,
// so a set that stores nothing, or the wrong bytes, shows.
constexpr SerialDefaults STALE{12, 2, 2, 2, 0x11};
// 9600 baud, no parity, 1 stop bit, 8 data bits.
constexpr SerialDefaults DEFAULTS{6, 4, 1, 4, 0x40};

// Plugs a chip holding STALE, starts the dialog and opens the chip; null when any step failed.
std::shared_ptr<OstrelChip> startOpen(DialogBench& bench) {
    const auto id = bench.plugChip("/dev/hidraw0");
    const auto chip = bench.host.chip(id);
    chip->setSerialDefaults(STALE);
    if (!bench.start()) {
        return nullptr;
    }
    bench.openDevice("/DEV/HIDRAW0");
    return bench.dialog->deviceHandle != device::NO_DEVICE ? chip : nullptr;
}

int entryIndex(const QComboBox& combo, const QString& text) {
    for (int i = 0; i < combo.count(); ++i) {
        if (combo.itemText(i) == text) {
            return i;
        }
    }
    return -1;
}

QStringList entries(const QComboBox& combo) {
    QStringList texts;
    for (int i = 0; i < combo.count(); ++i) {
        texts << combo.itemText(i);
    }
    return texts;
}

// The user's pick: drops the list down, moves the highlight to the entry and presses Enter, as
// with the arrow keys. False when the list has no such entry or stayed dropped down.
[[nodiscard]] bool choose(QComboBox& combo, const QString& text) {
    const int index = entryIndex(combo, text);
    if (index < 0) {
        return false;
    }
    combo.showPopup();
    QAbstractItemView* view = combo.view();
    view->setCurrentIndex(view->model()->index(index, combo.modelColumn()));
    QTest::keyClick(view, Qt::Key_Return);
    return !view->isVisible() && combo.currentIndex() == index;
}

// Puts the focus into the list's edit field and replaces its text with `text`, typed through the
// input method as Chinese text arrives. False when the field did not take it.
[[nodiscard]] bool typeIntoField(QComboBox& combo, const QString& text) {
    combo.setFocus(Qt::MouseFocusReason);
    QWidget* focus = QApplication::focusWidget();
    if (focus != &combo) {
        return false;
    }
    QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(focus, Qt::Key_Backspace);
    if (!text.isEmpty()) {
        QInputMethodEvent typed;
        typed.setCommitString(text);
        QApplication::sendEvent(focus, &typed);
    }
    return combo.lineEdit()->text() == text;
}

[[nodiscard]] bool activate(QWidget& window) {
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

QComboBox& list(DialogBench& bench, int id) {
    return *bench.control<QComboBox>(id);
}

QPushButton& button(DialogBench& bench, int id) {
    return *bench.control<QPushButton>(id);
}

SerialDefaults recordCodes(const ui::ConfigDialog& dialog) {
    return {dialog.baudCode, dialog.parityCode, dialog.stopBitsCode, dialog.dataBitsCode,
            dialog.baudAux};
}

QString selectedEntry(const QComboBox& combo) {
    return combo.itemText(combo.currentIndex());
}

} // namespace

class TestDialogSerial : public QObject {
    Q_OBJECT
private slots:
    void listsAtStart();
    void baudRates_data();
    void baudRates();
    void otherLists_data();
    void otherLists();
    void codeFollowsEntryText();
    void typedTextIgnored_data();
    void typedTextIgnored();
    void refusedSet_data();
    void refusedSet();
    void factoryReset();
    void noDeviceOpen_data();
    void noDeviceOpen();
    void choiceOutlivesDevices();
};

// Filled in table order, defaults selected and shown, everything usable; the untouched lists
// send the default bytes.
void TestDialogSerial::listsAtStart() {
    DialogBench bench;
    const auto chip = startOpen(bench);
    QVERIFY(chip);
    struct Expected {
        int id;
        QStringList texts;
        int selected;
    };
    const Expected lists[] = {
        {BAUD,
         {"300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "28800", "38400", "57600",
          "76800", "115200"},
         5},
        {STOP_BITS, {"1位", "2位"}, 0},
        {PARITY, {"奇校验", "偶校验", "空白位", "无校验"}, 3},
        {DATA_BITS, {"5位", "6位", "7位", "8位"}, 3},
    };
    for (const Expected& expected : lists) {
        QComboBox& combo = list(bench, expected.id);
        QCOMPARE(entries(combo), expected.texts);
        QCOMPARE(combo.currentIndex(), expected.selected);
        QCOMPARE(combo.lineEdit()->text(), expected.texts[expected.selected]);
        QVERIFY(combo.isEnabled());
    }
    QVERIFY(button(bench, SET_DEFAULT_RATE).isEnabled() &&
            button(bench, FACTORY_RESET).isEnabled());
    QCOMPARE(recordCodes(*bench.dialog), DEFAULTS);

    MessageBoxAnswerer answerer;
    button(bench, SET_DEFAULT_RATE).click();
    QCOMPARE(chip->serialDefaults(), DEFAULTS);
    QCOMPARE(answerer.texts, QStringList{SUCCEEDED});
    QCOMPARE(answerer.titles, QStringList{"OstrelSetCfg"});
    QCOMPARE(answerer.buttonCounts, QList<int>{1});
}

void TestDialogSerial::baudRates_data() {
    QTest::addColumn<QString>("earlier"); // chosen first, or empty
    QTest::addColumn<QString>("rate");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("aux");

    const struct {
        const char* rate;
        int code;
        int aux;
    } rows[] = {
        {"300", 1, 0xC0},     {"600", 2, 0x80},    {"1200", 3, 0x60},   {"2400", 4, 0x40},
        {"4800", 5, 0x30},    {"9600", 6, 0x40},   {"14400", 7, 0x30},  {"19200", 8, 0x30},
        {"28800", 9, 0x30},   {"38400", 10, 0x30}, {"57600", 11, 0x30}, {"76800", 12, 0x30},
        {"115200", 13, 0x30},
    };
    for (const auto& row : rows) {
        QTest::newRow(row.rate) << QString() << QString(row.rate) << row.code << row.aux;
    }
    // Every row sets both bytes: nothing of an earlier choice stays.
    QTest::newRow("300 then 9600") << "300"
                                   << "9600" << 6 << 0x40;
    QTest::newRow("2400 then 4800") << "2400"
                                    << "4800" << 5 << 0x30;
    QTest::newRow("4800 then 2400") << "4800"
                                    << "2400" << 4 << 0x40;
    QTest::newRow("115200 then 300") << "115200"
                                     << "300" << 1 << 0xC0;
}

void TestDialogSerial::baudRates() {
    QFETCH(QString, earlier);
    QFETCH(QString, rate);
    QFETCH(int, code);
    QFETCH(int, aux);

    DialogBench bench;
    const auto chip = startOpen(bench);
    QVERIFY(chip);
    QComboBox& baud = list(bench, BAUD);
    if (!earlier.isEmpty()) {
        QVERIFY(choose(baud, earlier));
    }
    QVERIFY(choose(baud, rate));
    QCOMPARE(int(bench.dialog->baudCode), code);
    QCOMPARE(int(bench.dialog->baudAux), aux);

    MessageBoxAnswerer answerer;
    button(bench, SET_DEFAULT_RATE).click();
    QCOMPARE(answerer.texts, QStringList{SUCCEEDED});
    QCOMPARE(chip->serialDefaults(), (SerialDefaults{uint8_t(code), 4, 1, 4, uint8_t(aux)}));
    QCOMPARE(selectedEntry(baud), rate);
}

void TestDialogSerial::otherLists_data() {
    QTest::addColumn<QList<int>>("lists");
    QTest::addColumn<QStringList>("choices"); // chosen in this order, one per list
    QTest::addColumn<SerialDefaults>("stored");

    QTest::newRow("odd parity") << QList<int>{PARITY} << QStringList{"奇校验"}
                                << SerialDefaults{6, 1, 1, 4, 0x40};
    QTest::newRow("even parity") << QList<int>{PARITY} << QStringList{"偶校验"}
                                 << SerialDefaults{6, 2, 1, 4, 0x40};
    QTest::newRow("space parity") << QList<int>{PARITY} << QStringList{"空白位"}
                                  << SerialDefaults{6, 3, 1, 4, 0x40};
    QTest::newRow("2 stop bits") << QList<int>{STOP_BITS} << QStringList{"2位"}
                                 << SerialDefaults{6, 4, 2, 4, 0x40};
    QTest::newRow("5 data bits") << QList<int>{DATA_BITS} << QStringList{"5位"}
                                 << SerialDefaults{6, 4, 1, 1, 0x40};
    QTest::newRow("7 data bits") << QList<int>{DATA_BITS} << QStringList{"7位"}
                                 << SerialDefaults{6, 4, 1, 3, 0x40};
    QTest::newRow("6 then 8 data bits")
        << QList<int>{DATA_BITS, DATA_BITS} << QStringList{"6位", "8位"}
        << SerialDefaults{6, 4, 1, 4, 0x40};
    QTest::newRow("115200 7E2") << QList<int>{BAUD, DATA_BITS, PARITY, STOP_BITS}
                                << QStringList{"115200", "7位", "偶校验", "2位"}
                                << SerialDefaults{13, 2, 2, 3, 0x30};
    QTest::newRow("back to 9600 8N1")
        << QList<int>{BAUD, DATA_BITS, PARITY, STOP_BITS, STOP_BITS, PARITY, DATA_BITS, BAUD}
        << QStringList{"300", "5位", "奇校验", "2位", "1位", "无校验", "8位", "9600"} << DEFAULTS;
}

void TestDialogSerial::otherLists() {
    QFETCH(QList<int>, lists);
    QFETCH(QStringList, choices);
    QFETCH(SerialDefaults, stored);

    DialogBench bench;
    const auto chip = startOpen(bench);
    QVERIFY(chip);
    for (qsizetype i = 0; i < lists.size(); ++i) {
        QVERIFY(choose(list(bench, lists[i]), choices[i]));
    }
    QCOMPARE(recordCodes(*bench.dialog), stored);
    MessageBoxAnswerer answerer;
    button(bench, SET_DEFAULT_RATE).click();
    QCOMPARE(answerer.texts, QStringList{SUCCEEDED});
    QCOMPARE(chip->serialDefaults(), stored);
    QCOMPARE(recordCodes(*bench.dialog), stored);
}

// The code comes from the chosen entry's text, not its position; an entry no row matches, a
// selection the program makes, and no selection at all leave every code as it was.
void TestDialogSerial::codeFollowsEntryText() {
    DialogBench bench;
    QVERIFY(bench.start());
    ui::ConfigDialog& dialog = *bench.dialog;
    QComboBox& dataBits = list(bench, DATA_BITS);
    QComboBox& baud = list(bench, BAUD);
    dataBits.insertItem(0, QStringLiteral("8位 "));
    baud.insertItem(0, QStringLiteral("960"));
    baud.addItem(QStringLiteral("115200bps"));

    QVERIFY(choose(dataBits, "7位")); // now at position 3, where "8位" was
    QVERIFY(choose(baud, "4800"));    // now at position 5, where "9600" was
    const SerialDefaults chosen{5, 4, 1, 3, 0x30};
    QCOMPARE(recordCodes(dialog), chosen);

    QVERIFY(choose(dataBits, "8位 "));
    QVERIFY(choose(baud, "960"));
    QVERIFY(choose(baud, "115200bps"));
    QCOMPARE(recordCodes(dialog), chosen);

    // The program's own selections reach no handler.
    dataBits.setCurrentIndex(entryIndex(dataBits, "5位"));
    baud.setCurrentIndex(entryIndex(baud, "300"));
    list(bench, PARITY).setCurrentIndex(0);
    list(bench, STOP_BITS).setCurrentIndex(1);
    QCOMPARE(recordCodes(dialog), chosen);

    // A selection change with nothing selected.
    for (int id : {BAUD, STOP_BITS, PARITY, DATA_BITS}) {
        list(bench, id).setCurrentIndex(-1);
    }
    dialog.onBaudSelected();
    dialog.onStopBitsSelected();
    dialog.onParitySelected();
    dialog.onDataBitsSelected();
    QCOMPARE(recordCodes(dialog), chosen);
}

void TestDialogSerial::typedTextIgnored_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("chosen"); // picked first, or empty
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("byTab"); // leaves the field by Tab, else by clicking the button
    QTest::addColumn<SerialDefaults>("stored");

    QTest::newRow("7 then 8 typed, tab") << DATA_BITS << "7位"
                                         << "8位" << true << SerialDefaults{6, 4, 1, 3, 0x40};
    QTest::newRow("7 then 8 typed, button") << DATA_BITS << "7位"
                                            << "8位" << false << SerialDefaults{6, 4, 1, 3, 0x40};
    QTest::newRow("no such entry") << DATA_BITS << "7位"
                                   << "9位" << false << SerialDefaults{6, 4, 1, 3, 0x40};
    QTest::newRow("field emptied") << DATA_BITS << "5位"
                                   << "" << true << SerialDefaults{6, 4, 1, 1, 0x40};
    QTest::newRow("baud typed over the default") << BAUD << ""
                                                 << "115200" << false << DEFAULTS;
    QTest::newRow("baud typed over a choice") << BAUD << "300"
                                              << "9600" << true << SerialDefaults{1, 4, 1, 4, 0xC0};
    QTest::newRow("parity") << PARITY << "偶校验"
                            << "无校验" << false << SerialDefaults{6, 2, 1, 4, 0x40};
    QTest::newRow("stop bits") << STOP_BITS << ""
                               << "2位" << true << DEFAULTS;
}

void TestDialogSerial::typedTextIgnored() {
    QFETCH(int, id);
    QFETCH(QString, chosen);
    QFETCH(QString, typed);
    QFETCH(bool, byTab);
    QFETCH(SerialDefaults, stored);

    DialogBench bench;
    const auto chip = startOpen(bench);
    QVERIFY(chip);
    QVERIFY(activate(*bench.dialog));
    QComboBox& combo = list(bench, id);
    if (!chosen.isEmpty()) {
        QVERIFY(choose(combo, chosen));
    }
    const int selected = combo.currentIndex();
    QVERIFY(typeIntoField(combo, typed));

    QPushButton& set = button(bench, SET_DEFAULT_RATE);
    if (byTab) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    } else {
        set.setFocus(Qt::MouseFocusReason); // where a mouse press on the button puts it
    }
    QVERIFY(!combo.hasFocus());
    QCOMPARE(combo.currentIndex(), selected);
    QCOMPARE(combo.lineEdit()->text(), typed);
    QCOMPARE(recordCodes(*bench.dialog), stored);

    MessageBoxAnswerer answerer;
    set.click();
    QCOMPARE(answerer.texts, QStringList{SUCCEEDED});
    QCOMPARE(chip->serialDefaults(), stored);
}

void TestDialogSerial::refusedSet_data() {
    QTest::addColumn<int>("failure");       // a chip fault, or -1: the library's handle is gone
    QTest::addColumn<bool>("storedAnyway"); // the chip took the bytes, its answer was lost

    QTest::newRow("chip refuses") << int(ChipFault::FailNextCommand) << false;
    QTest::newRow("chip never answers") << int(ChipFault::StopAnswering) << false;
    QTest::newRow("chip answers garbage") << int(ChipFault::AnswerGarbage) << true;
    QTest::newRow("handle closed") << -1 << false;
}

// The failure box; the dialog keeps its lists, codes and line, so pressing again once the chip
// is well sends the same bytes.
void TestDialogSerial::refusedSet() {
    QFETCH(int, failure);
    QFETCH(bool, storedAnyway);

    DialogBench bench;
    const auto chip = startOpen(bench);
    QVERIFY(chip);
    ui::ConfigDialog& dialog = *bench.dialog;
    QVERIFY(choose(list(bench, BAUD), "57600"));
    QVERIFY(choose(list(bench, STOP_BITS), "2位"));
    QVERIFY(choose(list(bench, PARITY), "奇校验"));
    QVERIFY(choose(list(bench, DATA_BITS), "6位"));
    const SerialDefaults chosen{11, 1, 2, 2, 0x30};
    dialog.infoEdit->setText(CONNECTED);
    if (failure < 0) {
        QVERIFY(bench.library.OstrelCloseDevice(dialog.deviceHandle) != 0);
    } else {
        chip->setFault(ChipFault(failure), true);
    }

    MessageBoxAnswerer answerer;
    button(bench, SET_DEFAULT_RATE).click();
    QCOMPARE(answerer.texts, QStringList{FAILED});
    QCOMPARE(answerer.buttonCounts, QList<int>{1});
    QCOMPARE(chip->serialDefaults(), storedAnyway ? chosen : STALE);
    QCOMPARE(recordCodes(dialog), chosen);
    QCOMPARE(dialog.infoEdit->text(), CONNECTED);
    QCOMPARE(selectedEntry(list(bench, BAUD)), QStringLiteral("57600"));
    QCOMPARE(selectedEntry(list(bench, STOP_BITS)), QStringLiteral("2位"));
    QCOMPARE(selectedEntry(list(bench, PARITY)), QStringLiteral("奇校验"));
    QCOMPARE(selectedEntry(list(bench, DATA_BITS)), QStringLiteral("6位"));

    if (failure < 0) {
        bench.openDevice("/DEV/HIDRAW0");
    } else {
        chip->setFault(ChipFault(failure), false);
    }
    chip->setSerialDefaults(STALE);
    button(bench, SET_DEFAULT_RATE).click();
    QCOMPARE(answerer.texts, (QStringList{FAILED, SUCCEEDED}));
    QCOMPARE(chip->serialDefaults(), chosen);
}

// The chip returns to its factory identity and settings; the dialog shows nothing and keeps its
// lists, codes, identity texts and edits, pin masks and information line.
void TestDialogSerial::factoryReset() {
    DialogBench bench;
    const auto chip = startOpen(bench);
    QVERIFY(chip);
    ui::ConfigDialog& dialog = *bench.dialog;
    emulator::ChipIdentity custom{0x1234, 0xABCD, 0x32, u"某厂", u"串口桥", u"SN-0042"};
    chip->setIdentity(custom);
    QVERIFY(chip->identity() != emulator::factoryIdentity());
    QVERIFY(choose(list(bench, BAUD), "38400"));
    QVERIFY(choose(list(bench, PARITY), "空白位"));
    QVERIFY(choose(list(bench, STOP_BITS), "2位"));
    QVERIFY(choose(list(bench, DATA_BITS), "5位"));
    const SerialDefaults chosen{10, 3, 2, 1, 0x30};
    MessageBoxAnswerer answerer;
    button(bench, SET_DEFAULT_RATE).click();
    QCOMPARE(chip->serialDefaults(), chosen);

    // What the dialog holds besides: identity texts in their edits, masks, the line.
    dialog.vidText = "1234";
    dialog.pidText = "ABCD";
    dialog.manufacturerText = "Maker";
    dialog.productText = "Bridge";
    dialog.serialText = "SN-0042";
    dialog.UpdateData(false);
    dialog.ioDirection = 0xF800;
    dialog.ioData = 0x9010;
    dialog.infoEdit->setText(CONNECTED);
    const int boxesBefore = int(answerer.texts.size());

    button(bench, FACTORY_RESET).click();
    settle();
    QCOMPARE(chip->identity(), emulator::factoryIdentity());
    QCOMPARE(chip->serialDefaults(), emulator::factorySerialDefaults());
    QCOMPARE(int(answerer.texts.size()), boxesBefore);
    QCOMPARE(dialog.infoEdit->text(), CONNECTED);
    QCOMPARE(recordCodes(dialog), chosen);
    QCOMPARE(selectedEntry(list(bench, BAUD)), QStringLiteral("38400"));
    QCOMPARE(selectedEntry(list(bench, PARITY)), QStringLiteral("空白位"));
    QCOMPARE(selectedEntry(list(bench, STOP_BITS)), QStringLiteral("2位"));
    QCOMPARE(selectedEntry(list(bench, DATA_BITS)), QStringLiteral("5位"));
    QCOMPARE(list(bench, BAUD).lineEdit()->text(), QStringLiteral("38400"));
    QCOMPARE(dialog.ioDirection, uint16_t(0xF800));
    QCOMPARE(dialog.ioData, uint16_t(0x9010));
    const std::pair<int, const char*> edits[] = {
        {1008, "1234"}, {1010, "ABCD"}, {1014, "Maker"}, {1016, "Bridge"}, {1018, "SN-0042"}};
    for (const auto& [id, text] : edits) {
        QCOMPARE(bench.control<QLineEdit>(id)->text(), QString::fromUtf8(text));
    }
    dialog.UpdateData(true);
    QCOMPARE(dialog.vidText, std::string("1234"));
    QCOMPARE(dialog.manufacturerText, std::string("Maker"));
    QCOMPARE(dialog.serialText, std::string("SN-0042"));
}

void TestDialogSerial::noDeviceOpen_data() {
    QTest::addColumn<int>("buttonId");
    QTest::newRow("set default rate") << SET_DEFAULT_RATE;
    QTest::newRow("factory reset") << FACTORY_RESET;
}

// Only the information line changes: no box, no report to any chip.
void TestDialogSerial::noDeviceOpen() {
    QFETCH(int, buttonId);

    DialogBench bench;
    const auto id = bench.plugChip("/dev/hidraw0");
    const auto chip = bench.host.chip(id);
    chip->setSerialDefaults(STALE);
    chip->setIdentity({0x1234, 0xABCD, 0x32, u"某厂", u"串口桥", u"SN-0042"});
    const auto identity = chip->identity();
    QVERIFY(bench.start());
    ui::ConfigDialog& dialog = *bench.dialog;
    QVERIFY(choose(list(bench, DATA_BITS), "7位"));
    dialog.infoEdit->setText(QStringLiteral("旧的信息"));
    const uint64_t written = bench.host.reportsWritten();

    MessageBoxAnswerer answerer;
    button(bench, buttonId).click();
    settle();
    QCOMPARE(dialog.infoEdit->text(), NOT_CONNECTED);
    QVERIFY(answerer.texts.isEmpty());
    QCOMPARE(bench.host.reportsWritten(), written);
    QCOMPARE(chip->serialDefaults(), STALE);
    QCOMPARE(chip->identity(), identity);
    QCOMPARE(recordCodes(dialog), (SerialDefaults{6, 4, 1, 3, 0x40}));
}

// A choice made with no device open stands for the device opened later, and for the next one.
void TestDialogSerial::choiceOutlivesDevices() {
    DialogBench bench;
    const auto first = bench.host.chip(bench.plugChip("/dev/hidraw0"));
    const auto second = bench.host.chip(bench.plugChip("/dev/hidraw1"));
    first->setSerialDefaults(STALE);
    second->setSerialDefaults(STALE);
    QVERIFY(bench.start());
    QVERIFY(choose(list(bench, BAUD), "1200"));
    QVERIFY(choose(list(bench, DATA_BITS), "7位"));
    const SerialDefaults chosen{3, 4, 1, 3, 0x60};

    MessageBoxAnswerer answerer;
    bench.openDevice("/DEV/HIDRAW0");
    button(bench, SET_DEFAULT_RATE).click();
    bench.openDevice("/DEV/HIDRAW1");
    button(bench, SET_DEFAULT_RATE).click();
    QCOMPARE(answerer.texts, (QStringList{SUCCEEDED, SUCCEEDED}));
    QCOMPARE(first->serialDefaults(), chosen);
    QCOMPARE(second->serialDefaults(), chosen);
}

QTEST_MAIN(TestDialogSerial)
#include "test_dialog_serial.moc"
