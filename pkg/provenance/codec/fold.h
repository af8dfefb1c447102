// Comparison of texts ignoring letter case.
#pragma once

#include <string_view>

namespace quillet {

// True when `a` and `b` are equal under simple Unicode case folding: ASCII
// letters fold as usual, other characters by their upper-then-lower case
// mapping (so the Kelvin sign equals "k" and the long s equals "s"); the
// dotted and dotless i equal only themselves. A byte that starts no valid
// UTF-8 sequence stands for U+FFFD.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace quillet
