// The inline compare of short byte runs: every length around its word
// sizes, a difference at every place, and no byte read beyond the run (each
// run fills a heap block of its own size, which the sanitizer builds watch).
#include "xmldom/same_bytes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

namespace vormel::xmldom::test {
namespace {

TEST(SameBytes, EveryLengthAndEveryPlaceOfADifference) {
  for (std::size_t n = 0; n <= 25; ++n) {
    auto a = std::make_unique<char[]>(n);
    auto b = std::make_unique<char[]>(n);
    for (std::size_t i = 0; i < n; ++i) a[i] = b[i] = static_cast<char>('a' + i);
    EXPECT_TRUE(SameBytes(a.get(), b.get(), n)) << n;
    for (std::size_t i = 0; i < n; ++i) {
      b[i] = static_cast<char>(b[i] ^ 0x20);
      EXPECT_FALSE(SameBytes(a.get(), b.get(), n)) << "length " << n << ", differing at " << i;
      b[i] = a[i];
    }
  }
}

TEST(SameBytes, ViewsOfDifferentLengthsDiffer) {
  EXPECT_TRUE(SameBytes(std::string_view("title"), std::string_view("title")));
  EXPECT_FALSE(SameBytes(std::string_view("title"), std::string_view("titles")));
  EXPECT_FALSE(SameBytes(std::string_view(""), std::string_view("a")));
}

TEST(SameBytes, FindInShortFindsTheFirst) {
  EXPECT_EQ(FindInShort("dc:title", ':'), 2u);
  EXPECT_EQ(FindInShort("a:b:c", ':'), 1u);
  EXPECT_EQ(FindInShort(":a", ':'), 0u);
  EXPECT_EQ(FindInShort("a:", ':'), 1u);
  EXPECT_EQ(FindInShort("title", ':'), std::string_view::npos);
  EXPECT_EQ(FindInShort("", ':'), std::string_view::npos);
}

}  // namespace
}  // namespace vormel::xmldom::test
