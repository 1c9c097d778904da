// Charset on Windows, over the code page API (MultiByteToWideChar,
// WideCharToMultiByte, IsDBCSLeadByteEx, GetCPInfoExW). Encoding names as XML
// declarations write them are looked up in a table of the code pages that
// carry them; the wide forms (UTF-16, UTF-32), which that API does not
// convert, are converted here.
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
using detail::UpperAscii;

// Encoding names (upper case) and the code pages that convert them. Files
// labelled Shift_JIS, GB2312 or EUC-KR are read with the Windows code page
// that extends the label, as their authors' systems wrote them.
struct NamedCodePage {
  const char* name;
  UINT code_page;
};
constexpr NamedCodePage kCodePages[] = {
    {"UTF-8", CP_UTF8},       {"UTF8", CP_UTF8},           {"US-ASCII", 20127},        {"ASCII", 20127},
    {"ISO-8859-1", 28591},    {"ISO8859-1", 28591},        {"LATIN1", 28591},          {"ISO-8859-2", 28592},
    {"ISO-8859-3", 28593},    {"ISO-8859-4", 28594},       {"ISO-8859-5", 28595},      {"ISO-8859-6", 28596},
    {"ISO-8859-7", 28597},    {"ISO-8859-8", 28598},       {"ISO-8859-9", 28599},      {"ISO-8859-13", 28603},
    {"ISO-8859-15", 28605},   {"LATIN-9", 28605},          {"KOI8-R", 20866},          {"KOI8-U", 21866},
    {"SHIFT_JIS", 932},       {"SHIFT-JIS", 932},          {"SJIS", 932},              {"MS_KANJI", 932},
    {"WINDOWS-31J", 932},     {"EUC-JP", 20932},           {"GB2312", 936},            {"GBK", 936},
    {"GB18030", 54936},       {"BIG5", 950},               {"BIG5-HKSCS", 950},        {"EUC-KR", 949},
    {"KS_C_5601-1987", 949},  {"UHC", 949},                {"ISO-2022-JP", 50220},     {"ISO-2022-KR", 50225},
    {"HZ-GB-2312", 52936},    {"UTF-7", 65000},            {"TIS-620", 874},           {"IBM866", 866},
    {"MACINTOSH", 10000},
};

// "windows-1251", "CP1251", "IBM850": the code page by its number.
UINT NumberedCodePage(const std::string& upper) {
  for (std::string_view prefix : {"WINDOWS-", "CP", "IBM", "MS"}) {
    if (upper.size() <= prefix.size() || upper.compare(0, prefix.size(), prefix) != 0) continue;
    std::string_view digits = std::string_view(upper).substr(prefix.size());
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    return static_cast<UINT>(std::stoul(std::string(digits)));
  }
  return 0;
}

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
        map[b] = b < 0x80 ? b : b >= 0xC2 && b <= 0xDF ? -2 : b >= 0xE0 && b <= 0xEF ? -3 : b >= 0xF0 && b <= 0xF4 ? -4 : -1;
      return true;
    }
    if (max_char_size_ > 2 || TakesNoFlags(cp_)) return false;
    // A streaming parser reads markup by its ASCII bytes, so those must be
    // themselves. These few are not markup and differ in national variants
    // (Shift_JIS has the yen sign and the overline for backslash and tilde).
    static constexpr std::string_view kMayDiffer = "$@\\^`{}~";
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
        if (!char_refs) throw CharsetError("character " + CodePointName(cp) + " cannot be written in " + name_);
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

// UTF-16 and UTF-32 in either byte order. The forms without an order in
// their name read a byte order mark when there is one (big-endian otherwise)
// and write one, big-endian.
class WideCharset final : public Charset {
 public:
  WideCharset(std::string name, int unit, bool big_endian, bool with_bom)
      : name_(std::move(name)), unit_(unit), big_endian_(big_endian), with_bom_(with_bom) {}

  const std::string& Name() const override { return name_; }
  bool LeadByteMap(int[256]) override { return false; }
  int DecodeSequence(const char*, int) override { return -1; }

  void Decode(std::string_view bytes, std::string& out) override {
    bool big = big_endian_;
    if (with_bom_ && bytes.size() >= static_cast<std::size_t>(unit_)) {
      uint32_t first = Unit(bytes, 0, true);
      uint32_t mark = unit_ == 2 ? 0xFEFF : 0x0000FEFF;
      uint32_t swapped = unit_ == 2 ? 0xFFFE : 0xFFFE0000;
      if (first == mark || first == swapped) {
        big = first == mark;
        bytes.remove_prefix(static_cast<std::size_t>(unit_));
      }
    }
    std::size_t units = bytes.size() / static_cast<std::size_t>(unit_);
    std::string utf8;
    utf8.reserve(units * 2);
    for (std::size_t i = 0; i < units; ++i) {
      uint32_t cp = Unit(bytes, i, big);
      if (unit_ == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units) {
        uint32_t low = Unit(bytes, i + 1, big);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        throw CharsetError("invalid " + name_ + " sequence at offset " + std::to_string(i * unit_));
      AppendUtf8(cp, utf8);
    }
    if (bytes.size() % static_cast<std::size_t>(unit_) != 0)
      throw CharsetError("incomplete " + name_ + " sequence at the end of the text");
    out += utf8;
  }

  void Encode(std::string_view utf8, std::string& out, bool) override {
    auto wide = win::ToWide(CP_UTF8, utf8, MB_ERR_INVALID_CHARS);
    if (!wide) throw CharsetError("invalid UTF-8 in a text for " + name_);
    std::string encoded;
    if (with_bom_) PutUnit(0xFEFF, encoded);
    for (std::size_t i = 0; i < wide->size(); ++i) {
      uint32_t u = (*wide)[i];
      if (unit_ == 4 && IS_HIGH_SURROGATE(u) && i + 1 < wide->size()) {
        u = 0x10000 + ((u - 0xD800) << 10) + ((*wide)[i + 1] - 0xDC00);
        ++i;
      }
      PutUnit(u, encoded);
    }
    out += encoded;
  }

 private:
  uint32_t Unit(std::string_view bytes, std::size_t i, bool big) const {
    uint32_t v = 0;
    for (int k = 0; k < unit_; ++k) {
      uint32_t b = static_cast<unsigned char>(bytes[i * static_cast<std::size_t>(unit_) + static_cast<std::size_t>(k)]);
      v |= big ? b << (8 * (unit_ - 1 - k)) : b << (8 * k);
    }
    return v;
  }

  void PutUnit(uint32_t v, std::string& out) const {
    for (int k = 0; k < unit_; ++k) {
      int shift = big_endian_ ? 8 * (unit_ - 1 - k) : 8 * k;
      out += static_cast<char>((v >> shift) & 0xFF);
    }
  }

  static void AppendUtf8(uint32_t cp, std::string& out) {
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

  std::string name_;
  int unit_;  // bytes per code unit: 2 or 4
  bool big_endian_;
  bool with_bom_;
};

struct WideForm {
  const char* name;
  int unit;
  bool big_endian;
  bool with_bom;
};
constexpr WideForm kWideForms[] = {
    {"UTF-16LE", 2, false, false}, {"UTF-16BE", 2, true, false}, {"UTF-16", 2, true, true},
    {"UCS-2LE", 2, false, false},  {"UCS-2BE", 2, true, false},  {"UCS-2", 2, true, true},
    {"UTF-32LE", 4, false, false}, {"UTF-32BE", 4, true, false}, {"UTF-32", 4, true, true},
    {"UCS-4LE", 4, false, false},  {"UCS-4BE", 4, true, false},  {"UCS-4", 4, true, true},
};

}  // namespace

std::unique_ptr<Charset> Charset::Open(std::string_view name) {
  if (name.empty() || name.size() > 64) return nullptr;
  std::string upper = UpperAscii(name);
  for (const WideForm& form : kWideForms) {
    if (upper == form.name)
      return std::make_unique<WideCharset>(std::string(name), form.unit, form.big_endian, form.with_bom);
  }
  UINT cp = 0;
  for (const NamedCodePage& entry : kCodePages) {
    if (upper == entry.name) cp = entry.code_page;
  }
  if (cp == 0) cp = NumberedCodePage(upper);
  // Code pages 1200/1201 (UTF-16) and the like are known to the system but
  // not convertible through this API: IsValidCodePage refuses them.
  if (cp == 0 || !IsValidCodePage(cp)) return nullptr;
  CPINFOEXW info{};
  if (!GetCPInfoExW(cp, 0, &info)) return nullptr;
  return std::make_unique<CodePageCharset>(std::string(name), cp, info.MaxCharSize);
}

}  // namespace vormel::platform
