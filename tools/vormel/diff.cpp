#include "diff.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace vormel::cli {

namespace {

// The lines of `text`, each with its line end (CR LF, LF or CR); the last
// one may have none.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    lines.push_back(text.substr(start, i + 1 - start));
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

enum class Op : std::uint8_t { kSame, kRemoved, kAdded };

// The fewest edits that turn a[0, n) into b[0, m), or nothing when they are
// more than kDiffMostEdits, or finding them would take more than
// kDiffMostWork steps.
std::optional<std::vector<Op>> ShortestEdits(const std::string_view* a, std::ptrdiff_t n,
                                             const std::string_view* b, std::ptrdiff_t m) {
  // v[k] for the diagonals -d..d of round d: the furthest x reached on k.
  // Each round's row is kept for the way back.
  std::vector<std::vector<std::ptrdiff_t>> rounds;
  std::vector<std::ptrdiff_t> v(3, 0);  // round -1: diagonal 1 reaches x = 0
  const std::ptrdiff_t most = n + m;
  std::ptrdiff_t found = -1;
  for (std::ptrdiff_t d = 0; d <= most; ++d) {
    const auto edits = static_cast<std::size_t>(d);
    if (edits > kDiffMostEdits || edits * static_cast<std::size_t>(most + 1) > kDiffMostWork)
      return std::nullopt;
    std::vector<std::ptrdiff_t> next(static_cast<std::size_t>(2 * d + 3), 0);
    auto at = [](std::vector<std::ptrdiff_t>& row, std::ptrdiff_t round,
                 std::ptrdiff_t k) -> std::ptrdiff_t& {
      return row[static_cast<std::size_t>(k + round + 1)];
    };
    for (std::ptrdiff_t k = -d; k <= d; k += 2) {
      std::ptrdiff_t x;
      if (k == -d || (k != d && at(v, d - 1, k - 1) < at(v, d - 1, k + 1))) x = at(v, d - 1, k + 1);
      else x = at(v, d - 1, k - 1) + 1;
      std::ptrdiff_t y = x - k;
      while (x < n && y < m && a[x] == b[y]) {
        ++x;
        ++y;
      }
      at(next, d, k) = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
    rounds.push_back(next);
    v = std::move(next);
    if (found >= 0) break;
  }
  // Back from (n, m) through the rounds.
  std::vector<Op> ops;
  std::ptrdiff_t x = n, y = m;
  for (std::ptrdiff_t d = found; d > 0; --d) {
    const std::vector<std::ptrdiff_t>& prev = rounds[static_cast<std::size_t>(d - 1)];
    auto prev_at = [&](std::ptrdiff_t k) { return prev[static_cast<std::size_t>(k + d)]; };
    const std::ptrdiff_t k = x - y;
    const bool down = k == -d || (k != d && prev_at(k - 1) < prev_at(k + 1));
    const std::ptrdiff_t prev_k = down ? k + 1 : k - 1;
    const std::ptrdiff_t prev_x = prev_at(prev_k);
    const std::ptrdiff_t prev_y = prev_x - prev_k;
    while (x > prev_x && y > prev_y && x > (down ? prev_x : prev_x + 1)) {
      ops.push_back(Op::kSame);
      --x;
      --y;
    }
    if (down) {
      ops.push_back(Op::kAdded);
      --y;
    } else {
      ops.push_back(Op::kRemoved);
      --x;
    }
  }
  while (x > 0 && y > 0) {
    ops.push_back(Op::kSame);
    --x;
    --y;
  }
  std::reverse(ops.begin(), ops.end());
  return ops;
}

// A line as the diff shows it: its text without its line end, and a note
// when it is the last and has none.
void Show(std::string& out, char mark, std::string_view line) {
  const bool ended = !line.empty() && (line.back() == '\n' || line.back() == '\r');
  std::string_view text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  out += mark;
  out += text;
  out += '\n';
  if (!ended) out += "\\ No newline at end of file\n";
}

std::string Range(std::size_t start, std::size_t count) {
  // An empty range names the line before it, as diff does.
  std::string text = std::to_string(count == 0 ? start : start + 1);
  if (count != 1) text += "," + std::to_string(count);
  return text;
}

}  // namespace

std::string UnifiedDiff(std::string_view before, std::string_view after, const std::string& before_name,
                        const std::string& after_name) {
  if (before == after) return {};
  const std::vector<std::string_view> a = Lines(before);
  const std::vector<std::string_view> b = Lines(after);
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
    ++tail;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(a.size() - head - tail);
  const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(b.size() - head - tail);

  std::vector<Op> ops(head, Op::kSame);
  std::optional<std::vector<Op>> middle = ShortestEdits(a.data() + head, n, b.data() + head, m);
  if (!middle) {
    middle.emplace(static_cast<std::size_t>(n), Op::kRemoved);
    middle->insert(middle->end(), static_cast<std::size_t>(m), Op::kAdded);
  }
  ops.insert(ops.end(), middle->begin(), middle->end());
  ops.insert(ops.end(), tail, Op::kSame);

  std::string out = "--- " + before_name + "\n+++ " + after_name + "\n";
  // Hunks: the changes, each with kDiffContext lines of context; changes
  // closer than twice that share a hunk.
  std::size_t i = 0;
  std::size_t ai = 0, bi = 0;  // lines of a and b before ops[i]
  while (i < ops.size()) {
    if (ops[i] == Op::kSame) {
      ++i;
      ++ai;
      ++bi;
      continue;
    }
    // A hunk starts kDiffContext lines before this change.
    const std::size_t back = std::min({kDiffContext, ai, bi});
    std::size_t start = i - back;
    std::size_t a_start = ai - back, b_start = bi - back;
    std::size_t end = i;  // one past the last change of the hunk
    for (std::size_t j = i, same = 0; j < ops.size(); ++j) {
      if (ops[j] != Op::kSame) {
        end = j + 1;
        same = 0;
      } else if (++same > 2 * kDiffContext) {
        break;
      }
    }
    const std::size_t stop = std::min(ops.size(), end + kDiffContext);
    std::size_t a_count = 0, b_count = 0;
    for (std::size_t j = start; j < stop; ++j) {
      a_count += ops[j] != Op::kAdded;
      b_count += ops[j] != Op::kRemoved;
    }
    out += "@@ -" + Range(a_start, a_count) + " +" + Range(b_start, b_count) + " @@\n";
    std::size_t x = a_start, y = b_start;
    for (std::size_t j = start; j < stop; ++j) {
      switch (ops[j]) {
        case Op::kSame:
          Show(out, ' ', a[x++]);
          ++y;
          break;
        case Op::kRemoved: Show(out, '-', a[x++]); break;
        case Op::kAdded: Show(out, '+', b[y++]); break;
      }
    }
    i = stop;
    ai = x;
    bi = y;
  }
  return out;
}

}  // namespace vormel::cli
