/*
 * Turns pin assignments such as "IO5=out" into a 16-bit mask, and masks back into text. build()
 * walks the assignments in order, has splitAssignment() separate pin from value, and leaves the
 * value's meaning to the callable that directionWord() or levelWord() passes in. The result
 * carries the mask, the bits of the pins named and an error text, empty on success. The first
 * problem ends the walk, so a mask that comes with an error may be only partly built.
 */
#include "pin_args.h"

#include "gpio/pins.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace cli {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

struct Assignment {
    int pin = 0;
    std::string value; // lower-cased
};

// "IO5=out" to {5, "out"}; nullopt when it is no pin of IO5-IO16 or has no '='.
std::optional<Assignment> splitAssignment(std::string_view text) {
    // The split is at the first '=': "IO5=" gives an empty value and "IO5=1=0" the value "1=0",
    // both left for the caller's `set` to refuse.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string name = lower(text.substr(0, equals));
    // "io" and one or two digits; the length limit also keeps `pin` below 100, so the sum cannot
    // overflow.
    if (name.size() < 3 || name.size() > 4 || !name.starts_with("io")) {
        return std::nullopt;
    }
    int pin = 0;
    for (const char c : name.substr(2)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        pin = pin * 10 + (c - '0');
    }
    // A leading zero is refused, so "IO05" is not a second spelling of IO5.
    if (name[2] == '0' || pin < gpio::FIRST_PIN || pin > gpio::LAST_PIN) {
        return std::nullopt;
    }
    return Assignment{pin, lower(text.substr(equals + 1))};
}

// Applies each assignment with `set`, which says whether its value was understood.
template <typename Set>
PinWord build(std::span<const std::string> assignments, uint16_t start, std::string_view values,
              Set set) {
    PinWord word{start, 0, {}};
    uint16_t named = 0;
    if (assignments.empty()) {
        word.error = "no pin given (IO5=... to IO16=...)";
        return word;
    }
    for (const std::string& text : assignments) {
        const auto assignment = splitAssignment(text);
        if (!assignment) {
            word.error = "'" + text + "' names no pin: write IO5 to IO16, then =, then " +
                         std::string(values);
            return word;
        }
        const uint16_t bit = gpio::pinMask(assignment->pin);
        // A repeated pin is an error even when both values agree; otherwise the later one would
        // silently win.
        if (named & bit) {
            word.error = "IO" + std::to_string(assignment->pin) + " is given more than once";
            return word;
        }
        named |= bit;
        // Recorded before `set` runs, so a pin whose value is refused still counts as named.
        word.named = named;
        const std::string problem = set(word.mask, *assignment, bit);
        if (!problem.empty()) {
            word.error = "'" + text + "': " + problem;
            return word;
        }
    }
    return word;
}

} // namespace

PinWord directionWord(std::span<const std::string> assignments) {
    // Pins not named keep their bit from INITIAL_IO_DIRECTION; a set bit means output.
    return build(assignments, gpio::INITIAL_IO_DIRECTION, "out or in",
                 [](uint16_t& mask, const Assignment& a, uint16_t bit) -> std::string {
                     if (a.value == "out" || a.value == "output") {
                         mask |= bit;
                         return {};
                     }
                     if (a.value == "in" || a.value == "input") {
                         // Asking for "in" on a fixed output is refused rather than ignored; "out"
                         // on it passes, as it changes nothing about that rule.
                         if (std::ranges::find(gpio::FIXED_OUTPUT_PINS, a.pin) !=
                             gpio::FIXED_OUTPUT_PINS.end()) {
                             return "IO12, IO13 and IO15 are always outputs";
                         }
                         mask = static_cast<uint16_t>(mask & ~bit);
                         return {};
                     }
                     return "the direction is out or in";
                 });
}

PinWord levelWord(std::span<const std::string> assignments, uint16_t unnamed) {
    // Pins not named take their level from `unnamed`, with bits that belong to no pin dropped
    // first.
    return build(assignments, static_cast<uint16_t>(unnamed & gpio::PIN_BITS), "1 or 0",
                 [](uint16_t& mask, const Assignment& a, uint16_t bit) -> std::string {
                     if (a.value == "1" || a.value == "high") {
                         mask |= bit;
                         return {};
                     }
                     if (a.value == "0" || a.value == "low") {
                         // `~bit` is computed as an int, hence the cast back to 16 bits.
                         mask = static_cast<uint16_t>(mask & ~bit);
                         return {};
                     }
                     return "the level is 1 or 0";
                 });
}

namespace {

std::string eachPin(uint16_t word, std::string_view set, std::string_view clear, char separator) {
    std::string text;
    for (int pin = gpio::FIRST_PIN; pin <= gpio::LAST_PIN; ++pin) {
        text += "IO" + std::to_string(pin) + "=" +
                std::string((word & gpio::pinMask(pin)) ? set : clear);
        // The separator goes between pins only; the last pin ends the text with a newline,
        // whatever the separator.
        text += pin == gpio::LAST_PIN ? '\n' : separator;
    }
    return text;
}

} // namespace

std::string levelsText(uint16_t levels, char separator) {
    return eachPin(levels, "1", "0", separator);
}

std::string directionsText(uint16_t directions) {
    return eachPin(directions, "out", "in", ' ');
}

} // namespace cli
