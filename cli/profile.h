#pragma once
// A profile: what a product's chips are given, as a TOML file people keep in version control.
//
//   [identity]                 any subset of the five fields
//   vid = "1209"               four hex digits
//   pid = "0001"
//   manufacturer = "OstrelIC"  1 to 30 bytes in CP936
//   product = "DIV Od Evoder"
//   serial = "12345678"
//
//   [serial]
//   settings = "115200 8N1"    baud rate, then data bits, parity (O E S N), stop bits
//
//   [pins.direction]           IO5 to IO16: "out" or "in"
//   IO5 = "out"
//   [pins.level]               IO5 to IO16: 1 or 0
//   IO5 = 1
//
// Every key and value is checked when the file is read, before any chip is touched; the first
// fault is an error naming the file, the line and column, and the key.

#include "serial_args.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

struct PinSetting {
    int pin = 0;
    std::string value; // "out"/"in" for a direction, "1"/"0" for a level
};

struct Profile {
    std::optional<uint16_t> vendorId;
    std::optional<uint16_t> productId;
    std::optional<std::string> manufacturer; // CP936 bytes
    std::optional<std::string> product;
    std::optional<std::string> serial;
    std::optional<SerialCodes> serialSettings;
    std::string serialSettingsText;     // as the file gives them, "115200 8N1"
    std::vector<PinSetting> directions; // the pins named, in the file's order
    std::vector<PinSetting> levels;
    std::optional<uint16_t> directionWord; // all twelve pins, when directions are named
    std::optional<uint16_t> levelWord;

    bool hasIdentity() const { return vendorId || productId || manufacturer || product || serial; }
    // Nothing to write to a chip: no table with a value in it.
    bool empty() const { return !hasIdentity() && !serialSettings && !directionWord && !levelWord; }
};

// Reads and checks a profile; throws a CommandFailure (status Usage) whose message starts with
// "FILE:LINE:COLUMN: KEY: " ("FILE:LINE:COLUMN: not valid TOML: " for a fault of syntax).
Profile parseProfile(std::string_view text, const std::string& fileName);
// The same from a file; a file that cannot be read is a CommandFailure with status File.
Profile loadProfile(const std::string& file);

} // namespace cli
