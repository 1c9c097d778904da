// Serialisation: escaping, CDATA, comments, processing instructions, the
// document type, and the layout kept from the file.
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"
#include "xmldom/follow.h"
#include "xmldom/sizes.h"

namespace vormel::xmldom::test {
namespace {

// Documents written back without edits must come out byte for byte.
const std::vector<std::pair<const char*, std::string>>& RoundTripDocuments() {
  // Built on first use and returned by reference; the cases mix declarations, comments, processing
  // instructions, document types with subsets, namespaces, CDATA, entity and character escapes,
  // tabs, blank lines, multibyte names, and endings with and without a final line break.
  static const std::vector<std::pair<const char*, std::string>> docs = {
      {"indented catalog with declaration, comments and a PI",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<!-- Catalog exported for tests -->\n"
       "<?xml-stylesheet type=\"text/xsl\" href=\"catalog.xsl\"?>\n"
       "<catalog>\n"
       "  <book id=\"b1\" lang=\"en\">\n"
       "    <title>The Art of Testing</title>\n"
       "    <author name=\"A. Writer\" note=\"it's\"/>\n"
       "    <price currency=\"EUR\">12.50</price>\n"
       "    <tags></tags>\n"
       "    <empty attr=\"\"/>\n"
       "  </book>\n"
       "  <book id=\"b2\">\n"
       "\t<title>Tabs &amp; Spaces &lt;3</title>\n"
       "\n"
       "\t<author name=\"B &amp; C &lt;co&quot;Ltd&quot;\"/>\n"
       "  </book>\n"
       "\n"
       "</catalog>\n"
       "<!-- end -->\n"},
      {"document type with internal subset",
       "<?xml version=\"1.0\"?>\n"
       "<!DOCTYPE note [\n"
       "  <!ELEMENT note (to, body)>\n"
       "  <!ELEMENT to (#PCDATA)>\n"
       "  <!ATTLIST note id ID #IMPLIED>\n"
       "  <!ENTITY sig \"Regards\">\n"
       "  <!-- subset comment -->\n"
       "  <?subset-pi data?>\n"
       "]>\n"
       "<note id=\"n1\">\n"
       "  <to>Reader</to>\n"
       "  <body>Hello</body>\n"
       "</note>\n"},
      {"public document type, default namespace, mixed content",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
       "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">\n"
       "<head><title>Page</title></head>\n"
       "<body>\n"
       "<p>Some <b>bold</b> and <i>italic</i> text, it's mixed.</p>\n"
       "<p class=\"x\">Line one<br/>line two</p>\n"
       "<p>\n    Text across\n    lines.\n  </p>\n"
       "</body>\n"
       "</html>"},
      {"prefixed namespaces, CDATA, comments and PIs inside",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
       "xmlns:m=\"urn:example:m\">\n"
       "  <soap:Header/>\n"
       "  <soap:Body>\n"
       "    <m:GetPrice m:currency=\"USD\">\n"
       "      <m:Item>Apples</m:Item>\n"
       "      <!-- a comment\n           over two lines -->\n"
       "      <?process now?>\n"
       "      <?bare?>\n"
       "      <m:Script><![CDATA[if (a < b && c > d) { return \"x\"; }]]></m:Script>\n"
       "      <m:Note>before<![CDATA[inside]]>after</m:Note>\n"
       "      <m:Blank><![CDATA[]]></m:Blank>\n"
       "    </m:GetPrice>\n"
       "  </soap:Body>\n"
       "</soap:Envelope>\n\n"},
      {"non-ASCII names and texts",
       "<r \xc3\xa4=\"\xc3\xb6\">\n\t<\xe5\x90\x8d>\xe6\x97\xa5\xe6\x9c\xac</\xe5\x90\x8d>\n</r>\n"},
      {"greater-than signs in text and attributes",
       "<rules>\n  <rule test=\"a > b\">if a > b then</rule>\n</rules>\n"},
      {"single element", "<r/>"},
      {"start and end tag", "<r></r>"},
      {"whitespace-only root", "<r>\n\n</r>"},
      {"declaration, blank lines before the root", "<?xml version=\"1.0\"?>\n\n\n<r>x</r>"},
  };
  return docs;
}

// Both the in-memory text and the text for saving must reproduce every unedited document exactly.
TEST(WriteTest, UneditedDocumentsComeBackUnchanged) {
  for (const auto& [what, xml] : RoundTripDocuments()) {
    SCOPED_TRACE(what);
    auto doc = Parse(xml);
    EXPECT_EQ(doc->Xml(), xml);
    EXPECT_EQ(doc->SaveText(), xml);
  }
}

// Whether the file still holds the bytes the tree stands for, hashed in
// pieces of kMaxPiece: files just below, at and above a piece, and two; one
// byte changed at the end, or one more byte, is told apart.
TEST(WriteTest, FileHoldsItsBytesAcrossPieces) {
  // Sizes just below, at and above one piece, and exactly two pieces, test where the piece
  // boundaries fall.
  for (std::size_t size :
       {sizes::kMaxPiece - 1, sizes::kMaxPiece, sizes::kMaxPiece + 1, 2 * sizes::kMaxPiece}) {
    SCOPED_TRACE(size);
    TempDir dir;
    const std::string head = "<r><!--", tail = "--></r>";
    // The comment body pads the document to exactly size bytes, here 7 bytes of head plus 7 of
    // tail plus filler.
    std::string xml = head + std::string(size - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(xml.size(), size);
    std::string file = dir.Write("big.xml", xml);
    auto doc = Document::FromFile(file);
    EXPECT_TRUE(FileHoldsItsBytes(*doc, file));
    std::string changed = xml;
    // The last filler byte before the tail changes, so the difference falls in the final piece for
    // every size.
    changed[changed.size() - tail.size() - 1] = 'y';
    dir.Write("big.xml", changed);
    EXPECT_FALSE(FileHoldsItsBytes(*doc, file));
    // Same content plus one byte: the length alone must also tell the files apart.
    dir.Write("big.xml", xml + "\n");
    EXPECT_FALSE(FileHoldsItsBytes(*doc, file));
    // Written, it stands for the bytes written.
    MarkWritten(*doc, platform::FileStamp{}, xml + "\n");
    EXPECT_TRUE(FileHoldsItsBytes(*doc, file));
  }
}

// Loading from a file must give the same saved text as parsing the same bytes.
TEST(WriteTest, UneditedFileComesBackUnchanged) {
  TempDir dir;
  const std::string& xml = RoundTripDocuments()[0].second;
  auto doc = Document::FromFile(dir.Write("catalog.xml", xml));
  EXPECT_EQ(doc->SaveText(), xml);
}

// Xml turns every CR LF into LF, inside comments, text, CDATA and processing instructions as well
// as between nodes.
TEST(WriteTest, LineBreaksAreWrittenAsLineFeeds) {
  const std::string source =
      "<?xml version=\"1.0\"?>\r\n<!-- a\r\nb -->\r\n<r>\r\n  <a>x\r\ny</a>\r\n"
      "  <b><![CDATA[c\r\nd]]></b>\r\n  <?pi e\r\nf?>\r\n</r>\r\n";
  auto doc = Parse(source);
  EXPECT_EQ(doc->Xml(),
            "<?xml version=\"1.0\"?>\n<!-- a\nb -->\n<r>\n  <a>x\ny</a>\n"
            "  <b><![CDATA[c\nd]]></b>\n  <?pi e\nf?>\n</r>\n");
  // Written back, untouched nodes are copied as they stood; the whitespace
  // between them is kept as the parser gives it, with LF line ends (a file
  // is written with CR LF after every line either way).
  auto lf = [](std::string text) {
    // Each pass deletes only the CR of the first CR LF left, so "a\r\nb" becomes "a\nb"; the loop
    // ends when no pair remains.
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
  };
  std::string saved = doc->SaveText();
  // The untouched text node keeps its CR LF in the saved text.
  EXPECT_NE(saved.find("<a>x\r\ny</a>"), std::string::npos) << saved;
  // Apart from CR LF pairs, the saved text equals the source.
  EXPECT_EQ(lf(saved), lf(source));
}

// Written with kept line ends, every line end the source has stays, in
// the white space between nodes too, an edited value changes its own bytes
// only, a line break the edit adds takes the source's first line end, and
// the text ends as the source ended.
TEST(WriteTest, KeptLineEndsChangeOnlyTheEdit) {
  // Each case edits a parsed source and compares its output, written with kept line ends, against
  // the source with that edit alone.
  struct Case {
    const char* what;
    std::string source;
    std::function<void(Document&)> edit;
    std::string written;  // the source with the edit alone
  };
  // Shared edits: set_b replaces the text of b, and add_c appends a new element c with a text.
  auto set_b = [](Document& doc) { doc.RootElement()->FindChild("b")->SetText("new"); };
  auto add_c = [](Document& doc) { doc.RootElement()->FindOrCreateChild("c")->SetText("3"); };
  // In the added-element case the first line end is CR LF. So the new break before c is CR LF,
  // while the LF that followed b now follows c before the end tag. A line break inside a set text
  // takes the same first line end. Removing a also drops the whitespace between a and b. A
  // rewritten tag writes its attribute values in double quotes and keeps the line breaks of the
  // attributes that stay.
  const std::vector<Case> cases = {
      {"LF", "<r>\n  <a>1</a>\n  <b>x</b>\n</r>\n", set_b, "<r>\n  <a>1</a>\n  <b>new</b>\n</r>\n"},
      {"CR LF", "<r>\r\n  <a>1</a>\r\n  <b>x</b>\r\n</r>\r\n", set_b,
       "<r>\r\n  <a>1</a>\r\n  <b>new</b>\r\n</r>\r\n"},
      {"CR", "<r>\r  <a>1</a>\r  <b>x</b>\r</r>\r", set_b, "<r>\r  <a>1</a>\r  <b>new</b>\r</r>\r"},
      {"mixed, each kept", "<r>\n  <a>1</a>\r\n  <b>x</b>\r</r>\n\r\n", set_b,
       "<r>\n  <a>1</a>\r\n  <b>new</b>\r</r>\n\r\n"},
      {"no line end at the end", "<r>\r\n  <b>x</b>\r\n</r>", set_b, "<r>\r\n  <b>new</b>\r\n</r>"},
      {"no line end at all", "<r><b>x</b></r>", set_b, "<r><b>new</b></r>"},
      {"a declaration, a DOCTYPE and a comment over several lines",
       "<?xml version=\"1.0\"?>\r\n<!DOCTYPE r [\n<!ENTITY e \"v\">\r\n]>\n<!-- a\r\nb -->\r\n<r>\n  <b>x</b>\r\n</r>\n",
       set_b,
       "<?xml version=\"1.0\"?>\r\n<!DOCTYPE r [\n<!ENTITY e \"v\">\r\n]>\n<!-- a\r\nb -->\r\n<r>\n  <b>new</b>\r\n</r>\n"},
      {"an element added takes the first line end", "<r>\r\n  <a>1</a>\n  <b>x</b>\n</r>\n", add_c,
       "<r>\r\n  <a>1</a>\n  <b>x</b>\r\n  <c>3</c>\n</r>\n"},
      {"a text with a line break set", "<r>\r\n  <b>x</b>\n</r>\n",
       [](Document& doc) { doc.RootElement()->FindChild("b")->SetText("one\ntwo"); },
       "<r>\r\n  <b>one\r\ntwo</b>\n</r>\n"},
      {"an element removed", "<r>\r\n  <a>1</a>\n  <b>x</b>\r\n</r>\n",
       [](Document& doc) { doc.RootElement()->DeleteChild("a"); }, "<r>\r\n  <b>x</b>\r\n</r>\n"},
      {"a start tag over several lines keeps them when an attribute is set",
       "<r>\r\n<t\r\n     a=\"1\"\r\n     b='2'\r\n     >x</t>\n</r>",
       [](Document& doc) { doc.RootElement()->FindChild("t")->FindAttribute("a")->SetText("9"); },
       "<r>\r\n<t\r\n     a=\"9\"\r\n     b=\"2\"\r\n     >x</t>\n</r>"},
      {"... and when one is removed, or added", "<r>\n<t\n  a=\"1\"\r\n\tb=\"2\" />\n</r>",
       [](Document& doc) {
         Node* t = doc.RootElement()->FindChild("t");
         t->DeleteAttribute("a");
         t->FindOrCreateAttribute("c")->SetText("3");
       },
       "<r>\n<t\r\n\tb=\"2\" c=\"3\" />\n</r>"},
      {"... and when the element gets content", "<r>\n<t\n  a=\"1\"/>\n</r>",
       [](Document& doc) { doc.RootElement()->FindChild("t")->SetText("x"); },
       "<r>\n<t\n  a=\"1\">x</t>\n</r>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = Parse(c.source);
    // The unedited source must first come back byte for byte, so any difference after the edit
    // belongs to the edit.
    EXPECT_EQ(doc->SaveText(LineEnds::kKeep), c.source);
    c.edit(*doc);
    std::string written = doc->SaveText(LineEnds::kKeep);
    EXPECT_EQ(written, c.written);
    // The written text is also checked with ReadsBackAs against the edited document.
    EXPECT_TRUE(ReadsBackAs(written, *doc));
  }
  // UTF-16, written as UTF-8: its line ends stay as a UTF-8 file's do,
  // each as it was, in both byte orders.
  struct Wide {
    const char* what;
    std::string source;
    std::function<void(Document&)> edit;
    std::string written;  // with the new declaration, which ends as the source's first line does
  };
  const std::vector<Wide> wide_cases = {
      {"CR LF", "<r>\r\n<b>x</b>\r\n</r>", set_b, "\r\n<r>\r\n<b>new</b>\r\n</r>"},
      {"mixed", "<!DOCTYPE r [\n<!ENTITY e \"v\">\r\n]>\r\n<r>\r\n  <a>1</a>\n  <b>x</b>\r</r>\n", set_b,
       "\n<!DOCTYPE r [\n<!ENTITY e \"v\">\r\n]>\r\n<r>\r\n  <a>1</a>\n  <b>new</b>\r</r>\n"},
      {"an attribute set in a tag over several lines", "<r>\r\n<t\n  a=\"1\"\r\n  b=\"2\">x</t>\n</r>",
       [](Document& doc) { doc.RootElement()->FindChild("t")->FindAttribute("b")->SetText("\xc3\xa9"); },
       "\r\n<r>\r\n<t\n  a=\"1\"\r\n  b=\"\xc3\xa9\">x</t>\n</r>"},
  };
  for (const Wide& c : wide_cases) {
    for (bool big_endian : {false, true}) {
      SCOPED_TRACE(std::string("UTF-16, ") + c.what + (big_endian ? ", big endian" : ", little endian"));
      // Each source starts with the UTF-16 byte order mark for the chosen order.
      std::string utf16 = big_endian ? "\xfe\xff" : "\xff\xfe";
      // Each byte becomes a two-byte unit, with the zero byte first in big endian order. That
      // widening only holds because every source is ASCII; the non-ASCII value is set later
      // through the interface.
      for (char ch : c.source) utf16 += big_endian ? std::string{'\0', ch} : std::string{ch, '\0'};
      auto wide = Parse(utf16);
      c.edit(*wide);
      std::string written = wide->SaveText(LineEnds::kKeep);
      // Output is UTF-8 with a new declaration in front, followed by the source's first line end:
      // CR LF for the first case, LF for the mixed one.
      EXPECT_EQ(written, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + c.written);
      EXPECT_TRUE(ReadsBackAs(written, *wide));
    }
  }
}

// Text and attribute values set through the interface, and the forms in
// which their special characters may be written.
TEST(WriteTest, Escaping) {
  // Each value is set on both the text and an attribute of the root; the lists give every form in
  // which the writer may put it.
  struct Case {
    const char* value;
    std::vector<const char*> text_forms;
    std::vector<const char*> attribute_forms;
  };
  const std::vector<Case> cases = {
      {"&", {"&amp;"}, {"&amp;"}},
      {"<", {"&lt;"}, {"&lt;"}},
      {">", {"&gt;", ">"}, {"&gt;", ">"}},
      {"\"", {"\"", "&quot;"}, {"&quot;"}},
      {"'", {"'", "&apos;"}, {"'", "&apos;"}},
      {"\r", {"&#13;"}, {"&#13;"}},
      {"\n", {"\n"}, {"&#10;", "&#xA;"}},
      {"\t", {"\t"}, {"&#9;", "&#x9;"}},
      {"]]>", {"]]&gt;"}, {"]]&gt;", "]]>"}},
      {"&amp;", {"&amp;amp;"}, {"&amp;amp;"}},
      {"\xc3\xa9", {"\xc3\xa9"}, {"\xc3\xa9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.value));
    // Wrapping the value in x and y gives the search fixed neighbours, so a form is matched only
    // at the value's own place.
    std::string value = std::string("x") + c.value + "y";
    auto doc = Parse("<r a=\"old\">old</r>");
    doc->RootElement()->SetText(value);
    doc->RootElement()->FindAttribute("a")->SetText(value);
    std::string xml = doc->Xml();
    // Looks for before, x, one of the forms, y and after in the output; for "&" in text that is
    // ">x&amp;y</r>".
    auto found = [&](const std::vector<const char*>& forms, const std::string& before,
                     const std::string& after) {
      for (const char* form : forms)
        if (xml.find(before + "x" + form + "y" + after) != std::string::npos) return true;
      return false;
    };
    // As the forms show, a line feed and a tab may stay raw in text but must be references in
    // attributes, and "]]>" in text must escape its ">".
    EXPECT_TRUE(found(c.text_forms, ">", "</r>")) << xml;
    EXPECT_TRUE(found(c.attribute_forms, "a=\"", "\"")) << xml;
    EXPECT_EQ(ReparsedDump(*doc), Dump(*doc));
  }
}

// Character references read are decoded in the tree, and in text the CR is written back as a
// reference, not as a raw CR.
TEST(WriteTest, CharacterReferencesReadAreWrittenBack) {
  auto doc = Parse("<r a=\"x&#10;y&#9;z&#13;\">a&#13;b</r>");
  EXPECT_EQ(doc->RootElement()->Text(), "a\rb");
  EXPECT_EQ(doc->RootElement()->FirstAttribute()->Text(), "x\ny\tz\r");
  EXPECT_NE(doc->Xml().find(">a&#13;b</r>"), std::string::npos) << doc->Xml();
  EXPECT_EQ(ReparsedDump(*doc), Dump(*doc));
}

// Text set on a CDATA child is written inside the section without escaping, quotes and line break
// included.
TEST(WriteTest, CDataIsWrittenAsIs) {
  auto doc = Parse("<r><![CDATA[old]]></r>");
  doc->RootElement()->SetText("a<b&c>\"d\"\n");
  EXPECT_EQ(doc->Xml(), "<r><![CDATA[a<b&c>\"d\"\n]]></r>");
}

// Entity references are expanded for reading, and the DOCTYPE that declares them is written back
// unchanged.
TEST(WriteTest, ExpandedEntitiesKeepTheirDeclarations) {
  auto doc = Parse("<!DOCTYPE r [\n  <!ENTITY e \"val &amp; more\">\n]>\n<r a=\"&e;\">x&e;y</r>\n");
  EXPECT_EQ(doc->RootElement()->Text(), "xval & morey");
  std::string xml = doc->Xml();
  EXPECT_NE(xml.find("<!DOCTYPE r [\n  <!ENTITY e \"val &amp; more\">\n]>"), std::string::npos) << xml;
  EXPECT_EQ(ReparsedDump(*doc), Dump(*doc));
}

// Untouched parts keep their layout; the edited part changes in place.
TEST(WriteTest, EditsChangeOnlyWhatTheyTouch) {
  const std::string& xml = RoundTripDocuments()[0].second;
  // Builds the expected output by replacing one piece of the source; the expectation reports a
  // missing piece before replace would throw for a position past the end.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string out = xml;
    std::size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos);
    out.replace(at, from.size(), to);
    return out;
  };
  {
    auto doc = Parse(xml);
    Node* title = doc->RootElement()->FindChild("book")->FindChild("title");
    title->SetText("New & Improved");
    // Only the edited text changes, and its ampersand is escaped.
    EXPECT_EQ(doc->Xml(), replace("The Art of Testing", "New &amp; Improved"));
  }
  {
    auto doc = Parse(xml);
    doc->RootElement()->FindChild("book")->FindAttribute("lang")->SetText("de");
    EXPECT_EQ(doc->Xml(), replace("lang=\"en\"", "lang=\"de\""));
  }
  {
    auto doc = Parse(xml);
    doc->RootElement()->FindChild("book")->DeleteAttribute("lang");
    // Deleting an attribute removes the space before it as well.
    EXPECT_EQ(doc->Xml(), replace(" lang=\"en\"", ""));
  }
  {
    auto doc = Parse(xml);
    doc->RootElement()->FindChild("book")->FindChild("tags")->SetText("t");
    // An element written with start and end tags gets its new text between them in place.
    EXPECT_EQ(doc->Xml(), replace("<tags></tags>", "<tags>t</tags>"));
  }
}

// No edit may turn kept whitespace into part of a text: the written document
// always reads back as the tree that was edited.
TEST(WriteTest, EditsNeverMergeLayoutIntoText) {
  // Each edit touches a child next to text or kept layout; only the reparse comparison judges it,
  // with the written text printed on failure.
  struct Case {
    const char* what;
    const char* xml;
    // A plain function pointer, so each row's lambda must capture nothing.
    void (*edit)(Document&);
  };
  const std::vector<Case> cases = {
      {"remove element between text and kept space", "<r>x<a/>  <b/>y</r>",
       [](Document& d) { d.RootElement()->DeleteChild("a"); }},
      {"remove element between kept space and text", "<r>x<a/>  <b/>y</r>",
       [](Document& d) { d.RootElement()->DeleteChild("b"); }},
      {"remove comment after text", "<r>t<!--c-->\n  <a/></r>",
       [](Document& d) { d.RootElement()->DeleteChild("#comment"); }},
      {"remove comment before text", "<r><a/> <!--c--> text</r>",
       [](Document& d) { d.RootElement()->DeleteChild("#comment"); }},
      {"remove CDATA after text", "<r>a<![CDATA[b]]>\n  <c/>\n</r>",
       [](Document& d) { d.RootElement()->DeleteChild("#cdata-section"); }},
      {"remove indented element before text", "<r>\n  <a/>\n  text\n</r>",
       [](Document& d) { d.RootElement()->DeleteChild("a"); }},
      {"remove last element after text", "<r>t<a/>\n</r>",
       [](Document& d) { d.RootElement()->DeleteChild("a"); }},
      {"remove text between elements", "<r>\n  <a/>text<b/>\n</r>",
       [](Document& d) { d.RootElement()->DeleteChild("#text"); }},
      {"remove the only element, then set text", "<r>\n  <a/>\n</r>",
       [](Document& d) {
         d.RootElement()->DeleteChild("a");
         d.RootElement()->SetText("x");
       }},
      {"set text of whitespace-only element", "<r>\n  <a>\n  </a>\n</r>",
       [](Document& d) { d.RootElement()->FirstChild()->SetText("x"); }},
      {"remove element, then append one", "<r>t<a/>\n</r>",
       [](Document& d) {
         d.RootElement()->DeleteChild("a");
         d.RootElement()->FindOrCreateChild("b");
       }},
      {"insert before text", "<r>\n  <a/>\n  text</r>",
       [](Document& d) { d.RootElement()->InsertElement(1, "n"); }},
      {"insert after text", "<r>text<!--c-->\n</r>",
       [](Document& d) { d.RootElement()->InsertElement(1, "n")->SetText("v"); }},
      {"remove, insert at the same place", "<r>x<a/>  <b/>y</r>",
       [](Document& d) {
         d.RootElement()->DeleteChild("a");
         d.RootElement()->InsertElement(1, "n");
       }},
      {"remove every child", "<r>\n  t<a/>\n  <!--c-->\n</r>",
       [](Document& d) {
         while (d.RootElement()->HasChildNodes()) d.RootElement()->RemoveChild(d.RootElement()->FirstChild());
         d.RootElement()->SetText("only");
       }},
  };
  // Each case parses its own fresh document before applying the edit.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.xml);
    auto doc = Parse(c.xml);
    c.edit(*doc);
    EXPECT_EQ(ReparsedDump(*doc), Dump(*doc)) << doc->Xml();
  }
}

// The tree is built entirely through the interface, from Create, with no parsed text behind it.
TEST(WriteTest, BuiltDocumentIsWellFormed) {
  auto doc = Document::Create();
  doc->Activate();
  // Called on the document node, FindOrCreateChild creates the root element.
  Node* root = doc->DocumentNode()->FindOrCreateChild("doc");
  root->FindOrCreateAttribute("id")->SetText("1 & \"2\"");
  Node* item = root->FindOrCreateChild("item");
  item->SetText("a < b");
  // Inserting at index 0 puts first before item, as ChildNames then confirms.
  root->InsertElement(0, "first")->FindOrCreateChild("deep")->SetText("\xc3\xa9");
  EXPECT_EQ(ChildNames(root), "first item");
  // Both outputs must parse to a root with the same dump, so the attribute value with "&" and
  // quotes and the text with "<" must be escaped.
  EXPECT_EQ(Dump(Parse(doc->Xml())->RootElement()), Dump(root));
  EXPECT_EQ(Dump(Parse(doc->SaveText())->RootElement()), Dump(root));
}

}  // namespace
}  // namespace vormel::xmldom::test
