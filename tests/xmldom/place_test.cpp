// Where each node stands in its source: worked out from the byte offsets
// the nodes keep, in every form a document is read in.
#include <string>
#include <vector>

#include "test_util.h"

namespace vormel::xmldom::test {
namespace {

std::string Utf16(std::string_view ascii, bool little_endian) {
  std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : ascii) {
    out += little_endian ? c : '\0';
    out += little_endian ? '\0' : c;
  }
  return out;
}

struct Expected {
  std::string node;  // as Locate takes it
  long line;
  long column;
};

void ExpectPlaces(Document& doc, const std::vector<Expected>& expected) {
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.node);
    Place place = doc.PlaceOf(Locate(doc, e.node));
    EXPECT_EQ(place.line, e.line);
    EXPECT_EQ(place.column, e.column);
  }
}

TEST(PlaceTest, LinesAndColumnsInEveryForm) {
  // Line 1: <r>; line 2: a comment and an element; line 3: a text; line 4:
  // a CDATA section after a tab; line 5: a processing instruction.
  const std::string body = "<r>\n<!--c--><a x=\"1\">t</a>\ntext<b/>\n\t<![CDATA[d]]><c/>\n  <?p q?></r>";
  const std::vector<Expected> places = {
      {"0", 1, 1},       // r
      {"0/0", 2, 1},     // the comment
      {"0/1", 2, 9},     // a
      {"0/1/@0", 2, 9},  // its attribute stands where it does
      {"0/1/0", 2, 18},  // the text that is all its content
      {"0/2", 2, 23},    // the text, from the end of the markup before it
      {"0/3", 3, 5},     // b
      {"0/4", 4, 2},     // the CDATA section
      {"0/5", 4, 15},    // c
      {"0/6", 5, 3},     // the processing instruction
  };
  struct Form {
    const char* what;
    std::string bytes;
  };
  const std::vector<Form> forms = {
      {"UTF-8", body},
      {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + body},
      {"CR LF",
       [&] {
         std::string crlf;
         for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }()},
      {"CR",
       [&] {
         std::string cr = body;
         for (char& c : cr)
           if (c == '\n') c = '\r';
         return cr;
       }()},
      {"UTF-16LE", Utf16(body, true)},
      {"UTF-16BE", Utf16(body, false)},
      {"windows-1251", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + body},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.what);
    auto doc = Parse(form.bytes);
    std::vector<Expected> expected = places;
    if (form.bytes.starts_with("<?xml")) {
      // The declaration is node 0, and line 1 starts with it.
      for (Expected& e : expected) {
        e.node = "1" + e.node.substr(1);
        if (e.line == 1) e.column += 45;
      }
    }
    ExpectPlaces(*doc, expected);
  }
}

TEST(PlaceTest, ColumnsCountCharacters) {
  struct Case {
    const char* what;
    std::string bytes;
    long column;  // of element b
  };
  const std::vector<Case> cases = {
      {"two-byte UTF-8", "<r>\xD0\x9A\xD0\xBD<b/></r>", 6},
      {"four-byte UTF-8", "<r>\xF0\x9F\x98\x80<b/></r>", 5},
      {"single-byte", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<r>\xCA\xED<b/></r>", 6},
      {"double-byte Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<r>\x96\x7B\x95\x5C<b/></r>",
       6},
      {"UTF-16 surrogate pair",
       Utf16("<r>", true) + std::string("\x3D\xD8\x00\xDE", 4) + Utf16("<b/></r>", true).substr(2), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = Parse(c.bytes);
    Place place = doc->PlaceOf(doc->RootElement()->FindChild("b"));
    EXPECT_EQ(place.column, c.column);
    EXPECT_EQ(place.line, c.bytes.starts_with("<?xml") ? 2 : 1);
  }
}

TEST(PlaceTest, OffsetIsTheFirstByte) {
  const std::string xml = "<r>\n  <a>x</a><b k=\"v\"/>\n</r>";
  auto doc = Parse(xml);
  Node* b = doc->RootElement()->FindChild("b");
  EXPECT_EQ(doc->PlaceOf(b).offset, xml.find("<b"));
  EXPECT_EQ(doc->PlaceOf(doc->RootElement()->FindChild("a")).offset, xml.find("<a"));
}

TEST(PlaceTest, NodesWithoutAPlace) {
  auto doc = Parse("<!DOCTYPE r [<!ENTITY e \"<i/>\">]>\n<r>&e;<a/></r>");
  Node* r = doc->RootElement();
  EXPECT_EQ(doc->PlaceOf(r->FindChild("i")).line, 0) << "from an entity";
  EXPECT_EQ(doc->PlaceOf(r->FindChild("a")).line, 2);
  Node* added = r->FindOrCreateChild("n");
  EXPECT_EQ(doc->PlaceOf(added).line, 0) << "new";
  EXPECT_EQ(doc->PlaceOf(nullptr).line, 0);
  auto other = Parse("<r/>");
  EXPECT_EQ(doc->PlaceOf(other->RootElement()).line, 0) << "another document's";
}

TEST(PlaceTest, FileIsReadAgainOnlyWhileItHoldsTheSameBytes) {
  TempDir dir;
  std::string file = dir.Write("p.xml", "<r>\n\n<a/></r>");
  auto doc = Document::FromFile(file);
  Node* a = doc->RootElement()->FindChild("a");
  dir.Write("p.xml", "<r>\n<a/>\n\n</r>");
  EXPECT_EQ(doc->PlaceOf(a).line, 0) << "the file holds other bytes";

  dir.Write("q.xml", "<r>\n\n<a/></r>");
  auto same = Document::FromFile(dir.PathOf("q.xml"));
  EXPECT_EQ(same->PlaceOf(same->RootElement()->FindChild("a")).line, 3);
}

}  // namespace
}  // namespace vormel::xmldom::test
