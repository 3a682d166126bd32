#pragma once
// The serial-number template of a production run, "OST-{:06}": text around exactly one counter
// field, "{:0N}" (N digits, zero-padded) or "{}" (the number as it is).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

struct SerialTemplate {
    std::string prefix; // UTF-8
    std::string suffix;
    int width = 0; // 0 for "{}"
};

struct TemplateOutcome {
    SerialTemplate serial;
    std::string error; // why the template is refused, when not empty
};

TemplateOutcome parseSerialTemplate(std::string_view text);

std::string formatSerial(const SerialTemplate& serial, uint64_t counter);

// The counter a serial number of this template carries, when it is one (exactly as
// formatSerial writes it).
std::optional<uint64_t> serialCounter(const SerialTemplate& serial, std::string_view text);

// Empty when every serial from `first` to `last` fits the chip (1 to 30 bytes in CP936); else
// why not, naming the first that does not.
std::string checkSerialRange(const SerialTemplate& serial, uint64_t first, uint64_t last);

// The largest counter the template holds: its field's width ("{:02}" holds 99), or for "{}" the
// 30 bytes (and 19 digits at most). Every serial of a run's range must fit it.
uint64_t largestCounter(const SerialTemplate& serial);

} // namespace cli
