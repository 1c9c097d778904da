// Comparing and searching short runs of bytes (names, mostly under 16
// bytes) inline: a call to memcmp or memchr costs more than the work itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vormel::xmldom {

// Whether the `n` bytes at `a` and at `b` are equal. Reads those bytes
// alone: words that overlap at the end, so any length takes few compares.
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  auto same = [&](std::size_t at, auto word) {
    decltype(word) x, y;
    std::memcpy(&x, a + at, sizeof x);
    std::memcpy(&y, b + at, sizeof y);
    return x == y;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (!same(i, std::uint64_t{})) return false;
    return same(n - 8, std::uint64_t{});
  }
  if (n >= 4) return same(0, std::uint32_t{}) && same(n - 4, std::uint32_t{});
  if (n >= 2) return same(0, std::uint16_t{}) && same(n - 2, std::uint16_t{});
  return n == 0 || a[0] == b[0];
}

inline bool SameBytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && SameBytes(a.data(), b.data(), a.size());
}

// Where `c` first stands in `text`, or npos.
inline std::size_t FindInShort(std::string_view text, char c) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == c) return i;
  return std::string_view::npos;
}

}  // namespace vormel::xmldom
