#pragma once
// Pin assignments as the command line takes them, "IO5=out" or "IO6=1", turned into the words
// the chip takes. The chip reports neither directions nor stored levels, so every pin is sent:
// a pin not named gets a fixed value, never one guessed from the chip.

#include <cstdint>
#include <span>
#include <string>

namespace cli {

struct PinWord {
    uint16_t mask = 0;
    std::string error; // one line naming the assignment at fault, when not empty
};

// Directions: "out"/"output" or "in"/"input" per pin. Pins not named take the directions the
// dialog starts with: IO12, IO13 and IO15 outputs, every other pin an input. Those three stay
// outputs, as in the dialog.
PinWord directionWord(std::span<const std::string> assignments);

// Levels: "1"/"high" or "0"/"low" per pin. Pins not named are sent low.
PinWord levelWord(std::span<const std::string> assignments);

} // namespace cli
