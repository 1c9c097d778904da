// Documents in other encodings: read from files, texts and names as UTF-8,
// written back in their own encoding (UTF-16 as UTF-8).
#include <string>
#include <vector>

#include "test_util.h"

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

}  // namespace
}  // namespace vormel::xmldom::test
