#pragma once
// Shell-style matching, as udev matches its rules' values: fnmatch(3) on Linux; on Windows,
// whose C runtime has none, a matcher of the same rules (glob_match_windows.cpp).

#include <string>

namespace device {

// fnmatch(3) without flags, or with FNM_CASEFOLD: '*' any run of characters, '?' one, "[...]" one
// of a set (ranges, '!' or '^' in front to negate), '\' takes the next character as it is.
bool globMatches(const std::string& pattern, const std::string& text, bool ignoreCase);

} // namespace device
