#pragma once
// The chip's USB identity as it leaves the factory, and the limits its fields keep to.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace config {

inline constexpr uint16_t FACTORY_VID = 0x1209;
inline constexpr uint16_t FACTORY_PID = 0x0001;
inline constexpr std::string_view DEFAULT_MANUFACTURER = "OstrelIC";
inline constexpr std::string_view DEFAULT_PRODUCT = "DIV Od Evoder";
inline constexpr std::string_view DEFAULT_SERIAL = "12345678";

// Longest identity string, in CP936 bytes.
inline constexpr std::size_t MAX_STRING_BYTES = 30;

// The configuration's bMaxPower in 2 mA units (100 mA) that every identity write carries.
inline constexpr uint8_t IDENTITY_MAX_POWER = 50;
// Largest bMaxPower USB allows (500 mA).
inline constexpr uint8_t USB_MAX_POWER_LIMIT = 250;

} // namespace config
