#pragma once
// "Did you mean ...?": the word a mistyped one was most likely meant to be, for verbs, options
// and keys the command line does not know.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The candidate nearest `word` by edits (a letter added, dropped, changed, or two swapped),
// when it is near enough to be a slip: at most two edits, and fewer than half the word's
// length. nullopt when none is, or when two are equally near.
std::optional<std::string> nearestWord(std::string_view word,
                                       const std::vector<std::string>& candidates);

// "; did you mean 'list'?" for the nearest candidate, or nothing.
std::string didYouMean(std::string_view word, const std::vector<std::string>& candidates);

} // namespace cli
