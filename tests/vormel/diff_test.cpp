// The unified diff of `vormel set --diff`: hunks as diff -u writes them, and
// the search's limits, just below, at and above each.
#include "diff.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vormel::cli::kDiffMostEdits;
using vormel::cli::kDiffMostWork;
using vormel::cli::UnifiedDiff;

std::string Numbered(int from, int to, const std::string& prefix = "l") {
  std::string text;
  for (int i = from; i <= to; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

TEST(Diff, HunksAsDiffWritesThem) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    std::string hunks;  // after the two file lines
  };
  const Case cases[] = {
      {"one line changed", Numbered(1, 9), Numbered(1, 4) + "new\n" + Numbered(6, 9),
       "@@ -2,7 +2,7 @@\n l2\n l3\n l4\n-l5\n+new\n l6\n l7\n l8\n"},
      {"first line changed", "a\nb\n", "x\nb\n", "@@ -1,2 +1,2 @@\n-a\n+x\n b\n"},
      {"a line added at the end", "a\n", "a\nb\n", "@@ -1 +1,2 @@\n a\n+b\n"},
      {"a line removed", "a\nb\nc\n", "a\nc\n", "@@ -1,3 +1,2 @@\n a\n-b\n c\n"},
      {"into an empty file", "", "a\n", "@@ -0,0 +1 @@\n+a\n"},
      {"no line end at the end", "a\nb", "a\nc",
       "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n"
       "\\ No newline at end of file\n"},
      {"only the line ends change", "a\nb\n", "a\r\nb\r\n", "@@ -1,2 +1,2 @@\n-a\n-b\n+a\n+b\n"},
      {"changes six lines apart share a hunk", Numbered(1, 8), "x\n" + Numbered(2, 7) + "y\n",
       "@@ -1,8 +1,8 @@\n-l1\n+x\n l2\n l3\n l4\n l5\n l6\n l7\n-l8\n+y\n"},
      {"changes seven lines apart do not", Numbered(1, 9), "x\n" + Numbered(2, 8) + "y\n",
       "@@ -1,4 +1,4 @@\n-l1\n+x\n l2\n l3\n l4\n@@ -6,4 +6,4 @@\n l6\n l7\n l8\n-l9\n+y\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UnifiedDiff(c.before, c.after, "f.xml", "f.xml (written)"),
              "--- f.xml\n+++ f.xml (written)\n" + c.hunks);
  }
  EXPECT_EQ(UnifiedDiff("same\n", "same\n", "a", "b"), "");
}

// `before` with the hunks of `diff` applied to it (every line ends in LF).
std::string Applied(const std::string& before, const std::string& diff) {
  std::vector<std::string> lines;
  std::istringstream in(before);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<std::string> out;
  std::size_t next = 0;  // the first line of `before` not yet taken
  std::istringstream hunks(diff);
  std::string line;
  std::getline(hunks, line);
  std::getline(hunks, line);
  while (std::getline(hunks, line)) {
    if (line.starts_with("@@ -")) {
      std::size_t start = std::stoul(line.substr(4));
      const std::size_t comma = line.find(',');
      const bool empty = comma < line.find(' ', 4) && line.substr(comma + 1, 2) == "0 ";
      if (!empty) --start;
      while (next < start) out.push_back(lines[next++]);
    } else if (line[0] == ' ') {
      EXPECT_EQ(lines.at(next), line.substr(1));
      out.push_back(lines[next++]);
    } else if (line[0] == '-') {
      EXPECT_EQ(lines.at(next), line.substr(1));
      ++next;
    } else if (line[0] == '+') {
      out.push_back(line.substr(1));
    }
  }
  while (next < lines.size()) out.push_back(lines[next++]);
  std::string text;
  for (const auto& l : out) text += l + "\n";
  return text;
}

// The fewest lines removed and added that turn a into b, by the table of
// common subsequences.
std::size_t FewestEdits(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::vector<std::size_t>> common(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j)
      common[i][j] =
          a[i - 1] == b[j - 1] ? common[i - 1][j - 1] + 1 : std::max(common[i - 1][j], common[i][j - 1]);
  return a.size() + b.size() - 2 * common[a.size()][b.size()];
}

// Texts of a few kinds of line, drawn at random: the diff turns the one into
// the other, with the fewest lines removed and added.
TEST(Diff, FewestEditsThatTurnOneIntoTheOther) {
  std::mt19937 random(39);
  for (int round = 0; round < 500; ++round) {
    std::vector<std::string> lines[2];
    std::string texts[2];
    for (int side = 0; side < 2; ++side) {
      const int count = static_cast<int>(random() % 12);
      for (int i = 0; i < count; ++i) {
        lines[side].push_back(std::string(1, static_cast<char>('a' + random() % 4)));
        texts[side] += lines[side].back() + "\n";
      }
    }
    SCOPED_TRACE(texts[0] + "---\n" + texts[1]);
    const std::string diff = UnifiedDiff(texts[0], texts[1], "a", "b");
    EXPECT_EQ(Applied(texts[0], diff), texts[1]) << diff;
    std::size_t edits = 0;
    std::istringstream in(diff);
    for (std::string line; std::getline(in, line);)
      edits += (line[0] == '-' || line[0] == '+') && !line.starts_with("--- ") && !line.starts_with("+++ ");
    EXPECT_EQ(edits, FewestEdits(lines[0], lines[1])) << diff;
  }
}

// Lines x0, s, x1, s, ... against y0, s, y1, s, ...: the fewest edits are
// two per changed line, shown one by one; past kDiffMostEdits the part
// between the shared start and end is shown removed, then added, whole.
TEST(Diff, MostEdits) {
  auto text = [](const char* mark, std::size_t changed) {
    std::string t;
    for (std::size_t i = 0; i < changed; ++i)
      t += (i ? "s\n" : "") + std::string(mark) + std::to_string(i) + "\n";
    return t;
  };
  for (std::size_t edits : {kDiffMostEdits - 2, kDiffMostEdits, kDiffMostEdits + 2}) {
    SCOPED_TRACE(edits);
    const std::size_t changed = edits / 2;
    ASSERT_LE(edits * (4 * changed), kDiffMostWork);
    const std::string diff = UnifiedDiff(text("x", changed), text("y", changed), "a", "b");
    const bool one_by_one = diff.find("-x0\n+y0\n s\n-x1\n+y1\n") != std::string::npos;
    EXPECT_EQ(one_by_one, edits <= kDiffMostEdits) << diff.substr(0, 200);
    if (!one_by_one) {
      EXPECT_NE(diff.find("-x0\n-s\n-x1\n"), std::string::npos) << diff.substr(0, 200);
    }
  }
}

// A few changed lines in a large file: the lines they share at the start and
// end, and between the changes, are passed over without a search of their
// own; the two changes come out as two hunks.
TEST(Diff, FewChangesInALargeFile) {
  const int lines = 200000;
  std::string before = Numbered(1, lines);
  std::string after = before;
  after.replace(after.find("l1000\n"), 6, "changed\n");
  after.replace(after.find("l150000\n"), 8, "also\n");
  const std::string diff = UnifiedDiff(before, after, "a", "b");
  EXPECT_NE(diff.find("@@ -997,7 +997,7 @@\n l997\n l998\n l999\n-l1000\n+changed\n l1001\n"),
            std::string::npos)
      << diff;
  EXPECT_NE(diff.find("-l150000\n+also\n"), std::string::npos) << diff;
}

// Every line changed in a file whose search would take more than
// kDiffMostWork steps: shown removed and added whole.
TEST(Diff, MostWork) {
  const int lines = static_cast<int>(kDiffMostWork / kDiffMostEdits);  // lines * 2 edits > kDiffMostWork / 2
  const std::string diff = UnifiedDiff(Numbered(1, lines), Numbered(1, lines, "m"), "a", "b");
  EXPECT_NE(diff.find("@@ -1," + std::to_string(lines) + " +1," + std::to_string(lines) + " @@\n-l1\n-l2\n"),
            std::string::npos);
}

}  // namespace
