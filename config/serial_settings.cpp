/*
 * Holds the fixed tables of serial options and looks them up both ways. findBaud and findOption go
 * from text to entry by a linear search, while describeSerialSettings goes from codes to words by
 * position.
 */
#include "serial_settings.h"

#include <array>

namespace config {

namespace {

// describeSerialSettings reads row code - 1, so the codes must run from 1 without gaps, and
// DEFAULT_BAUD_POSITION, code and aux must keep matching the 9600 row.
constexpr std::array<BaudEntry, 13> BAUD = {{
    {"300", 1, 0xC0},
    {"600", 2, 0x80},
    {"1200", 3, 0x60},
    {"2400", 4, 0x40},
    {"4800", 5, 0x30},
    {"9600", 6, 0x40},
    {"14400", 7, 0x30},
    {"19200", 8, 0x30},
    {"28800", 9, 0x30},
    {"38400", 10, 0x30},
    {"57600", 11, 0x30},
    {"76800", 12, 0x30},
    {"115200", 13, 0x30},
}};

constexpr std::array<OptionEntry, 2> STOP_BITS = {{{"1位", 1}, {"2位", 2}}};
constexpr std::array<OptionEntry, 4> PARITY = {
    {{"奇校验", 1}, {"偶校验", 2}, {"空白位", 3}, {"无校验", 4}}};
constexpr std::array<OptionEntry, 4> DATA_BITS = {{{"5位", 1}, {"6位", 2}, {"7位", 3}, {"8位", 4}}};

} // namespace

std::span<const BaudEntry> baudTable() {
    return BAUD;
}
std::span<const OptionEntry> stopBitsTable() {
    return STOP_BITS;
}
std::span<const OptionEntry> parityTable() {
    return PARITY;
}
std::span<const OptionEntry> dataBitsTable() {
    return DATA_BITS;
}

std::optional<BaudEntry> findBaud(std::string_view text) {
    for (const auto& entry : BAUD) {
        if (entry.text == text) {
            return entry;
        }
    }
    return std::nullopt;
}

std::optional<OptionEntry> findOption(std::span<const OptionEntry> table, std::string_view text) {
    for (const auto& entry : table) {
        if (entry.text == text) {
            return entry;
        }
    }
    return std::nullopt;
}

// Codes 6, 4, 1, 4 give "9600 8N1". The range tests come before the indexing, so code 0 shows as
// "?" and never reads before a table.
std::string describeSerialSettings(uint8_t baudCode, uint8_t parityCode, uint8_t stopBitsCode,
                                   uint8_t dataBitsCode) {
    std::string words;
    words += (baudCode >= 1 && baudCode <= BAUD.size()) ? std::string(BAUD[baudCode - 1].text)
                                                        : std::string("?");
    words += ' ';
    words += (dataBitsCode >= 1 && dataBitsCode <= 4) ? char('4' + dataBitsCode) : '?';
    // In the order of PARITY: odd, even, space, none. A change there must be made here too.
    static constexpr char PARITY_LETTERS[] = {'O', 'E', 'S', 'N'};
    words += (parityCode >= 1 && parityCode <= 4) ? PARITY_LETTERS[parityCode - 1] : '?';
    words += (stopBitsCode >= 1 && stopBitsCode <= 2) ? char('0' + stopBitsCode) : '?';
    return words;
}

} // namespace config
