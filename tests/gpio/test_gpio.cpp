// The pin table, the control-number rule and what clicks, writes and reads do to the masks.

#include "gpio/io_masks.h"

#include <QTest>

using namespace gpio;

// Exercises the pin functions on plain values, with no device or window. The control-number slot
// runs once per row of its data slot, which Qt Test pairs with it by the _data suffix. The other
// slots build their own IoMasks, direction first and data second, so no state passes between them.
class TestGpio : public QObject {
    Q_OBJECT
private slots:
    void controlNumbers_data();
    void controlNumbers();
    void onlyPinControlsArePins();
    void clickChangesOnlyItsOwnBit();
    void inputKeepsItsLevelButWritesZero();
    void readKeepsOnlyPinBits();
    void freshPanel();
};

// Each pin has four consecutive numbers and mask bit pin - 1. IO10 starts at 1023 + 5 * 4 = 1043,
// but IO11 jumps to 1071, so the rows cover both ends of both blocks.
void TestGpio::controlNumbers_data() {
    QTest::addColumn<int>("pin");
    QTest::addColumn<int>("input");
    QTest::addColumn<int>("mask");
    QTest::newRow("IO5") << 5 << 1023 << 0x0010;
    QTest::newRow("IO10") << 10 << 1043 << 0x0200;
    QTest::newRow("IO11") << 11 << 1071 << 0x0400;
    QTest::newRow("IO12") << 12 << 1075 << 0x0800;
    QTest::newRow("IO15") << 15 << 1087 << 0x4000;
    QTest::newRow("IO16") << 16 << 1091 << 0x8000;
}

void TestGpio::controlNumbers() {
    QFETCH(int, pin);
    QFETCH(int, input);
    QFETCH(int, mask);
    QCOMPARE(int(pinMask(pin)), mask);
    for (int k = 0; k < 4; ++k) {
        const int number = controlNumber(pin, PinButton(k));
        QCOMPARE(number, input + k);
        const auto back = pinControl(number);
        QVERIFY(back);
        QCOMPARE(back->pin, pin);
        QCOMPARE(int(back->button), k);
    }
}

void TestGpio::onlyPinControlsArePins() {
    // Just outside the blocks: IO5 to IO10 take 1023 to 1046, IO11 to IO16 take 1071 to 1094.
    for (const int number : {1022, 1047, 1070, 1095, 0, -1}) {
        QVERIFY(!pinControl(number));
        IoMasks masks{0x1230, 0x4560};
        applyRadioClick(masks, number);
        QCOMPARE(masks, (IoMasks{0x1230, 0x4560}));
    }
}

void TestGpio::clickChangesOnlyItsOwnBit() {
    IoMasks masks;
    applyRadioClick(masks, controlNumber(7, PinButton::Output));
    // Direction starts at 0x5800, and pin 7 adds 0x0040.
    QCOMPARE(masks, (IoMasks{0x5840, 0}));
    applyRadioClick(masks, controlNumber(7, PinButton::High));
    QCOMPARE(masks, (IoMasks{0x5840, 0x0040}));
    applyRadioClick(masks, controlNumber(7, PinButton::High)); // already marked
    QCOMPARE(masks, (IoMasks{0x5840, 0x0040}));
    // Neither click changes a bit: pin 12's data bit is already clear and pin 16 is already an
    // input.
    applyRadioClick(masks, controlNumber(12, PinButton::Low));
    applyRadioClick(masks, controlNumber(16, PinButton::Input));
    QCOMPARE(masks, (IoMasks{0x5840, 0x0040}));
}

void TestGpio::inputKeepsItsLevelButWritesZero() {
    IoMasks masks;
    applyRadioClick(masks, controlNumber(5, PinButton::Output));
    applyRadioClick(masks, controlNumber(5, PinButton::High));
    applyRadioClick(masks, controlNumber(5, PinButton::Input));
    QCOMPARE(masks.data, uint16_t(0x0010));
    // Data bits without their direction bit are left out of the write, yet stay in the mask for a
    // return to output.
    QCOMPARE(levelsToWrite(masks), uint16_t(0));
    QCOMPARE(pinDisplay(masks, 5).high, true);
    QCOMPARE(pinDisplay(masks, 5).levelsEnabled, false);
    applyRadioClick(masks, controlNumber(5, PinButton::Output));
    QCOMPARE(levelsToWrite(masks), uint16_t(0x0010));
}

void TestGpio::readKeepsOnlyPinBits() {
    QCOMPARE(levelsFromRead(0xFFFFFFFFu), uint16_t(0xFFF0));
    // Bits 0 to 3 and bit 16 belong to no pin.
    QCOMPARE(levelsFromRead(0x0001000Fu), uint16_t(0));
    QCOMPARE(levelsToWrite(IoMasks{INITIAL_IO_DIRECTION, 0xFFF0}), uint16_t(0x5800));
}

void TestGpio::freshPanel() {
    const IoMasks masks;
    for (int pin = FIRST_PIN; pin <= LAST_PIN; ++pin) {
        // Bits 11, 12 and 14, which make up 0x5800.
        const bool fixed = pin == 12 || pin == 13 || pin == 15;
        const auto display = pinDisplay(masks, pin);
        QCOMPARE(display.output, fixed);
        QCOMPARE(display.levelsEnabled, fixed);
        QCOMPARE(display.high, false);
    }
}

QTEST_APPLESS_MAIN(TestGpio)
#include "test_gpio.moc"
