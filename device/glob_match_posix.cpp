/*
 * Wraps the C library's fnmatch; its error results count as no match.
 */
#include "glob_match.h"

#include <fnmatch.h>

namespace device {

bool globMatches(const std::string& pattern, const std::string& text, bool ignoreCase) {
    return fnmatch(pattern.c_str(), text.c_str(), ignoreCase ? FNM_CASEFOLD : 0) == 0;
}

} // namespace device
