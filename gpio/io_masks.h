#pragma once
// The pin panel's whole state, the direction and level masks, and what a click, a write and a
// read do to them. The panel is always drawn from these masks, never piecemeal.

#include "pins.h"

#include <cstdint>

namespace gpio {

struct IoMasks {
    uint16_t direction = INITIAL_IO_DIRECTION; // 1 = output
    uint16_t data = INITIAL_IO_DATA;           // 1 = high
    friend bool operator==(const IoMasks&, const IoMasks&) = default;
};

// A click on one of the 48 radio buttons changes one bit of one mask; any other control number
// changes nothing. Making a pin an input keeps its level bit.
constexpr void applyRadioClick(IoMasks& masks, int control) {
    const auto target = pinControl(control);
    if (!target) {
        return;
    }
    const uint16_t bit = pinMask(target->pin);
    switch (target->button) {
    case PinButton::Input:
        masks.direction = static_cast<uint16_t>(masks.direction & ~bit);
        break;
    case PinButton::Output:
        masks.direction = static_cast<uint16_t>(masks.direction | bit);
        break;
    case PinButton::High:
        masks.data = static_cast<uint16_t>(masks.data | bit);
        break;
    case PinButton::Low:
        masks.data = static_cast<uint16_t>(masks.data & ~bit);
        break;
    }
}

// The level word sent to the chip: output pins as chosen, input pins as 0.
constexpr uint16_t levelsToWrite(const IoMasks& masks) {
    return static_cast<uint16_t>(masks.data & masks.direction);
}

// The level mask taken from a read: the twelve pins' bits, nothing else.
constexpr uint16_t levelsFromRead(uint32_t value) {
    return static_cast<uint16_t>(value & PIN_BITS);
}

// How one pin's four buttons show the masks.
struct PinDisplay {
    bool output;        // output marked (else input)
    bool high;          // high marked (else low)
    bool levelsEnabled; // high and low buttons usable: only for an output
};

constexpr PinDisplay pinDisplay(const IoMasks& masks, int pin) {
    const uint16_t bit = pinMask(pin);
    const bool output = (masks.direction & bit) != 0;
    return {output, (masks.data & bit) != 0, output};
}

} // namespace gpio
