/*
 * Turns the words typed for serial settings into the codes the config tables hold. Each name array
 * runs parallel to one table, so the position of a matching word picks the entry whose code is
 * taken; the baud rate goes through findBaud instead. A compact frame is first broken into words
 * by splitFrame. serialCodes then looks up baud, parity, stop bits and data bits in that order and
 * stops at the first one refused.
 */
#include "serial_args.h"

#include "config/serial_settings.h"

#include <array>
#include <cctype>

namespace cli {

namespace {

// The command line's names for the entries of the parity, stop-bit and data-bit tables, in the
// tables' order (the dialog shows them in Chinese).
constexpr std::array<std::string_view, 4> PARITY_NAMES = {"odd", "even", "space", "none"};
constexpr std::array<std::string_view, 2> STOP_BITS_NAMES = {"1", "2"};
constexpr std::array<std::string_view, 4> DATA_BITS_NAMES = {"5", "6", "7", "8"};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // tolower is undefined for negative values other than EOF, and non-ASCII bytes are
        // negative where char is signed, hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

template <std::size_t N> std::string joined(const std::array<std::string_view, N>& names) {
    std::string out;
    for (const auto name : names) {
        out += out.empty() ? "" : " ";
        out += name;
    }
    return out;
}

// The code of the entry whose name is `word`, by its position in the table.
template <std::size_t N>
std::optional<uint8_t> codeFor(std::span<const config::OptionEntry> table,
                               const std::array<std::string_view, N>& names,
                               std::string_view word) {
    // Stops at the shorter of the two lists, so a name without a table entry is refused rather
    // than read past the end. "even" matches at 1 and gives table[1].code.
    for (std::size_t i = 0; i < N && i < table.size(); ++i) {
        if (names[i] == word) {
            return table[i].code;
        }
    }
    return std::nullopt;
}

// The parity a frame's letter stands for: O, E, S or N in either case.
std::optional<std::string_view> parityForLetter(char letter) {
    static constexpr std::array<std::pair<char, std::string_view>, 4> LETTERS = {
        {{'O', "odd"}, {'E', "even"}, {'S', "space"}, {'N', "none"}}};
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const auto& [l, name] : LETTERS) {
        if (l == upper) {
            return name;
        }
    }
    return std::nullopt;
}

} // namespace

std::string baudChoices() {
    std::string out;
    for (const auto& entry : config::baudTable()) {
        out += out.empty() ? "" : " ";
        out += entry.text;
    }
    return out;
}
std::string parityChoices() {
    return joined(PARITY_NAMES) + " (or O E S N)";
}
std::string stopBitsChoices() {
    return joined(STOP_BITS_NAMES);
}
std::string dataBitsChoices() {
    return joined(DATA_BITS_NAMES);
}

bool splitFrame(std::string_view frame, SerialWords& words) {
    if (frame.size() != 3) {
        return false;
    }
    const auto parity = parityForLetter(frame[1]);
    if (!parity) {
        return false;
    }
    // Written only after both checks pass, so a refused frame leaves the words as they were. "7e2"
    // gives "7", "even" and "2".
    words.dataBits = std::string(1, frame[0]);
    words.parity = std::string(*parity);
    words.stopBits = std::string(1, frame[2]);
    return true;
}

SerialOutcome serialCodes(const SerialWords& words) {
    SerialOutcome outcome;
    const auto baud = config::findBaud(words.baud);
    if (!baud) {
        outcome.error = "baud rate '" + words.baud + "' is not one of " + baudChoices();
        return outcome;
    }
    // Codes are stored as each lookup succeeds and stay set after a later refusal, so the error
    // must be empty before they are used.
    outcome.codes.baud = baud->code;
    outcome.codes.baudAux = baud->aux;

    std::string parity = lower(words.parity.value_or("none"));
    if (parity.size() == 1) {
        // An unknown letter stays as it is for the lookup below to refuse: "n" becomes "none", "x"
        // remains "x".
        parity = std::string(parityForLetter(parity[0]).value_or(parity));
    }
    const auto parityCode = codeFor(config::parityTable(), PARITY_NAMES, parity);
    if (!parityCode) {
        outcome.error = "parity '" + *words.parity + "' is not one of " + parityChoices();
        return outcome;
    }
    outcome.codes.parity = *parityCode;

    // Matched as text, not as a number: "01" is refused.
    const std::string stopBits = words.stopBits.value_or("1");
    const auto stopCode = codeFor(config::stopBitsTable(), STOP_BITS_NAMES, stopBits);
    if (!stopCode) {
        outcome.error = "stop bits '" + stopBits + "' is not one of " + stopBitsChoices();
        return outcome;
    }
    outcome.codes.stopBits = *stopCode;

    const std::string dataBits = words.dataBits.value_or("8");
    const auto dataCode = codeFor(config::dataBitsTable(), DATA_BITS_NAMES, dataBits);
    if (!dataCode) {
        outcome.error = "data bits '" + dataBits + "' is not one of " + dataBitsChoices();
        return outcome;
    }
    outcome.codes.dataBits = *dataCode;
    return outcome;
}

} // namespace cli
