// A unified diff of two texts, line by line, for `vormel set --diff`.
//
// Lines are compared with their line ends, so a line whose end alone
// changes is a changed line. The lines both texts share at their start and
// end are passed over first, and the rest is compared by the greedy
// shortest-edit search, whose work grows with the lines times the edits
// (each round of it, one more edit, passes over the lines at most once): a
// few changed lines in a large file cost a few passes over it. A search
// that needs more than kDiffMostEdits edits, or whose rounds would take more
// than kDiffMostWork steps, stops, and what lies between the shared start
// and end is shown as removed and added whole; its memory, the rounds kept
// for the way back, grows with the square of the edits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vormel::cli {

// Lines of context around each change.
inline constexpr std::size_t kDiffContext = 3;
// The most edits (lines removed and added) the search looks for.
inline constexpr std::size_t kDiffMostEdits = 2000;
// The most steps it may take: edits times the lines compared.
inline constexpr std::size_t kDiffMostWork = std::size_t{1} << 28;

// The diff from `before` to `after` (UTF-8 texts) with the file headers
// "--- `before_name`" and "+++ `after_name`"; "" when they are equal.
std::string UnifiedDiff(std::string_view before, std::string_view after, const std::string& before_name,
                        const std::string& after_name);

}  // namespace vormel::cli
