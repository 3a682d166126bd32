#include "glob_match.h"

#include <cctype>

namespace device {

namespace {

char folded(char c, bool ignoreCase) {
    return ignoreCase ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
}

// Whether the set opening at pattern[at] (just past the '[') takes `c`; `next` gets the position
// past its ']'. False with `next` at npos when the set has no end (the '[' is then a character).
bool setTakes(const std::string& pattern, std::size_t at, char c, bool ignoreCase,
              std::size_t& next) {
    bool negated = false;
    if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) {
        negated = true;
        ++at;
    }
    bool taken = false;
    bool first = true;
    while (at < pattern.size() && (pattern[at] != ']' || first)) {
        first = false;
        char low = pattern[at];
        if (low == '\\' && at + 1 < pattern.size()) {
            low = pattern[++at];
        }
        char high = low;
        if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
            high = pattern[at + 2];
            at += 2;
        }
        const char x = folded(c, ignoreCase);
        taken = taken || (folded(low, ignoreCase) <= x && x <= folded(high, ignoreCase));
        ++at;
    }
    if (at >= pattern.size()) {
        next = std::string::npos;
        return false;
    }
    next = at + 1;
    return taken != negated;
}

bool matchesFrom(const std::string& pattern, std::size_t p, const std::string& text, std::size_t t,
                 bool ignoreCase) {
    while (p < pattern.size()) {
        const char token = pattern[p];
        if (token == '*') {
            // Any run: try every rest of the text.
            for (std::size_t rest = t; rest <= text.size(); ++rest) {
                if (matchesFrom(pattern, p + 1, text, rest, ignoreCase)) {
                    return true;
                }
            }
            return false;
        }
        if (t >= text.size()) {
            return false;
        }
        if (token == '?') {
            ++p;
        } else if (token == '[') {
            std::size_t next = 0;
            const bool taken = setTakes(pattern, p + 1, text[t], ignoreCase, next);
            if (next == std::string::npos) { // no end: a '[' like any other character
                if (text[t] != '[') {
                    return false;
                }
                ++p;
            } else if (!taken) {
                return false;
            } else {
                p = next;
            }
        } else {
            char wanted = token;
            if (token == '\\' && p + 1 < pattern.size()) {
                wanted = pattern[++p];
            }
            if (folded(wanted, ignoreCase) != folded(text[t], ignoreCase)) {
                return false;
            }
            ++p;
        }
        ++t;
    }
    return t == text.size();
}

} // namespace

// The C runtime of Windows has no fnmatch(3).
bool globMatches(const std::string& pattern, const std::string& text, bool ignoreCase) {
    return matchesFrom(pattern, 0, text, 0, ignoreCase);
}

} // namespace device
