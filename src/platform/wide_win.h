// Conversions between 8-bit code pages and UTF-16 for the Windows platform
// files, over MultiByteToWideChar and WideCharToMultiByte. Internal to
// src/platform.
#pragma once

#include <windows.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>

namespace vormel::platform::win {

// `text` in code page `cp` as UTF-16, or nothing when the system refuses it
// (with MB_ERR_INVALID_CHARS in flags: an invalid sequence; or a text over
// 2 GB).
inline std::optional<std::wstring> ToWide(UINT cp, std::string_view text, DWORD flags) {
  if (text.empty()) return std::wstring();
  if (text.size() > INT_MAX) return std::nullopt;
  int length = static_cast<int>(text.size());
  int needed = MultiByteToWideChar(cp, flags, text.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  if (MultiByteToWideChar(cp, flags, text.data(), length, wide.data(), needed) != needed) return std::nullopt;
  return wide;
}

// Appends `wide` in code page `cp` to out. With `used_default` given, the
// conversion substitutes no look-alike ("best fit") characters and reports
// whether a character had to be replaced by the code page's default one;
// without it the system's standard conversion substitutes as it does for
// every program. False when the system refuses the conversion.
inline bool AppendNarrow(UINT cp, std::wstring_view wide, std::string& out, bool* used_default = nullptr) {
  if (wide.empty()) return true;
  if (wide.size() > INT_MAX) return false;
  int length = static_cast<int>(wide.size());
  DWORD flags = used_default ? WC_NO_BEST_FIT_CHARS : 0;
  BOOL defaulted = FALSE;
  BOOL* defaulted_ptr = used_default ? &defaulted : nullptr;
  int needed = WideCharToMultiByte(cp, flags, wide.data(), length, nullptr, 0, nullptr, defaulted_ptr);
  if (needed <= 0) return false;
  std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(needed));
  if (WideCharToMultiByte(cp, flags, wide.data(), length, out.data() + start, needed, nullptr,
                          defaulted_ptr) != needed) {
    out.resize(start);
    return false;
  }
  if (used_default) *used_default = defaulted != FALSE;
  return true;
}

}  // namespace vormel::platform::win
