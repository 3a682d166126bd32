#pragma once
// Numbers given to options (--timeout, --start, --count): decimal digits only, no sign, no
// space, within the option's bounds. A negative number or one past 64 bits is refused naming
// the option, never wrapped around.

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

// The value of `text` given to `option`; a CommandFailure (Usage) naming both and the bounds
// when it is no whole number from `min` to `max`. `what` says what it counts ("milliseconds").
uint64_t wholeNumber(std::string_view option, std::string_view text, uint64_t min, uint64_t max,
                     std::string_view what);

} // namespace cli
