// Documents in other encodings: read from files, texts and names as UTF-8,
// written back in their own encoding (UTF-16 as UTF-8).
#include <functional>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/charset_util.h"
#include "test_util.h"
#include "xmldom/sizes.h"

namespace vormel::xmldom::test {
namespace {

// UTF-16 bytes of `text`, optionally after a byte order mark.
std::string Utf16(std::u16string_view text, bool big_endian, bool bom) {
  std::string out;
  auto put = [&](char16_t u) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xff);
    if (big_endian) {
      out += hi;
      out += lo;
    } else {
      out += lo;
      out += hi;
    }
  };
  if (bom) put(0xfeff);
  for (char16_t u : text) put(u);
  return out;
}

struct EncodingCase {
  const char* what;
  std::string bytes;
  const char* encoding;   // Encoding()
  std::string root_dump;  // Dump of the root element, UTF-8
  std::string saved;      // SaveText(); empty: the input bytes
};

std::vector<EncodingCase> EncodingCases() {
  return {
      {"windows-1251",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
       "<\xc4\xee\xea title=\"\xcf\xf0\xe8\">\xd2\xe5\xea\xf1\xf2</\xc4\xee\xea>\n",
       "windows-1251",
       "element \xd0\x94\xd0\xbe\xd0\xba\n"
       "  @title=\"\xd0\x9f\xd1\x80\xd0\xb8\"\n"
       "  text #text \"\xd0\xa2\xd0\xb5\xd0\xba\xd1\x81\xd1\x82\"\n",
       ""},
      {"ISO-8859-1",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
       "<r a=\"caf\xe9\">\xfc"
       "ber \xdf</r>\n",
       "ISO-8859-1",
       "element r\n  @a=\"caf\xc3\xa9\"\n  text #text \"\xc3\xbc"
       "ber \xc3\x9f\"\n",
       ""},
      {"Shift_JIS, a trail byte 0x5C and a half-width kana",
       "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"
       "<\x96\xbc\x91\x4f k=\"\x95\x5c\">\x93\xfa\x96\x7b\x8c\xea\xb1</\x96\xbc\x91\x4f>\n",
       "Shift_JIS",
       "element \xe5\x90\x8d\xe5\x89\x8d\n"
       "  @k=\"\xe8\xa1\xa8\"\n"
       "  text #text \"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xef\xbd\xb1\"\n",
       ""},
      {"KOI8-R", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n<r>\xf0\xd2\xc9</r>", "KOI8-R",
       "element r\n  text #text \"\xd0\x9f\xd1\x80\xd0\xb8\"\n", ""},
      {"ISO-8859-5", "<?xml version=\"1.0\" encoding=\"ISO-8859-5\"?>\n<r>\xbf\xe0\xd8</r>", "ISO-8859-5",
       "element r\n  text #text \"\xd0\x9f\xd1\x80\xd0\xb8\"\n", ""},
      {"ISO-8859-2", "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\n<r>\xb1\xe8</r>", "ISO-8859-2",
       "element r\n  text #text \"\xc4\x85\xc4\x8d\"\n", ""},
      {"ISO-8859-15", "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\n<r>\xa4</r>", "ISO-8859-15",
       "element r\n  text #text \"\xe2\x82\xac\"\n", ""},
      {"windows-1250", "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<r>\xb9\xe8</r>", "windows-1250",
       "element r\n  text #text \"\xc4\x85\xc4\x8d\"\n", ""},
      {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<r>\x80</r>", "windows-1252",
       "element r\n  text #text \"\xe2\x82\xac\"\n", ""},
      {"windows-1253", "<?xml version=\"1.0\" encoding=\"windows-1253\"?>\n<r>\xe1\xe2</r>", "windows-1253",
       "element r\n  text #text \"\xce\xb1\xce\xb2\"\n", ""},
      {"GBK", "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<r>\xd6\xd0\xce\xc4</r>", "GBK",
       "element r\n  text #text \"\xe4\xb8\xad\xe6\x96\x87\"\n", ""},
      {"Big5", "<?xml version=\"1.0\" encoding=\"Big5\"?>\n<r>\xa4\xa4\xa4\xe5</r>", "Big5",
       "element r\n  text #text \"\xe4\xb8\xad\xe6\x96\x87\"\n", ""},
      {"EUC-KR", "<?xml version=\"1.0\" encoding=\"EUC-KR\"?>\n<r>\xc7\xd1\xb1\xb9</r>", "EUC-KR",
       "element r\n  text #text \"\xed\x95\x9c\xea\xb5\xad\"\n", ""},
      {"UTF-8 with BOM", "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\xc3\xa9</r>\n", "UTF-8",
       "element r\n  text #text \"\xc3\xa9\"\n", ""},
      {"UTF-8 with BOM, no declaration", "\xef\xbb\xbf<r>x</r>", "", "element r\n  text #text \"x\"\n", ""},
      {"UTF-8, lower-case name", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<r/>", "utf-8", "element r\n",
       ""},
      {"UTF-16LE with BOM and declaration",
       Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>\n"
             u"<r a=\"\u00e4\">\u041f\u0440\u0438\u0432\u0435\u0442</r>\n",
             false, true),
       "UTF-16",
       "element r\n  @a=\"\xc3\xa4\"\n"
       "  text #text \"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\"\n",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<r a=\"\xc3\xa4\">\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82</r>\n"},
      {"UTF-16BE with BOM, no declaration", Utf16(u"<r>\n  <\u540d>\U0001F600</\u540d>\n</r>", true, true),
       "", "element r\n  element \xe5\x90\x8d\n    text #text \"\xf0\x9f\x98\x80\"\n",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<r>\n  <\xe5\x90\x8d>\xf0\x9f\x98\x80</\xe5\x90\x8d>\n</r>"},
      {"UTF-16LE without BOM", Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16LE\"?><r>x</r>", false, false),
       "UTF-16LE", "element r\n  text #text \"x\"\n", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>x</r>"},
      {"UTF-16LE, bytes written out", std::string("\xff\xfe<\0r\0/\0>\0", 10), "", "element r\n",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r/>"},
      // Without a byte order mark expat takes any zero byte in the first
      // unit for UTF-16: white space first, or a name beyond ASCII.
      {"UTF-16LE without BOM, white space first", Utf16(u" <r a=\"1\"/>", false, false), "",
       "element r\n  @a=\"1\"\n", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n <r a=\"1\"/>"},
      {"UTF-16LE without BOM, a name beyond ASCII", Utf16(u"<\u0272/>", false, false), "",
       "element \xc9\xb2\n", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<\xc9\xb2/>"},
      {"UTF-16BE without BOM, a line break first", Utf16(u"\n<r>\u00b5</r>", true, false), "",
       "element r\n  text #text \"\xc2\xb5\"\n",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<r>\xc2\xb5</r>"},
  };
}

TEST(EncodingTest, ReadFromFileAndWriteBack) {
  TempDir dir;
  int n = 0;
  for (const EncodingCase& c : EncodingCases()) {
    SCOPED_TRACE(c.what);
    std::string file = dir.Write("doc" + std::to_string(n++) + ".xml", c.bytes);
    auto doc = Document::Create();
    doc->SetOptions(0);
    doc->LoadFromFile(file);
    EXPECT_EQ(doc->Encoding(), c.encoding);
    ASSERT_NE(doc->RootElement(), nullptr);
    EXPECT_EQ(Dump(doc->RootElement()), c.root_dump);
    const std::string& expected = c.saved.empty() ? c.bytes : c.saved;
    EXPECT_EQ(doc->SaveText(), expected);
    // The written bytes read back as the same tree.
    EXPECT_EQ(Dump(Parse(doc->SaveText())->RootElement()), c.root_dump);
    EXPECT_FALSE(doc->IsModified());
  }
}

TEST(EncodingTest, XmlIsUtf8) {
  auto doc = Parse(EncodingCases()[0].bytes);  // windows-1251
  std::string xml = doc->Xml();
  EXPECT_NE(xml.find("<\xd0\x94\xd0\xbe\xd0\xba title=\"\xd0\x9f\xd1\x80\xd0\xb8\">"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("encoding=\"windows-1251\""), std::string::npos) << xml;
}

// Texts set in UTF-8 are written in the document's encoding; characters it
// lacks become character references.
TEST(EncodingTest, EditedTextIsWrittenInTheDocumentsEncoding) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* node;
    std::string text;               // UTF-8
    std::string expected_fragment;  // in SaveText()
    bool needs_reference;           // some character must be a reference
  };
  const std::vector<Case> cases = {
      {"windows-1251 text", EncodingCases()[0].bytes, "1/0", "\xd0\x9d\xd0\xbe\xd0\xb2\xd1\x8b\xd0\xb9",
       ">\xcd\xee\xe2\xfb\xe9<", false},
      {"windows-1251 attribute", EncodingCases()[0].bytes, "1/@0",
       "\xd0\x9d\xd0\xbe\xd0\xb2\xd1\x8b\xd0\xb9 \xe6\x97\xa5", "title=\"\xcd\xee\xe2\xfb\xe9 &#", true},
      {"windows-1251 text lacking characters", EncodingCases()[0].bytes, "1/0",
       "\xe2\x82\xac \xc3\xa9 \xf0\x9f\x98\x80", "&#", true},
      {"ISO-8859-1 text", EncodingCases()[1].bytes, "1/0", "\xc3\xa9\xe2\x82\xac\xd0\xb8", ">\xe9&#", true},
      {"ISO-8859-1 attribute", EncodingCases()[1].bytes, "1/@0", "\xe2\x82\xac<&", "a=\"&#", true},
      {"Shift_JIS text", EncodingCases()[2].bytes, "1/0", "\xe8\xa1\xa8\xe2\x82\xac", ">\x95\x5c&#", true},
      {"UTF-16 text goes out as UTF-8", EncodingCases()[16].bytes, "1/0", "\xe6\x97\xa5\xe6\x9c\xac",
       ">\xe6\x97\xa5\xe6\x9c\xac<", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = Parse(c.bytes);
    Locate(*doc, c.node)->SetText(c.text);
    std::string saved = doc->SaveText();
    EXPECT_NE(saved.find(c.expected_fragment), std::string::npos) << saved;
    if (!c.needs_reference) {
      EXPECT_EQ(saved.find("&#"), std::string::npos) << saved;
    }
    auto again = Parse(saved);
    EXPECT_EQ(Locate(*again, c.node)->Text(), c.text);
    EXPECT_EQ(Dump(again->RootElement()), Dump(doc->RootElement()));
  }
}

// UTF-16 that expat recognises without a byte order mark is written as
// UTF-8 after an edit too, never as a mix of UTF-16 bytes copied from the
// source and UTF-8 bytes of the edit.
TEST(EncodingTest, Utf16WithoutBomIsWrittenAsUtf8AfterAnEdit) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Utf16(u" <r a=\"1\"/>", false, false), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n <r a=\"x\"/>"},
      {Utf16(u"<\u0272 a=\"1\"/>", false, false),
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<\xc9\xb2 a=\"x\"/>"},
      {Utf16(u"\t<r a=\"1\"/>", true, false), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\t<r a=\"x\"/>"},
  };
  for (const auto& [bytes, saved] : cases) {
    SCOPED_TRACE(saved);
    auto doc = Parse(bytes);
    doc->RootElement()->FindAttribute("a")->SetText("x");
    EXPECT_EQ(doc->SaveText(), saved);
    EXPECT_TRUE(ReadsBackAs(doc->SaveText(), *doc));
  }
}

TEST(EncodingTest, NameOutsideTheEncodingCannotBeSaved) {
  auto doc = Parse(EncodingCases()[1].bytes);  // ISO-8859-1
  doc->RootElement()->FindOrCreateChild("\xe5\x90\x8d");
  auto err = CatchError([&] { doc->SaveText(); });
  EXPECT_TRUE(err.has_value());
  // The UTF-8 form still holds everything.
  EXPECT_NE(doc->Xml().find("<\xe5\x90\x8d"), std::string::npos);
}

TEST(EncodingTest, EncodingAsDeclared) {
  struct Case {
    const char* xml;
    const char* encoding;
  };
  const std::vector<Case> cases = {
      {"<r/>", ""},
      {"<?xml version=\"1.0\"?><r/>", ""},
      {"<?xml version=\"1.0\" standalone=\"yes\"?><r/>", ""},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>", "UTF-8"},
      {"<?xml version=\"1.0\" encoding=\"Windows-1251\"?><r/>", "Windows-1251"},
      {"<?xml version='1.0' encoding='iso-8859-1' standalone='no'?><r/>", "iso-8859-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(Parse(c.xml)->Encoding(), c.encoding);
  }
}

TEST(EncodingTest, UnknownEncodingInAFile) {
  TempDir dir;
  auto file = dir.Write("x.xml", "<?xml version=\"1.0\" encoding=\"x-vormel-nosuch\"?>\n<r/>\n");
  auto doc = Document::Create();
  auto err = CatchError([&] { doc->LoadFromFile(file); });
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->reason().find("x-vormel-nosuch"), std::string::npos) << err->reason();
  EXPECT_FALSE(doc->IsActive());
}

// ---------------------------------------------------------------- half surrogate pairs

// The ways UTF-16 can hold half a surrogate pair, put between "a" and "b".
struct HalfPair {
  const char* what;
  std::u16string units;
};
const HalfPair kHalfPairs[] = {
    {"high then a letter", {0xD800, u'x'}},
    {"two highs", {0xDBFF, 0xD800}},
    {"lone low", {0xDC00}},
    {"low then high", {0xDFFF, 0xD800}},
};

// Where in a document the half pair stands: before + "a" + units + "b" + after.
struct Place {
  const char* what;
  std::u16string before, after;
  bool name;  // a name, where even a whole pair is refused (no name character)
};
const Place kPlaces[] = {
    {"text", u"<r>", u"</r>", false},
    {"attribute value", u"<r v=\"", u"\"/>", false},
    {"element name", u"<r><", u"/></r>", true},
    {"attribute name", u"<r ", u"=\"1\"/>", true},
    {"comment", u"<r><!--", u"--></r>", false},
    {"processing instruction", u"<r><?pi ", u"?></r>", false},
    {"CDATA section", u"<r><![CDATA[", u"]]></r>", false},
    {"entity value in the internal subset", u"<!DOCTYPE r [<!ENTITY e \"", u"\">]><r>&e;</r>", false},
    {"comment in the internal subset", u"<!DOCTYPE r [<!--", u"-->]><r/>", false},
    {"comment after the root", u"<r/><!--", u"-->", false},
};

// The byte orders, with and without a byte order mark and a declaration.
struct Utf16Form {
  const char* what;
  bool big_endian, bom;
  std::u16string declaration;
};
const Utf16Form kUtf16Forms[] = {
    {"LE with BOM", false, true, u""},
    {"BE with BOM", true, true, u""},
    {"LE without BOM", false, false, u""},
    {"BE without BOM", true, false, u""},
    {"LE with BOM, declared UTF-16", false, true, u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>"},
    {"BE without BOM, declared UTF-16", true, false, u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>"},
    // The parser tells the byte order by the 0 byte whatever the first character.
    {"LE without BOM, white space first", false, false, u" "},
    {"BE without BOM, a line end first", true, false, u"\n"},
};

const char kHalfPairReason[] = "half a UTF-16 surrogate pair";

std::optional<Error> LoadError(const std::string& bytes) {
  return CatchError([&] { Parse(bytes); });
}

TEST(Utf16SurrogateTest, HalfAPairAnywhereIsAFileError) {
  for (const Utf16Form& form : kUtf16Forms) {
    for (const Place& place : kPlaces) {
      for (const HalfPair& half : kHalfPairs) {
        SCOPED_TRACE(std::string(form.what) + ", " + place.what + ", " + half.what);
        auto err = LoadError(Utf16(form.declaration + place.before + u"a" + half.units + u"b" + place.after,
                                   form.big_endian, form.bom));
        ASSERT_TRUE(err.has_value());
        if (!place.name) {
          EXPECT_NE(err->reason().find(kHalfPairReason), std::string::npos) << err->what();
        }
        EXPECT_GT(err->line(), 0);
      }
      // A whole pair in the same place reads, where the place takes it.
      SCOPED_TRACE(std::string(form.what) + ", " + place.what + ", a whole pair");
      std::string whole =
          Utf16(form.declaration + place.before + u"a\U0001F600b" + place.after, form.big_endian, form.bom);
      auto err = LoadError(whole);
      EXPECT_EQ(err.has_value(), place.name) << (err ? err->what() : "");
    }
    // A high half that ends the input: in a text, and as the last unit.
    for (const std::u16string& doc :
         {std::u16string(u"<r>a") + char16_t(0xD800), std::u16string(u"<r/>\n") + char16_t(0xDBFF)}) {
      SCOPED_TRACE(std::string(form.what) + ", a high half at the end");
      auto err = LoadError(Utf16(form.declaration + doc, form.big_endian, form.bom));
      ASSERT_TRUE(err.has_value());
      EXPECT_NE(err->reason().find(kHalfPairReason), std::string::npos) << err->what();
    }
  }
}

TEST(Utf16SurrogateTest, ErrorNamesTheHalfAndWhereItStands) {
  auto high = LoadError(Utf16(u"<r>\n  a" + std::u16string(1, 0xD801) + u"b</r>", false, true));
  ASSERT_TRUE(high.has_value());
  EXPECT_EQ(high->reason(),
            "half a UTF-16 surrogate pair: the high surrogate D801 is not followed by a low surrogate");
  EXPECT_EQ(high->line(), 2);
  EXPECT_EQ(high->column(), 4);
  // Characters are counted, a whole pair as one; CR LF ends one line.
  auto low = LoadError(Utf16(u"<r>\r\n\U0001F600" + std::u16string(1, 0xDC02) + u"</r>", true, false));
  ASSERT_TRUE(low.has_value());
  EXPECT_EQ(low->reason(),
            "half a UTF-16 surrogate pair: the low surrogate DC02 does not follow a high surrogate");
  EXPECT_EQ(low->line(), 2);
  EXPECT_EQ(low->column(), 2);
}

// Units are scanned several at a time: a half pair at every place in such a
// group, after a line end or not, is found, and a whole pair is not refused.
TEST(Utf16SurrogateTest, HalfAPairAtEveryAlignment) {
  for (std::size_t before = 0; before < 12; ++before) {
    for (bool big_endian : {false, true}) {
      for (const char16_t* lead : {u"", u"\n", u"\r\n"}) {
        SCOPED_TRACE(std::to_string(before) + (big_endian ? " BE" : " LE") +
                     (*lead ? " after a line end" : ""));
        std::u16string head = u"<r>" + std::u16string(lead) + std::u16string(before, u'x');
        std::u16string tail = u"y" + std::u16string(20, u'z') + u"</r>";
        auto high = LoadError(Utf16(head + char16_t(0xD800) + tail, big_endian, before % 2 == 0));
        ASSERT_TRUE(high.has_value());
        EXPECT_EQ(high->line(), *lead ? 2 : 1);
        EXPECT_EQ(high->column(), static_cast<long>(*lead ? before + 1 : before + 4));
        auto low = LoadError(Utf16(head + char16_t(0xDC00) + tail, big_endian, before % 2 == 0));
        ASSERT_TRUE(low.has_value());
        EXPECT_NE(low->reason().find("low surrogate DC00"), std::string::npos) << low->what();
        EXPECT_FALSE(LoadError(Utf16(head + u"\U00010437" + tail, big_endian, before % 2 == 0)).has_value());
      }
    }
  }
}

// The input is read in pieces: a pair split at the seam between the first
// two reads in every way, the high half just before, at and just after it.
TEST(Utf16SurrogateTest, PairAtTheFirstPieceSeam) {
  const std::size_t seam_units = sizes::kFirstPiece / 2;
  for (std::size_t high_unit : {seam_units - 2, seam_units - 1, seam_units}) {
    for (bool big_endian : {false, true}) {
      // BOM (1 unit) + "<r>" (3) + filler puts the high half at `high_unit`.
      std::u16string filler(high_unit - 4, u'x');
      auto doc = [&](std::u16string next) {
        return Utf16(u"<r>" + filler + char16_t(0xD83D) + next, big_endian, true);
      };
      SCOPED_TRACE("high half at unit " + std::to_string(high_unit) + (big_endian ? " BE" : " LE"));
      std::string whole = doc(std::u16string(1, 0xDE00) + u"y</r>");
      auto read = Parse(whole);
      EXPECT_EQ(read->RootElement()->Text(), std::string(filler.size(), 'x') + "\xF0\x9F\x98\x80y");
      auto split = LoadError(doc(u"y</r>"));
      ASSERT_TRUE(split.has_value());
      EXPECT_NE(split->reason().find("high surrogate D83D"), std::string::npos) << split->what();
      // The document ends with the high half.
      std::string ending = doc(u"");
      auto end = LoadError(ending);
      ASSERT_TRUE(end.has_value());
      EXPECT_NE(end->reason().find("high surrogate D83D"), std::string::npos) << end->what();
      // A low half alone where the pair's low half stood.
      auto low = LoadError(Utf16(u"<r>" + filler + u"z" + char16_t(0xDE00) + u"</r>", big_endian, true));
      ASSERT_TRUE(low.has_value());
      EXPECT_NE(low->reason().find("low surrogate DE00"), std::string::npos) << low->what();
    }
  }
}

// ---------------------------------------------------------------- names

std::string Utf8(char32_t c) {
  std::string out;
  platform::detail::AppendUtf8(c, out);
  return out;
}

std::u16string Utf16Units(char32_t c) {
  if (c < 0x10000) return std::u16string(1, static_cast<char16_t>(c));
  return {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
}

// One rule for names: every character starts a name, or stands in one, in a
// UTF-16 document exactly when it does in a UTF-8 one, and an edit creates
// exactly the names that read again. Latin-1 documents too, for their bytes.
TEST(NameRuleTest, EveryCharacterReadsAlikeInEachEncodingAndInAnEdit) {
  std::vector<char32_t> chars;
  for (char32_t c = 0x80; c <= 0xFFFD; ++c)
    if (c < 0xD800 || c > 0xDFFF) chars.push_back(c);
  for (char32_t c : {0x10000, 0x1F600, 0x2F800, 0xE0100}) chars.push_back(c);
  int differences = 0;
  for (char32_t c : chars) {
    for (bool first : {true, false}) {
      std::string name = (first ? "" : "a") + Utf8(c);
      bool utf8 = !LoadError("<" + name + "/>");
      bool utf16 =
          !LoadError(Utf16(u"<" + (first ? u"" : std::u16string(u"a")) + Utf16Units(c) + u"/>", false, true));
      auto doc = Parse("<r/>");
      bool element = !CatchError([&] { doc->RootElement()->FindOrCreateChild(name); });
      bool attribute = !CatchError([&] { doc->RootElement()->FindOrCreateAttribute(name); });
      bool latin1 = utf8;
      if (c >= 0xA0 && c <= 0xFF) {
        std::string local = (first ? "" : "a") + std::string(1, static_cast<char>(c));
        for (const char* encoding : {"ISO-8859-1", "windows-1252"})
          latin1 = latin1 && !LoadError(std::string("<?xml version=\"1.0\" encoding=\"") + encoding +
                                        "\"?><" + local + "/>");
      }
      if ((utf16 != utf8 || element != utf8 || attribute != utf8 || latin1 != utf8) && ++differences <= 20)
        ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << (first ? " first" : " later")
                      << ": UTF-8 " << utf8 << ", UTF-16 " << utf16 << ", Latin-1 " << latin1
                      << ", element edit " << element << ", attribute edit " << attribute;
    }
  }
  EXPECT_EQ(differences, 0);
}

// U+00AA, U+00B5 and U+00BA are no name characters in any encoding: such a
// name once read from UTF-16 or ISO-8859-1, and written back as UTF-8 after
// an edit, no longer read.
TEST(NameRuleTest, LatinLettersOutsideTheRuleAreRefusedInEveryEncodingAndEdit) {
  struct Form {
    const char* what;
    std::function<std::string(const std::u16string&)> bytes;
  };
  auto single = [](const char* encoding) {
    return [encoding](const std::u16string& text) {
      std::string out = std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>";
      for (char16_t u : text) out += static_cast<char>(u);
      return out;
    };
  };
  const Form forms[] = {
      {"UTF-16LE", [](const std::u16string& t) { return Utf16(t, false, true); }},
      {"UTF-16BE", [](const std::u16string& t) { return Utf16(t, true, true); }},
      {"UTF-16LE without BOM", [](const std::u16string& t) { return Utf16(t, false, false); }},
      {"UTF-16 declared",
       [](const std::u16string& t) {
         return Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + t, true, true);
       }},
      {"ISO-8859-1", single("ISO-8859-1")},
      {"windows-1252", single("windows-1252")},
      {"UTF-8",
       [](const std::u16string& t) {
         std::string out;
         for (char16_t u : t) out += Utf8(u);
         return out;
       }},
  };
  // Each template holds the name at "N".
  const std::u16string places[] = {
      u"<N>old</N>",
      u"<r N=\"1\">old</r>",
      u"<r><?N x?>old</r>",
      u"<!DOCTYPE r [<!ENTITY N \"e\">]><r>old</r>",
      u"<!DOCTYPE N><N>old</N>",
      u"<r><?N x?></r>",
      u"<!DOCTYPE r [<?N x?>]><r/>",
      u"<!DOCTYPE r [<!ELEMENT N ANY>]><r>old</r>",
      u"<!DOCTYPE r [<!ATTLIST N a CDATA #IMPLIED>]><r>old</r>",
      u"<!DOCTYPE r [<!ATTLIST r a (N|b) #IMPLIED>]><r>old</r>",
      u"<!DOCTYPE r [<!NOTATION N SYSTEM \"n\">]><r>old</r>",
      u"<!DOCTYPE r [<!ENTITY % N \"\">]><r>old</r>",
      // An entity the external subset may declare, left out of the value.
      u"<!DOCTYPE r SYSTEM \"r.dtd\"><r a=\"x&N;\">old</r>",
  };
  for (char16_t letter : {u'\u00AA', u'\u00B5', u'\u00BA'}) {
    const std::u16string name = std::u16string(u"t") + letter;
    for (const Form& form : forms) {
      for (std::u16string place : places) {
        std::string shown;
        for (char16_t u : place) shown += u == u'N' ? "t" + Utf8(letter) : Utf8(u);
        for (std::size_t at; (at = place.find(u'N')) != std::u16string::npos;) place.replace(at, 1, name);
        SCOPED_TRACE(std::string(form.what) + ": " + shown);
        auto err = LoadError(form.bytes(place));
        ASSERT_TRUE(err.has_value());
        EXPECT_GT(err->line(), 0);
      }
    }
    const std::string utf8 = "t" + Utf8(letter);
    auto doc = Parse("<r/>");
    for (const std::string& bad : {utf8, "p:" + utf8, utf8 + ":x", Utf8(letter)}) {
      SCOPED_TRACE(bad);
      EXPECT_TRUE(CatchError([&] { doc->RootElement()->FindOrCreateChild(bad); }).has_value());
      EXPECT_TRUE(CatchError([&] { doc->RootElement()->FindOrCreateAttribute(bad); }).has_value());
      EXPECT_TRUE(CatchError([&] { doc->RootElement()->InsertElement(0, bad); }).has_value());
    }
  }
  // The same names with a letter the rule takes read in every form.
  for (const Form& form : forms) {
    SCOPED_TRACE(form.what);
    auto doc =
        Parse(form.bytes(u"<!DOCTYPE t\u00E9 [<!ELEMENT t\u00E9 ANY><!-- \u00B5 --><!ENTITY e '\u00BA'>]>"
                         u"<t\u00E9 a\u00B7=\"\u00AA\"><?p\u00F8 \u00B5?>old</t\u00E9>"));
    EXPECT_EQ(doc->RootElement()->Name(), "t\xC3\xA9");
  }
}

// ------------------------------------------------------- one document, many encodings

// A document that loads in UTF-8 loads alike, into the same tree, once
// converted to another encoding that holds its characters: the document type
// declaration's literals, comments and processing instructions hold what no
// name may, and are no names in any encoding.
TEST(EncodingTest, ADocumentReadsAlikeInEveryEncodingThatHoldsIt) {
  const std::vector<std::pair<const char*, std::string>> documents = {
      {"empty literals and comments before a literal that no name could hold",
       "<!DOCTYPE manual SYSTEM \"manual.dtd\" [<!ENTITY c \"\"><!----><!ENTITY e \"\"><!----><!ENTITY W ''>"
       "<!ENTITY n \"\xef\xbc\x8c\">]><manual>&n;</manual>"},
      {"the same with a Latin letter",
       "<!DOCTYPE r [<!ENTITY c \"\"><!----><!ENTITY n \"\xc2\xab\">]><r>&n;</r>"},
      {"the same with a Cyrillic letter", "<!DOCTYPE r [<!ENTITY c ''><!ENTITY n '\xd0\x96,'>]><r>&n;</r>"},
      {"comments, processing instructions and literals holding quotes and punctuation",
       "<!DOCTYPE r SYSTEM \"\xc2\xab\x64.dtd\xc2\xbb\" [\n"
       "  <!-- \xc2\xab\" it's \xef\xbc\x8c -->\n  <?pi \xc2\xbb' \xd0\x96?>\n"
       "  <!ENTITY q \"it's \xc2\xab\xef\xbc\x8c\xc2\xbb\">\n  <!ENTITY a '\"\xd0\x96\"'>\n"
       "  <!ATTLIST r k CDATA \"\xc2\xab\xd0\x96\xc2\xbb\">\n"
       "]>\n<r>&q;&a;<!-- \xc2\xab --><?p \xd0\x96?></r>"},
      {"names beyond ASCII in declarations and elements",
       "<!DOCTYPE \xe5\x90\x8d [<!ELEMENT \xe5\x90\x8d ANY><!ATTLIST \xe5\x90\x8d \xe5\xb1\x9e CDATA "
       "\"\xe5\x80\xa4\"><!ENTITY \xe5\xae\x9f \"\xef\xbc\x8c\">]><\xe5\x90\x8d>&\xe5\xae\x9f;</\xe5\x90\x8d>"},
      {"Latin names and texts",
       "<!DOCTYPE caf\xc3\xa9 [<!ATTLIST caf\xc3\xa9 \xc3\xa9t\xc3\xa9 CDATA \"\xc3\xbc\">]>"
       "<caf\xc3\xa9>\xc3\x9f<d\xc3\xa9j\xc3\xa0/></caf\xc3\xa9>"},
      {"Cyrillic names and texts",
       "<!DOCTYPE \xd0\x94 [<!ENTITY \xd0\xb6 \"\xd0\x96\">]>"
       "<\xd0\x94 \xd0\xb0=\"&\xd0\xb6;\">&\xd0\xb6;</\xd0\x94>"},
  };
  const char* const encodings[] = {"UTF-16LE",  "UTF-16BE",   "EUC-JP",
                                   "Shift_JIS", "ISO-8859-1", "windows-1251"};
  for (const auto& [what, utf8] : documents) {
    SCOPED_TRACE(what);
    std::shared_ptr<Document> reference;
    auto err = CatchError([&] { reference = Parse(utf8); });
    ASSERT_FALSE(err.has_value()) << err->what();
    const std::string tree = Dump(*reference);
    int held = 0;
    for (const char* encoding : encodings) {
      SCOPED_TRACE(encoding);
      const std::string text = std::string("<?xml version=\"1.0\" encoding=\"") +
                               (std::string_view(encoding).starts_with("UTF-16") ? "UTF-16" : encoding) +
                               "\"?>" + utf8;
      std::string bytes;
      try {
        bytes = std::string_view(encoding).starts_with("UTF-16")
                    ? (encoding[6] == 'B' ? "\xFE\xFF" : "\xFF\xFE")
                    : "";
        platform::Charset::Open(encoding)->Encode(text, bytes, false);
      } catch (const platform::CharsetError&) {
        continue;  // the encoding cannot hold the document
      }
      ++held;
      std::shared_ptr<Document> doc;
      auto load = CatchError([&] { doc = Parse(bytes); });
      ASSERT_FALSE(load.has_value()) << load->what();
      // The declaration is the one node that differs.
      std::string converted = Dump(*doc);
      std::string expected = tree;
      const std::size_t declaration = converted.find("\n  pi xml ");
      ASSERT_NE(declaration, std::string::npos) << converted;
      converted.erase(declaration, converted.find('\n', declaration + 1) - declaration);
      EXPECT_EQ(converted, expected);
      // Written back without an edit: as it was, but that UTF-16 is written as UTF-8.
      const bool wide = std::string_view(encoding).starts_with("UTF-16");
      EXPECT_EQ(doc->SaveText(), wide ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + utf8 : bytes);
    }
    EXPECT_GE(held, 2) << "the document is held by too few encodings to show anything";
  }
}

}  // namespace
}  // namespace vormel::xmldom::test
