#pragma once
// Pins IO5-IO16: their bits in the two masks and the numbers of their four radio buttons.

#include <array>
#include <cstdint>
#include <optional>

namespace gpio {

inline constexpr int FIRST_PIN = 5;
inline constexpr int LAST_PIN = 16;
inline constexpr int PIN_COUNT = LAST_PIN - FIRST_PIN + 1;

// The four radio buttons of a pin, in control-number order.
enum class PinButton { Input = 0, Output = 1, High = 2, Low = 3 };

// Bit n-1 of either mask stands for IOn.
constexpr uint16_t pinMask(int pin) {
    return static_cast<uint16_t>(1u << (pin - 1));
}

// Control number of a pin's button: IO5-IO10 count from 1023, IO11-IO16 from 1071.
constexpr int controlNumber(int pin, PinButton button) {
    const int k = static_cast<int>(button);
    return pin <= 10 ? 1023 + 4 * (pin - 5) + k : 1071 + 4 * (pin - 11) + k;
}

struct PinControl {
    int pin;
    PinButton button;
};

// The pin and button a control number stands for, or nullopt for any other number.
constexpr std::optional<PinControl> pinControl(int control) {
    if (control >= 1023 && control <= 1046) {
        return PinControl{5 + (control - 1023) / 4, static_cast<PinButton>((control - 1023) % 4)};
    }
    if (control >= 1071 && control <= 1094) {
        return PinControl{11 + (control - 1071) / 4, static_cast<PinButton>((control - 1071) % 4)};
    }
    return std::nullopt;
}

// The bits of IO5-IO16 in any pin word: the dialog's masks, and every word the chip takes or
// reports. Bits 0-3 stand for no pin.
inline constexpr uint16_t PIN_BITS = [] {
    uint16_t bits = 0;
    for (int pin = FIRST_PIN; pin <= LAST_PIN; ++pin) {
        bits = static_cast<uint16_t>(bits | pinMask(pin));
    }
    return bits;
}();

// Initial masks: IO12, IO13 and IO15 are outputs, every level low.
inline constexpr uint16_t INITIAL_IO_DIRECTION = 0x5800;
inline constexpr uint16_t INITIAL_IO_DATA = 0;

// Pins whose input button stays disabled for the dialog's life.
inline constexpr std::array<int, 3> FIXED_OUTPUT_PINS = {12, 13, 15};

} // namespace gpio
