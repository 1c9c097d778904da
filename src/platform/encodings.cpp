/*
 * Holds the table of encodings the module reads and writes, and the lookup from a label to one of
 * them. Each Encoding gives its form and, where a system converter reads it, a Windows code page
 * and an iconv name. Byte fixes settle single bytes where the two systems read differently, pair
 * ranges cover the user-defined areas of double-byte code pages, and a 128-entry .high table gives
 * the reading where no converter is named. kLabels maps each accepted lower-case label to an
 * entry, and FindEncoding trims, lowers and binary-searches it. All of it is constexpr data with
 * static storage, so the pointers it hands out stay valid for the whole run.
 */
#include "platform/encodings.h"

#include <algorithm>
#include <array>
#include <string>

namespace vormel::platform {
namespace {

using F = EncodingForm;

// Bytes 0x80..0xFF of the encodings that neither system converts. 0x80..0x9F
// are the C1 controls in all ISO-8859 parts.
constexpr std::array<std::uint16_t, 128> High(std::array<std::uint16_t, 96> upper) {
  // Value-initialized, so it starts all zero; the two loops below then write every one of the 128
  // entries, index i standing for byte 0x80 + i.
  std::array<std::uint16_t, 128> high{};
  // Bytes 0x80..0x9F read as the code point of the same number: i = 5 gives byte 0x85 and entry
  // 0x85.
  for (int i = 0; i < 32; ++i) high[i] = static_cast<std::uint16_t>(0x80 + i);
  // The 96 given values cover bytes 0xA0..0xFF in order: byte 0xA0 lands at index 32 and takes
  // upper[0], byte 0xFF lands at index 127 and takes upper[95].
  for (int i = 0; i < 96; ++i) high[32 + i] = upper[i];
  // Returned by value; being constexpr, each table below is built at compile time.
  return high;
}

// 96 values for bytes 0xA0..0xFF, in byte order. The table has no code page or iconv name beside
// it, so it alone gives the reading of kIso8859_10 below.
constexpr auto kHigh8859_10 = High({
    0x00A0, 0x0104, 0x0112, 0x0122, 0x012A, 0x0128, 0x0136, 0x00A7, 0x013B, 0x0110, 0x0160, 0x0166,
    0x017D, 0x00AD, 0x016A, 0x014A, 0x00B0, 0x0105, 0x0113, 0x0123, 0x012B, 0x0129, 0x0137, 0x00B7,
    0x013C, 0x0111, 0x0161, 0x0167, 0x017E, 0x2015, 0x016B, 0x014B, 0x0100, 0x00C1, 0x00C2, 0x00C3,
    0x00C4, 0x00C5, 0x00C6, 0x012E, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x0116, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x0145, 0x014C, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x0168, 0x00D8, 0x0172, 0x00DA, 0x00DB,
    0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x0101, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x012F,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x0117, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x0146, 0x014D, 0x00F3,
    0x00F4, 0x00F5, 0x00F6, 0x0169, 0x00F8, 0x0173, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x0138,
});

// Same layout: bytes 0xA0..0xFF in order. Used only through the .high of kIso8859_14.
constexpr auto kHigh8859_14 = High({
    0x00A0, 0x1E02, 0x1E03, 0x00A3, 0x010A, 0x010B, 0x1E0A, 0x00A7, 0x1E80, 0x00A9, 0x1E82, 0x1E0B,
    0x1EF2, 0x00AD, 0x00AE, 0x0178, 0x1E1E, 0x1E1F, 0x0120, 0x0121, 0x1E40, 0x1E41, 0x00B6, 0x1E56,
    0x1E81, 0x1E57, 0x1E83, 0x1E60, 0x1EF3, 0x1E84, 0x1E85, 0x1E61, 0x00C0, 0x00C1, 0x00C2, 0x00C3,
    0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0174, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x1E6A, 0x00D8, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x00DD, 0x0176, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0175, 0x00F1, 0x00F2, 0x00F3,
    0x00F4, 0x00F5, 0x00F6, 0x1E6B, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x0177, 0x00FF,
});

// Same layout again, used only by kIso8859_16.
constexpr auto kHigh8859_16 = High({
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
});

// Only the ASCII bytes: the US-ASCII labels are read strictly, as the XML
// parser reads "US-ASCII" itself (Windows' code page 20127 would fold the
// other bytes onto ASCII).
constexpr auto kAsciiOnly = [] {
  // Value-initialized, then overwritten whole by the fill below.
  std::array<std::uint16_t, 128> high{};
  // Every one of bytes 0x80..0xFF gets the same 0xFFFF entry. No high byte then reads as a
  // character, which keeps US-ASCII as strict as the comment above asks.
  high.fill(0xFFFF);
  return high;
}();

// Bytes 0x80..0xFF as U+F780..U+F7FF, so that any byte survives a reading.
constexpr auto kHighUserDefined = [] {
  // Each of the 128 entries is set by the loop below, so the zero start never shows.
  std::array<std::uint16_t, 128> high{};
  // A fixed offset: byte 0x80 (i = 0) becomes U+F780 and byte 0xFF (i = 127) becomes U+F7FF.
  // Distinct bytes give distinct code points, so a text can be written back byte for byte.
  for (int i = 0; i < 128; ++i) high[i] = static_cast<std::uint16_t>(0xF780 + i);
  return high;
}();

// Where glibc and Windows read a byte differently, the pick and whose it
// is. Most are bytes that one converter leaves undefined; the pick is then
// the one that reads them (browsers read them alike). Where both define a
// byte differently, the pick is the browsers' reading.

// Windows reads the holes of its single-byte code pages as the C1 control
// of the same number; glibc refuses them.
constexpr ByteFix kCp874Fixes[] = {
    {0x81, 0x81}, {0x82, 0x82}, {0x83, 0x83}, {0x84, 0x84}, {0x86, 0x86}, {0x87, 0x87},
    {0x88, 0x88}, {0x89, 0x89}, {0x8A, 0x8A}, {0x8B, 0x8B}, {0x8C, 0x8C}, {0x8D, 0x8D},
    {0x8E, 0x8E}, {0x8F, 0x8F}, {0x90, 0x90}, {0x98, 0x98}, {0x99, 0x99}, {0x9A, 0x9A},
    {0x9B, 0x9B}, {0x9C, 0x9C}, {0x9D, 0x9D}, {0x9E, 0x9E}, {0x9F, 0x9F},
};
// Five holes of windows-1250, each read as the C1 control of its own number.
constexpr ByteFix kCp1250Fixes[] = {{0x81, 0x81}, {0x83, 0x83}, {0x88, 0x88}, {0x90, 0x90}, {0x98, 0x98}};
// windows-1251 has a single such hole, 0x98.
constexpr ByteFix kCp1251Fixes[] = {{0x98, 0x98}};
// Five holes; windows-1252 also serves the "cp1252" and "x-cp1252" labels, so all three read these
// bytes alike.
constexpr ByteFix kCp1252Fixes[] = {{0x81, 0x81}, {0x8D, 0x8D}, {0x8F, 0x8F}, {0x90, 0x90}, {0x9D, 0x9D}};
// The holes of windows-1253, all kept as the C1 control of the same number.
constexpr ByteFix kCp1253Fixes[] = {
    {0x81, 0x81}, {0x88, 0x88}, {0x8A, 0x8A}, {0x8C, 0x8C}, {0x8D, 0x8D}, {0x8E, 0x8E}, {0x8F, 0x8F},
    {0x90, 0x90}, {0x98, 0x98}, {0x9A, 0x9A}, {0x9C, 0x9C}, {0x9D, 0x9D}, {0x9E, 0x9E}, {0x9F, 0x9F},
};
// The holes of windows-1254. This table also reaches every ISO-8859-9 label, since those labels
// point at kWindows1254.
constexpr ByteFix kCp1254Fixes[] = {
    {0x81, 0x81}, {0x8D, 0x8D}, {0x8E, 0x8E}, {0x8F, 0x8F}, {0x90, 0x90}, {0x9D, 0x9D}, {0x9E, 0x9E},
};
// Every entry but the last maps a hole to its own number; 0xCA is the only one given a letter mark
// instead of a C1 control.
constexpr ByteFix
    kCp1255Fixes[] =
        {
            {0x81, 0x81}, {0x8A, 0x8A}, {0x8C, 0x8C},   {0x8D, 0x8D}, {0x8E, 0x8E},
            {0x8F, 0x8F}, {0x90, 0x90}, {0x9A, 0x9A},   {0x9C, 0x9C}, {0x9D, 0x9D},
            {0x9E, 0x9E}, {0x9F, 0x9F}, {0xCA, 0x05BA},  // Hebrew point holam haser for vav
};
// The holes of windows-1257, each kept as the C1 control of the same number.
constexpr ByteFix kCp1257Fixes[] = {
    {0x81, 0x81}, {0x83, 0x83}, {0x88, 0x88}, {0x8A, 0x8A}, {0x8C, 0x8C},
    {0x90, 0x90}, {0x98, 0x98}, {0x9A, 0x9A}, {0x9C, 0x9C}, {0x9F, 0x9F},
};
// The holes of windows-1258. The encoding is read a byte at a time, as its entry notes, so each
// fix stands for exactly one byte.
constexpr ByteFix kCp1258Fixes[] = {
    {0x81, 0x81}, {0x8A, 0x8A}, {0x8D, 0x8D}, {0x8E, 0x8E}, {0x8F, 0x8F},
    {0x90, 0x90}, {0x9A, 0x9A}, {0x9D, 0x9D}, {0x9E, 0x9E},
};
// 0x25 is an ASCII byte. Windows' LeadByteMap refuses a table where an ASCII byte outside
// kMayDiffer reads as something else, and '%' is not in kMayDiffer.
constexpr ByteFix kIbm864Fixes[] = {
    {0x25, 0x25},  // glibc: ARABIC PERCENT SIGN; Windows: '%', which keeps ASCII whole
    {0x9B, 0x9B},
    {0x9C, 0x9C},
    {0x9F, 0x9F},
};
// IBM869 holes, each taken as the C1 control of its own number.
constexpr ByteFix kIbm869Fixes[] = {
    {0x80, 0x80}, {0x81, 0x81}, {0x82, 0x82}, {0x83, 0x83}, {0x84, 0x84},
    {0x85, 0x85}, {0x87, 0x87}, {0x93, 0x93}, {0x94, 0x94},
};
// Both define these; the pick is glibc's, the 2003 edition browsers read
// (Windows' table is the 1987 one).
constexpr ByteFix kIso8859_7Fixes[] = {
    {0xA1, 0x2018}, {0xA2, 0x2019}, {0xA4, 0x20AC}, {0xA5, 0x20AF}, {0xAA, 0x037A},
};
// 0xAF: glibc's macron, not Windows' overline; 0xFD/0xFE: the direction
// marks, which Windows leaves undefined.
constexpr ByteFix kIso8859_8Fixes[] = {{0xAF, 0x00AF}, {0xFD, 0x200E}, {0xFE, 0x200F}};
// KOI8-U as browsers read it has the Belarusian short U (KOI8-RU), as
// Windows does; glibc has box drawing there.
constexpr ByteFix kKoi8UFixes[] = {{0xAE, 0x045E}, {0xBE, 0x040E}};
// 0xBD: glibc's Greek omega, not Windows' ohm sign; 0xC6: Windows'
// increment, not glibc's Greek delta; 0xF0: the Apple logo, in the private
// use area as browsers read it (glibc leaves it undefined).
constexpr ByteFix kMacintoshFixes[] = {{0xBD, 0x03A9}, {0xC6, 0x2206}, {0xF0, 0xF8FF}};
// Windows' (and browsers') Mac OS Cyrillic, not glibc's Ukrainian variant.
constexpr ByteFix kMacCyrillicFixes[] = {{0xA2, 0x00A2}, {0xB6, 0x2202}};

// The double-byte code pages: Windows reads 0x80 alone (Shift_JIS, EUC-KR)
// and its user-defined areas as the private use area; glibc refuses both.
constexpr ByteFix kCp932Fixes[] = {{0x80, 0x80}};
// The same single-byte pick as Shift_JIS: 0x80 alone reads as the code point of its own number.
constexpr ByteFix kCp949Fixes[] = {{0x80, 0x80}};
// The two ranges of code page 949 that Windows reads into the private use area, one starting at
// 0xE000 and one at 0xE05E. They sit with kCp949Fixes on the kEucKr entry.
constexpr PairRange kCp949Ranges[] = {
    {0xC9, 0xC9, {0xA1, 0x01}, {0xFE, 0x00}, 0xE000},
    {0xFE, 0xFE, {0xA1, 0x01}, {0xFE, 0x00}, 0xE05E},
};
// The user-defined rows of code page 950, read into the private use area. Big5 and every Big5
// label share these ranges through kBig5.
constexpr PairRange kCp950Ranges[] = {
    {0x81, 0x8D, {0x40, 0xA1}, {0x7E, 0xFE}, 0xEEB8},
    {0x8E, 0xA0, {0x40, 0xA1}, {0x7E, 0xFE}, 0xE311},
    {0xFA, 0xFE, {0x40, 0xA1}, {0x7E, 0xFE}, 0xE000},
};
// EUC-JP's user-defined rows 85..94, as Windows' code page 20932 reads them.
constexpr PairRange kEucJpRanges[] = {{0xF5, 0xFE, {0xA1, 0x01}, {0xFE, 0x00}, 0xE000}};
// Code page 936's user-defined areas, split into many small blocks, each with its own starting
// code point in the private use area. Every GBK and GB2312 label reaches them through kGbk;
// gb18030 has its own entry and does not use them.
constexpr PairRange kCp936Ranges[] = {
    {0xA1, 0xA2, {0x40, 0x80}, {0x7E, 0xA0}, 0xE4C6}, {0xA2, 0xA2, {0xAB, 0xE3}, {0xB0, 0xE4}, 0xE766},
    {0xA2, 0xA2, {0xEF, 0xFD}, {0xF0, 0xFE}, 0xE76E}, {0xA3, 0xA4, {0x40, 0x80}, {0x7E, 0xA0}, 0xE586},
    {0xA4, 0xA4, {0xF4, 0x01}, {0xFE, 0x00}, 0xE772}, {0xA5, 0xA5, {0x40, 0x80}, {0x7E, 0xA0}, 0xE646},
    {0xA5, 0xA5, {0xF7, 0x01}, {0xFE, 0x00}, 0xE77D}, {0xA6, 0xA6, {0x40, 0x80}, {0x7E, 0xA0}, 0xE6A6},
    {0xA6, 0xA6, {0xB9, 0xD9}, {0xC0, 0xDF}, 0xE785}, {0xA6, 0xA6, {0xEC, 0xF3}, {0xED, 0xF3}, 0xE794},
    {0xA6, 0xA6, {0xF6, 0x01}, {0xFE, 0x00}, 0xE797}, {0xA7, 0xA7, {0x40, 0x80}, {0x7E, 0xA0}, 0xE706},
    {0xA7, 0xA7, {0xC2, 0xF2}, {0xD0, 0xFE}, 0xE7A0}, {0xA8, 0xA8, {0x96, 0xBC}, {0xA0, 0xBC}, 0xE7BC},
    {0xA8, 0xA8, {0xBF, 0xC1}, {0xBF, 0xC4}, 0xE7C8}, {0xA8, 0xA8, {0xEA, 0x01}, {0xFE, 0x00}, 0xE7CD},
    {0xA9, 0xA9, {0x58, 0x5B}, {0x58, 0x5B}, 0xE7E2}, {0xA9, 0xA9, {0x5D, 0x89}, {0x5F, 0x95}, 0xE7E4},
    {0xA9, 0xA9, {0x97, 0xF0}, {0xA3, 0xFE}, 0xE7F4}, {0xAA, 0xAF, {0xA1, 0x01}, {0xFE, 0x00}, 0xE000},
    {0xD7, 0xD7, {0xFA, 0x01}, {0xFE, 0x00}, 0xE810}, {0xF8, 0xFD, {0xA1, 0x01}, {0xFE, 0x00}, 0xE234},
    {0xFE, 0xFE, {0x50, 0x80}, {0x7E, 0xA0}, 0xE815}, {0xFE, 0xFE, {0xA1, 0x01}, {0xFE, 0x00}, 0xE468},
};

// clang-format off
constexpr Encoding kUtf8{.name = "UTF-8", .form = F::kUtf8, .code_page = 65001, .iconv_name = "UTF-8"};
// For the IBM entries the name, code page and iconv name all share the same number: IBM866 is code
// page 866 and iconv "IBM866".
constexpr Encoding kIbm866{.name = "IBM866", .form = F::kSingleByte, .code_page = 866, .iconv_name = "IBM866"};
// Read strictly, not as windows-1252 as browsers do: the XML parser reads
// "ISO-8859-1" itself, and every label of it must read the same.
constexpr Encoding kIso8859_1{.name = "ISO-8859-1", .form = F::kSingleByte, .code_page = 28591, .iconv_name = "ISO-8859-1"};
// Names neither a code page nor an iconv converter; kAsciiOnly alone gives its reading. Ten labels
// lead here, among them "ascii", "us" and "iso-ir-6".
constexpr Encoding kUsAscii{.name = "US-ASCII", .form = F::kSingleByte, .high = kAsciiOnly.data()};
// The ISO-8859 code pages are 28590 plus the part number: part 2 is 28592.
constexpr Encoding kIso8859_2{.name = "ISO-8859-2", .form = F::kSingleByte, .code_page = 28592, .iconv_name = "ISO-8859-2"};
// Part 3, code page 28593, following the same rule.
constexpr Encoding kIso8859_3{.name = "ISO-8859-3", .form = F::kSingleByte, .code_page = 28593, .iconv_name = "ISO-8859-3"};
// Part 4, code page 28594.
constexpr Encoding kIso8859_4{.name = "ISO-8859-4", .form = F::kSingleByte, .code_page = 28594, .iconv_name = "ISO-8859-4"};
// Part 5, code page 28595; the "cyrillic" label leads here too.
constexpr Encoding kIso8859_5{.name = "ISO-8859-5", .form = F::kSingleByte, .code_page = 28595, .iconv_name = "ISO-8859-5"};
// Part 6, code page 28596. The -e and -i variant labels and "asmo-708" all share this one entry.
constexpr Encoding kIso8859_6{.name = "ISO-8859-6", .form = F::kSingleByte, .code_page = 28596, .iconv_name = "ISO-8859-6"};
// The only ISO-8859 part whose fixes take the newer of two definitions, as the comment on
// kIso8859_7Fixes says.
constexpr Encoding kIso8859_7{.name = "ISO-8859-7", .form = F::kSingleByte, .code_page = 28597, .iconv_name = "ISO-8859-7", .fixes = kIso8859_7Fixes};
// Visual order; the "visual" label and the -e variants lead here.
constexpr Encoding kIso8859_8{.name = "ISO-8859-8", .form = F::kSingleByte, .code_page = 28598, .iconv_name = "ISO-8859-8", .fixes = kIso8859_8Fixes};
// Logical order: the same characters, only displayed differently.
constexpr Encoding kIso8859_8I{.name = "ISO-8859-8-I", .form = F::kSingleByte, .code_page = 28598, .iconv_name = "ISO-8859-8", .fixes = kIso8859_8Fixes};
// No code page or iconv name: kHigh8859_10 gives the reading.
constexpr Encoding kIso8859_10{.name = "ISO-8859-10", .form = F::kSingleByte, .high = kHigh8859_10.data()};
// Part 13 breaks the 28590 + n pattern only in appearance: 28590 + 13 = 28603.
constexpr Encoding kIso8859_13{.name = "ISO-8859-13", .form = F::kSingleByte, .code_page = 28603, .iconv_name = "ISO-8859-13"};
// Read from kHigh8859_14, with no converter named.
constexpr Encoding kIso8859_14{.name = "ISO-8859-14", .form = F::kSingleByte, .high = kHigh8859_14.data()};
// 28590 + 15 = 28605, as the pattern gives.
constexpr Encoding kIso8859_15{.name = "ISO-8859-15", .form = F::kSingleByte, .code_page = 28605, .iconv_name = "ISO-8859-15"};
// Read from kHigh8859_16, with no converter named.
constexpr Encoding kIso8859_16{.name = "ISO-8859-16", .form = F::kSingleByte, .high = kHigh8859_16.data()};
// Also reached through "koi", "koi8", "koi8_r" and "cskoi8r".
constexpr Encoding kKoi8R{.name = "KOI8-R", .form = F::kSingleByte, .code_page = 20866, .iconv_name = "KOI8-R"};
// "koi8-ru" leads here too; the two fixes give it the Belarusian short U.
constexpr Encoding kKoi8U{.name = "KOI8-U", .form = F::kSingleByte, .code_page = 21866, .iconv_name = "KOI8-U", .fixes = kKoi8UFixes};
// "mac", "x-mac-roman" and "csmacintosh" lead here as well.
constexpr Encoding kMacintosh{.name = "macintosh", .form = F::kSingleByte, .code_page = 10000, .iconv_name = "MACINTOSH", .fixes = kMacintoshFixes};
// "x-mac-ukrainian" shares this entry, so it reads with the Mac OS Cyrillic picks of
// kMacCyrillicFixes.
constexpr Encoding kMacCyrillic{.name = "x-mac-cyrillic", .form = F::kSingleByte, .code_page = 10007, .iconv_name = "MAC-CYRILLIC", .fixes = kMacCyrillicFixes};
// TIS-620 and ISO-8859-11 leave 0x80..0x9F undefined; Thai programs write
// Windows' quotation marks and dashes there.
constexpr Encoding kWindows874{.name = "windows-874", .form = F::kSingleByte, .code_page = 874, .iconv_name = "CP874", .fixes = kCp874Fixes};
// windows-125x entries all follow one pattern: code page equal to the number in the name, iconv
// name "CP" plus that number.
constexpr Encoding kWindows1250{.name = "windows-1250", .form = F::kSingleByte, .code_page = 1250, .iconv_name = "CP1250", .fixes = kCp1250Fixes};
// Code page 1251, with its single fix.
constexpr Encoding kWindows1251{.name = "windows-1251", .form = F::kSingleByte, .code_page = 1251, .iconv_name = "CP1251", .fixes = kCp1251Fixes};
// Code page 1252, with its five fixes.
constexpr Encoding kWindows1252{.name = "windows-1252", .form = F::kSingleByte, .code_page = 1252, .iconv_name = "CP1252", .fixes = kCp1252Fixes};
// Code page 1253, with its fixes.
constexpr Encoding kWindows1253{.name = "windows-1253", .form = F::kSingleByte, .code_page = 1253, .iconv_name = "CP1253", .fixes = kCp1253Fixes};
// The ISO-8859-9 labels too, as browsers read them: the same letters, with
// Windows' punctuation at 0x80..0x9F instead of C1 controls.
constexpr Encoding kWindows1254{.name = "windows-1254", .form = F::kSingleByte, .code_page = 1254, .iconv_name = "CP1254", .fixes = kCp1254Fixes};
// Code page 1255; its fixes include the one byte given a letter mark.
constexpr Encoding kWindows1255{.name = "windows-1255", .form = F::kSingleByte, .code_page = 1255, .iconv_name = "CP1255", .fixes = kCp1255Fixes};
// The only windows-125x entry with no fixes: both systems read its bytes alike.
constexpr Encoding kWindows1256{.name = "windows-1256", .form = F::kSingleByte, .code_page = 1256, .iconv_name = "CP1256"};
// Code page 1257, with its fixes.
constexpr Encoding kWindows1257{.name = "windows-1257", .form = F::kSingleByte, .code_page = 1257, .iconv_name = "CP1257", .fixes = kCp1257Fixes};
// Read a byte at a time: glibc would join a letter and a following tone
// mark into one character, Windows does not.
constexpr Encoding kWindows1258{.name = "windows-1258", .form = F::kSingleByte, .code_page = 1258, .iconv_name = "CP1258", .fixes = kCp1258Fixes};
// IBM437; "437", "cp437" and "cspc8codepage437" lead here as well.
constexpr Encoding kIbm437{.name = "IBM437", .form = F::kSingleByte, .code_page = 437, .iconv_name = "IBM437"};
// IBM775; no fixes.
constexpr Encoding kIbm775{.name = "IBM775", .form = F::kSingleByte, .code_page = 775, .iconv_name = "IBM775"};
// IBM850; no fixes.
constexpr Encoding kIbm850{.name = "IBM850", .form = F::kSingleByte, .code_page = 850, .iconv_name = "IBM850"};
// IBM852; no fixes.
constexpr Encoding kIbm852{.name = "IBM852", .form = F::kSingleByte, .code_page = 852, .iconv_name = "IBM852"};
// IBM855; no fixes.
constexpr Encoding kIbm855{.name = "IBM855", .form = F::kSingleByte, .code_page = 855, .iconv_name = "IBM855"};
// IBM857; no fixes.
constexpr Encoding kIbm857{.name = "IBM857", .form = F::kSingleByte, .code_page = 857, .iconv_name = "IBM857"};
// IBM860; no fixes.
constexpr Encoding kIbm860{.name = "IBM860", .form = F::kSingleByte, .code_page = 860, .iconv_name = "IBM860"};
// IBM861; the label "cp-is" also leads here.
constexpr Encoding kIbm861{.name = "IBM861", .form = F::kSingleByte, .code_page = 861, .iconv_name = "IBM861"};
// IBM862; no fixes.
constexpr Encoding kIbm862{.name = "IBM862", .form = F::kSingleByte, .code_page = 862, .iconv_name = "IBM862"};
// IBM863; no fixes.
constexpr Encoding kIbm863{.name = "IBM863", .form = F::kSingleByte, .code_page = 863, .iconv_name = "IBM863"};
// The only IBM entry with a fix in the ASCII range.
constexpr Encoding kIbm864{.name = "IBM864", .form = F::kSingleByte, .code_page = 864, .iconv_name = "IBM864", .fixes = kIbm864Fixes};
// IBM865; no fixes.
constexpr Encoding kIbm865{.name = "IBM865", .form = F::kSingleByte, .code_page = 865, .iconv_name = "IBM865"};
// IBM869; the label "cp-gr" also leads here.
constexpr Encoding kIbm869{.name = "IBM869", .form = F::kSingleByte, .code_page = 869, .iconv_name = "IBM869", .fixes = kIbm869Fixes};
// Read from kHighUserDefined, so every byte value has its own code point.
constexpr Encoding kUserDefined{.name = "x-user-defined", .form = F::kSingleByte, .high = kHighUserDefined.data()};
// GB2312 and GBK as Windows' code page 936, which also reads 0x80 as the euro sign.
constexpr Encoding kGbk{.name = "GBK", .form = F::kMultiByte, .code_page = 936, .iconv_name = "CP936", .ranges = kCp936Ranges};
// Neither fixes nor ranges. Its code page 54936 is among those Windows' TakesNoFlags lists, so
// conversions for it run without MB_ERR_INVALID_CHARS, and Windows' OpenSystem returns null where
// the system lacks the code page.
constexpr Encoding kGb18030{.name = "gb18030", .form = F::kMultiByte, .code_page = 54936, .iconv_name = "GB18030"};
// Big5 and Big5-HKSCS as Windows' code page 950.
constexpr Encoding kBig5{.name = "Big5", .form = F::kMultiByte, .code_page = 950, .iconv_name = "CP950", .ranges = kCp950Ranges};
// Windows' code page 20932, with the user-defined rows of kEucJpRanges.
constexpr Encoding kEucJp{.name = "EUC-JP", .form = F::kMultiByte, .code_page = 20932, .iconv_name = "EUC-JP", .ranges = kEucJpRanges};
// Stateful. Code page 50220 falls in the 50220..50229 span of TakesNoFlags, and Windows'
// LeadByteMap returns false for it, so no byte-by-byte map is built.
constexpr Encoding kIso2022Jp{.name = "ISO-2022-JP", .form = F::kStateful, .code_page = 50220, .iconv_name = "ISO-2022-JP"};
// Shift_JIS with Windows' extensions (NEC and IBM rows), backslash and tilde as ASCII.
constexpr Encoding kShiftJis{.name = "Shift_JIS", .form = F::kMultiByte, .code_page = 932, .iconv_name = "CP932", .fixes = kCp932Fixes};
// EUC-KR with the Unified Hangul Code extension (code page 949).
constexpr Encoding kEucKr{.name = "EUC-KR", .form = F::kMultiByte, .code_page = 949, .iconv_name = "CP949", .fixes = kCp949Fixes, .ranges = kCp949Ranges};
// Stateful. Code page 65000 is also in TakesNoFlags, so it too converts without strict flags.
constexpr Encoding kUtf7{.name = "UTF-7", .form = F::kStateful, .code_page = 65000, .iconv_name = "UTF-7"};
// Names no converter at all. Labels of encodings the module refuses, such as "iso-2022-kr",
// "hz-gb-2312" and "iso-2022-cn", are sent here so that they are known but not read.
constexpr Encoding kReplacement{.name = "replacement", .form = F::kRefused};
// The byte order mark decides; without one, big-endian. (Browsers read the
// "utf-16" label as little-endian, but an XML file without a mark is
// big-endian.) Written with a mark, big-endian.
constexpr Encoding kUtf16{.name = "UTF-16", .form = F::kWide, .unit = 2};
// Fixed little-endian; "unicodefeff" and "ucs-2le" lead here.
constexpr Encoding kUtf16Le{.name = "UTF-16LE", .form = F::kWide, .unit = 2, .order = 'L'};
// Fixed big-endian; "unicodefffe" and "ucs-2be" lead here.
constexpr Encoding kUtf16Be{.name = "UTF-16BE", .form = F::kWide, .unit = 2, .order = 'B'};
// Four-byte units, order left to the byte order mark as for UTF-16.
constexpr Encoding kUtf32{.name = "UTF-32", .form = F::kWide, .unit = 4};
// Fixed little-endian four-byte units.
constexpr Encoding kUtf32Le{.name = "UTF-32LE", .form = F::kWide, .unit = 4, .order = 'L'};
// Fixed big-endian four-byte units.
constexpr Encoding kUtf32Be{.name = "UTF-32BE", .form = F::kWide, .unit = 4, .order = 'B'};
// clang-format on

// Lower case, sorted.
constexpr EncodingLabel kLabels[] = {
    {"437", &kIbm437},
    {"850", &kIbm850},
    {"852", &kIbm852},
    {"855", &kIbm855},
    {"857", &kIbm857},
    {"860", &kIbm860},
    {"861", &kIbm861},
    {"862", &kIbm862},
    {"863", &kIbm863},
    {"864", &kIbm864},
    {"865", &kIbm865},
    {"866", &kIbm866},
    {"869", &kIbm869},
    {"ansi_x3.4-1968", &kUsAscii},
    {"arabic", &kIso8859_6},
    {"ascii", &kUsAscii},
    {"asmo-708", &kIso8859_6},
    {"big5", &kBig5},
    {"big5-hkscs", &kBig5},
    {"chinese", &kGbk},
    {"cn-big5", &kBig5},
    {"cp-gr", &kIbm869},
    {"cp-is", &kIbm861},
    {"cp1250", &kWindows1250},
    {"cp1251", &kWindows1251},
    {"cp1252", &kWindows1252},
    {"cp1253", &kWindows1253},
    {"cp1254", &kWindows1254},
    {"cp1255", &kWindows1255},
    {"cp1256", &kWindows1256},
    {"cp1257", &kWindows1257},
    {"cp1258", &kWindows1258},
    {"cp367", &kUsAscii},
    {"cp437", &kIbm437},
    {"cp775", &kIbm775},
    {"cp819", &kIso8859_1},
    {"cp850", &kIbm850},
    {"cp852", &kIbm852},
    {"cp855", &kIbm855},
    {"cp857", &kIbm857},
    {"cp860", &kIbm860},
    {"cp861", &kIbm861},
    {"cp862", &kIbm862},
    {"cp863", &kIbm863},
    {"cp864", &kIbm864},
    {"cp865", &kIbm865},
    {"cp866", &kIbm866},
    {"cp869", &kIbm869},
    {"cp874", &kWindows874},
    {"cp932", &kShiftJis},
    {"cp936", &kGbk},
    {"cp949", &kEucKr},
    {"cp950", &kBig5},
    {"csascii", &kUsAscii},
    {"csbig5", &kBig5},
    {"cseuckr", &kEucKr},
    {"cseucpkdfmtjapanese", &kEucJp},
    {"csgb2312", &kGbk},
    {"csibm855", &kIbm855},
    {"csibm857", &kIbm857},
    {"csibm860", &kIbm860},
    {"csibm861", &kIbm861},
    {"csibm863", &kIbm863},
    {"csibm864", &kIbm864},
    {"csibm865", &kIbm865},
    {"csibm866", &kIbm866},
    {"csibm869", &kIbm869},
    {"csiso2022jp", &kIso2022Jp},
    {"csiso2022kr", &kReplacement},
    {"csiso58gb231280", &kGbk},
    {"csiso88596e", &kIso8859_6},
    {"csiso88596i", &kIso8859_6},
    {"csiso88598e", &kIso8859_8},
    {"csiso88598i", &kIso8859_8I},
    {"csisolatin1", &kIso8859_1},
    {"csisolatin2", &kIso8859_2},
    {"csisolatin3", &kIso8859_3},
    {"csisolatin4", &kIso8859_4},
    {"csisolatin5", &kWindows1254},
    {"csisolatin6", &kIso8859_10},
    {"csisolatin9", &kIso8859_15},
    {"csisolatinarabic", &kIso8859_6},
    {"csisolatincyrillic", &kIso8859_5},
    {"csisolatingreek", &kIso8859_7},
    {"csisolatinhebrew", &kIso8859_8},
    {"cskoi8r", &kKoi8R},
    {"csksc56011987", &kEucKr},
    {"csmacintosh", &kMacintosh},
    {"cspc775baltic", &kIbm775},
    {"cspc850multilingual", &kIbm850},
    {"cspc862latinhebrew", &kIbm862},
    {"cspc8codepage437", &kIbm437},
    {"cspcp852", &kIbm852},
    {"csshiftjis", &kShiftJis},
    {"csucs4", &kUtf32},
    {"csunicode", &kUtf16},
    {"csutf16", &kUtf16},
    {"csutf16be", &kUtf16Be},
    {"csutf16le", &kUtf16Le},
    {"csutf32", &kUtf32},
    {"csutf32be", &kUtf32Be},
    {"csutf32le", &kUtf32Le},
    {"csutf7", &kUtf7},
    {"csutf8", &kUtf8},
    {"cyrillic", &kIso8859_5},
    {"dos-874", &kWindows874},
    {"ecma-114", &kIso8859_6},
    {"ecma-118", &kIso8859_7},
    {"elot_928", &kIso8859_7},
    {"euc-jp", &kEucJp},
    {"euc-kr", &kEucKr},
    {"gb18030", &kGb18030},
    {"gb2312", &kGbk},
    {"gb_2312", &kGbk},
    {"gb_2312-80", &kGbk},
    {"gbk", &kGbk},
    {"greek", &kIso8859_7},
    {"greek8", &kIso8859_7},
    {"hebrew", &kIso8859_8},
    {"hz-gb-2312", &kReplacement},
    {"ibm367", &kUsAscii},
    {"ibm437", &kIbm437},
    {"ibm775", &kIbm775},
    {"ibm819", &kIso8859_1},
    {"ibm850", &kIbm850},
    {"ibm852", &kIbm852},
    {"ibm855", &kIbm855},
    {"ibm857", &kIbm857},
    {"ibm860", &kIbm860},
    {"ibm861", &kIbm861},
    {"ibm862", &kIbm862},
    {"ibm863", &kIbm863},
    {"ibm864", &kIbm864},
    {"ibm865", &kIbm865},
    {"ibm866", &kIbm866},
    {"ibm869", &kIbm869},
    {"iso-10646-ucs-2", &kUtf16},
    {"iso-10646-ucs-4", &kUtf32},
    {"iso-2022-cn", &kReplacement},
    {"iso-2022-cn-ext", &kReplacement},
    {"iso-2022-jp", &kIso2022Jp},
    {"iso-2022-kr", &kReplacement},
    {"iso-8859-1", &kIso8859_1},
    {"iso-8859-10", &kIso8859_10},
    {"iso-8859-11", &kWindows874},
    {"iso-8859-13", &kIso8859_13},
    {"iso-8859-14", &kIso8859_14},
    {"iso-8859-15", &kIso8859_15},
    {"iso-8859-16", &kIso8859_16},
    {"iso-8859-2", &kIso8859_2},
    {"iso-8859-3", &kIso8859_3},
    {"iso-8859-4", &kIso8859_4},
    {"iso-8859-5", &kIso8859_5},
    {"iso-8859-6", &kIso8859_6},
    {"iso-8859-6-e", &kIso8859_6},
    {"iso-8859-6-i", &kIso8859_6},
    {"iso-8859-7", &kIso8859_7},
    {"iso-8859-8", &kIso8859_8},
    {"iso-8859-8-e", &kIso8859_8},
    {"iso-8859-8-i", &kIso8859_8I},
    {"iso-8859-9", &kWindows1254},
    {"iso-ir-100", &kIso8859_1},
    {"iso-ir-101", &kIso8859_2},
    {"iso-ir-109", &kIso8859_3},
    {"iso-ir-110", &kIso8859_4},
    {"iso-ir-126", &kIso8859_7},
    {"iso-ir-127", &kIso8859_6},
    {"iso-ir-138", &kIso8859_8},
    {"iso-ir-144", &kIso8859_5},
    {"iso-ir-148", &kWindows1254},
    {"iso-ir-149", &kEucKr},
    {"iso-ir-157", &kIso8859_10},
    {"iso-ir-58", &kGbk},
    {"iso-ir-6", &kUsAscii},
    {"iso646-us", &kUsAscii},
    {"iso8859-1", &kIso8859_1},
    {"iso8859-10", &kIso8859_10},
    {"iso8859-11", &kWindows874},
    {"iso8859-13", &kIso8859_13},
    {"iso8859-14", &kIso8859_14},
    {"iso8859-15", &kIso8859_15},
    {"iso8859-2", &kIso8859_2},
    {"iso8859-3", &kIso8859_3},
    {"iso8859-4", &kIso8859_4},
    {"iso8859-5", &kIso8859_5},
    {"iso8859-6", &kIso8859_6},
    {"iso8859-7", &kIso8859_7},
    {"iso8859-8", &kIso8859_8},
    {"iso8859-9", &kWindows1254},
    {"iso88591", &kIso8859_1},
    {"iso885910", &kIso8859_10},
    {"iso885911", &kWindows874},
    {"iso885913", &kIso8859_13},
    {"iso885914", &kIso8859_14},
    {"iso885915", &kIso8859_15},
    {"iso88592", &kIso8859_2},
    {"iso88593", &kIso8859_3},
    {"iso88594", &kIso8859_4},
    {"iso88595", &kIso8859_5},
    {"iso88596", &kIso8859_6},
    {"iso88597", &kIso8859_7},
    {"iso88598", &kIso8859_8},
    {"iso88599", &kWindows1254},
    {"iso_646.irv:1991", &kUsAscii},
    {"iso_8859-1", &kIso8859_1},
    {"iso_8859-15", &kIso8859_15},
    {"iso_8859-16", &kIso8859_16},
    {"iso_8859-1:1987", &kIso8859_1},
    {"iso_8859-2", &kIso8859_2},
    {"iso_8859-2:1987", &kIso8859_2},
    {"iso_8859-3", &kIso8859_3},
    {"iso_8859-3:1988", &kIso8859_3},
    {"iso_8859-4", &kIso8859_4},
    {"iso_8859-4:1988", &kIso8859_4},
    {"iso_8859-5", &kIso8859_5},
    {"iso_8859-5:1988", &kIso8859_5},
    {"iso_8859-6", &kIso8859_6},
    {"iso_8859-6:1987", &kIso8859_6},
    {"iso_8859-7", &kIso8859_7},
    {"iso_8859-7:1987", &kIso8859_7},
    {"iso_8859-8", &kIso8859_8},
    {"iso_8859-8:1988", &kIso8859_8},
    {"iso_8859-9", &kWindows1254},
    {"iso_8859-9:1989", &kWindows1254},
    {"koi", &kKoi8R},
    {"koi8", &kKoi8R},
    {"koi8-r", &kKoi8R},
    {"koi8-ru", &kKoi8U},
    {"koi8-u", &kKoi8U},
    {"koi8_r", &kKoi8R},
    {"korean", &kEucKr},
    {"ks_c_5601-1987", &kEucKr},
    {"ks_c_5601-1989", &kEucKr},
    {"ksc5601", &kEucKr},
    {"ksc_5601", &kEucKr},
    {"l1", &kIso8859_1},
    {"l2", &kIso8859_2},
    {"l3", &kIso8859_3},
    {"l4", &kIso8859_4},
    {"l5", &kWindows1254},
    {"l6", &kIso8859_10},
    {"l9", &kIso8859_15},
    {"latin-9", &kIso8859_15},
    {"latin1", &kIso8859_1},
    {"latin2", &kIso8859_2},
    {"latin3", &kIso8859_3},
    {"latin4", &kIso8859_4},
    {"latin5", &kWindows1254},
    {"latin6", &kIso8859_10},
    {"logical", &kIso8859_8I},
    {"mac", &kMacintosh},
    {"mac-cyrillic", &kMacCyrillic},
    {"maccyrillic", &kMacCyrillic},
    {"macintosh", &kMacintosh},
    {"ms932", &kShiftJis},
    {"ms936", &kGbk},
    {"ms_kanji", &kShiftJis},
    {"replacement", &kReplacement},
    {"shift-jis", &kShiftJis},
    {"shift_jis", &kShiftJis},
    {"sjis", &kShiftJis},
    {"sun_eu_greek", &kIso8859_7},
    {"tis-620", &kWindows874},
    {"ucs-2", &kUtf16},
    {"ucs-2be", &kUtf16Be},
    {"ucs-2le", &kUtf16Le},
    {"ucs-4", &kUtf32},
    {"ucs-4be", &kUtf32Be},
    {"ucs-4le", &kUtf32Le},
    {"uhc", &kEucKr},
    {"unicode", &kUtf16},
    {"unicode-1-1-utf-8", &kUtf8},
    {"unicode11utf8", &kUtf8},
    {"unicode20utf8", &kUtf8},
    {"unicodefeff", &kUtf16Le},
    {"unicodefffe", &kUtf16Be},
    {"us", &kUsAscii},
    {"us-ascii", &kUsAscii},
    {"utf-16", &kUtf16},
    {"utf-16be", &kUtf16Be},
    {"utf-16le", &kUtf16Le},
    {"utf-32", &kUtf32},
    {"utf-32be", &kUtf32Be},
    {"utf-32le", &kUtf32Le},
    {"utf-7", &kUtf7},
    {"utf-8", &kUtf8},
    {"utf8", &kUtf8},
    {"visual", &kIso8859_8},
    {"windows-1250", &kWindows1250},
    {"windows-1251", &kWindows1251},
    {"windows-1252", &kWindows1252},
    {"windows-1253", &kWindows1253},
    {"windows-1254", &kWindows1254},
    {"windows-1255", &kWindows1255},
    {"windows-1256", &kWindows1256},
    {"windows-1257", &kWindows1257},
    {"windows-1258", &kWindows1258},
    {"windows-31j", &kShiftJis},
    {"windows-874", &kWindows874},
    {"windows-936", &kGbk},
    {"windows-949", &kEucKr},
    {"x-cp1250", &kWindows1250},
    {"x-cp1251", &kWindows1251},
    {"x-cp1252", &kWindows1252},
    {"x-cp1253", &kWindows1253},
    {"x-cp1254", &kWindows1254},
    {"x-cp1255", &kWindows1255},
    {"x-cp1256", &kWindows1256},
    {"x-cp1257", &kWindows1257},
    {"x-cp1258", &kWindows1258},
    {"x-euc-jp", &kEucJp},
    {"x-gbk", &kGbk},
    {"x-mac-cyrillic", &kMacCyrillic},
    {"x-mac-roman", &kMacintosh},
    {"x-mac-ukrainian", &kMacCyrillic},
    {"x-sjis", &kShiftJis},
    {"x-unicode20utf8", &kUtf8},
    {"x-user-defined", &kUserDefined},
    {"x-x-big5", &kBig5},
};

// Checked at compile time: a label inserted out of order stops the build. Equal neighbours pass
// this check, and lower_bound would then find the first of them.
static_assert(std::is_sorted(std::begin(kLabels), std::end(kLabels),
                             [](const EncodingLabel& a, const EncodingLabel& b) {
                               // Plain byte order, so ':' (0x3A) sorts after the digits:
                               // "iso_8859-16" comes before "iso_8859-1:1987". Labels must be
                               // lower case, since FindEncoding lowers its input before searching.
                               return std::string_view(a.label) < std::string_view(b.label);
                             }),
              "FindEncoding looks labels up by halves");

// Blanks as the WHATWG standard strips them: tab, line feed, form feed,
// carriage return, space.
bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

// A label gives its entry, or null. Example: " UTF-8\n" is trimmed to "UTF-8", lowered to "utf-8"
// and found as kUtf8.
const Encoding* FindEncoding(std::string_view label) {
  while (!label.empty() && IsBlank(label.front())) label.remove_prefix(1);
  while (!label.empty() && IsBlank(label.back())) label.remove_suffix(1);
  // The longest label in the table has 19 characters, so the 32-byte cap rejects only labels that
  // could never match. It also bounds the copy made below.
  if (label.empty() || label.size() > 32) return nullptr;
  // Copied so the caller's view stays untouched while the case is changed.
  std::string lower(label);
  for (char& c : lower) {
    // ASCII letters only. A non-ASCII byte stays as it is and so never matches, since every label
    // in the table is ASCII.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // begin and end span every label; the search needs the array sorted, which the static_assert
  // above guarantees.
  const EncodingLabel* begin = std::begin(kLabels);
  const EncodingLabel* end = std::end(kLabels);
  // The comparator takes the table entry first and the searched string second, the order
  // lower_bound passes them in, so no EncodingLabel need be built for the search.
  const EncodingLabel* it = std::lower_bound(
      begin, end, lower,
      [](const EncodingLabel& l, const std::string& s) { return std::string_view(l.label) < s; });
  // lower_bound gives the first label not less than the input, so an absent label lands on its
  // neighbour. "utf-9" lands on "utf8", because '-' sorts before '8', and the equality test then
  // turns it into null.
  return it != end && lower == it->label ? it->encoding : nullptr;
}

// The whole sorted table as a view. Both the labels and the entries they point to have static
// storage, so the span never dangles.
std::span<const EncodingLabel> AllEncodingLabels() { return kLabels; }

}  // namespace vormel::platform
