/*
 * Works on plain 16-bit pin words without touching a chip: one function unpacks three of them into
 * an array indexed by pin number less FIRST_PIN, the other returns a changed copy.
 */
#include "pin_lamps.h"

namespace bench {

PinLamps pinLamps(uint16_t direction, uint16_t outputLevels, uint16_t inputLevels) {
    PinLamps lamps{};
    for (int pin = gpio::FIRST_PIN; pin <= gpio::LAST_PIN; ++pin) {
        const uint16_t bit = gpio::pinMask(pin);
        PinLamp& lamp = lamps[static_cast<std::size_t>(pin - gpio::FIRST_PIN)];
        lamp.pin = pin;
        lamp.output = (direction & bit) != 0;
        lamp.outsideHigh = (inputLevels & bit) != 0;
        lamp.high = lamp.output ? (outputLevels & bit) != 0 : lamp.outsideHigh;
    }
    return lamps;
}

uint16_t withOutsideLevel(uint16_t inputLevels, int pin, bool high) {
    // Any other pin number leaves the word as it came.
    if (pin < gpio::FIRST_PIN || pin > gpio::LAST_PIN) {
        return inputLevels;
    }
    const uint16_t bit = gpio::pinMask(pin);
    return static_cast<uint16_t>(high ? inputLevels | bit : inputLevels & ~bit);
}

} // namespace bench
