// Writing back copies what no edit touched as it stood in the source, so a
// user who changes one value sees a one-line difference.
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
