// Small helpers shared by the charset implementations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace vormel::platform::detail {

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
