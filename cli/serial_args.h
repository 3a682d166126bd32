#pragma once
// Default serial settings as the command line names them ("115200", "8N1", "--parity even"),
// turned into the codes of the dialog's own tables. Values the tables lack are refused with the
// list of those they hold.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

struct SerialCodes {
    uint8_t baud = 0;
    uint8_t baudAux = 0;
    uint8_t parity = 0;
    uint8_t stopBits = 0;
    uint8_t dataBits = 0;
};

// The words a user gives; an empty optional keeps the default of the dialog's form
// (no parity, 1 stop bit, 8 data bits). The baud rate is always needed.
struct SerialWords {
    std::string baud;
    std::optional<std::string> parity;   // odd, even, space, none (or O, E, S, N)
    std::optional<std::string> stopBits; // 1, 2
    std::optional<std::string> dataBits; // 5, 6, 7, 8
};

// Splits a frame such as "8N1" (data bits, parity letter, stop bits) into `words`; false when
// it is not three characters of that shape (the values are checked by serialCodes).
bool splitFrame(std::string_view frame, SerialWords& words);

// The codes, or a one-line error naming the value and listing those the table holds.
struct SerialOutcome {
    SerialCodes codes;
    std::string error;
};
SerialOutcome serialCodes(const SerialWords& words);

// What each table holds, in the command line's words, separated by spaces.
std::string baudChoices();
std::string parityChoices();
std::string stopBitsChoices();
std::string dataBitsChoices();

} // namespace cli
