// The pin panel over the emulator, through its real radio buttons and push buttons: what a fresh
// panel shows, what clicks do to the masks and the display (whatever the toolkit's own radio
// grouping), what the chip's pins do after set direction and output, reads, failures, and no
// device open.

#include "dialog_bench.h"
#include "gpio/pins.h"
#include "message_box_answerer.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLineEdit>
#include <QStyleOptionButton>
#include <QTest>

using gpio::PinButton;

namespace {

constexpr uint16_t ALL_PINS = 0xFFF0;
constexpr uint16_t FIXED_OUTPUTS = 0x5800; // IO12, IO13, IO15

const QString NOT_CONNECTED = QStringLiteral("设备尚未连接!");

constexpr int SET_DIRECTION = 1047;
constexpr int WRITE_IO = 1048;
constexpr int READ_IO = 1049;

// What the panel shows, read back from its 48 buttons as one bit per pin.
struct Shown {
    uint16_t inputMarked = 0;
    uint16_t outputMarked = 0;
    uint16_t highMarked = 0;
    uint16_t lowMarked = 0;
    uint16_t inputEnabled = 0;
    uint16_t outputEnabled = 0;
    uint16_t levelsEnabled = 0; // high and low buttons both enabled
    uint16_t levelsMixed = 0;   // one of high and low enabled without the other
    friend bool operator==(const Shown&, const Shown&) = default;
};

char* toString(const Shown& s) {
    return qstrdup(QStringLiteral("in %1 out %2 high %3 low %4 | enabled: in %5 out %6 levels %7 "
                                  "mixed %8")
                       .arg(s.inputMarked, 4, 16, QChar('0'))
                       .arg(s.outputMarked, 4, 16, QChar('0'))
                       .arg(s.highMarked, 4, 16, QChar('0'))
                       .arg(s.lowMarked, 4, 16, QChar('0'))
                       .arg(s.inputEnabled, 4, 16, QChar('0'))
                       .arg(s.outputEnabled, 4, 16, QChar('0'))
                       .arg(s.levelsEnabled, 4, 16, QChar('0'))
                       .arg(s.levelsMixed, 4, 16, QChar('0'))
                       .toUtf8()
                       .constData());
}

// The display the masks call for: one of input and output marked and one of high and low, level
// buttons usable on outputs only, the input buttons of IO12, IO13 and IO15 disabled.
Shown expectedPanel(uint16_t direction, uint16_t data) {
    Shown s;
    s.inputMarked = ALL_PINS & ~direction;
    s.outputMarked = direction;
    s.highMarked = data;
    s.lowMarked = ALL_PINS & ~data;
    s.inputEnabled = ALL_PINS & ~FIXED_OUTPUTS;
    s.outputEnabled = ALL_PINS;
    s.levelsEnabled = direction;
    return s;
}

QAbstractButton* pinButton(const DialogBench& bench, int pin, PinButton which) {
    return bench.control<QAbstractButton>(gpio::controlNumber(pin, which));
}

Shown shownPanel(const DialogBench& bench) {
    Shown s;
    for (int pin = gpio::FIRST_PIN; pin <= gpio::LAST_PIN; ++pin) {
        const auto bit = uint16_t(1u << (pin - 1));
        const auto note = [bit](uint16_t& bits, bool state) {
            bits = uint16_t(state ? bits | bit : bits);
        };
        const auto* input = pinButton(bench, pin, PinButton::Input);
        const auto* output = pinButton(bench, pin, PinButton::Output);
        const auto* high = pinButton(bench, pin, PinButton::High);
        const auto* low = pinButton(bench, pin, PinButton::Low);
        note(s.inputMarked, input->isChecked());
        note(s.outputMarked, output->isChecked());
        note(s.highMarked, high->isChecked());
        note(s.lowMarked, low->isChecked());
        note(s.inputEnabled, input->isEnabled());
        note(s.outputEnabled, output->isEnabled());
        note(s.levelsEnabled, high->isEnabled() && low->isEnabled());
        note(s.levelsMixed, high->isEnabled() != low->isEnabled());
    }
    return s;
}

// A user's click: the mouse pressed and released on the button's indicator (a radio button) or
// its middle (a push button). A disabled button takes no mouse input.
void userClick(QAbstractButton* button) {
    QVERIFY(button);
    QStyleOptionButton option;
    option.initFrom(button);
    const QRect indicator =
        button->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button);
    const bool radio = button->inherits("QRadioButton");
    QTest::mouseClick(button, Qt::LeftButton, {},
                      radio ? indicator.center() : button->rect().center());
}

void userClick(const DialogBench& bench, int control) {
    userClick(bench.control<QAbstractButton>(control));
}

// How the toolkit groups the radio buttons around the program's own drawing.
enum class Grouping {
    Toggles,    // each button a plain toggle
    WholePanel, // auto-exclusive among siblings: one mark in the whole panel, as the template
                // (no group boundary) has it
    PerPair,    // exclusive per input/output and per high/low pair
};

// Puts the grouping in place before a click; the whole-panel grouping is put back every time,
// as a toolkit that insists on it would.
void applyGrouping(const DialogBench& bench, Grouping grouping) {
    for (int pin = gpio::FIRST_PIN; pin <= gpio::LAST_PIN; ++pin) {
        QAbstractButton* buttons[] = {
            pinButton(bench, pin, PinButton::Input), pinButton(bench, pin, PinButton::Output),
            pinButton(bench, pin, PinButton::High), pinButton(bench, pin, PinButton::Low)};
        if (grouping == Grouping::WholePanel) {
            for (QAbstractButton* button : buttons) {
                button->setAutoExclusive(true);
            }
        } else if (grouping == Grouping::PerPair && buttons[0]->group() == nullptr) {
            for (int pair = 0; pair < 2; ++pair) {
                auto* group = new QButtonGroup(bench.dialog.get());
                group->setExclusive(true);
                group->addButton(buttons[2 * pair]);
                group->addButton(buttons[2 * pair + 1]);
            }
        }
    }
}

// The masks and the panel as a pair, so that a test can check "nothing changed" in one go.
struct PanelState {
    uint16_t direction;
    uint16_t data;
    Shown shown;
    friend bool operator==(const PanelState&, const PanelState&) = default;
};

char* toString(const PanelState& s) {
    QByteArray text = QByteArray("dir ") + QByteArray::number(s.direction, 16) + " data " +
                      QByteArray::number(s.data, 16) + " | ";
    char* shown = toString(s.shown);
    text += shown;
    delete[] shown;
    return qstrdup(text.constData());
}

PanelState panelState(const DialogBench& bench) {
    return {bench.dialog->ioDirection, bench.dialog->ioData, shownPanel(bench)};
}

QList<int> clicksOf(std::initializer_list<int> controls) {
    return QList<int>(controls);
}

} // namespace

Q_DECLARE_METATYPE(Grouping)

class TestDialogGpio : public QObject {
    Q_OBJECT
private slots:
    void freshPanel();
    void panelWhenSubscriptionFails();
    void disabledButtonsTakeNoClick_data();
    void disabledButtonsTakeNoClick();
    void clickChangesOnlyItsOwnPin_data();
    void clickChangesOnlyItsOwnPin();
    void noDeviceOpen_data();
    void noDeviceOpen();
    void directionAndOutputReachThePins_data();
    void directionAndOutputReachThePins();
    void readTakesPinLevels_data();
    void readTakesPinLevels();
    void failureChangesNothing_data();
    void failureChangesNothing();
};

void TestDialogGpio::freshPanel() {
    DialogBench bench;
    QVERIFY(bench.start());
    QCOMPARE(bench.dialog->ioDirection, uint16_t(0x5800));
    QCOMPARE(bench.dialog->ioData, uint16_t(0));
    QCOMPARE(shownPanel(bench), expectedPanel(0x5800, 0));
    // Each button carries its pin's name and its choice, as the control-number rule says.
    const QStringList choices = {"输入", "输出", "拉高", "拉低"};
    for (int pin = gpio::FIRST_PIN; pin <= gpio::LAST_PIN; ++pin) {
        for (int k = 0; k < 4; ++k) {
            QCOMPARE(pinButton(bench, pin, PinButton(k))->text(),
                     QStringLiteral("IO%1").arg(pin) + choices[k]);
        }
    }
}

// Initialisation stops before the pin panel's steps: nothing is drawn and no input button is
// disabled, yet the radio buttons still edit the masks and draw the panel.
void TestDialogGpio::panelWhenSubscriptionFails() {
    DialogBench bench;
    bench.host.setSubscriptionFails(true);
    QVERIFY(!bench.start());
    const Shown undrawn = shownPanel(bench);
    QCOMPARE(undrawn.inputMarked | undrawn.outputMarked | undrawn.highMarked | undrawn.lowMarked,
             0);
    QCOMPARE(undrawn.inputEnabled, ALL_PINS);

    userClick(bench, 1075); // IO12 input, left enabled on this path
    QCOMPARE(bench.dialog->ioDirection, uint16_t(0x5000));
    Shown expected = expectedPanel(0x5000, 0);
    expected.inputEnabled = ALL_PINS;
    QCOMPARE(shownPanel(bench), expected);
}

void TestDialogGpio::disabledButtonsTakeNoClick_data() {
    QTest::addColumn<int>("control");
    QTest::newRow("IO12 input") << 1075;
    QTest::newRow("IO13 input") << 1079;
    QTest::newRow("IO15 input") << 1087;
    QTest::newRow("IO5 high (an input)") << 1025;
    QTest::newRow("IO16 high (an input)") << 1093;
    QTest::newRow("IO6 low, marked (an input)") << 1030;
}

void TestDialogGpio::disabledButtonsTakeNoClick() {
    QFETCH(int, control);
    DialogBench bench;
    QVERIFY(bench.start());
    const PanelState before = panelState(bench);
    QVERIFY(!bench.control<QAbstractButton>(control)->isEnabled());
    userClick(bench, control);
    QCOMPARE(panelState(bench), before);
}

void TestDialogGpio::clickChangesOnlyItsOwnPin_data() {
    QTest::addColumn<Grouping>("grouping");
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("data");

    struct Sequence {
        const char* name;
        QList<int> clicks;
        int direction;
        int data;
    };
    const Sequence sequences[] = {
        {"IO5 output", clicksOf({1024}), 0x5810, 0},
        {"IO5 then IO6 output", clicksOf({1024, 1028}), 0x5830, 0},
        {"IO5 output, high", clicksOf({1024, 1025}), 0x5810, 0x0010},
        {"IO5 output, high, input keeps the level", clicksOf({1024, 1025, 1023}), 0x5800, 0x0010},
        {"IO5 output again shows it high", clicksOf({1024, 1025, 1023, 1024}), 0x5810, 0x0010},
        {"IO10 output, high", clicksOf({1044, 1045}), 0x5A00, 0x0200},
        {"IO11 output, high", clicksOf({1072, 1073}), 0x5C00, 0x0400},
        {"IO16 output, high", clicksOf({1092, 1093}), 0xD800, 0x8000},
        {"IO12 high, then low", clicksOf({1077, 1078}), 0x5800, 0},
        {"IO13 and IO15 high", clicksOf({1081, 1089}), 0x5800, 0x5000},
        {"IO7 input, already marked", clicksOf({1031}), 0x5800, 0},
        {"IO12 output, already marked", clicksOf({1076}), 0x5800, 0},
        {"IO13 low, already marked", clicksOf({1082}), 0x5800, 0},
        {"IO14 high twice", clicksOf({1084, 1085, 1085}), 0x7800, 0x2000},
    };
    const std::pair<Grouping, const char*> groupings[] = {
        {Grouping::Toggles, "toggles"},
        {Grouping::WholePanel, "whole panel grouped"},
        {Grouping::PerPair, "pairs grouped"},
    };
    for (const auto& [grouping, groupingName] : groupings) {
        for (const Sequence& s : sequences) {
            QTest::addRow("%s: %s", groupingName, s.name)
                << grouping << s.clicks << s.direction << s.data;
        }
    }
}

// Every click ends in the whole panel drawn from the masks: only the clicked pin's choice
// changes, every other pin keeps both its marks.
void TestDialogGpio::clickChangesOnlyItsOwnPin() {
    QFETCH(Grouping, grouping);
    QFETCH(QList<int>, clicks);
    QFETCH(int, direction);
    QFETCH(int, data);

    DialogBench bench;
    const auto chip = bench.host.chip(bench.plugChip("/dev/hidraw0"));
    QVERIFY(bench.start());
    bench.openDevice("/dev/hidraw0");
    QVERIFY(bench.dialog->deviceHandle != device::NO_DEVICE);
    const uint64_t reports = chip->reportsReceived();

    for (const int control : clicks) {
        applyGrouping(bench, grouping);
        userClick(bench, control);
        QCOMPARE(shownPanel(bench), expectedPanel(bench.dialog->ioDirection, bench.dialog->ioData));
    }
    QCOMPARE(bench.dialog->ioDirection, uint16_t(direction));
    QCOMPARE(bench.dialog->ioData, uint16_t(data));
    // The radio buttons only edit the masks; nothing reaches the chip.
    QCOMPARE(chip->reportsReceived(), reports);
}

void TestDialogGpio::noDeviceOpen_data() {
    QTest::addColumn<int>("button");
    QTest::newRow("set IO direction") << SET_DIRECTION;
    QTest::newRow("output IO") << WRITE_IO;
    QTest::newRow("get IO") << READ_IO;
}

void TestDialogGpio::noDeviceOpen() {
    QFETCH(int, button);
    DialogBench bench;
    const auto chip = bench.host.chip(bench.plugChip("/dev/hidraw0"));
    chip->setInputLevels(ALL_PINS);
    QVERIFY(bench.start());
    MessageBoxAnswerer answerer;
    userClick(bench, 1024); // the radio buttons work without a device
    const PanelState before = panelState(bench);
    QCOMPARE(before.direction, uint16_t(0x5810));
    const uint64_t reports = chip->reportsReceived();

    userClick(bench, button);
    settle();
    QCOMPARE(bench.dialog->infoEdit->text(), NOT_CONNECTED);
    QCOMPARE(answerer.texts, QStringList());
    QCOMPARE(panelState(bench), before);
    QCOMPARE(chip->reportsReceived(), reports);
}

void TestDialogGpio::directionAndOutputReachThePins_data() {
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<int>("inputs"); // what the outside world holds on the pins
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("written");

    QTest::newRow("no click") << QList<int>() << 0 << 0x5800 << 0;
    QTest::newRow("IO12 and IO15 high") << clicksOf({1077, 1089}) << 0 << 0x5800 << 0x4800;
    QTest::newRow("IO5 output, high") << clicksOf({1024, 1025}) << 0 << 0x5810 << 0x0010;
    QTest::newRow("IO5 high kept but sent as 0 once an input")
        << clicksOf({1024, 1025, 1023}) << 0 << 0x5800 << 0;
    QTest::newRow("IO16 output, high; inputs held high")
        << clicksOf({1092, 1093}) << 0x27F0 << 0xD800 << 0x8000;
    QTest::newRow("every pin output and high")
        << clicksOf({1024, 1025, 1028, 1029, 1032, 1033, 1036, 1037, 1040, 1041, 1044,
                     1045, 1072, 1073, 1077, 1081, 1084, 1085, 1089, 1092, 1093})
        << 0 << 0xFFF0 << 0xFFF0;
}

// 1047 sends the direction mask, 1048 the levels of the output pins; each leaves the other word
// in the chip alone, shows nothing and changes neither mask.
void TestDialogGpio::directionAndOutputReachThePins() {
    QFETCH(QList<int>, clicks);
    QFETCH(int, inputs);
    QFETCH(int, direction);
    QFETCH(int, written);

    DialogBench bench;
    const auto chip = bench.host.chip(bench.plugChip("/dev/hidraw0"));
    chip->setInputLevels(uint16_t(inputs));
    QVERIFY(bench.start());
    bench.openDevice("/dev/hidraw0");
    // The chip starts from the opposite of most rows, so every word it ends with was sent.
    QVERIFY(bench.library.OstrelSetIODir(bench.dialog->deviceHandle, 0xA7F0));
    QVERIFY(bench.library.OstrelWriteIOData(bench.dialog->deviceHandle, 0x2A50));
    MessageBoxAnswerer answerer;
    for (const int control : clicks) {
        userClick(bench, control);
    }
    const PanelState before = panelState(bench);

    userClick(bench, SET_DIRECTION);
    QCOMPARE(chip->ioDirection(), uint16_t(direction));
    QCOMPARE(chip->outputLevels(), uint16_t(0x2A50));
    userClick(bench, WRITE_IO);
    QCOMPARE(chip->ioDirection(), uint16_t(direction));
    QCOMPARE(chip->outputLevels(), uint16_t(written));
    // Output pins as driven, input pins as the outside world holds them.
    QCOMPARE(chip->pinLevels(), uint16_t(written | (inputs & ~direction)));

    settle();
    QCOMPARE(answerer.texts, QStringList());
    QCOMPARE(panelState(bench), before);
    QCOMPARE(bench.dialog->infoEdit->text(), QString());
}

void TestDialogGpio::readTakesPinLevels_data() {
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<bool>("sendFirst"); // press 1047 and 1048 before the read
    QTest::addColumn<int>("inputs");
    QTest::addColumn<uint>("extraBits");
    QTest::addColumn<int>("data");

    QTest::newRow("inputs driven high") << QList<int>() << true << 0x8030 << 0u << 0x8030;
    QTest::newRow("inputs high, outputs' levels from the chip")
        << QList<int>() << true << 0xFFF0 << 0u << 0xA7F0;
    QTest::newRow("outputs as driven, inputs as held")
        << clicksOf({1077, 1024, 1025}) << true << 0x0020 << 0u << 0x0830;
    QTest::newRow("chosen levels replaced by what the chip reads")
        << clicksOf({1077, 1089}) << false << 0x0100 << 0u << 0x0100;
    QTest::newRow("every bit set") << QList<int>() << false << 0xFFF0 << 0xFFFF000Fu << 0xFFF0;
    QTest::newRow("bits outside IO5-IO16 dropped")
        << QList<int>() << false << 0x0120 << 0xA005000Fu << 0x0120;
    QTest::newRow("only bits outside IO5-IO16")
        << clicksOf({1081}) << false << 0 << 0x0001000Fu << 0;
}

// 1049 takes the levels of all twelve pins, inputs and outputs alike, and draws the panel; the
// directions never change. A write that follows sends the output pins' part of what was read.
void TestDialogGpio::readTakesPinLevels() {
    QFETCH(QList<int>, clicks);
    QFETCH(bool, sendFirst);
    QFETCH(int, inputs);
    QFETCH(uint, extraBits);
    QFETCH(int, data);

    DialogBench bench;
    const auto chip = bench.host.chip(bench.plugChip("/dev/hidraw0"));
    chip->setInputLevels(uint16_t(inputs));
    chip->setReadExtraBits(extraBits);
    QVERIFY(bench.start());
    bench.openDevice("/dev/hidraw0");
    MessageBoxAnswerer answerer;
    for (const int control : clicks) {
        userClick(bench, control);
    }
    if (sendFirst) {
        userClick(bench, SET_DIRECTION);
        userClick(bench, WRITE_IO);
    }
    const uint16_t direction = bench.dialog->ioDirection;

    userClick(bench, READ_IO);
    QCOMPARE(bench.dialog->ioData, uint16_t(data));
    QCOMPARE(bench.dialog->ioDirection, direction);
    QCOMPARE(shownPanel(bench), expectedPanel(direction, uint16_t(data)));

    userClick(bench, SET_DIRECTION);
    userClick(bench, WRITE_IO);
    QCOMPARE(chip->outputLevels(), uint16_t(data & direction));
    settle();
    QCOMPARE(answerer.texts, QStringList());
}

void TestDialogGpio::failureChangesNothing_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("failure"); // 0: the chip refuses the command, 1: it stops answering,
                                      // 2: the device is unplugged with its handle still held
    QTest::addColumn<QString>("text");

    const std::pair<int, const char*> buttons[] = {
        {SET_DIRECTION, "设置方向失败"}, {WRITE_IO, "写io失败"}, {READ_IO, "读io失败"}};
    const char* const failures[] = {"refused", "no answer", "unplugged"};
    for (const auto& [button, text] : buttons) {
        for (int failure = 0; failure < 3; ++failure) {
            QTest::addRow("%d %s", button, failures[failure])
                << button << failure << QString::fromUtf8(text);
        }
    }
}

// A failed call shows its message in a box with one OK button; masks, panel and chip stay as
// they were, and nothing is retried.
void TestDialogGpio::failureChangesNothing() {
    QFETCH(int, button);
    QFETCH(int, failure);
    QFETCH(QString, text);

    DialogBench bench;
    const emulator::DeviceId id = bench.plugChip("/dev/hidraw0");
    const auto chip = bench.host.chip(id);
    // A read that went through would change the levels.
    chip->setInputLevels(ALL_PINS);
    QVERIFY(bench.start());
    bench.openDevice("/dev/hidraw0");
    for (const int control : {1024, 1025, 1032, 1033, 1031, 1089}) {
        userClick(bench, control); // IO5 output high, IO7 input kept high, IO15 high
    }
    const PanelState before = panelState(bench);
    QCOMPARE(before.direction, uint16_t(0x5810));
    QCOMPARE(before.data, uint16_t(0x4050));

    const uint64_t accepted = chip->commandsAccepted();
    if (failure == 0) {
        chip->setFault(emulator::ChipFault::FailNextCommand, true);
    } else if (failure == 1) {
        chip->setFault(emulator::ChipFault::StopAnswering, true);
    } else {
        QVERIFY(bench.host.unplug(id));
    }
    const uint64_t reports = chip->reportsReceived();
    MessageBoxAnswerer answerer;
    userClick(bench, button);
    settle();

    QCOMPARE(answerer.texts, QStringList{text});
    QCOMPARE(answerer.titles, QStringList{"OstrelSetCfg"});
    QCOMPARE(answerer.buttonCounts, QList<int>{1});
    QCOMPARE(panelState(bench), before);
    QCOMPARE(chip->commandsAccepted(), accepted);
    QCOMPARE(chip->ioDirection(), uint16_t(0));
    QCOMPARE(chip->outputLevels(), uint16_t(0));
    // One attempt: the refused or unanswered command reached the chip once; a gone device none.
    QCOMPARE(chip->reportsReceived(), reports + (failure == 2 ? 0 : 1));
}

QTEST_MAIN(TestDialogGpio)
#include "test_dialog_gpio.moc"
