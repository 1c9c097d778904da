// Letter case of ASCII letters alone, whatever locale the host has set: the
// names this compares (encoding labels, public identifiers, namespace names,
// the settings' words) are ASCII by definition, and a byte above 0x7F is
// part of a character that stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace vormel::xmldom {

// `c` with an ASCII capital lowered; every other byte as it is.
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with its ASCII capitals lowered.
inline std::string AsciiLowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// True when `a` and `b` differ in nothing but the case of ASCII letters.
constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

}  // namespace vormel::xmldom
