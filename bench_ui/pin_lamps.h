#pragma once
// What the bench's pin lamps show, worked out from a chip's three pin words: for each of IO5-IO16
// whether the chip drives it, the level on it, and the level the outside world holds on it.

#include "gpio/pins.h"

#include <array>
#include <cstdint>

namespace bench {

struct PinLamp {
    int pin = 0;
    bool output = false;      // the chip drives the pin
    bool high = false;        // the level on the pin: as driven for an output, as held for an input
    bool outsideHigh = false; // what the outside world holds; it reaches the pin only as an input
    friend bool operator==(const PinLamp&, const PinLamp&) = default;
};

using PinLamps = std::array<PinLamp, gpio::PIN_COUNT>;

// IO5 first. Bits outside IO5-IO16 are ignored.
PinLamps pinLamps(uint16_t direction, uint16_t outputLevels, uint16_t inputLevels);

// `inputLevels` with the outside level of `pin` (IO5-IO16) set to `high`; other pins unchanged.
uint16_t withOutsideLevel(uint16_t inputLevels, int pin, bool high);

} // namespace bench
