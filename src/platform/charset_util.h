// Small helpers shared by the charset implementations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/charset.h"
#include "platform/encodings.h"

namespace vormel::platform::detail {

// The system's converter for an encoding of the table (the UTF-8, single-byte,
// multibyte and stateful forms), under `name`; null when the system cannot
// convert it. Defined once per system.
std::unique_ptr<Charset> OpenSystem(std::string name, const Encoding& encoding);

// A streaming parser reads markup by its ASCII bytes, so those must be
// themselves. These few are not markup and differ in national variants
// (Shift_JIS has the yen sign and the overline for backslash and tilde).
inline constexpr std::string_view kMayDiffer = "$@\\^`{}~";

inline std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return r;
}

// "U+20AC" for a code point, for messages.
inline std::string CodePointName(std::uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

// Length and code point of the UTF-8 character at the start of s, or length 0
// when s does not start with a valid one.
inline std::pair<std::size_t, std::uint32_t> Utf8At(std::string_view s) {
  if (s.empty()) return {0, 0};
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  std::size_t n;
  std::uint32_t cp;
  std::uint32_t min;
  if (c < 0x80) return {1, c};
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (s.size() < n) return {0, 0};
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {n, cp};
}

inline void AppendUtf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Text goes to the POSIX encoder in windows of kEncodeWindow bytes after a
// character it cannot convert, doubling over text that converts up to
// kLargestEncodeWindow.
inline constexpr std::size_t kEncodeWindow = 256;
inline constexpr std::size_t kLargestEncodeWindow = std::size_t{1} << 16;

// Code points of two-byte sequences, looked up once each: a parser asks for
// the same few thousand sequences over and over.
class PairCache {
 public:
  // The code point of the two bytes at p, or -1; `convert(p)` computes it
  // the first time.
  template <class Convert>
  int Get(const char* p, Convert&& convert) {
    if (!slots_) slots_ = std::make_unique<std::int32_t[]>(65536);  // zeroed
    unsigned index = static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1]);
    std::int32_t& slot = slots_[index];
    // 0: not looked up yet; -1: not a character; otherwise code point + 1.
    if (slot == 0) {
      int cp = convert(p);
      slot = cp < 0 ? -1 : cp + 1;
    }
    return slot < 0 ? -1 : slot - 1;
  }

 private:
  std::unique_ptr<std::int32_t[]> slots_;
};

}  // namespace vormel::platform::detail
