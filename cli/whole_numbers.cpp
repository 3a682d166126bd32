/*
 * Turns an option's text into a bounded 64-bit number, refusing bad text first, then values too
 * large, then too small.
 */
#include "whole_numbers.h"

#include "failure.h"

#include <algorithm>
#include <charconv>

namespace cli {

uint64_t wholeNumber(std::string_view option, std::string_view text, uint64_t min, uint64_t max,
                     std::string_view what) {
    const std::string given = std::string(option) + " " + std::string(text) + ": ";
    // With only digits let through, from_chars sees no sign and reads the whole text, so `end`
    // needs no check.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        refuse(given + "not a whole number" + (what.empty() ? "" : " of " + std::string(what)) +
               (max == UINT64_MAX ? ", " + std::to_string(min) + " or more"
                                  : " from " + std::to_string(min) + " to " + std::to_string(max)));
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // On overflow from_chars leaves `value` at 0, so this test must precede the one against `min`.
    if (error == std::errc::result_out_of_range || value > max) {
        refuse(given + "too large; the largest is " + std::to_string(max));
    }
    if (value < min) {
        refuse(given + "too small; the smallest is " + std::to_string(min));
    }
    return value;
}

} // namespace cli
