// Bytes as "4A 0F ...", for test messages.
#pragma once

#include <string>
#include <string_view>

namespace vormel::platform {

inline std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : bytes) {
    if (!r.empty()) r += ' ';
    r += digits[c >> 4];
    r += digits[c & 15];
  }
  return r;
}

}  // namespace vormel::platform
