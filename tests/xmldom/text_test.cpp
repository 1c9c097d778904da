// The text of a node (reading and setting) and removal of nodes: by name,
// by handle, attributes.
#include <string>
#include <vector>

#include "test_util.h"

namespace vormel::xmldom::test {
namespace {

// Each case locates a node by a Locate path and reads its text once; a null expected text means
// the read must raise kNotSingleTextNode.
TEST(TextTest, ReadText) {
  struct Case {
    const char* xml;
    const char* node;
    const char* text;  // nullptr: raises kNotSingleTextNode
  };
  // As the cases show, an element reads as its single text or CDATA child with entities decoded,
  // and whitespace-only text beside one CDATA section is not a second node. An element with no
  // children, the document type and the document node all read as empty. Comments and processing
  // instructions give their content. A child element, or text next to a comment, a processing
  // instruction or a second section, makes the read fail.
  const std::vector<Case> cases = {
      {"<r>abc</r>", "0", "abc"},
      {"<r>\n  abc\n</r>", "0", "\n  abc\n"},
      {"<r><![CDATA[a&b<c]]></r>", "0", "a&b<c"},
      {"<r>a&amp;b</r>", "0", "a&b"},
      {"<r> <![CDATA[x]]> </r>", "0", "x"},
      {"<r><a>t</a></r>", "0/0", "t"},
      {R"(<r a="v&lt;"/>)", "0/@0", "v<"},
      {R"(<r a=""/>)", "0/@0", ""},
      {"<r>t</r>", "0/0", "t"},
      {"<r><![CDATA[c]]></r>", "0/0", "c"},
      {"<r><!--comment--></r>", "0/0", "comment"},
      {"<r><?pi the data?></r>", "0/0", "the data"},
      {"<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", "0", ""},
      {"<r/>", "", ""},
      {"<r><a/></r>", "0", nullptr},
      {"<r>a<!--c--></r>", "0", nullptr},
      {"<r><!--c--></r>", "0", nullptr},
      {"<r><?pi?></r>", "0", nullptr},
      {"<r>a<![CDATA[b]]></r>", "0", nullptr},
      {"<r><![CDATA[a]]><![CDATA[b]]></r>", "0", nullptr},
      {"<r>a<b/>c</r>", "0", nullptr},
  };
  for (const Case& c : cases) {
    // Naming the source and the path in the trace tells which of the many table rows failed.
    SCOPED_TRACE(std::string(c.xml) + " at " + c.node);
    auto doc = Parse(c.xml);
    Node* node = Locate(*doc, c.node);
    // The dump taken before the read lets the check below prove that reading, or failing to read,
    // left the tree alone.
    std::string before = Dump(*doc);
    if (c.text != nullptr) {
      EXPECT_EQ(node->Text(), c.text);
    } else {
      // The lambda drops the read value; only whether Text raises matters here.
      auto err = CatchError([&] { node->Text(); });
      // ASSERT rather than EXPECT, so err is never dereferenced when no error came.
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->reason(), kNotSingleTextNode);
    }
    // Reading must never count as an edit: the tree and the modified flag both stay as parsed.
    EXPECT_EQ(Dump(*doc), before);
    EXPECT_FALSE(doc->IsModified());
  }
}

// Reading the text of an element without children gives the empty string
// and changes nothing: no count, lookup or write can tell that it was read.
TEST(TextTest, ReadingAnEmptyElementLeavesItWithoutChildren) {
  // The third form holds only whitespace, and it too must read as empty and report no children:
  // layout inside an element is not a child node.
  for (const char* xml : {"<r><e/></r>", "<r><e></e></r>", "<r><e>\n  </e></r>"}) {
    SCOPED_TRACE(xml);
    auto doc = Parse(xml);
    Node* e = doc->RootElement()->FirstChild();
    // Saved before the reads, so the comparison after them covers the written bytes too.
    std::string written = doc->SaveText();
    EXPECT_EQ(e->Text(), "");
    // Read a second time, because a first read that created a node would show up on the next one.
    EXPECT_EQ(e->Text(), "");
    EXPECT_FALSE(e->HasChildNodes());
    EXPECT_EQ(e->ChildCount(), 0u);
    EXPECT_EQ(e->FirstChild(), nullptr);
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(doc->SaveText(), written);
    // It takes a text as any element without children does.
    e->SetText("now");
    EXPECT_EQ(e->ChildCount(), 1u);
    EXPECT_EQ(e->Text(), "now");
    // Comparing the tree with a reparse of its own output checks that the new text is written
    // where a parser finds it.
    EXPECT_EQ(Dump(*doc), ReparsedDump(*doc));
  }
}

// Each case sets the text of a node and compares the root's dump; a null dump means the text is
// checked only by parsing the output again.
TEST(TextTest, SetText) {
  struct Case {
    const char* xml;
    const char* node;
    const char* text;
    const char* dump_of_root;  // after the change
  };
  // The cases show that an element's single text child is replaced and a CDATA child stays CDATA.
  // Whitespace-only or empty content and a childless element all gain one text node. Attributes
  // take any value, including an empty one. Markup characters, line breaks, tabs, padding and
  // multibyte bytes are kept as given in the tree, and Quote only escapes them for the dump.
  const std::vector<Case> cases = {
      {"<r/>", "0", "new", "element r\n  text #text \"new\"\n"},
      {"<r></r>", "0", "new", "element r\n  text #text \"new\"\n"},
      {"<r>old</r>", "0", "new", "element r\n  text #text \"new\"\n"},
      {"<r><![CDATA[old]]></r>", "0", "new", "element r\n  cdata #cdata-section \"new\"\n"},
      {"<r>  </r>", "0", "x", "element r\n  text #text \"x\"\n"},
      {"<r>\n  \n</r>", "0", "x", "element r\n  text #text \"x\"\n"},
      {"<r>\n  <a>old</a>\n</r>", "0/0", "new", "element r\n  element a\n    text #text \"new\"\n"},
      {"<r>\n  <a/>\n</r>", "0/0", "new", "element r\n  element a\n    text #text \"new\"\n"},
      {R"(<r a="old"/>)", "0/@0", "new", "element r\n  @a=\"new\"\n"},
      {R"(<r a="old"/>)", "0/@0", "", "element r\n  @a=\"\"\n"},
      {"<r>old</r>", "0", "a & b < c > d \" ' ]]> e",
       "element r\n  text #text \"a & b < c > d \\\" ' ]]> e\"\n"},
      {R"(<r a="old"/>)", "0/@0", "a & b < c > d \" ' e", "element r\n  @a=\"a & b < c > d \\\" ' e\"\n"},
      {"<r>old</r>", "0", "tab\tlf\ncr\rcrlf\r\n",
       "element r\n  text #text \"tab\\tlf\\ncr\\rcrlf\\r\\n\"\n"},
      {R"(<r a="old"/>)", "0/@0", "tab\tlf\ncr\r", "element r\n  @a=\"tab\\tlf\\ncr\\r\"\n"},
      {"<r>old</r>", "0", "  padded  ", "element r\n  text #text \"  padded  \"\n"},
      {"<r>old</r>", "0", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "element r\n  text #text \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"\n"},
      // A CDATA section takes text that holds its own end marker.
      {"<r><![CDATA[old]]></r>", "0", "a]]>b", nullptr},
      {"<r><![CDATA[old]]></r>", "0", "]]>", nullptr},
      {"<r><![CDATA[old]]></r>", "0", "]]]]>>", nullptr},
  };
  for (const Case& c : cases) {
    // Quote keeps control characters in the value readable in the failure trace.
    SCOPED_TRACE(std::string(c.xml) + " at " + c.node + " := " + Quote(c.text));
    auto doc = Parse(c.xml);
    Node* node = Locate(*doc, c.node);
    node->SetText(c.text);
    // Every accepted set marks the document modified, even when the value is empty.
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(node->Text(), c.text);
    // A value of a CDATA section that holds its own end marker cannot be written as one section,
    // so those cases skip the dump check.
    if (c.dump_of_root != nullptr) {
      EXPECT_EQ(Dump(doc->RootElement()), c.dump_of_root);
      EXPECT_EQ(ReparsedDump(*doc), Dump(*doc));
    } else {
      // Written, it may take several sections; together they read the same.
      auto again = Parse(doc->Xml());
      std::string joined;
      // Concatenating the text of every root child rebuilds the value however many sections the
      // writer split it into. For "]]>" the joined pieces must again be exactly "]]>".
      for (Node* n = again->RootElement()->FirstChild(); n; n = n->NextSibling())
        joined += std::string(n->Text());
      EXPECT_EQ(joined, c.text) << doc->Xml();
    }
  }
}

// Setting the text of an element with a text or CDATA child reuses that child node rather than
// replacing it, so handles to it stay valid.
TEST(TextTest, SetTextKeepsTheTextNode) {
  auto doc = Parse("<r><a>old</a><b><![CDATA[old]]></b></r>");
  Node* a_text = doc->RootElement()->ChildAt(0)->FirstChild();
  Node* b_cdata = doc->RootElement()->ChildAt(1)->FirstChild();
  doc->RootElement()->ChildAt(0)->SetText("new");
  doc->RootElement()->ChildAt(1)->SetText("new");
  EXPECT_EQ(doc->RootElement()->ChildAt(0)->FirstChild(), a_text);
  EXPECT_EQ(doc->RootElement()->ChildAt(1)->FirstChild(), b_cdata);
  EXPECT_EQ(b_cdata->Kind(), NodeKind::kCData);
  // The reused CDATA node is also written as CDATA, not as escaped text.
  EXPECT_NE(doc->Xml().find("<b><![CDATA[new]]></b>"), std::string::npos) << doc->Xml();
}

// Each refused set must raise an Error and leave the document exactly as parsed; not_single_text
// asks for the kNotSingleTextNode reason in particular.
TEST(TextTest, SetTextRefused) {
  struct Case {
    const char* what;
    const char* xml;
    const char* node;
    std::string text;
    bool not_single_text;  // the error is kNotSingleTextNode
  };
  // Refused are elements whose content is more than one text, and nodes that take no text through
  // SetText: comments, processing instructions, the document type and the document node, even
  // though comments and processing instructions can be read. Also refused are values with control
  // characters or with byte sequences that are not well-formed UTF-8, in elements and attributes
  // alike.
  const std::vector<Case> cases = {
      {"element with a child element", "<r><a/></r>", "0", "x", true},
      {"element with text and comment", "<r>t<!--c--></r>", "0", "x", true},
      {"element with a comment", "<r><!--c--></r>", "0", "x", true},
      {"element with a processing instruction", "<r><?p?></r>", "0", "x", true},
      {"element with two texts", "<r>a<![CDATA[b]]></r>", "0", "x", true},
      {"comment", "<r><!--c--></r>", "0/0", "x", false},
      {"processing instruction", "<r><?p d?></r>", "0/0", "x", false},
      {"document type", "<!DOCTYPE r><r/>", "0", "x", false},
      {"document", "<r/>", "", "x", false},
      {"control character", "<r>old</r>", "0",
       "a\x01"
       "b",
       false},
      {"NUL", "<r>old</r>", "0", std::string("a\0b", 3), false},
      {"escape character", "<r/>", "0", "\x1b[0m", false},
      {"control character in attribute", "<r a='1'/>", "0/@0", "\x02", false},
      {"invalid UTF-8", "<r>old</r>", "0", "\xff", false},
      {"truncated UTF-8", "<r>old</r>", "0", "a\xc3", false},
      {"overlong UTF-8", "<r>old</r>", "0", "\xc0\xaf", false},
      {"UTF-8 surrogate", "<r>old</r>", "0", "\xed\xa0\x80", false},
      {"invalid UTF-8 in attribute", "<r a='1'/>", "0/@0", "\xc3\x28", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = Parse(c.xml);
    // Dumped before Locate, so the snapshot is the tree as parsed.
    std::string before = Dump(*doc);
    Node* node = Locate(*doc, c.node);
    auto err = CatchError([&] { node->SetText(c.text); });
    ASSERT_TRUE(err.has_value()) << "accepted";
    // The other rows accept any Error reason, since only the refusal and its lack of effect are
    // checked.
    if (c.not_single_text) {
      EXPECT_EQ(err->reason(), kNotSingleTextNode);
    }
    EXPECT_EQ(Dump(*doc), before);
    EXPECT_FALSE(doc->IsModified());
  }
}

// Each case deletes a child of the root by name and compares the remaining child names and the
// modified flag.
TEST(TextTest, DeleteChild) {
  struct Case {
    const char* xml;
    const char* name;
    const char* names_after;  // children of the root
    bool removed;
  };
  // Matching is case-sensitive, and a name that matches nothing removes nothing and leaves the
  // document unmodified. A plain name removes a prefixed child when no plain one is there. A child
  // in a default namespace other than its parent's is not matched. "#comment" and "#text" match
  // those kinds of node. With an empty name, the text child goes and both the element and the
  // comment stay.
  const std::vector<Case> cases = {
      {"<r><a/><b/><a x='1'/></r>", "a", "b a", true},
      {"<r><a/><b/><a x='1'/></r>", "b", "a a", true},
      {"<r><a/><b/></r>", "z", "a b", false},
      {"<r><a/><b/></r>", "A", "a b", false},
      {R"(<r xmlns:p="u"><p:a/><a/></r>)", "a", "p:a", true},
      {R"(<r xmlns:p="u"><p:a/><a/></r>)", "p:a", "a", true},
      {R"(<r xmlns:p="u"><p:a/><b/></r>)", "a", "b", true},
      {R"(<r xmlns="u"><a xmlns="v"/><a/></r>)", "a", "a", true},
      {R"(<r xmlns="u"><a xmlns="v"/></r>)", "a", "a", false},
      {"<r><a/>t<!--c--></r>", "", "a #comment", true},
      {"<r><a/><!--c--></r>", "#comment", "a", true},
      {"<r><a/>t</r>", "#text", "a", true},
      {"<r><?a d?><a/></r>", "a", "a", true},
      {"<r/>", "a", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xml) + " - " + c.name);
    auto doc = Parse(c.xml);
    Node* r = doc->RootElement();
    // The handle is taken before the deletion so its state after removal can be checked.
    Node* target = r->FindChild(c.name);
    // The name is copied while the node is still in the tree, so the comparison after removal has
    // its own string.
    std::string target_name = target ? std::string(target->Name()) : "";
    r->DeleteChild(c.name);
    EXPECT_EQ(ChildNames(r), c.names_after);
    EXPECT_EQ(doc->IsModified(), c.removed);
    if (target != nullptr) {
      // A deleted node is detached, with no parent, but stays readable through the handle.
      EXPECT_EQ(target->Parent(), nullptr);
      EXPECT_EQ(target->Name(), target_name);  // the handle stays usable
    }
    EXPECT_EQ(ReparsedDump(*doc), Dump(*doc));
  }
}

// Each case deletes an attribute of the root by name and compares the dump of the root, so the
// namespace URI of what remains is checked too.
TEST(TextTest, DeleteAttribute) {
  struct Case {
    const char* xml;
    const char* name;
    const char* dump_after;
    bool removed;
  };
  // Namespace declarations are attributes with the xmlns namespace URI and survive deleting other
  // attributes. A plain name removes the plain attribute when both forms exist, and otherwise the
  // prefixed one. A default namespace puts the element in it but not its unprefixed attribute.
  const std::vector<Case> cases = {
      {R"(<r a="1" b="2" c="3"/>)", "b", "element r\n  @a=\"1\"\n  @c=\"3\"\n", true},
      {R"(<r a="1" b="2" c="3"/>)", "a", "element r\n  @b=\"2\"\n  @c=\"3\"\n", true},
      {R"(<r a="1" b="2" c="3"/>)", "c", "element r\n  @a=\"1\"\n  @b=\"2\"\n", true},
      {R"(<r a="1"/>)", "z", "element r\n  @a=\"1\"\n", false},
      {R"(<r a="1"/>)", "A", "element r\n  @a=\"1\"\n", false},
      {R"(<r xmlns:p="u" p:a="1" a="2"/>)", "a",
       "element r\n  @xmlns:p {http://www.w3.org/2000/xmlns/}=\"u\"\n  @p:a {u}=\"1\"\n", true},
      {R"(<r xmlns:p="u" p:a="1"/>)", "a", "element r\n  @xmlns:p {http://www.w3.org/2000/xmlns/}=\"u\"\n",
       true},
      {R"(<r xmlns="urn:x" a="1"/>)", "a",
       "element r {urn:x}\n  @xmlns {http://www.w3.org/2000/xmlns/}=\"urn:x\"\n", true},
      {"<r/>", "a", "element r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xml) + " - @" + c.name);
    auto doc = Parse(c.xml);
    Node* r = doc->RootElement();
    r->DeleteAttribute(c.name);
    EXPECT_EQ(Dump(r), c.dump_after);
    EXPECT_EQ(doc->IsModified(), c.removed);
    EXPECT_EQ(ReparsedDump(*doc), Dump(*doc));
  }
}

// Namespace declarations are attributes and can be deleted; a declaration
// that names in the tree still use must not leave a text nobody can read:
// the deletion is refused, or the written text still binds the prefix.
TEST(TextTest, DeletingADeclarationInUseKeepsTheWrittenTextReadable) {
  auto doc = Parse(R"(<r xmlns:p="urn:p"><p:a>t</p:a></r>)");
  // Refusing the deletion is an accepted outcome, so the test ends there when any Error is raised.
  auto err = CatchError([&] { doc->RootElement()->DeleteAttribute("xmlns:p"); });
  if (err.has_value()) return;
  std::shared_ptr<Document> again;
  auto parse_err = CatchError([&] { again = Parse(doc->Xml()); });
  // The streamed message is built only when the assertion fails, so parse_err is dereferenced only
  // when it holds an error.
  ASSERT_FALSE(parse_err.has_value()) << parse_err->reason() << "\n" << doc->Xml();
  Node* a = again->RootElement()->FirstChild();
  EXPECT_EQ(a->Name(), "p:a");
  EXPECT_EQ(a->NamespaceUri(), "urn:p");
}

// All four children are removed one per fresh parse; the whitespace between them is layout, not
// children, so three remain each time.
TEST(TextTest, RemoveChild) {
  for (std::size_t pos = 0; pos < 4; ++pos) {
    SCOPED_TRACE(pos);
    auto doc = Parse("<r>\n  <a/>\n  <b>t</b>\n  <!--c-->\n  <d/>\n</r>\n");
    Node* r = doc->RootElement();
    Node* child = r->ChildAt(pos);
    r->RemoveChild(child);
    EXPECT_EQ(r->ChildCount(), 3u);
    EXPECT_EQ(child->Parent(), nullptr);
    for (Node* n = r->FirstChild(); n; n = n->NextSibling()) EXPECT_NE(n, child);
    // Positions and sibling links stay consistent.
    std::size_t i = 0;
    for (Node* n = r->FirstChild(); n; n = n->NextSibling(), ++i) {
      EXPECT_EQ(r->ChildAt(i), n);
      EXPECT_EQ(n->Position(), i);
    }
    EXPECT_EQ(i, 3u);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(ReparsedDump(*doc), Dump(*doc));
    // The removed node keeps its own subtree readable.
    if (pos == 1) {
      EXPECT_EQ(child->Text(), "t");
    }
    // Appending after a removal of the last child goes at the end.
    Node* added = r->FindOrCreateChild("z");
    EXPECT_EQ(r->ChildAt(3), added);
    EXPECT_EQ(ReparsedDump(*doc), Dump(*doc));
  }
}

// A node can only be removed by its own parent: a grandchild, a sibling's child and the node
// itself are all refused.
TEST(TextTest, RemoveChildOfAnotherNodeRaises) {
  auto doc = Parse("<r><a><b/></a><c/></r>");
  Node* r = doc->RootElement();
  Node* a = r->ChildAt(0);
  Node* b = a->ChildAt(0);
  EXPECT_TRUE(CatchError([&] { r->RemoveChild(b); }).has_value());
  EXPECT_TRUE(CatchError([&] { a->RemoveChild(r->ChildAt(1)); }).has_value());
  EXPECT_TRUE(CatchError([&] { r->RemoveChild(r); }).has_value());
  // Failed removals change neither the tree nor the modified flag.
  EXPECT_EQ(Dump(r), "element r\n  element a\n    element b\n  element c\n");
  EXPECT_FALSE(doc->IsModified());
  // A node that was removed already is no child any more.
  r->RemoveChild(a);
  // After one removal the node has no parent, so a second removal through the same parent is
  // refused.
  EXPECT_TRUE(CatchError([&] { r->RemoveChild(a); }).has_value());
  EXPECT_EQ(ChildNames(r), "c");
}

// A removed subtree is detached: edits to it change the node but not the document's output.
TEST(TextTest, RemovedSubtreeCanBeEditedWithoutTouchingTheTree) {
  auto doc = Parse("<r><a><b>t</b></a></r>");
  Node* r = doc->RootElement();
  Node* a = r->FirstChild();
  r->RemoveChild(a);
  // Taken after the removal, so only the later edit could make it differ.
  std::string after = doc->Xml();
  a->FirstChild()->SetText("changed");
  EXPECT_EQ(a->FirstChild()->Text(), "changed");
  EXPECT_EQ(doc->Xml(), after);
}

// Deleting every child by name leaves the element childless, so SetText then works as on an
// element that was parsed empty.
TEST(TextTest, DeleteAllChildrenThenSetText) {
  auto doc = Parse("<r>\n  <a/>\n  <b/>\n</r>");
  Node* r = doc->RootElement();
  r->DeleteChild("a");
  r->DeleteChild("b");
  EXPECT_FALSE(r->HasChildNodes());
  r->SetText("only");
  EXPECT_EQ(r->Text(), "only");
  EXPECT_EQ(ReparsedDump(*doc), Dump(*doc));
}

}  // namespace
}  // namespace vormel::xmldom::test
