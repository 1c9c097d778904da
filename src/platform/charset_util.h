// Small helpers shared by the charset implementations.
#pragma once

#include <cstdint>
#include <cstdio>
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

}  // namespace vormel::platform::detail
