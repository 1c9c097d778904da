// How the files a write-back makes beside its target are named, for the
// POSIX and the Windows file sources alike (8-bit or 16-bit names). Internal
// to src/platform.
//
// For a target <base>: a temporary is ".<base>.vormel-" and six random
// letters and digits; a copy kept by a write into the file itself is
// ".<base>.vormel-copy-" and six more. The two never match each other's
// pattern, so a sweep for abandoned temporaries never takes a kept copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace vormel::platform::temp_name {

// Between the target's base name and the random part.
inline constexpr std::string_view kMark = ".vormel-";
// After kMark in the name of a kept copy.
inline constexpr std::string_view kCopyMark = "copy-";
// Random letters and digits at the end of every name.
inline constexpr std::size_t kRandomLength = 6;
// The longest name a folder entry may have (bytes on POSIX systems, UTF-16
// units on Windows).
inline constexpr std::size_t kMaxName = 255;
// The part of the base name kept: "." stem mark copy-mark random fits kMaxName.
inline constexpr std::size_t kMaxStem = kMaxName - 1 - kMark.size() - kCopyMark.size() - kRandomLength;
// The piece a written file or copy is read back by, to check it holds the text.
inline constexpr std::size_t kReadBackChunk = std::size_t{1} << 16;
// A temporary older than this (seconds) that no writer holds may be removed.
inline constexpr std::int64_t kAbandonedAfter = 3600;

// "." + the kept part of `base` + the mark: every temporary of the target
// starts so, followed by the random part; a kept copy follows it with
// kCopyMark first.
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
std::basic_string<Char> CopyPrefix(std::basic_string_view<Char> base) {
  std::basic_string<Char> prefix = Prefix(base);
  for (char c : kCopyMark) prefix.push_back(Char(c));
  return prefix;
}

template <typename Char>
bool IsRandomPart(std::basic_string_view<Char> part) {
  if (part.size() != kRandomLength) return false;
  for (Char c : part)
    if (!((c >= Char('0') && c <= Char('9')) || (c >= Char('a') && c <= Char('z')) ||
          (c >= Char('A') && c <= Char('Z'))))
      return false;
  return true;
}

// Whether the folder entry `entry` is `prefix` followed by a random part
// (with Prefix: a temporary; with CopyPrefix: a kept copy).
template <typename Char>
bool Follows(std::basic_string_view<Char> entry, std::basic_string_view<Char> prefix) {
  return entry.size() == prefix.size() + kRandomLength && entry.substr(0, prefix.size()) == prefix &&
         IsRandomPart(entry.substr(prefix.size()));
}

// `prefix` with a new random part. The system's random source each time:
// a name another process, or a forked copy of this one, cannot foresee.
template <typename Char>
std::basic_string<Char> WithRandomPart(std::basic_string_view<Char> prefix) {
  static constexpr char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::random_device device;
  std::uint64_t bits = std::uint64_t{device()} << 32 | device();
  std::basic_string<Char> name(prefix);
  for (std::size_t i = 0; i < kRandomLength; ++i, bits /= 62) name.push_back(Char(kLetters[bits % 62]));
  return name;
}

}  // namespace vormel::platform::temp_name
