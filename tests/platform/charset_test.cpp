/*
 * Tests the Charset wrapper that converts between UTF-8 and named encodings. Open takes a name as
 * a declaration writes it, keeps it for Name() and gives null for names it refuses. Decode and
 * Encode append to the caller's string, and on failure throw CharsetError and leave that string as
 * it was. Encode can also write decimal character references for what the target lacks.
 * LeadByteMap and DecodeSequence describe single bytes and multi-byte sequences, and the tests
 * check them against whole-text Decode. Each test opens its own objects and shares no state with
 * the others.
 */
#include "platform/charset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hex.h"

namespace vormel::platform {
namespace {

// Records a non-fatal failure naming the charset when Open gives null, but still returns that
// null, so each caller follows with ASSERT_NE to stop before dereferencing it.
std::unique_ptr<Charset> OpenOrFail(const std::string& name) {
  auto cs = Charset::Open(name);
  EXPECT_NE(cs, nullptr) << name;
  return cs;
}

// Letter case and surrounding whitespace are accepted, and Name() returns the string exactly as
// passed, so " UTF-8" comes back with its leading space.
TEST(CharsetOpen, AcceptsNamesAsDeclarationsWriteThem) {
  for (const char* name :
       {"windows-1251", "Windows-1252", "WINDOWS-1250", "ISO-8859-1", "iso-8859-15", "KOI8-R",    "Shift_JIS",
        "shift_jis",    "GBK",          "Big5",         "EUC-KR",     "EUC-JP",      "UTF-16LE",  "UTF-16BE",
        "US-ASCII",     "UTF-8",        "utf-8",        " UTF-8",     "UTF-8 ",      "\tlatin1\n"}) {
    SCOPED_TRACE(name);
    auto cs = Charset::Open(name);
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->Name(), name);
  }
}

// A refused name gives nullptr rather than throwing, so callers test the pointer.
TEST(CharsetOpen, RefusesWhatCannotBeConverted) {
  // "" would be the locale's charset to iconv, and "//" starts its options.
  // The last ones are labels browsers know but refuse to read.
  for (const char* name : {"no-such-encoding", "", " ", "ISO-8859-1//TRANSLIT", "UTF-8//IGNORE", "UTF- 8",
                           "windows-1251,KOI8-R", "replacement", "ISO-2022-KR", "hz-gb-2312"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Charset::Open(name), nullptr);
  }
}

// Text as UTF-8 and as the bytes the encoding writes for it.
struct TextCase {
  const char* charset;
  std::string utf8;
  std::string bytes;
};

// The UTF-16 byte strings are built with an explicit length of 10 because they hold NUL bytes,
// where the plain char-pointer constructor would stop. The last case checks that empty input
// appends nothing.
const std::vector<TextCase> kTexts = {
    {"windows-1251", "Привет, мир", "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0"},
    {"KOI8-R", "Привет, мир", "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2"},
    {"ISO-8859-1", "Größe <äöü>",
     "Gr\xF6\xDF"
     "e <\xE4\xF6\xFC>"},
    {"Shift_JIS", "日本語のテキスト", "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67"},
    {"EUC-JP", "日本語のテキスト", "\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xA5\xC6\xA5\xAD\xA5\xB9\xA5\xC8"},
    {"EUC-JP", "丂", "\x8F\xB0\xA1"},  // a three byte character
    {"GBK", "中文测试", "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4"},
    {"Big5", "中文測試", "\xA4\xA4\xA4\xE5\xB4\xFA\xB8\xD5"},
    {"EUC-KR", "한국어 텍스트", "\xC7\xD1\xB1\xB9\xBE\xEE \xC5\xD8\xBD\xBA\xC6\xAE"},
    {"UTF-16LE", "Hi Жé", std::string("H\0i\0 \0\x16\x04\xE9\0", 10)},
    {"UTF-16BE", "Hi Жé", std::string("\0H\0i\0 \x04\x16\0\xE9", 10)},
    {"UTF-8", "Grüße 日本", "Grüße 日本"},
    {"windows-1251", "", ""},
};

// The "kept|" prefix must survive in front of the result, which shows that both directions append
// to the output rather than replace it.
TEST(CharsetText, DecodesAndEncodesRealText) {
  for (const auto& c : kTexts) {
    SCOPED_TRACE(std::string(c.charset) + ": " + c.utf8);
    auto cs = OpenOrFail(c.charset);
    ASSERT_NE(cs, nullptr);

    std::string decoded = "kept|";
    cs->Decode(c.bytes, decoded);
    EXPECT_EQ(decoded, "kept|" + c.utf8);

    std::string encoded = "kept|";
    cs->Encode(c.utf8, encoded, false);
    EXPECT_EQ(Hex(encoded), Hex("kept|" + c.bytes));
  }
}

// Texts long enough that the output outgrows any first guess at its size.
TEST(CharsetText, LongTextsRoundTrip) {
  struct Case {
    const char* charset;
    std::string unit;
  };
  // Each unit is repeated 20000 times. For UTF-16LE, "abc" gives 60000 characters, which encode to
  // 120000 bytes.
  for (const auto& c : std::vector<Case>{{"windows-1251", "Съешь же ещё этих мягких булок. "},
                                         {"Shift_JIS", "日本語のテキスト。"},
                                         {"UTF-16LE", "abc"}}) {
    SCOPED_TRACE(c.charset);
    std::string text;
    for (int i = 0; i < 20000; ++i) text += c.unit;
    auto cs = OpenOrFail(c.charset);
    ASSERT_NE(cs, nullptr);
    std::string encoded;
    cs->Encode(text, encoded, false);
    std::string decoded;
    cs->Decode(encoded, decoded);
    // The sizes are compared first and the texts through EXPECT_TRUE, so a failure reports two
    // lengths instead of printing strings this long.
    EXPECT_EQ(decoded.size(), text.size());
    EXPECT_TRUE(decoded == text);
  }
}

// With the third argument true, every character the target lacks becomes a decimal reference, for
// example U+20AC as "&#8364;". A character outside the BMP becomes a single reference, so U+1F600
// is written as "&#128512;".
TEST(CharsetEncode, WritesCharacterReferencesForWhatTheTargetLacks) {
  struct Case {
    const char* charset;
    std::string utf8;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"ISO-8859-1", "5 €", "5 &#8364;"},
      {"ISO-8859-1", "€€ä€", "&#8364;&#8364;\xE4&#8364;"},
      {"windows-1251", "Жизнь 中", "\xC6\xE8\xE7\xED\xFC &#20013;"},
      {"US-ASCII", "café 😀!", "caf&#233; &#128512;!"},
      {"KOI8-R", "日本", "&#26085;&#26412;"},
      {"EUC-KR", "한 ą", "\xC7\xD1 &#261;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + ": " + c.utf8);
    auto cs = OpenOrFail(c.charset);
    ASSERT_NE(cs, nullptr);
    std::string out = "kept|";
    cs->Encode(c.utf8, out, true);
    EXPECT_EQ(out, "kept|" + c.bytes);
  }
}

// Each "a€" is 4 bytes of UTF-8 and becomes the 8 bytes "a&#8364;". The output is twice the input,
// 40000 bytes for 5000 repeats.
TEST(CharsetEncode, ManyReferencesInALongText) {
  std::string text, expected;
  for (int i = 0; i < 5000; ++i) {
    text += "a€";
    expected += "a&#8364;";
  }
  auto cs = OpenOrFail("ISO-8859-1");
  ASSERT_NE(cs, nullptr);
  std::string out;
  cs->Encode(text, out, true);
  EXPECT_TRUE(out == expected);
}

// Without references, Encode throws, and the message names both the character in U+ form and the
// charset. Nothing partial is appended, so out stays "kept".
TEST(CharsetEncode, WithoutReferencesRefusesAndNamesTheCharacter) {
  struct Case {
    const char* charset;
    std::string utf8;
    const char* character;
  };
  const std::vector<Case> cases = {
      {"ISO-8859-1", "price: 5 €", "U+20AC"},
      {"windows-1251", "Привет 中", "U+4E2D"},
      {"US-ASCII", "😀", "U+1F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + ": " + c.utf8);
    auto cs = OpenOrFail(c.charset);
    ASSERT_NE(cs, nullptr);
    std::string out = "kept";
    try {
      cs->Encode(c.utf8, out, false);
      ADD_FAILURE() << "no CharsetError";
    } catch (const CharsetError& e) {
      std::string message = e.what();
      EXPECT_NE(message.find(c.character), std::string::npos) << message;
      EXPECT_NE(message.find(c.charset), std::string::npos) << message;
    }
    EXPECT_EQ(out, "kept");
  }
}

// Even with references on, malformed UTF-8 input throws CharsetError instead of being turned into
// references.
TEST(CharsetEncode, InvalidUtf8IsAnErrorNotACrash) {
  auto cs = OpenOrFail("ISO-8859-1");
  ASSERT_NE(cs, nullptr);
  for (std::string bad : {"a\xFF"
                          "b",
                          "a\xC3", "\xED\xA0\x80"}) {
    SCOPED_TRACE(Hex(bad));
    std::string out;
    EXPECT_THROW(cs->Encode(bad, out, true), CharsetError);
  }
}

// Every case throws a CharsetError whose message contains the charset name. The output is left
// untouched even when valid bytes come before the bad ones.
TEST(CharsetDecode, RefusesInvalidAndIncompleteInput) {
  struct Case {
    const char* charset;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"UTF-8", "ok \xC3\x28"},
      {"UTF-8", "cut \xE6\x97"},
      {"windows-1253", "\xC1\xAA"},   // 0xAA is unassigned
      {"Shift_JIS", "\x93\xFA\x96"},  // the last character is cut
      {"Shift_JIS", "\x82\x20"},      // not a trail byte
      {"EUC-KR", "\xB0\x20"},         // no trail byte below 0x41, also in the UHC extension
      {"UTF-16LE", std::string("a\0b", 3)},
      {"US-ASCII", "caf\xE9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + ": " + Hex(c.bytes));
    auto cs = OpenOrFail(c.charset);
    ASSERT_NE(cs, nullptr);
    std::string out = "kept";
    try {
      cs->Decode(c.bytes, out);
      ADD_FAILURE() << "no CharsetError, got " << Hex(out);
    } catch (const CharsetError& e) {
      EXPECT_NE(std::string(e.what()).find(c.charset), std::string::npos) << e.what();
    }
    EXPECT_EQ(out, "kept");
  }
}

// An error leaves no state in the object that would spoil later calls. A cut sequence is followed
// by a whole one that decodes, and a character the encoding lacks is followed by one that encodes,
// on the same object in both directions.
TEST(CharsetDecode, ObjectIsUsableAfterAnError) {
  auto cs = OpenOrFail("Shift_JIS");
  ASSERT_NE(cs, nullptr);
  std::string out;
  EXPECT_THROW(cs->Decode("\x93", out), CharsetError);
  out.clear();
  cs->Decode("\x93\xFA", out);
  EXPECT_EQ(out, "日");
  out.clear();
  EXPECT_THROW(cs->Encode("€", out, false), CharsetError);
  out.clear();
  cs->Encode("日", out, false);
  EXPECT_EQ(out, "\x93\xFA");
}

// byte indexes the 256-entry map, and expected is the value the map must hold there.
struct LeadCase {
  const char* charset;
  unsigned byte;
  int expected;
};

// As the cases show, a non-negative entry is the code point of a one-byte character. -1 marks a
// byte that cannot start a character, and -n marks the lead byte of an n-byte sequence, such as -3
// for EUC-JP 0x8F or -4 for UTF-8 0xF0. A hole of windows-1251 maps to the C1 control of the same
// value.
TEST(CharsetLeadByteMap, DescribesSingleAndLeadBytes) {
  const std::vector<LeadCase> cases = {
      {"windows-1251", 0xC0, 0x410},
      {"windows-1251", 0xFF, 0x44F},
      {"windows-1251", 0x41, 'A'},
      {"windows-1251", 0x98, 0x98},  // a hole of the code page: the C1 control
      {"windows-1253", 0xAA, -1},
      {"ISO-8859-1", 0xE9, 0xE9},
      {"ISO-8859-1", 0x80, 0x80},
      {"ISO-8859-15", 0xA4, 0x20AC},
      {"KOI8-R", 0xC1, 0x430},
      {"KOI8-R", 0xE1, 0x410},
      {"Shift_JIS", 0x82, -2},
      {"Shift_JIS", 0xE0, -2},
      {"Shift_JIS", 0x41, 'A'},
      {"Shift_JIS", 0xB1, 0xFF71},  // half-width katakana, one byte
      {"Shift_JIS", 0xFF, -1},
      {"EUC-JP", 0x8F, -3},
      {"EUC-JP", 0x8E, -2},
      {"EUC-JP", 0xA4, -2},
      {"EUC-JP", 0x41, 'A'},
      {"GBK", 0x81, -2},
      {"GBK", 0xD6, -2},
      {"GBK", 0x41, 'A'},
      {"GBK", 0xFF, -1},
      {"Big5", 0xA4, -2},
      {"Big5", 0x41, 'A'},
      {"EUC-KR", 0xB0, -2},
      {"EUC-KR", 0x41, 'A'},
      {"US-ASCII", 0x80, -1},
      {"UTF-8", 0xC3, -2},
      {"UTF-8", 0xE6, -3},
      {"UTF-8", 0xF0, -4},
      {"UTF-8", 0x80, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " byte " + std::to_string(c.byte));
    auto cs = OpenOrFail(c.charset);
    ASSERT_NE(cs, nullptr);
    // The array is not initialised, because LeadByteMap fills all 256 entries when it returns
    // true.
    int map[256];
    ASSERT_TRUE(cs->LeadByteMap(map));
    EXPECT_EQ(map[c.byte], c.expected);
    // Markup bytes are always themselves.
    for (unsigned char b : std::string_view("<>&;:=\"'/?! \t\r\nazAZ09#.-_")) {
      EXPECT_EQ(map[b], b);
    }
  }
}

// LeadByteMap returns false where a single byte cannot describe the encoding. Wide encodings and
// stateful ones are refused, and so is GB18030, whose lead bytes start sequences of more than one
// length.
TEST(CharsetLeadByteMap, RefusesWideStatefulAndVariableLengthEncodings) {
  // GB18030 mixes two and four byte sequences under the same lead bytes.
  for (const char* name :
       {"UTF-16LE", "UTF-16BE", "UTF-16", "UTF-32", "UCS-2", "ISO-2022-JP", "UTF-7", "GB18030"}) {
    SCOPED_TRACE(name);
    auto cs = OpenOrFail(name);
    ASSERT_NE(cs, nullptr);
    int map[256];
    EXPECT_FALSE(cs->LeadByteMap(map));
  }
}

// Two objects opened under names that differ only in case must produce identical maps.
TEST(CharsetLeadByteMap, SecondCallGivesTheSameMap) {
  auto first = OpenOrFail("EUC-JP");
  auto second = OpenOrFail("euc-jp");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  int a[256], b[256];
  ASSERT_TRUE(first->LeadByteMap(a));
  ASSERT_TRUE(second->LeadByteMap(b));
  EXPECT_TRUE(std::equal(a, a + 256, b));
}

// DecodeSequence takes a pointer and a length and returns one code point or -1. It is called twice
// so that a second, repeated lookup must agree with the first.
TEST(CharsetDecodeSequence, GivesCodePointsOrMinusOne) {
  struct Case {
    const char* charset;
    std::string bytes;
    int expected;
  };
  const std::vector<Case> cases = {
      {"Shift_JIS", "\x82\xA0", 0x3042},
      {"Shift_JIS", "\x93\xFA", 0x65E5},
      {"Shift_JIS", "\x82\x20", -1},
      {"EUC-JP", "\x8F\xB0\xA1", 0x4E02},
      {"EUC-JP", "\x8E\xB1", 0xFF71},
      {"EUC-JP", "\x8F\x41\x41", -1},
      {"GBK", "\xD6\xD0", 0x4E2D},
      {"Big5", "\xA4\xA4", 0x4E2D},
      {"EUC-KR", "\xB0\xA1", 0xAC00},
      {"EUC-KR", "\xB0\x20", -1},
      {"UTF-8", "\xF0\x9F\x98\x80", 0x1F600},
      {"Big5-HKSCS", "\xA4\xA4", 0x4E2D},
      {"Big5-HKSCS", "\x88\x62", 0xF325},  // read as Big5 is on Windows: user-defined
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + ": " + Hex(c.bytes));
    auto cs = OpenOrFail(c.charset);
    ASSERT_NE(cs, nullptr);
    int n = static_cast<int>(c.bytes.size());
    EXPECT_EQ(cs->DecodeSequence(c.bytes.data(), n), c.expected);
    EXPECT_EQ(cs->DecodeSequence(c.bytes.data(), n), c.expected) << "second call";
  }
}

// Every two byte sequence under every lead byte, against a whole-text
// conversion of the same bytes.
TEST(CharsetDecodeSequence, AgreesWithDecode) {
  // UTF-32BE turns one decoded character into exactly 4 bytes, and bytes 1 to 3 hold the code
  // point. For example, U+4E2D gives 00 00 4E 2D, which is read back as 0x4E2D.
  auto utf32 = OpenOrFail("UTF-32BE");
  ASSERT_NE(utf32, nullptr);
  for (const char* name : {"Shift_JIS", "EUC-JP", "GBK", "Big5", "EUC-KR"}) {
    SCOPED_TRACE(name);
    auto cs = OpenOrFail(name);
    ASSERT_NE(cs, nullptr);
    int map[256];
    ASSERT_TRUE(cs->LeadByteMap(map));
    int valid = 0;
    for (int lead = 0; lead < 256; ++lead) {
      // Only two-byte leads (-2) are tried. Three-byte leads such as EUC-JP's 0x8F, and single
      // bytes, are skipped.
      if (map[lead] != -2) continue;
      for (int pass = 0; pass < 2; ++pass) {  // the second pass reads the cache
        for (int trail = 0; trail < 256; ++trail) {
          char seq[2] = {static_cast<char>(lead), static_cast<char>(trail)};
          int cp = cs->DecodeSequence(seq, 2);
          std::string utf8;
          // expected stays -1 when Decode throws or when the pair yields anything other than
          // exactly one character. An example is a lead byte followed by a byte that decodes
          // separately, which gives 8 bytes of UTF-32.
          int expected = -1;
          try {
            cs->Decode(std::string_view(seq, 2), utf8);
            std::string wide;
            utf32->Encode(utf8, wide, false);
            if (wide.size() == 4) {
              expected = static_cast<unsigned char>(wide[1]) << 16 |
                         static_cast<unsigned char>(wide[2]) << 8 | static_cast<unsigned char>(wide[3]);
            }
          } catch (const CharsetError&) {
          }
          if (cp != expected) {
            ADD_FAILURE() << Hex(std::string_view(seq, 2)) << ": " << cp << " vs " << expected;
            // Returning ends the whole test at the first disagreement. The remaining encodings are
            // skipped rather than reporting thousands of failures from one bad table.
            return;
          }
          // Valid sequences are counted only on the first pass, so the second pass does not double
          // the total.
          if (pass == 0 && cp >= 0) ++valid;
        }
      }
    }
    EXPECT_GT(valid, 5000);  // the encoding's characters were actually seen
  }
}

}  // namespace
}  // namespace vormel::platform

// Files labelled Shift_JIS, GB2312 or EUC-KR are read with the Windows code
// page that extends the label, as their authors' systems wrote them.
TEST(CharsetOpen, ReadsLabelsAsTheirWindowsExtensions) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string utf8;
  };
  // Each label is opened and read as the extended Windows code page, and Name() must still return
  // the label exactly as it was passed.
  const std::vector<Case> cases = {
      {"Shift_JIS", "C:\\dir~", "C:\\dir~"},      // backslash and tilde, not yen and overline
      {"Shift_JIS", "\x87\x40", "\xE2\x91\xA0"},  // NEC row 13: circled digit one
      {"EUC-KR", "\x81\x41", "\xEA\xB0\x82"},     // UHC extension syllable
      {"GB2312", "\x81\x40", "\xE4\xB8\x82"},     // GBK extension character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cs = vormel::platform::Charset::Open(c.name);
    ASSERT_NE(cs, nullptr);
    std::string out;
    cs->Decode(c.bytes, out);
    EXPECT_EQ(out, c.utf8);
    std::string back;
    // Encoding back must reproduce the original bytes, so the extended characters also round-trip
    // in the encode direction.
    cs->Encode(c.utf8, back, false);
    EXPECT_EQ(back, c.bytes);
    EXPECT_EQ(cs->Name(), c.name);
  }
}
