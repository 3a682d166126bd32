#pragma once
// Pin assignments as the command line takes them, "IO5=out" or "IO6=1", turned into the words
// the chip takes, and the words as text. Every pin is sent in each word: the chip reports no
// directions, so a direction not named is a fixed one; an output pin reads back as driven, so a
// level not named is the one read before.

#include <cstdint>
#include <span>
#include <string>

namespace cli {

struct PinWord {
    uint16_t mask = 0;
    uint16_t named = 0; // the pins the assignments name
    std::string error;  // one line naming the assignment at fault, when not empty
};

// Directions: "out"/"output" or "in"/"input" per pin. Pins not named take the directions the
// dialog starts with: IO12, IO13 and IO15 outputs, every other pin an input. Those three stay
// outputs, as in the dialog.
PinWord directionWord(std::span<const std::string> assignments);

// Levels: "1"/"high" or "0"/"low" per pin. Pins not named keep their bit of `unnamed` (the
// levels read from the chip).
PinWord levelWord(std::span<const std::string> assignments, uint16_t unnamed = 0);

// "IO5=1 IO6=0 ... IO16=0", each pin followed by `separator` but the last, which ends the line.
std::string levelsText(uint16_t levels, char separator = ' ');
// "IO5=out IO6=in ... IO16=in\n".
std::string directionsText(uint16_t directions);

} // namespace cli
