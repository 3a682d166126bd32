/*
 * Finds the one candidate that a mistyped word is clearly close to, and phrases it as a hint to
 * append to an error message. nearestWord() strips leading dashes, measures each candidate with
 * editDistance() and gives up on a tie; didYouMean() turns no result into an empty string.
 */
#include "near_words.h"

#include <algorithm>
#include <cctype>

namespace cli {

namespace {

char folded(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Edits from one word to the other, a swap of two neighbours counting as one (optimal string
// alignment), without regard to case.
std::size_t editDistance(std::string_view a, std::string_view b) {
    // d[i][j] is the distance between the first i letters of `a` and the first j of `b`; row and
    // column 0 are the cost against an empty word.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // For "lits" and "list" the last two letters match crosswise, so d[4][4] is d[2][2] +
            // 1 = 1, where two substitutions would cost 2.
            if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) &&
                folded(a[i - 2]) == folded(b[j - 1])) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

} // namespace

std::optional<std::string> nearestWord(std::string_view word,
                                       const std::vector<std::string>& candidates) {
    // Leading dashes are no part of the slip: "--levle" is two edits from "--level" whatever
    // the dashes.
    const auto bare = [](std::string_view w) {
        // With dashes only, find_first_not_of() gives npos; the min() keeps substr() from throwing
        // and yields an empty word.
        return w.substr(std::min(w.find_first_not_of('-'), w.size()));
    };
    const std::string_view typed = bare(word);
    std::optional<std::string> best;
    std::size_t bestDistance = 0;
    bool tie = false;
    for (const std::string& candidate : candidates) {
        const std::size_t distance = editDistance(typed, bare(candidate));
        // One edit needs at least 3 typed letters, two need 5. An empty word gives 0 >= 0 and
        // matches nothing.
        if (distance > 2 || 2 * distance >= typed.size()) {
            continue;
        }
        if (!best || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
            tie = false;
        } else if (distance == bestDistance && candidate != *best) {
            // The same text listed twice is no tie, and a nearer candidate found later clears this
            // flag.
            tie = true;
        }
    }
    return tie ? std::nullopt : best;
}

std::string didYouMean(std::string_view word, const std::vector<std::string>& candidates) {
    const auto nearest = nearestWord(word, candidates);
    return nearest ? "; did you mean '" + *nearest + "'?" : std::string();
}

} // namespace cli
