// The reader of the common document against expat: for each rule a document
// just inside it and one just outside it, with the reader's decision (takes
// or hands over) and expat's (accepts or refuses); where the reader takes a
// document, its events are expat's, offsets included.
#include "xmldom/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/charset_util.h"
#include "reader_events.h"

namespace vormel::xmldom {
namespace {

using testing::ExpatRecorder;
using testing::ReaderRecorder;

enum Decision { kTakes, kHandsOver };
enum Expat { kAccepts, kRefuses };

struct Case {
  const char* rule;
  std::string document;
  Decision reader;
  Expat expat;
};

const std::string kBom = "\xEF\xBB\xBF";

const Case kCases[] = {
    // Encodings and the declaration.
    {"no declaration", "<a/>", kTakes, kAccepts},
    {"byte order mark", kBom + "<a/>", kTakes, kAccepts},
    {"declaration, version only", "<?xml version=\"1.0\"?><a/>", kTakes, kAccepts},
    {"declaration, all three", "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\n<a/>", kTakes,
     kAccepts},
    {"declaration, spaces around =", "<?xml version = \"1.0\"\r\n encoding =\t'UTF-8' ?><a/>", kTakes,
     kAccepts},
    {"declaration, standalone no", "<?xml version=\"1.0\" standalone=\"no\"?><a/>", kTakes, kAccepts},
    {"byte order mark and UTF-8 declared", kBom + "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", kTakes,
     kAccepts},
    {"US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>&#233;</a>", kTakes, kAccepts},
    {"US-ASCII with a byte beyond", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>\xC3\xA9</a>",
     kHandsOver, kRefuses},
    {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", kHandsOver, kAccepts},
    {"version other than 1.0", "<?xml version=\"1.1\"?><a/>", kHandsOver, kAccepts},
    {"no version", "<?xml encoding=\"UTF-8\"?><a/>", kHandsOver, kRefuses},
    {"pseudo-attributes out of order", "<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><a/>",
     kHandsOver, kRefuses},
    {"standalone neither yes nor no", "<?xml version=\"1.0\" standalone=\"YES\"?><a/>", kHandsOver, kRefuses},
    {"no space between pseudo-attributes", "<?xml version=\"1.0\"encoding=\"UTF-8\"?><a/>", kHandsOver,
     kRefuses},
    {"mismatched quotes", "<?xml version=\"1.0'?><a/>", kHandsOver, kRefuses},
    {"declaration not first", " <?xml version=\"1.0\"?><a/>", kHandsOver, kRefuses},
    {"declaration twice", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><a/>", kHandsOver, kRefuses},
    // Document type declarations always go to expat.
    {"document type declaration", "<!DOCTYPE a><a/>", kHandsOver, kAccepts},
    {"document type declaration after a comment", "<!-- c --><!DOCTYPE a []><a/>", kHandsOver, kAccepts},
    // UTF-8.
    {"two, three and four bytes", "<a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</a>", kTakes, kAccepts},
    {"highest two-byte", "<a>\xDF\xBF</a>", kTakes, kAccepts},
    {"overlong two-byte", "<a>\xC1\xBF</a>", kHandsOver, kRefuses},
    {"overlong three-byte", "<a>\xE0\x9F\xBF</a>", kHandsOver, kRefuses},
    {"lowest three-byte", "<a>\xE0\xA0\x80</a>", kTakes, kAccepts},
    {"overlong four-byte", "<a>\xF0\x8F\xBF\xBF</a>", kHandsOver, kRefuses},
    {"last before surrogates", "<a>\xED\x9F\xBF</a>", kTakes, kAccepts},
    {"surrogate", "<a>\xED\xA0\x80</a>", kHandsOver, kRefuses},
    {"U+FFFD", "<a>\xEF\xBF\xBD</a>", kTakes, kAccepts},
    {"U+FFFE", "<a>\xEF\xBF\xBE</a>", kHandsOver, kRefuses},
    {"U+FFFF", "<a>\xEF\xBF\xBF</a>", kHandsOver, kRefuses},
    {"U+10FFFF", "<a>\xF4\x8F\xBF\xBF</a>", kTakes, kAccepts},
    {"beyond U+10FFFF", "<a>\xF4\x90\x80\x80</a>", kHandsOver, kRefuses},
    {"lone continuation byte", "<a>\x80</a>", kHandsOver, kRefuses},
    {"sequence cut short", "<a>\xE2\x82</a>", kHandsOver, kRefuses},
    {"sequence cut by the end", "<a/>\xE2\x82", kHandsOver, kRefuses},
    {"invalid in an attribute value", "<a b='\xC0\x80'/>", kHandsOver, kRefuses},
    {"invalid in a comment", "<a/><!-- \xFF -->", kHandsOver, kRefuses},
    // Characters XML forbids.
    {"tab, LF and DEL", "<a>\t\n\x7F</a>", kTakes, kAccepts},
    {"C1 control", "<a>\xC2\x85</a>", kTakes, kAccepts},
    {"control character in text", "<a>\x01</a>", kHandsOver, kRefuses},
    {"NUL in text", std::string("<a>\0</a>", 8), kHandsOver, kRefuses},
    {"control character in a value", "<a b='\x1F'/>", kHandsOver, kRefuses},
    {"control character in a PI", "<a/><?p \x0B?>", kHandsOver, kRefuses},
    {"control character in CDATA", "<a><![CDATA[\x0C]]></a>", kHandsOver, kRefuses},
    // Names.
    {"ASCII name characters", "<_a-b.c:d9 x.y-z_1='1'/>", kTakes, kAccepts},
    {"name starting with a digit", "<1a/>", kHandsOver, kRefuses},
    {"name starting with a hyphen", "<a><-b/></a>", kHandsOver, kRefuses},
    {"non-ASCII name", "<\xC3\xA9l\xC3\xA8ve \xD0\xB8\xD0\xBC\xD1\x8F='1'/>", kTakes, kAccepts},
    {"CJK name", "<\xE4\xB8\xAD\xE6\x96\x87/>", kTakes, kAccepts},
    {"combining mark after the first", "<a\xCC\x80/>", kTakes, kAccepts},
    {"combining mark first", "<\xCC\x80/>", kHandsOver, kRefuses},
    {"U+00B7 after the first", "<a\xC2\xB7/>", kTakes, kAccepts},
    {"U+00D7 in a name", "<a\xC3\x97/>", kHandsOver, kRefuses},
    {"character beyond the BMP in a name", "<a\xF0\x9F\x98\x80/>", kHandsOver, kRefuses},
    {"letter added after the first edition", "<\xC8\xA2/>", kHandsOver, kRefuses},
    // Tags.
    {"matching end tag with space", "<a><b></b ></a\n>", kTakes, kAccepts},
    {"end tag of another name", "<a><b></c></a>", kHandsOver, kRefuses},
    {"end tag with a longer name", "<a></ab>", kHandsOver, kRefuses},
    {"end tag with a shorter name", "<ab></a>", kHandsOver, kRefuses},
    {"element not closed", "<a><b></b>", kHandsOver, kRefuses},
    {"empty element with space", "<a b='1' />", kTakes, kAccepts},
    {"no space between attributes", "<a b='1'c='2'/>", kHandsOver, kRefuses},
    {"attribute without a value", "<a b/>", kHandsOver, kRefuses},
    {"unquoted value", "<a b=1/>", kHandsOver, kRefuses},
    {"duplicate attribute", "<a b='1' c='2' b='3'/>", kHandsOver, kRefuses},
    {"attributes alike but not the same", "<a b='1' bb='2' b:b='3'/>", kTakes, kAccepts},
    {"namespace declarations", "<p:a xmlns:p='urn:p' xmlns='urn:d' p:b='1'/>", kTakes, kAccepts},
    // Attribute values.
    {"other quote inside", "<a b=\"it's\" c='say \"x\"'/>", kTakes, kAccepts},
    {"greater-than in a value", "<a b='x>y'/>", kTakes, kAccepts},
    {"less-than in a value", "<a b='x<y'/>", kHandsOver, kRefuses},
    {"white space written and referred to", "<a b='1\t2\n3\r4\r\n5&#9;6&#10;7&#13;8&#xD;&#xA;9'/>", kTakes,
     kAccepts},
    {"value not closed", "<a b='1/>", kHandsOver, kRefuses},
    // References.
    {"the five predefined", "<a b='&lt;&gt;&amp;&quot;&apos;'>&lt;&gt;&amp;&quot;&apos;</a>", kTakes,
     kAccepts},
    {"undeclared entity", "<a>&nbsp;</a>", kHandsOver, kRefuses},
    {"undeclared entity in a value", "<a b='&nbsp;'/>", kHandsOver, kRefuses},
    {"ampersand alone", "<a>a & b</a>", kHandsOver, kRefuses},
    {"reference without a semicolon", "<a>&amp</a>", kHandsOver, kRefuses},
    {"character references", "<a>&#65;&#x42;&#x0043;&#0000068;&#x10FFFF;&#xFFFD;</a>", kTakes, kAccepts},
    {"uppercase X", "<a>&#X41;</a>", kHandsOver, kRefuses},
    {"reference to a control character", "<a>&#1;</a>", kHandsOver, kRefuses},
    {"reference to NUL", "<a>&#0;</a>", kHandsOver, kRefuses},
    {"reference to a surrogate", "<a>&#xD800;</a>", kHandsOver, kRefuses},
    {"reference to U+FFFE", "<a>&#xFFFE;</a>", kHandsOver, kRefuses},
    {"reference beyond U+10FFFF", "<a>&#x110000;</a>", kHandsOver, kRefuses},
    {"reference with no digits", "<a>&#;</a>", kHandsOver, kRefuses},
    {"hexadecimal digit in a decimal reference", "<a>&#1a;</a>", kHandsOver, kRefuses},
    // Text.
    {"line ends in text", "<a>1\r2\r\n3\n\r4\r\r\n</a>", kTakes, kAccepts},
    {"brackets in text", "<a>]] ]> ]]]</a>", kTakes, kAccepts},
    {"]]> in text", "<a>x]]>y</a>", kHandsOver, kRefuses},
    {"]]]> in text", "<a>]]]></a>", kHandsOver, kRefuses},
    {"text around markup", "<a> x <b/> y <!-- c --> z <?p q?> w </a>", kTakes, kAccepts},
    // CDATA sections.
    {"CDATA section", "<a>x<![CDATA[<&]]]>y<![CDATA[]]></a>", kTakes, kAccepts},
    {"line ends in CDATA", "<a><![CDATA[1\r\n2\r3]]></a>", kTakes, kAccepts},
    {"CDATA section not closed", "<a><![CDATA[x]]</a>", kHandsOver, kRefuses},
    {"CDATA section outside the root", "<![CDATA[x]]><a/>", kHandsOver, kRefuses},
    // Comments.
    {"comment with dashes", "<a><!-- a - b -\r\n--><!----></a>", kTakes, kAccepts},
    {"-- in a comment", "<a><!-- a -- b --></a>", kHandsOver, kRefuses},
    {"comment ending in -", "<a><!-- a ---></a>", kHandsOver, kRefuses},
    {"comment not closed", "<a/><!-- a", kHandsOver, kRefuses},
    // Processing instructions.
    {"PI targets near xml", "<?xml-stylesheet href='s'?><a><?xmlx?><?t  d \r\n?></a>", kTakes, kAccepts},
    {"PI target xml", "<a><?xml version='1.0'?></a>", kHandsOver, kRefuses},
    {"PI target XmL", "<a/><?XmL x?>", kHandsOver, kRefuses},
    {"PI target with a colon", "<a/><?p:q x?>", kHandsOver, kAccepts},
    {"PI target directly followed by data", "<a><?p\xC3\x97?></a>", kHandsOver, kRefuses},
    {"PI without a target", "<a><? x?></a>", kHandsOver, kRefuses},
    {"PI not closed", "<a><?p x></a>", kHandsOver, kRefuses},
    // The document's shape.
    {"misc around the root", "\r\n<!-- c -->\n<?p?>\t<a/> \n<!-- d --><?q r?>\r\n", kTakes, kAccepts},
    {"empty document", "", kHandsOver, kRefuses},
    {"no root", "<!-- c -->", kHandsOver, kRefuses},
    {"two roots", "<a/><b/>", kHandsOver, kRefuses},
    {"text before the root", "x<a/>", kHandsOver, kRefuses},
    {"text after the root", "<a/>x", kHandsOver, kRefuses},
    {"reference after the root", "<a/>&amp;", kHandsOver, kRefuses},
    {"end tag outside", "<a/></a>", kHandsOver, kRefuses},
};

TEST(Reader, DecidesAsTheTableSaysAndGivesExpatsEvents) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rule);
    std::optional<testing::Events> ours = ReaderRecorder::Read(c.document);
    std::optional<testing::Events> as_read = ReaderRecorder::Read(c.document, Delivery::kAsRead);
    std::optional<testing::Events> expat = ExpatRecorder::Read(c.document);
    EXPECT_EQ(ours.has_value(), c.reader == kTakes);
    EXPECT_EQ(expat.has_value(), c.expat == kAccepts);
    EXPECT_EQ(as_read, ours);
    if (ours) {
      ASSERT_TRUE(expat.has_value());
      EXPECT_EQ(*ours, *expat);
    }
  }
}

// A start tag holds at most kReaderMaxAttributes attributes here; one with
// more goes to expat, which reads it the same.
TEST(Reader, HandsOverATagWithMoreAttributesThanItsLimit) {
  for (std::size_t count : {kReaderMaxAttributes - 1, kReaderMaxAttributes, kReaderMaxAttributes + 1}) {
    SCOPED_TRACE(count);
    std::string document = "<a";
    for (std::size_t i = 0; i < count; ++i)
      document += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    document += "/>";
    std::optional<testing::Events> ours = ReaderRecorder::Read(document);
    std::optional<testing::Events> expat = ExpatRecorder::Read(document);
    ASSERT_TRUE(expat.has_value());
    ASSERT_EQ(ours.has_value(), count <= kReaderMaxAttributes);
    if (ours) {
      EXPECT_EQ(*ours, *expat);
    }
  }
}

// A sink that meets a fault of its own stops the read at that event: the
// document is handed over, and the sink heard nothing after it.
TEST(Reader, StopsWhereTheSinkSaysAndHandsOver) {
  std::string document = "<a><b/>x<!--c--></a>";
  std::optional<testing::Events> all = ReaderRecorder::Read(document);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 6u);
  for (std::size_t stop = 1; stop <= all->size(); ++stop) {
    SCOPED_TRACE(stop);
    for (Delivery delivery : {Delivery::kWhenChecked, Delivery::kAsRead}) {
      ReaderRecorder sink;
      sink.StopAfter(stop);
      EXPECT_EQ(ReadCommonDocument(document, sink, delivery), ReadResult::kHandedOver);
      EXPECT_EQ(sink.events(),
                testing::Events(all->begin(), all->begin() + static_cast<std::ptrdiff_t>(stop)));
    }
  }
}

// What the sink hears of a taken document, in its own terms: decoded
// strings and the input bytes each event stands at.
TEST(Reader, GivesDecodedValuesAndOffsets) {
  std::string document = "<a b='x&amp;\ty'>1\r\n2</a>";
  std::optional<testing::Events> ours = ReaderRecorder::Read(document);
  ASSERT_TRUE(ours.has_value());
  EXPECT_EQ(*ours, (testing::Events{"S 1:a 1:b 4:x& y @0-16", "T 3:1\n2 @16-20", "E @20-24"}));
}

}  // namespace
}  // namespace vormel::xmldom

namespace vormel::xmldom {
namespace {

std::string Utf8(char32_t c) {
  std::string s;
  platform::detail::AppendUtf8(static_cast<std::uint32_t>(c), s);
  return s;
}

// Whether the reader takes `document` exactly when expat accepts it, with
// expat's events; the document is described by `what` in a failure. Counts
// the documents the reader takes.
void ExpectSameAsExpat(const std::string& document, const std::string& what, std::size_t& taken) {
  std::optional<testing::Events> ours = ReaderRecorder::Read(document);
  std::optional<testing::Events> expat = ExpatRecorder::Read(document);
  EXPECT_EQ(ReaderRecorder::Read(document, Delivery::kAsRead), ours) << what;
  if (ours.has_value() != expat.has_value()) {
    ADD_FAILURE() << what << ": the reader " << (ours ? "takes" : "hands over") << ", expat "
                  << (expat ? "accepts" : "refuses");
    return;
  }
  if (ours) {
    ++taken;
    EXPECT_EQ(*ours, *expat) << what;
  }
}

// Every character of the Basic Multilingual Plane, and the planes' edges
// beyond it, as the first character of a name, as a later one, in text, in
// an attribute value and in a comment: the reader takes what expat accepts
// and nothing else (none of these documents holds anything it hands over by
// choice), so its name and character rules are expat's, character for
// character.
TEST(Reader, TakesEachCharacterWhereExpatDoes) {
  std::vector<char32_t> characters;
  for (char32_t c = 1; c < 0x10000; ++c)
    if (c < 0xD800 || c > 0xDFFF) characters.push_back(c);
  for (char32_t c : {0x10000, 0x1F600, 0xEFFFF, 0xFFFFE, 0x10FFFF}) characters.push_back(c);
  std::size_t taken = 0;
  for (char32_t c : characters) {
    // Markup characters change what the document is; they are covered by
    // the table above.
    if (c == '<' || c == '&' || c == '>' || c == '"' || c == '/' || c == '=' || c == '?' || c == '-' ||
        c == ']' || c == '\r')
      continue;
    std::string u = Utf8(c);
    std::string hex = std::to_string(static_cast<unsigned long>(c));
    ExpectSameAsExpat("<" + u + "/>", "name start " + hex, taken);
    ExpectSameAsExpat("<a" + u + " b" + u + "='1'/>", "name char " + hex, taken);
    ExpectSameAsExpat("<a>" + u + "</a>", "text " + hex, taken);
    ExpectSameAsExpat("<a b=\"" + u + "\"/>", "value " + hex, taken);
    ExpectSameAsExpat("<a/><!--" + u + "-->", "comment " + hex, taken);
  }
  // Some of each kind were taken (names of letters, text of most).
  EXPECT_GT(taken, characters.size() * 3);
}

// Every pair of bytes after a lead byte, well-formed or not, in text.
TEST(Reader, TakesUtf8SequencesWhereExpatDoes) {
  std::size_t taken = 0;
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    for (unsigned second = 0; second <= 0xFF; ++second) {
      if (second == '<' || second == '&' || second == ']' || second == '\r') continue;
      for (unsigned third : {0x80u, 0xBFu, 0x41u}) {
        std::string bytes{static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third),
                          static_cast<char>(0x80)};
        ExpectSameAsExpat(
            "<a>" + bytes + "</a>",
            "bytes " + std::to_string(lead) + " " + std::to_string(second) + " " + std::to_string(third),
            taken);
      }
    }
  }
  EXPECT_GT(taken, 0u);
}

}  // namespace
}  // namespace vormel::xmldom

namespace vormel::xmldom {
namespace {

// The XML and SVG files under `folder` (at most `limit`, none of 4 MiB or
// more), in name order.
std::vector<std::filesystem::path> XmlFilesUnder(const std::filesystem::path& folder, std::size_t limit) {
  namespace fs = std::filesystem;
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string ext = it->path().extension().string();
    std::error_code size_ec;
    if ((ext == ".xml" || ext == ".svg") && it->is_regular_file(size_ec) &&
        fs::file_size(it->path(), size_ec) < (4u << 20) && !size_ec)
      found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  if (found.size() > limit) found.resize(limit);
  return found;
}

// On real files: the examples shipped here, and the XML and SVG files this
// machine has installed, every file the reader takes gives expat's events.
void ExpectExpatsEventsOnFiles(const std::vector<std::filesystem::path>& files, std::size_t& taken) {
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::optional<testing::Events> ours = ReaderRecorder::Read(bytes.str());
    if (!ours) continue;
    ++taken;
    std::optional<testing::Events> expat = ExpatRecorder::Read(bytes.str());
    ASSERT_TRUE(expat.has_value()) << path;
    EXPECT_EQ(*ours, *expat) << path;
  }
}

TEST(Reader, GivesExpatsEventsOnTheExamples) {
  auto files = XmlFilesUnder(VORMEL_EXAMPLES, 1000);
  ASSERT_FALSE(files.empty());
  std::size_t taken = 0;
  ExpectExpatsEventsOnFiles(files, taken);
  EXPECT_GT(taken, 0u);
}

TEST(Reader, GivesExpatsEventsOnTheSystemsXmlFiles) {
  auto files = XmlFilesUnder("/usr/share", 3000);
  if (files.empty()) GTEST_SKIP() << "no XML or SVG files under /usr/share on this machine";
  std::size_t taken = 0;
  ExpectExpatsEventsOnFiles(files, taken);
  std::printf("the reader took %zu of %zu files under /usr/share\n", taken, files.size());
}

}  // namespace
}  // namespace vormel::xmldom
