// The encodings a document may declare and the labels it may declare them
// by: every label that web browsers accept, the common IANA aliases, and the
// DOS code pages. Both systems read a label through the same entry, so a file
// reads the same on each: the entry names the converter each system uses (a
// Windows code page, an iconv name) and corrects the bytes where the two
// converters read differently.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vormel::platform {

enum class EncodingForm {
  kUtf8,
  kSingleByte,  // one byte per character: read through a 256-entry map
  kMultiByte,   // one or more bytes per character, ASCII bytes as themselves
  kWide,        // UTF-16 and UTF-32
  kStateful,    // shift sequences switch character sets: converted, never parsed
  kRefused,     // labels browsers know but refuse to read (ISO-2022-KR, HZ, ...)
};

// A byte (below 0x100) or a two-byte sequence (lead << 8 | trail) and the
// character both systems read it as; -1 where neither reads it.
struct ByteFix {
  std::uint16_t bytes;
  std::int32_t code_point;
};

// Two-byte sequences with characters in order: leads lead_first..lead_last,
// each with the trails of one or two ranges (an empty second range has
// first > last); the first sequence is first_code_point, the next one the
// code point after it, and so on across the leads.
struct PairRange {
  std::uint8_t lead_first, lead_last;
  std::uint8_t trail_first[2], trail_last[2];
  std::uint32_t first_code_point;
};

struct Encoding {
  const char* name;  // as the WHATWG Encoding Standard writes it where it has one
  EncodingForm form;
  unsigned code_page = 0;            // the Windows code page; 0 for none
  const char* iconv_name = nullptr;  // the name glibc's iconv knows it by; null for none
  std::span<const ByteFix> fixes = {};
  std::span<const PairRange> ranges = {};
  // Single-byte encodings that neither system converts: the characters of
  // bytes 0x80..0xFF, 0xFFFF where a byte is none.
  const std::uint16_t* high = nullptr;
  // Wide forms: bytes per unit, and the byte order ('L', 'B', or 0 for a
  // byte order mark that decides, big-endian without one).
  int unit = 0;
  char order = 0;
};

// The encoding a label names (any letter case, blanks around it ignored), or
// null for a label nobody knows.
const Encoding* FindEncoding(std::string_view label);

struct EncodingLabel {
  const char* label;
  const Encoding* encoding;
};

// Every label, for tests and listings.
std::span<const EncodingLabel> AllEncodingLabels();

}  // namespace vormel::platform
