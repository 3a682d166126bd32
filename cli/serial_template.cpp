/*
 * Splits a production run's template into prefix, suffix and digit width, then converts between
 * counters and serials by that split. parseSerialTemplate comes first: the other functions rely on
 * a template it accepted and do not check the text again. formatSerial is where a serial gets its
 * spelling; serialCounter and checkSerialRange go through it, so reading back and measuring agree
 * with what is written. No state is kept between calls.
 */
#include "serial_template.h"

#include "config/usb_identity.h"
#include "strict_cp936.h"
#include "text/terminal_text.h"

#include <algorithm>

namespace cli {

TemplateOutcome parseSerialTemplate(std::string_view text) {
    TemplateOutcome outcome;
    // Returns a copy of outcome with the error set. A late refusal leaves the width or text
    // already filled in, so `error` has to be looked at before `serial`.
    const auto refuse = [&](const std::string& why) {
        outcome.error = "--template '" + text::printable(text) + "': " + why +
                        "; a template holds one counter field, {:0N} (N digits) or {}, "
                        "e.g. 'OST-{:06}'";
        return outcome;
    };
    const std::size_t open = text.find('{');
    const std::size_t close = text.find('}');
    if (open == std::string_view::npos && close == std::string_view::npos) {
        return refuse("no counter field");
    }
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return refuse("a stray brace");
    }
    const std::string_view rest = text.substr(close + 1);
    if (rest.find_first_of("{}") != std::string_view::npos ||
        text.substr(0, open).find('}') != std::string_view::npos) {
        return refuse("more than one counter field, or a stray brace");
    }
    const std::string_view field = text.substr(open + 1, close - open - 1);
    if (!field.empty()) {
        // ":0N" with N from 1 to 19.
        if (field.size() < 3 || field.substr(0, 2) != ":0" || field.size() > 4 ||
            !std::all_of(field.begin() + 2, field.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            return refuse("the field {" + std::string(field) + "} is neither {:0N} nor {}");
        }
        outcome.serial.width = std::stoi(std::string(field.substr(2)));
        // {:00} has the right shape but gives width 0, which stands for {}, so it must be refused
        // here. {:020} is refused too: 20 digits can exceed a uint64_t.
        if (outcome.serial.width < 1 || outcome.serial.width > 19) {
            return refuse("the width is 1 to 19 digits");
        }
    }
    outcome.serial.prefix = std::string(text.substr(0, open));
    outcome.serial.suffix = std::string(rest);
    for (const std::string* part : {&outcome.serial.prefix, &outcome.serial.suffix}) {
        // A serial is shown on terminals, in logs and on the chip's USB descriptor.
        if (text::holdsTerminalControl(*part)) {
            return refuse("the text holds a control or bidirectional formatting character "
                          "(or bytes that are not UTF-8)");
        }
        const Cp936Conversion converted = utf8ToCp936Strict(*part);
        if (!converted.error.empty()) {
            return refuse("the text " + converted.error);
        }
    }
    return outcome;
}

// Pads but does not cut: with width 6, counter 12 becomes 000012 and 1234567 keeps its seven
// digits. Width 0 adds nothing.
std::string formatSerial(const SerialTemplate& serial, uint64_t counter) {
    std::string digits = std::to_string(counter);
    if (digits.size() < std::size_t(serial.width)) {
        digits.insert(0, std::size_t(serial.width) - digits.size(), '0');
    }
    return serial.prefix + digits + serial.suffix;
}

std::optional<uint64_t> serialCounter(const SerialTemplate& serial, std::string_view text) {
    // At least one character must be left for the counter. This also keeps prefix and suffix from
    // overlapping in a short text, and an empty string from reaching stoull, which would throw.
    if (text.size() <= serial.prefix.size() + serial.suffix.size() ||
        !text.starts_with(serial.prefix) || !text.ends_with(serial.suffix)) {
        return std::nullopt;
    }
    const std::string_view digits = text.substr(
        serial.prefix.size(), text.size() - serial.prefix.size() - serial.suffix.size());
    // Nineteen nines still fit a uint64_t, so stoull below cannot overflow.
    if (digits.size() > 19 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const uint64_t counter = std::stoull(std::string(digits));
    if (formatSerial(serial, counter) != text) {
        return std::nullopt; // "OST-0012" is no serial of "OST-{:06}"
    }
    // A counter wider than the field is accepted: for {:02}, "100" gives 100, though
    // largestCounter is 99.
    return counter;
}

std::string checkSerialRange(const SerialTemplate& serial, uint64_t first, uint64_t last) {
    // The longest serial is the one with the largest counter.
    const std::string longest = formatSerial(serial, std::max(first, last));
    const std::size_t bytes = utf8ToCp936Strict(longest).bytes.size();
    if (bytes > config::MAX_STRING_BYTES) {
        return "serial '" + longest + "' is " + std::to_string(bytes) +
               " bytes in CP936; the chip takes at most " +
               std::to_string(config::MAX_STRING_BYTES);
    }
    return {};
}

uint64_t largestCounter(const SerialTemplate& serial) {
    const std::size_t fixed = utf8ToCp936Strict(serial.prefix + serial.suffix).bytes.size();
    int digits = serial.width;
    if (digits == 0) {
        // When the fixed text alone fills the limit, the unsigned subtraction would give 0 or wrap
        // around. One digit is assumed instead, and checkSerialRange then finds such serials too
        // long.
        digits = fixed >= config::MAX_STRING_BYTES
                     ? 1
                     : int(std::min<std::size_t>(19, config::MAX_STRING_BYTES - fixed));
    }
    // Builds a number of nines: width 6 gives 999999, and {} beside 25 bytes of text leaves 30 -
    // 25 = 5 digits, so 99999.
    uint64_t last = 0;
    for (int i = 0; i < digits; ++i) {
        last = last * 10 + 9;
    }
    return last;
}

} // namespace cli
