// Charset on Windows, over the code page API (MultiByteToWideChar,
// WideCharToMultiByte, IsDBCSLeadByteEx, GetCPInfoExW), for the code page
// the encoding table names.
#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/charset.h"
#include "platform/charset_util.h"
#include "platform/wide_win.h"

namespace vormel::platform {
namespace {

using detail::CodePointName;

// Code pages whose conversions take no flags (stateful and the like).
bool TakesNoFlags(UINT cp) {
  return (cp >= 50220 && cp <= 50229) || cp == 52936 || cp == 54936 || (cp >= 57002 && cp <= 57011) ||
         cp == 65000 || cp == 42;
}

class CodePageCharset final : public Charset {
 public:
  CodePageCharset(std::string name, UINT cp, UINT max_char_size)
      : name_(std::move(name)), cp_(cp), max_char_size_(max_char_size) {}

  const std::string& Name() const override { return name_; }

  bool LeadByteMap(int map[256]) override {
    if (cp_ == CP_UTF8) {
      for (int b = 0; b < 256; ++b)
        map[b] = b < 0x80                 ? b
                 : b >= 0xC2 && b <= 0xDF ? -2
                 : b >= 0xE0 && b <= 0xEF ? -3
                 : b >= 0xF0 && b <= 0xF4 ? -4
                                          : -1;
      return true;
    }
    if (max_char_size_ > 2 || TakesNoFlags(cp_)) return false;
    using detail::kMayDiffer;
    for (int b = 0; b < 256; ++b) {
      if (max_char_size_ == 2 && IsDBCSLeadByteEx(cp_, static_cast<BYTE>(b))) {
        map[b] = -2;
        continue;
      }
      char byte = static_cast<char>(b);
      map[b] = DecodeSequence(&byte, 1);
      if (b < 0x80 && map[b] != b && kMayDiffer.find(byte) == std::string_view::npos) return false;
    }
    return true;
  }

  int DecodeSequence(const char* p, int n) override {
    if (n == 2) return pairs_.Get(p, [&](const char* pair) { return Convert(pair, 2); });
    if (n < 1 || n > 4) return -1;
    return Convert(p, n);
  }

  void Decode(std::string_view bytes, std::string& out) override {
    auto wide = win::ToWide(cp_, bytes, StrictFlag());
    if (!wide) throw CharsetError("invalid or incomplete " + name_ + " byte sequence in the text");
    std::string utf8;
    if (!win::AppendNarrow(CP_UTF8, *wide, utf8)) throw CharsetError("cannot convert a " + name_ + " text");
    out += utf8;
  }

  void Encode(std::string_view utf8, std::string& out, bool char_refs) override {
    auto wide = win::ToWide(CP_UTF8, utf8, MB_ERR_INVALID_CHARS);
    if (!wide) throw CharsetError("invalid UTF-8 in a text for " + name_);
    if (cp_ == CP_UTF8) {
      out.append(utf8);
      return;
    }
    std::string encoded;
    bool used_default = false;
    if (Narrow(*wide, encoded, used_default) && !used_default) {
      out += encoded;
      return;
    }
    // Some character is missing: character by character, so each missing
    // one is found and named.
    encoded.clear();
    for (std::size_t i = 0; i < wide->size();) {
      std::size_t n = IS_HIGH_SURROGATE((*wide)[i]) && i + 1 < wide->size() ? 2 : 1;
      std::wstring_view one(wide->data() + i, n);
      uint32_t cp = n == 2 ? 0x10000 + ((one[0] - 0xD800u) << 10) + (one[1] - 0xDC00u) : one[0];
      std::size_t before = encoded.size();
      if (!Narrow(one, encoded, used_default) || used_default) {
        encoded.resize(before);
        if (!char_refs)
          throw CharsetError("character " + CodePointName(cp) + " cannot be written in " + name_);
        // The code pages of the table keep ASCII as it is.
        encoded += "&#" + std::to_string(cp) + ";";
      }
      i += n;
    }
    out += encoded;
  }

 private:
  DWORD StrictFlag() const { return TakesNoFlags(cp_) ? 0 : MB_ERR_INVALID_CHARS; }

  // Appends `wide` in this code page, without look-alike substitutes.
  bool Narrow(std::wstring_view wide, std::string& out, bool& used_default) {
    used_default = false;
    if (TakesNoFlags(cp_)) return win::AppendNarrow(cp_, wide, out);
    return win::AppendNarrow(cp_, wide, out, &used_default);
  }

  // The code point of the n bytes at p as one character, or -1.
  int Convert(const char* p, int n) {
    wchar_t w[4];
    int got = MultiByteToWideChar(cp_, StrictFlag(), p, n, w, 4);
    if (got == 1 && (w[0] < 0xD800 || w[0] > 0xDFFF)) return w[0];
    if (got == 2 && IS_SURROGATE_PAIR(w[0], w[1])) return 0x10000 + ((w[0] - 0xD800) << 10) + (w[1] - 0xDC00);
    return -1;
  }

  std::string name_;
  UINT cp_;
  UINT max_char_size_;
  detail::PairCache pairs_;
};

}  // namespace

namespace detail {

std::unique_ptr<Charset> OpenSystem(std::string name, const Encoding& encoding) {
  UINT cp = encoding.code_page;
  // A system may lack a code page (Wine has no 54936, GB18030).
  if (cp == 0 || !IsValidCodePage(cp)) return nullptr;
  CPINFOEXW info{};
  if (!GetCPInfoExW(cp, 0, &info)) return nullptr;
  return std::make_unique<CodePageCharset>(std::move(name), cp, info.MaxCharSize);
}

}  // namespace detail

// Windows' converters learn nothing that is kept.
void Charset::ForgetLearned() {}

}  // namespace vormel::platform
