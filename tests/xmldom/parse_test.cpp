// Loading: node kinds and names, namespaces, whitespace, the document's
// load state, and the inputs that must be refused.
#include <memory>
#include <string>
#include <vector>

#include "test_util.h"
#include "xmldom/document_impl.h"
#include "xmldom/sizes.h"

namespace vormel::xmldom::test {
namespace {

// These are the namespace URIs in which parsed namespace declarations and `xml:` attributes are
// reported.
constexpr std::string_view kXmlnsUri = "http://www.w3.org/2000/xmlns/";
constexpr std::string_view kXmlUri = "http://www.w3.org/XML/1998/namespace";

// One node to check after parsing. `path` uses the same index form as the lookup cases, and a null
// `text` skips the text check.
struct NodeCase {
  const char* xml;
  const char* path;  // see Locate
  NodeKind kind;
  const char* name;
  const char* local_name;
  const char* prefix;
  const char* uri;
  const char* text;
};

// The cases cover each node kind's name and text. The xml declaration is reported as a processing
// instruction named "xml". Namespace scope follows elements, so a binding on one sibling does not
// reach the next. Attribute namespaces differ from element namespaces.
TEST(ParseTest, KindsNamesAndTexts) {
  const std::vector<NodeCase> cases = {
      {R"(<?xml version="1.0" encoding="UTF-8"?><r/>)", "0", NodeKind::kProcessingInstruction, "xml", "xml",
       "", "", R"(version="1.0" encoding="UTF-8")"},
      {R"(<?xml version="1.0" encoding="UTF-8"?><r/>)", "1", NodeKind::kElement, "r", "r", "", "", nullptr},
      {"<r>hello</r>", "0/0", NodeKind::kText, "#text", "", "", "", "hello"},
      {"<r><![CDATA[a<b&c]]></r>", "0/0", NodeKind::kCData, "#cdata-section", "", "", "", "a<b&c"},
      {"<r><!-- note --></r>", "0/0", NodeKind::kComment, "#comment", "", "", "", " note "},
      {"<?target some data?><r/>", "0", NodeKind::kProcessingInstruction, "target", "target", "", "",
       "some data"},
      {"<r><?empty?></r>", "0/0", NodeKind::kProcessingInstruction, "empty", "empty", "", "", ""},
      {"<!DOCTYPE book [<!ELEMENT book ANY>]><book/>", "0", NodeKind::kDocumentType, "book", "book", "", "",
       ""},
      {"<!DOCTYPE book><book/>", "1", NodeKind::kElement, "book", "book", "", "", nullptr},
      {R"(<p:r xmlns:p="urn:p"/>)", "0", NodeKind::kElement, "p:r", "r", "p", "urn:p", nullptr},
      {R"(<r xmlns="urn:d"><c/></r>)", "0/0", NodeKind::kElement, "c", "c", "", "urn:d", nullptr},
      {R"(<r xmlns="urn:d"><c xmlns=""/></r>)", "0/0", NodeKind::kElement, "c", "c", "", "", nullptr},
      {R"(<p:r xmlns:p="urn:1"><p:c xmlns:p="urn:2"/></p:r>)", "0/0", NodeKind::kElement, "p:c", "c", "p",
       "urn:2", nullptr},
      // A binding ends with its element.
      {R"(<r><a xmlns:p="urn:1"/><p:b xmlns:p="urn:2"/></r>)", "0/1", NodeKind::kElement, "p:b", "b", "p",
       "urn:2", nullptr},
      {R"(<r xmlns:q="urn:q"><a><q:b/></a></r>)", "0/0/0", NodeKind::kElement, "q:b", "b", "q", "urn:q",
       nullptr},
      // Attributes: unprefixed ones are in no namespace, even under a default.
      {R"(<r xmlns="urn:d" a="1"/>)", "0/@1", NodeKind::kAttribute, "a", "a", "", "", "1"},
      {R"(<r xmlns:p="urn:p" p:a="2"/>)", "0/@1", NodeKind::kAttribute, "p:a", "a", "p", "urn:p", "2"},
      {R"(<r xmlns:p="urn:p"/>)", "0/@0", NodeKind::kAttribute, "xmlns:p", "p", "xmlns", kXmlnsUri.data(),
       "urn:p"},
      {R"(<r xmlns="urn:d"/>)", "0/@0", NodeKind::kAttribute, "xmlns", "xmlns", "", kXmlnsUri.data(),
       "urn:d"},
      // The xml prefix is bound without a declaration.
      {R"(<r xml:lang="en"/>)", "0/@0", NodeKind::kAttribute, "xml:lang", "lang", "xml", kXmlUri.data(),
       "en"},
      // Non-ASCII names.
      {"<\xc3\xa9l\xc3\xa9"
       "ment attr\xc3\xad"
       "buto=\"\xe2\x82\xac\"/>",
       "0/@0", NodeKind::kAttribute,
       "attr\xc3\xad"
       "buto",
       "attr\xc3\xad"
       "buto",
       "", "", "\xe2\x82\xac"},
  };
  for (const NodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.xml) + " at " + c.path);
    auto doc = Parse(c.xml);
    Node* node = Locate(*doc, c.path);
    // ASSERT ends this case when the path reaches no node, so the checks below never dereference
    // null.
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Kind(), c.kind);
    EXPECT_EQ(node->Name(), c.name);
    EXPECT_EQ(node->LocalName(), c.local_name);
    EXPECT_EQ(node->Prefix(), c.prefix);
    EXPECT_EQ(node->NamespaceUri(), c.uri);
    // Element cases leave `text` null, because an element's text is not part of what these cases
    // fix.
    if (c.text != nullptr) {
      EXPECT_EQ(node->Text(), c.text);
    }
    // Every node must point back to the document that parsed it.
    EXPECT_EQ(&node->OwnerDocument(), doc.get());
  }
}

TEST(ParseTest, DocumentNodeAndParents) {
  auto doc = Parse(R"(<r a="1"><b>t</b></r>)");
  // The document node has kind document, the name "#document", no parent and empty text.
  Node* d = doc->DocumentNode();
  EXPECT_EQ(d->Kind(), NodeKind::kDocument);
  EXPECT_EQ(d->Name(), "#document");
  EXPECT_EQ(d->Parent(), nullptr);
  EXPECT_EQ(d->Text(), "");
  Node* r = doc->RootElement();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Parent(), d);
  // The parent links are checked for an attribute, a child and a grandchild. Attributes name their
  // owner element as their parent.
  EXPECT_EQ(r->FirstAttribute()->Parent(), r);
  EXPECT_EQ(r->FirstChild()->Parent(), r);
  EXPECT_EQ(r->FirstChild()->FirstChild()->Parent(), r->FirstChild());
}

TEST(ParseTest, TopLevelNodesInDocumentOrder) {
  auto doc = Parse(
      "<?xml version=\"1.0\"?>\n"
      "<!-- before -->\n"
      "<?style href=\"a.css\"?>\n"
      "<!DOCTYPE r [\n  <!ELEMENT r ANY>\n]>\n"
      "<r><a/></r>\n"
      "<!-- after -->\n"
      "<?tail?>\n");
  Node* d = doc->DocumentNode();
  // The doctype and the root element are both named "r". Top-level comments and processing
  // instructions before and after the root are kept in document order.
  EXPECT_EQ(ChildNames(d), "xml #comment style r r #comment tail");
  // ASSERT, because the indexed accesses below would fail on fewer than seven children.
  ASSERT_EQ(d->ChildCount(), 7u);
  EXPECT_EQ(d->ChildAt(3)->Kind(), NodeKind::kDocumentType);
  EXPECT_EQ(d->ChildAt(4)->Kind(), NodeKind::kElement);
  EXPECT_EQ(doc->RootElement(), d->ChildAt(4));
  EXPECT_EQ(d->ChildAt(0)->Text(), "version=\"1.0\"");
  EXPECT_EQ(d->ChildAt(2)->Text(), "href=\"a.css\"");
  // `Position` equals the index in the parent for every top-level node.
  for (std::size_t i = 0; i < d->ChildCount(); ++i) EXPECT_EQ(d->ChildAt(i)->Position(), i);
  // Seven children means index 7 is one past the end, which raises instead of returning null.
  EXPECT_TRUE(CatchError([&] { d->ChildAt(7); }).has_value());
}

TEST(ParseTest, ChildAndAttributeAccess) {
  auto doc = Parse(R"(<r a="1" b="2"><x/>t<!--c--></r>)");
  Node* r = doc->RootElement();
  // The root has three children, `x`, "t" and the comment. Attributes are counted apart from
  // children.
  EXPECT_EQ(r->ChildCount(), 3u);
  EXPECT_TRUE(r->HasChildNodes());
  EXPECT_EQ(r->FirstChild(), r->ChildAt(0));
  EXPECT_EQ(r->ChildAt(0)->NextSibling(), r->ChildAt(1));
  // The last child has no next sibling.
  EXPECT_EQ(r->ChildAt(2)->NextSibling(), nullptr);
  EXPECT_FALSE(r->ChildAt(0)->HasChildNodes());
  EXPECT_EQ(r->ChildAt(0)->FirstChild(), nullptr);
  EXPECT_EQ(r->ChildAt(2)->Position(), 2u);

  EXPECT_EQ(r->AttributeCount(), 2u);
  EXPECT_EQ(r->AttributeAt(1)->Name(), "b");
  EXPECT_EQ(r->FirstAttribute()->NextAttribute(), r->AttributeAt(1));
  // The last attribute has no next attribute.
  EXPECT_EQ(r->AttributeAt(1)->NextAttribute(), nullptr);
  EXPECT_EQ(r->ChildAt(0)->FirstAttribute(), nullptr);

  // Out of range: an Error, not a crash or a null.
  for (std::size_t pos : {std::size_t{3}, std::size_t{1000}}) {
    // Index 3 is one past the end, and index 1000 is far past it. Both must raise.
    SCOPED_TRACE(pos);
    EXPECT_TRUE(CatchError([&] { r->ChildAt(pos); }).has_value());
  }
  EXPECT_TRUE(CatchError([&] { r->AttributeAt(2); }).has_value());
  // A childless element raises even for index 0.
  EXPECT_TRUE(CatchError([&] { r->ChildAt(0)->ChildAt(0); }).has_value());
}

// Whitespace-only text forms no node; other text is one node however the
// parser delivered it.
TEST(ParseTest, TextNodesAndWhitespace) {
  // `dump_of_root` is what `Dump` prints for the root. Each node takes one line, indented by
  // depth, with attributes shown as "@name=value".
  struct Case {
    const char* xml;
    const char* dump_of_root;
  };
  // The cases show references resolved into the text. Line ends "\r\n" and "\r" become "\n", while
  // a "&#13;" reference keeps its "\r". "&#32;" alone forms no node, since the result is
  // whitespace only. A newline inside an attribute value becomes a space.
  const std::vector<Case> cases = {
      {"<r>\n  <a/>\n  <b> </b>\n\t<c>\n</c>\n</r>", "element r\n  element a\n  element b\n  element c\n"},
      {"<r>  x  </r>", "element r\n  text #text \"  x  \"\n"},
      {"<r>a&amp;b&lt;&gt;&quot;&apos;&#65;&#x42;c</r>", "element r\n  text #text \"a&b<>\\\"'ABc\"\n"},
      {"<r>a<![CDATA[b]]>c</r>",
       "element r\n  text #text \"a\"\n  cdata #cdata-section \"b\"\n  text #text \"c\"\n"},
      {"<r><![CDATA[]]></r>", "element r\n  cdata #cdata-section \"\"\n"},
      {"<r> <!--c--> </r>", "element r\n  comment #comment \"c\"\n"},
      {"<r>a <b/> c</r>", "element r\n  text #text \"a \"\n  element b\n  text #text \" c\"\n"},
      {"<r>a\r\nb\rc</r>", "element r\n  text #text \"a\\nb\\nc\"\n"},
      {"<r>a&#13;b</r>", "element r\n  text #text \"a\\rb\"\n"},
      {"<r>&#32;</r>", "element r\n"},
      {"<!DOCTYPE r [<!ENTITY e \"val\">]><r x=\"1&e;2\">x&e;y</r>",
       "element r\n  @x=\"1val2\"\n  text #text \"xvaly\"\n"},
      {"<r a=\"x\ny\"/>", "element r\n  @a=\"x y\"\n"},
      // An internal parameter entity declares a general one.
      {"<!DOCTYPE r [<!ENTITY % p \"<!ENTITY e 'v'>\"> %p;]><r>&e;</r>", "element r\n  text #text \"v\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    std::shared_ptr<Document> doc;
    // A refused input is reported and skipped, so the remaining cases still run.
    auto err = CatchError([&] { doc = Parse(c.xml); });
    if (err.has_value()) {
      ADD_FAILURE() << "refused: " << err->reason();
      continue;
    }
    // ASSERT, because `Dump` is handed the root and would receive null without one.
    ASSERT_NE(doc->RootElement(), nullptr);
    EXPECT_EQ(Dump(doc->RootElement()), c.dump_of_root);
  }
}

TEST(ParseTest, LongTextIsOneNode) {
  // Longer than any parser buffer, with references spread through it.
  std::string body;
  // There are 20000 repeats of 12 bytes, giving 240000 bytes of text, with a reference in each
  // repeat.
  for (int i = 0; i < 20000; ++i) body += "abc&amp;def ";
  auto doc = Parse("<r>" + body + "</r>");
  Node* r = doc->RootElement();
  // The whole body must arrive as one text node, however many pieces the parser read it in.
  ASSERT_EQ(r->ChildCount(), 1u);
  std::string expected;
  // Each repeat of "abc&amp;def " becomes "abc&def ", 8 bytes, so the expected text is 160000
  // bytes.
  for (int i = 0; i < 20000; ++i) expected += "abc&def ";
  EXPECT_EQ(r->Text(), expected);
}

TEST(ParseTest, BadInputIsAnErrorWithReasonAndLine) {
  struct Case {
    const char* what;
    std::string bytes;
    // "Any line" covers inputs where the line of the failure is not fixed, such as an input that
    // ends too early.
    long line;  // 0: any line >= 1
  };
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"whitespace only", " \n\t\n", 0},
      {"text only", "hello", 0},
      {"truncated", "<r>\n<a>text</a>\n<b", 0},
      {"unclosed root", "<r>\n<a/>\n", 0},
      {"mismatched tag", "<r>\n<a>\n</r>", 3},
      {"two roots", "<r/>\n<s/>", 2},
      {"text after root", "<r/>junk", 0},
      {"duplicate attribute", "<r>\n<a x=\"1\" x=\"2\"/></r>", 2},
      {"undefined entity", "<r>\n\n&nosuch;</r>", 3},
      {"external entity reference in an attribute value",
       "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>\n<r a=\"&e;\"/>", 2},
      {"external entity reference in an attribute value, through an internal entity",
       "<!DOCTYPE r [<!ENTITY e SYSTEM \"e.xml\"><!ENTITY i \"&e;\">]>\n<r a=\"&i;\"/>", 2},
      {"unparsed entity named in content",
       "<!DOCTYPE r [<!NOTATION n SYSTEM \"n\"><!ENTITY e SYSTEM \"e.png\" NDATA n>]>\n<r>\n&e;</r>", 3},
      // Entities that a standalone document's external subset or external
      // parameter entity (never read) might declare are still undefined here.
      {"undefined entity in a standalone document with an external subset",
       "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE r SYSTEM \"r.dtd\">\n<r>&e;</r>", 2},
      {"undefined entity after an external parameter entity in a standalone document",
       "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE r [<!ENTITY % p SYSTEM \"p.ent\"> %p;]>\n<r>&e;</r>",
       2},
      {"undefined entity where a parameter entity is only declared",
       "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY e 'x'>\">]>\n<r>&e;</r>", 2},
      {"undefined entity after \"%p;\" in a comment, a literal and a processing instruction",
       "<!DOCTYPE r [<!-- %p; --><!ATTLIST r a CDATA \"%p;\"><?pi %p;?>]>\n<r>&e;</r>", 2},
      {"unbound element prefix", "<r>\n<p:a/></r>", 2},
      {"unbound attribute prefix", "<r>\n<a p:x=\"1\"/></r>", 2},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x01\x02\xff", 20), 0},
      {"control character", "<r>a\x01</r>", 0},
      {"invalid UTF-8", "<r>\xc3\x28</r>", 0},
      {"NUL byte", std::string("<r>a\0b</r>", 10), 0},
      {"bad attribute quoting", "<r a=1/>", 0},
      {"comment not closed", "<r/><!-- x", 0},
      {"only a declaration", "<?xml version=\"1.0\"?>\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // `Parse` is given the raw bytes as a `std::string`, so embedded NUL bytes reach the parser.
    auto err = CatchError([&] { Parse(c.bytes); });
    ASSERT_TRUE(err.has_value()) << "accepted";
    EXPECT_FALSE(err->reason().empty());
    // Every refusal must report a line of at least 1, even for empty input.
    EXPECT_GE(err->line(), 1);
    if (c.line != 0) {
      EXPECT_EQ(err->line(), c.line);
    }
    // The message from `what()` must contain the reason.
    EXPECT_NE(std::string(err->what()).find(err->reason()), std::string::npos) << "what(): " << err->what();
  }
}

TEST(ParseTest, UnknownEncodingIsNamedInTheError) {
  // The encoding name in the declaration must appear in the reason text.
  auto err = CatchError([] { Parse("<?xml version=\"1.0\" encoding=\"x-vormel-nosuch\"?>\n<r/>"); });
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->reason().find("x-vormel-nosuch"), std::string::npos) << err->reason();
}

// Each of the 12 levels refers 10 times to the level below, so expanding `lol12` would give 10^12
// copies of "lol", about 3×10^12 bytes. The parse must be refused, not carried out.
TEST(ParseTest, BillionLaughsIsRefused) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n"
      "<!ENTITY lol \"lol\">\n";
  std::string prev = "lol";
  for (int i = 1; i <= 12; ++i) {
    std::string name = "lol" + std::to_string(i);
    xml += "<!ENTITY " + name + " \"";
    // Ten references to the previous level.
    for (int k = 0; k < 10; ++k) xml += "&" + prev + ";";
    xml += "\">\n";
    prev = name;
  }
  // Only the top level is referenced, from the root's content.
  xml += "]>\n<lolz>&" + prev + ";</lolz>\n";
  auto err = CatchError([&] { Parse(xml); });
  ASSERT_TRUE(err.has_value());
  EXPECT_FALSE(err->reason().empty());
  EXPECT_GE(err->line(), 1);
}

TEST(ParseTest, DeepNestingLoadsOrFailsWithoutRecursion) {
  // One million levels of `<a>` nested in each other.
  constexpr std::size_t kDepth = 1000000;
  std::string xml;
  // Each level takes 7 bytes ("<a>" is 3 and "</a>" is 4), so 7000000 bytes in all.
  xml.reserve(kDepth * 7);
  for (std::size_t i = 0; i < kDepth; ++i) xml += "<a>";
  for (std::size_t i = 0; i < kDepth; ++i) xml += "</a>";

  std::shared_ptr<Document> doc;
  auto err = CatchError([&] { doc = Parse(xml); });
  // Refusing this depth is allowed, provided it comes as an error with a reason.
  if (err.has_value()) {
    EXPECT_FALSE(err->reason().empty());
    return;
  }
  // Walk down without recursion and count the levels.
  std::size_t depth = 0;
  // Each level has exactly one `a` child. `FindChild` returns null at the innermost one, which
  // ends the loop.
  for (Node* n = doc->RootElement(); n != nullptr; n = n->FindChild("a")) ++depth;
  EXPECT_EQ(depth, kDepth);
  // Both writers must reproduce the input byte for byte. No declaration or whitespace is added.
  std::string written = doc->Xml();
  // The comparison goes through `EXPECT_TRUE`, so a failure prints the two sizes and not the
  // 7000000-byte strings.
  EXPECT_TRUE(written == xml) << "written " << written.size() << " bytes, read " << xml.size();
  written = doc->SaveText();
  EXPECT_TRUE(written == xml) << "saved " << written.size() << " bytes, read " << xml.size();
  // Removing the deep subtree, then destroying everything, must not recurse.
  doc->RootElement()->DeleteChild("a");
  EXPECT_EQ(doc->RootElement()->ChildCount(), 0u);
  // Written and parsed again, what remains is a single empty element.
  EXPECT_EQ(Dump(*Parse(doc->Xml())), "document #document\n  element a\n");
  // A fresh full-depth tree is parsed and then destroyed through `reset`.
  doc = Parse(xml);
  doc.reset();
}

TEST(ParseTest, NewDocumentIsInactiveUntilActivated) {
  auto doc = Document::Create();
  // A new document is inactive, with default options, no file name and no nodes.
  EXPECT_FALSE(doc->IsActive());
  EXPECT_EQ(doc->GetOptions(), kDefaultOptions);
  EXPECT_EQ(doc->FileName(), "");
  EXPECT_EQ(doc->DocumentNode()->ChildCount(), 0u);
  // Before activation the encoding cannot be read.
  EXPECT_TRUE(CatchError([&] { doc->Encoding(); }).has_value());
  doc->Activate();
  EXPECT_TRUE(doc->IsActive());
  EXPECT_EQ(doc->RootElement(), nullptr);
  EXPECT_EQ(doc->DocumentNode()->ChildCount(), 0u);
  // After activation the encoding is empty and there is still no root element.
  EXPECT_EQ(doc->Encoding(), "");
  // The empty document takes one root element.
  Node* root = doc->DocumentNode()->FindOrCreateChild("root");
  EXPECT_EQ(doc->RootElement(), root);
  // Asking for "root" again returns the same node.
  EXPECT_EQ(doc->DocumentNode()->FindOrCreateChild("root"), root);
  // A different name would make a second root, so it raises.
  EXPECT_TRUE(CatchError([&] { doc->DocumentNode()->FindOrCreateChild("other"); }).has_value());
  root->SetText("x");
  // The saved text, parsed again, gives the same root, including the text set on it.
  EXPECT_EQ(Dump(Parse(doc->SaveText())->RootElement()), Dump(root));
  EXPECT_EQ(Parse("<r/>")->GetOptions(), kDefaultOptions);
}

TEST(ParseTest, FailedLoadLeavesNoTree) {
  auto doc = Parse("<r><a/></r>");
  // The tag `<a>` is closed by `</r>`, so this load fails.
  auto err = CatchError([&] { doc->LoadFromBytes("<r><a></r>"); });
  ASSERT_TRUE(err.has_value());
  // The failed load leaves the document inactive and without nodes, even though it held a tree
  // before.
  EXPECT_FALSE(doc->IsActive());
  EXPECT_EQ(doc->DocumentNode()->ChildCount(), 0u);
  EXPECT_EQ(doc->RootElement(), nullptr);
  EXPECT_TRUE(CatchError([&] { doc->Encoding(); }).has_value());
  // An inactive document can be neither asked for its encoding nor saved.
  EXPECT_TRUE(CatchError([&] { doc->SaveText(); }).has_value());
  // A good load afterwards works.
  doc->LoadFromBytes("<s/>");
  EXPECT_TRUE(doc->IsActive());
  EXPECT_EQ(doc->RootElement()->Name(), "s");
}

TEST(ParseTest, FileBoundDocumentLoadsAgainOnActivate) {
  TempDir dir;
  std::string file = dir.PathOf("later.xml");
  auto doc = Document::Create();
  // The file does not exist yet, so loading it fails.
  auto err = CatchError([&] { doc->LoadFromFile(file); });
  ASSERT_TRUE(err.has_value()) << "missing file loaded";
  EXPECT_FALSE(err->reason().empty());
  // The failed load still records the file name.
  EXPECT_EQ(doc->FileName(), file);
  EXPECT_FALSE(doc->IsActive());

  // Still missing: activating raises again and stays inactive.
  EXPECT_TRUE(CatchError([&] { doc->Activate(); }).has_value());
  EXPECT_FALSE(doc->IsActive());

  // Once the file exists, the next `Activate` loads it.
  dir.Write("later.xml", "<later><x/></later>");
  doc->Activate();
  EXPECT_TRUE(doc->IsActive());
  ASSERT_NE(doc->RootElement(), nullptr);
  EXPECT_EQ(doc->RootElement()->Name(), "later");

  // An active document is left as it is, even when the file changes.
  doc->RootElement()->FindOrCreateChild("added");
  dir.Write("later.xml", "<other/>");
  doc->Activate();
  // The document was already active, so activating again kept the edited tree and did not read the
  // changed file.
  EXPECT_EQ(ChildNames(doc->RootElement()), "x added");

  // LoadFromFile replaces the tree, and binds the new name.
  std::string second = dir.Write("second.xml", "<second/>");
  doc->LoadFromFile(second);
  EXPECT_EQ(doc->FileName(), second);
  EXPECT_EQ(doc->RootElement()->Name(), "second");
  // A load replaces the tree and leaves the document marked as unchanged.
  EXPECT_FALSE(doc->IsModified());

  auto bad = dir.Write("bad.xml", "<r>\n<a></b>\n</r>");
  err = CatchError([&] { doc->LoadFromFile(bad); });
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->line(), 2);
  // The file name is bound even though the load failed.
  EXPECT_EQ(doc->FileName(), bad);
  EXPECT_FALSE(doc->IsActive());
  // After the failed load the document is inactive and empty.
  EXPECT_EQ(doc->DocumentNode()->ChildCount(), 0u);
}

TEST(ParseTest, FromFileReadsTheFile) {
  TempDir dir;
  auto file = dir.Write("f.xml", "<?xml version=\"1.0\"?>\n<f a=\"1\">text</f>\n");
  auto doc = Document::FromFile(file);
  // `FromFile` gives an active document bound to the file.
  EXPECT_TRUE(doc->IsActive());
  EXPECT_EQ(doc->FileName(), file);
  EXPECT_EQ(doc->RootElement()->Text(), "text");
  // A missing file raises.
  EXPECT_TRUE(CatchError([&] { Document::FromFile(dir.PathOf("none.xml")); }).has_value());
  auto empty = dir.Write("empty.xml", "");
  // An empty file is refused like empty bytes, with a line of at least 1.
  auto err = CatchError([&] { Document::FromFile(empty); });
  ASSERT_TRUE(err.has_value());
  EXPECT_GE(err->line(), 1);
}

// Bytes read in pieces as a file is, by reads of the system until the
// piece is full or one finds nothing (those are counted); its size known,
// unknown (-1), or said to be 0 as a special file says it.
class CountingSource final : public ByteSource {
 public:
  // `said` is what `Size` reports. It may be the true length, -1, or 0, whatever the bytes hold.
  CountingSource(std::string bytes, std::int64_t said) : bytes_(std::move(bytes)), said_(said) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    // `n` is what is left, capped at the request. At the end of the bytes it is 0.
    std::size_t n = std::min(size, bytes_.size() - offset_);
    std::copy_n(bytes_.data() + offset_, n, buffer);
    offset_ += n;
    // Each read that returns fewer bytes than asked is counted, including the read that returns
    // none.
    if (n < size) ++*empty_reads;
    return n;
  }
  // The size is reported as given, never measured from `bytes_`.
  std::int64_t Size() override { return said_; }
  // Rewinding resets only the read offset. The count of short reads is kept.
  void Rewind() override { offset_ = 0; }
  // The counter is shared so the test keeps access to it after the source is moved into the
  // parser.
  std::shared_ptr<int> empty_reads = std::make_shared<int>(0);

 private:
  std::string bytes_;
  std::int64_t said_;
  std::size_t offset_ = 0;
};

// Read whole, a source of known size is read to its end without a read that
// finds nothing, also where its end falls on a seam between pieces; one
// whose size is not known is read until a read finds nothing.
TEST(ParseTest, KnownSizeEndsTheInputWithoutAnEmptyRead) {
  using sizes::kFirstPiece;
  // The test ends the input just before, exactly on and just after one `kFirstPiece` and three of
  // them.
  const std::size_t ends[] = {100,
                              kFirstPiece - 1,
                              kFirstPiece,
                              kFirstPiece + 1,
                              3 * kFirstPiece - 1,
                              3 * kFirstPiece,
                              3 * kFirstPiece + 1};
  for (std::size_t end : ends) {
    // "<r>" + text + "</r>\n" of `end` bytes.
    const std::string xml = "<r>" + std::string(end - 8, 'x') + "</r>\n";
    ASSERT_EQ(xml.size(), end);
    // Each length is run with its true size, -1 and 0.
    for (std::int64_t said : {static_cast<std::int64_t>(end), std::int64_t{-1}, std::int64_t{0}}) {
      SCOPED_TRACE(std::to_string(end) + " bytes, size said " + std::to_string(said));
      auto doc = Document::Create();
      // `DocumentAccess::Of` gives access to the document's internal state, which the test uses to
      // drive the parse step by step.
      auto& impl = DocumentAccess::Of(*doc);
      auto source = std::make_unique<CountingSource>(xml, said);
      // The counter is copied before the source is moved into `StartParse`.
      auto empty_reads = source->empty_reads;
      StartParse(impl, std::move(source), Pieces::kWhole);
      // `Step` is called until it returns true, and then the parse is dropped.
      while (impl.parsing)
        if (impl.parsing->Step()) impl.parsing = nullptr;
      // The test drives the parse itself, so it sets the flag that the tree is there before
      // reading `RootElement`.
      impl.has_tree = true;
      // In all three cases `source_size` is the true length, including when the size was given as
      // -1 or 0.
      EXPECT_EQ(impl.source_size, end);
      EXPECT_EQ(doc->RootElement()->Text().size(), end - 8);
      // With a true size, the parser stops at the last byte and makes no short read. With -1 or 0
      // it reads until one read returns short.
      EXPECT_EQ(*empty_reads, said > 0 ? 0 : 1);
    }
  }
}

}  // namespace
}  // namespace vormel::xmldom::test
