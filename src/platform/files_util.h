// How the temporary file of a write-back is named, for the POSIX and the
// Windows file sources alike (8-bit or 16-bit names). Internal to
// src/platform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vormel::platform::temp_name {

// Between the target's base name and the writing process's id.
inline constexpr std::string_view kMark = ".vormel-";
// Process ids have at most this many decimal digits (a 32-bit number).
inline constexpr std::size_t kMaxIdDigits = 10;
// The longest name a folder entry may have (bytes on POSIX systems, UTF-16
// units on Windows).
inline constexpr std::size_t kMaxName = 255;
// The part of the base name kept: "." stem mark id fits kMaxName.
inline constexpr std::size_t kMaxStem = kMaxName - 1 - kMark.size() - kMaxIdDigits;

// "." + the kept part of `base` + the mark: every temporary of the target
// starts so, followed by the id.
template <typename Char>
std::basic_string<Char> Prefix(std::basic_string_view<Char> base) {
  std::size_t keep = base.size() < kMaxStem ? base.size() : kMaxStem;
  // A UTF-16 name is not cut between the two halves of a surrogate pair.
  if constexpr (sizeof(Char) == 2) {
    if (keep < base.size() && keep > 0 && (base[keep] & 0xFC00) == 0xDC00) --keep;
  }
  std::basic_string<Char> prefix(1, Char('.'));
  prefix.append(base.substr(0, keep));
  for (char c : kMark) prefix.push_back(Char(c));
  return prefix;
}

template <typename Char>
std::basic_string<Char> IdText(unsigned long id) {
  std::basic_string<Char> text;
  for (char c : std::to_string(id)) text.push_back(Char(c));
  return text;
}

// The process id in `entry`, a folder entry's name, when it is `prefix`
// followed by an id as IdText writes it (decimal digits, no leading zero,
// not 0, at most 32 bits); 0 for any other name.
template <typename Char>
unsigned long IdOf(std::basic_string_view<Char> entry, std::basic_string_view<Char> prefix) {
  if (entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix) return 0;
  std::basic_string_view<Char> digits = entry.substr(prefix.size());
  if (digits.size() > kMaxIdDigits || digits[0] == Char('0')) return 0;
  unsigned long long id = 0;
  for (Char c : digits) {
    if (c < Char('0') || c > Char('9')) return 0;
    id = id * 10 + static_cast<unsigned>(c - Char('0'));
  }
  return id <= 0xFFFFFFFFull ? static_cast<unsigned long>(id) : 0;
}

}  // namespace vormel::platform::temp_name
