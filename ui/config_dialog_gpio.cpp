// The pin panel of the main dialog: the 48 radio buttons edit the two masks in memory, three push
// buttons carry them to the open device and the levels back. What the panel shows is always
// drawn in full from the masks by refreshIoPanel(), never piecemeal.

#include "config_dialog.h"
#include "gpio/io_masks.h"
#include "message_box.h"

#include <QAbstractButton>
#include <QLineEdit>

namespace ui {

namespace {

using gpio::PinButton;

const char* const SET_DIRECTION_FAILED = "设置方向失败";
const char* const WRITE_FAILED = "写io失败";
const char* const READ_FAILED = "读io失败";

// Marks one radio button of a pair and clears the other, in that order, so that a toolkit
// grouping the pair itself ends in the same state. The template puts no group boundary among
// the 48 buttons: a toolkit grouping them by parent would keep one mark in the whole panel and
// refuse to clear the last marked button. The panel shows two marks per pin, so each button is
// made a plain toggle that only the panel's drawing sets.
void showChoice(QAbstractButton* marked, QAbstractButton* cleared) {
    for (QAbstractButton* button : {marked, cleared}) {
        if (button != nullptr) {
            button->setAutoExclusive(false);
            button->setChecked(button == marked);
        }
    }
}

void setUsable(QAbstractButton* button, bool usable) {
    if (button != nullptr) {
        button->setEnabled(usable);
    }
}

} // namespace

// Initialisation step 9: IO12, IO13 and IO15 outputs, every level low.
void ConfigDialog::initIoMasks() {
    ioDirection = gpio::INITIAL_IO_DIRECTION;
    ioData = gpio::INITIAL_IO_DATA;
}

// Initialisation step 10: IO12, IO13 and IO15 stay outputs for the dialog's life, so their input
// buttons are disabled here and nothing enables them again.
void ConfigDialog::disableFixedOutputInputs() {
    for (const int pin : gpio::FIXED_OUTPUT_PINS) {
        setUsable(control<QAbstractButton>(gpio::controlNumber(pin, PinButton::Input)), false);
    }
}

// Initialisation step 12 and after every change of a mask. First every pin's direction pair
// (and whether its level buttons are usable), then every pin's level pair, input pins included:
// their disabled level buttons show the stored level. The input and output buttons are never
// enabled or disabled here.
void ConfigDialog::refreshIoPanel() {
    const gpio::IoMasks masks{ioDirection, ioData};
    const auto button = [this](int pin, PinButton which) {
        return control<QAbstractButton>(gpio::controlNumber(pin, which));
    };
    for (int pin = gpio::FIRST_PIN; pin <= gpio::LAST_PIN; ++pin) {
        const gpio::PinDisplay display = gpio::pinDisplay(masks, pin);
        QAbstractButton* input = button(pin, PinButton::Input);
        QAbstractButton* output = button(pin, PinButton::Output);
        display.output ? showChoice(output, input) : showChoice(input, output);
        setUsable(button(pin, PinButton::High), display.levelsEnabled);
        setUsable(button(pin, PinButton::Low), display.levelsEnabled);
    }
    for (int pin = gpio::FIRST_PIN; pin <= gpio::LAST_PIN; ++pin) {
        const gpio::PinDisplay display = gpio::pinDisplay(masks, pin);
        QAbstractButton* high = button(pin, PinButton::High);
        QAbstractButton* low = button(pin, PinButton::Low);
        display.high ? showChoice(high, low) : showChoice(low, high);
    }
}

// Any of the 48 radio buttons: one bit of one mask, then the whole panel again (also when the
// button was marked already, which the toolkit may just have cleared). Nothing reaches the chip.
void ConfigDialog::onIoRadio(int control) {
    gpio::IoMasks masks{ioDirection, ioData};
    gpio::applyRadioClick(masks, control);
    ioDirection = masks.direction;
    ioData = masks.data;
    refreshIoPanel();
}

// 1047: sends the whole direction mask. Neither mask changes and the panel stays as it is.
void ConfigDialog::onSetIoDirection() {
    if (!requireDevice()) {
        return;
    }
    if (library_.OstrelSetIODir(deviceHandle, ioDirection) == 0) {
        showMessage(this, QString::fromUtf8(SET_DIRECTION_FAILED));
    }
}

// 1048: sends the levels of the output pins; input pins go as 0 while ioData keeps their bits.
void ConfigDialog::onWriteIo() {
    if (!requireDevice()) {
        return;
    }
    const uint16_t levels = gpio::levelsToWrite(gpio::IoMasks{ioDirection, ioData});
    if (library_.OstrelWriteIOData(deviceHandle, levels) == 0) {
        showMessage(this, QString::fromUtf8(WRITE_FAILED));
    }
}

// 1049: takes the levels of all twelve pins, inputs and outputs alike; the directions are never
// read from the chip. On failure the value is not used.
void ConfigDialog::onReadIo() {
    if (!requireDevice()) {
        return;
    }
    uint32_t levels = 0;
    if (library_.OstrelReadIOData(deviceHandle, &levels) == 0) {
        showMessage(this, QString::fromUtf8(READ_FAILED));
        return;
    }
    ioData = gpio::levelsFromRead(levels);
    refreshIoPanel();
}

} // namespace ui
