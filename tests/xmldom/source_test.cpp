// The source bytes a tree keeps. Writing back copies what no edit touched
// as it stood in the source, so a user who changes one value sees a
// one-line difference; and where each node stands in its source is worked
// out from the byte offsets the nodes keep, in every form a document is
// read in.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace vormel::xmldom::test {
namespace {

// Line breaks as LF: a file is written with CR LF after every line anyway.
std::string Lf(std::string text) {
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(Lf(text));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Everything the parser normalises, which a write-back keeps untouched.
const char kSource[] =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n"
    "<!DOCTYPE  catalog [\n  <!ENTITY pub 'Spring &amp; Co'>\n]>\n"
    "<catalog xmlns:x = 'urn:x' >\n"
    "  <info lang='en'   kind=\"a &gt; b\">\n"
    "    <title>Tom &amp; Jerry &#233;&#x41;</title>\n"
    "    <publisher>&pub;</publisher>\n"
    "    <empty></empty><also />\n"
    "    <note><![CDATA[a < b]]></note>\n"
    "  </info >\n"
    "  <books>\n"
    "    <book id='b1'><name>River</name></book>\n"
    "    <book id='b2'><name>Salt</name></book>\n"
    "    <book id='b3'><name>Lanterns</name></book>\n"
    "  </books>\n"
    "</catalog >\n";

TEST(SourceTest, AnUneditedDocumentComesBackAsItWas) {
  auto doc = Parse(kSource);
  EXPECT_EQ(Lf(doc->SaveText()), kSource);
}

TEST(SourceTest, OneEditChangesOnlyItsLine) {
  struct Case {
    const char* what;
    void (*edit)(Document&);
    std::vector<int> changed;  // lines (from 0) that differ
  };
  const std::vector<Case> cases = {
      {"text of an element", [](Document& d) { Locate(d, "2/0/0")->SetText("Tom & Jerry"); }, {6}},
      {"an attribute's value",
       [](Document& d) { Locate(d, "2/0")->FindAttribute("lang")->SetText("de"); },
       {5}},
      {"a new attribute", [](Document& d) { Locate(d, "2/1/1")->FindOrCreateAttribute("new"); }, {13}},
      {"an empty element's text", [](Document& d) { Locate(d, "2/0/2")->SetText("now"); }, {8}},
      {"an element on a line of several", [](Document& d) { Locate(d, "2/1/2/0")->SetText("Lamps"); }, {14}},
  };
  const std::vector<std::string> before = Lines(kSource);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = Parse(kSource);
    c.edit(*doc);
    std::vector<std::string> after = Lines(doc->SaveText());
    ASSERT_EQ(after.size(), before.size());
    std::vector<int> changed;
    for (std::size_t i = 0; i < before.size(); ++i)
      if (before[i] != after[i]) changed.push_back(static_cast<int>(i));
    EXPECT_EQ(changed, c.changed);
    for (int line : changed) SCOPED_TRACE(after[static_cast<std::size_t>(line)]);
    EXPECT_EQ(Dump(*doc), ReparsedDump(*doc));
  }
}

TEST(SourceTest, InsertedAndRemovedNodesKeepTheirNeighbours) {
  struct Case {
    const char* what;
    void (*edit)(Document&);
    const char* books;  // the <books> element's lines afterwards
  };
  const std::vector<Case> cases = {
      {"remove the middle item: no empty line is left",
       [](Document& d) { Locate(d, "2/1")->RemoveChild(Locate(d, "2/1/1")); },
       "  <books>\n"
       "    <book id='b1'><name>River</name></book>\n"
       "    <book id='b3'><name>Lanterns</name></book>\n"
       "  </books>\n"},
      {"remove the last item", [](Document& d) { Locate(d, "2/1")->RemoveChild(Locate(d, "2/1/2")); },
       "  <books>\n"
       "    <book id='b1'><name>River</name></book>\n"
       "    <book id='b2'><name>Salt</name></book>\n"
       "  </books>\n"},
      {"append an item: the same indentation",
       [](Document& d) { Locate(d, "2/1")->InsertElement(3, "book")->SetText("new"); },
       "  <books>\n"
       "    <book id='b1'><name>River</name></book>\n"
       "    <book id='b2'><name>Salt</name></book>\n"
       "    <book id='b3'><name>Lanterns</name></book>\n"
       "    <book>new</book>\n"
       "  </books>\n"},
      {"insert an item first",
       [](Document& d) { Locate(d, "2/1")->InsertElement(0, "book")->SetText("new"); },
       "  <books>\n"
       "    <book>new</book>\n"
       "    <book id='b1'><name>River</name></book>\n"
       "    <book id='b2'><name>Salt</name></book>\n"
       "    <book id='b3'><name>Lanterns</name></book>\n"
       "  </books>\n"},
  };
  std::string source = kSource;
  std::size_t books = source.find("  <books>");
  std::size_t end = source.find("</catalog >");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = Parse(kSource);
    c.edit(*doc);
    std::string saved = Lf(doc->SaveText());
    EXPECT_EQ(saved.substr(0, books), source.substr(0, books));
    EXPECT_EQ(saved.substr(books, saved.size() - books - (source.size() - end)), c.books);
    EXPECT_EQ(saved.substr(saved.size() - (source.size() - end)), source.substr(end));
  }
}

TEST(SourceTest, TextAfterMarkupFromAnEntityIsNotCopied) {
  // The text " y more" follows markup that the entity brought; copying it
  // from the source would copy the reference, and what it brings, again.
  const char source[] = "<!DOCTYPE r [<!ENTITY e \"x<b/>y\">]>\n<r><p>&e; more</p><q>t</q></r>\n";
  auto doc = Parse(source);
  Node* p = Locate(*doc, "1/0");
  ASSERT_EQ(ChildNames(p), "#text b #text");
  p->RemoveChild(p->ChildAt(1));
  std::string saved = doc->SaveText();
  // The two texts left side by side read back as one.
  EXPECT_EQ(Lf(saved), "<!DOCTYPE r [<!ENTITY e \"x<b/>y\">]>\n<r><p>xy more</p><q>t</q></r>\n");
}

TEST(SourceTest, ARolledBackChangeLeavesTheSourceForm) {
  auto doc = Parse(kSource);
  doc->BeginChange();
  Locate(*doc, "2/0/0")->SetText("changed");
  Locate(*doc, "2/1")->InsertElement(0, "book");
  doc->RollbackChange();
  EXPECT_EQ(Lf(doc->SaveText()), kSource);
}

TEST(SourceTest, EncodingsOfTheSourceAreKept) {
  // windows-1251: copied bytes stay in the encoding; a new text is encoded.
  std::string cp1251 =
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<r>\n  <a>\xcc\xee\xf0\xe5 &amp; "
      "&#8364;</a>\n  <b>x</b>\n</r>\n";
  auto doc = Parse(cp1251);
  Locate(*doc, "1/1")->SetText("\xd0\x9d\xd0\xbe\xd0\xb2");  // "Нов" in UTF-8
  std::string expected = cp1251;
  expected.replace(expected.find("<b>x</b>"), 8, "<b>\xcd\xee\xe2</b>");
  EXPECT_EQ(Lf(doc->SaveText()), expected);

  // UTF-16: written as UTF-8; untouched nodes keep their references.
  std::string utf16 = "\xFF\xFE";
  for (char ch : std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<r><a>x &amp; y</a><b/></r>\n")) {
    utf16 += ch;
    utf16 += '\0';
  }
  auto wide = Parse(utf16);
  Locate(*wide, "1/1")->SetText("z");
  EXPECT_EQ(Lf(wide->SaveText()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r><a>x &amp; y</a><b>z</b></r>\n");
}

TEST(SourceTest, AFileChangedSinceItWasReadIsWrittenFromTheTree) {
  TempDir dir;
  std::string file = dir.Write("a.xml", "<r>\n  <a>Tom &amp; Jerry</a>\n  <b>x</b>\n</r>\n");
  auto doc = Document::FromFile(file);
  Locate(*doc, "0/1")->SetText("y");
  // Someone else rewrites the file: its bytes no longer match the tree's
  // places, so nothing may be copied from them.
  dir.Write("a.xml", "<r>\n  <a>completely different content here</a>\n  <b>x</b>\n</r>\n");
  EXPECT_EQ(Lf(doc->SaveText()), "<r>\n  <a>Tom &amp; Jerry</a>\n  <b>y</b>\n</r>\n");

  // Unchanged on disk, the file's own bytes are copied.
  std::string other = dir.Write("b.xml", "<r>\n  <a x='1'>&#65;</a>\n  <b>x</b>\n</r>\n");
  auto kept = Document::FromFile(other);
  Locate(*kept, "0/1")->SetText("y");
  EXPECT_EQ(Lf(kept->SaveText()), "<r>\n  <a x='1'>&#65;</a>\n  <b>y</b>\n</r>\n");
  // A second write-back, after the file was replaced, still copies from the
  // bytes the tree was read from.
  dir.Write("b.xml", Lf(kept->SaveText()));
  Locate(*kept, "0/0")->FindAttribute("x")->SetText("2");
  EXPECT_EQ(Lf(kept->SaveText()), "<r>\n  <a x=\"2\">&#65;</a>\n  <b>y</b>\n</r>\n");
}

}  // namespace
}  // namespace vormel::xmldom::test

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
