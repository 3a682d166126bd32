#pragma once
// The start-up comparison: starts this program again and again, alternating the main dialog and
// the bare one (and which of the two goes first), each in a fresh process under the offscreen
// platform unless another is set, after one unmeasured start of each. Prints the medians of
// both, their ratio, and the widget census of each. Returns nonzero only when a start failed.

namespace bench {

int runStartupComparison(int runs);

} // namespace bench
