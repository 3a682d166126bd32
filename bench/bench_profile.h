#pragma once
// The product the production benchmarks program: every field of the identity, the serial
// defaults and two pins, so that a chip takes every kind of write; and the serial template.

namespace bench {

inline constexpr const char* PROFILE = R"(
[identity]
vid = "2e8a"
pid = "000a"
manufacturer = "Ostrel Bridges Manufacturing"
product = "Widget USB-UART bridge, rev C"
[serial]
settings = "115200 8N1"
[pins.direction]
IO5 = "out"
IO6 = "in"
[pins.level]
IO5 = 1
)";
inline constexpr const char* TEMPLATE = "OST-{:06}";

} // namespace bench
