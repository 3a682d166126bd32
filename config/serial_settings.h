#pragma once
// The chip's default serial settings: the four option tables, each entry's text (UTF-8 here; the
// dialog shows the same characters) and code, and lookup from an entry's text back to its code.
// In every table the code is the entry's position plus one.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace config {

struct BaudEntry {
    std::string_view text;
    uint8_t code;
    uint8_t aux; // the per-rate byte sent with the code
};

struct OptionEntry {
    std::string_view text;
    uint8_t code;
};

std::span<const BaudEntry> baudTable();
std::span<const OptionEntry> stopBitsTable();
std::span<const OptionEntry> parityTable();
std::span<const OptionEntry> dataBitsTable();

// Positions selected by default: 9600 baud, 1 stop bit, no parity, 8 data bits.
inline constexpr int DEFAULT_BAUD_POSITION = 5;
inline constexpr int DEFAULT_STOP_BITS_POSITION = 0;
inline constexpr int DEFAULT_PARITY_POSITION = 3;
inline constexpr int DEFAULT_DATA_BITS_POSITION = 3;

// Codes of the default choice.
inline constexpr uint8_t DEFAULT_BAUD_CODE = 6;
inline constexpr uint8_t DEFAULT_PARITY_CODE = 4;
inline constexpr uint8_t DEFAULT_STOP_BITS_CODE = 1;
inline constexpr uint8_t DEFAULT_DATA_BITS_CODE = 4;
inline constexpr uint8_t DEFAULT_BAUD_AUX = 0x40;

// The row whose text equals `text` exactly (whole string, case-sensitive), first match wins.
std::optional<BaudEntry> findBaud(std::string_view text);
std::optional<OptionEntry> findOption(std::span<const OptionEntry> table, std::string_view text);

// Settings in words, as a technician writes them: "9600 8N1", "115200 7E2", "300 5S1".
// Codes outside their tables show as "?".
std::string describeSerialSettings(uint8_t baudCode, uint8_t parityCode, uint8_t stopBitsCode,
                                   uint8_t dataBitsCode);

} // namespace config
