#pragma once
// The identity fields as the command line takes them, stricter than the dialog's form: an ID is
// exactly four hex digits, and a string is UTF-8 whose every character CP936 has (never a "?"
// in its place), 1 to 30 bytes once in CP936.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

// Exactly four of 0-9, a-f, A-F; nothing else.
std::optional<uint16_t> parseHexId(std::string_view text);

// "1209" for 0x1209: how IDs are shown and written into rules.
std::string hexId(uint16_t id);

struct Cp936Conversion {
    std::string bytes; // the CP936 text, when `error` is empty
    std::string error; // why the text cannot be sent, in words
};

// UTF-8 text to CP936 bytes: invalid UTF-8 and characters CP936 lacks are errors naming the
// first offender. Lengths are not checked here.
Cp936Conversion utf8ToCp936Strict(std::string_view utf8);

// UTF-16 as the chip returns it, in UTF-8 for output.
std::string toUtf8(std::u16string_view text);

} // namespace cli
