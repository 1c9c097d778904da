// Child and attribute lookups by name, with and without creation, and the
// rules for the elements that creation makes.
#include <string>
#include <vector>

#include "test_util.h"

namespace vormel::xmldom::test {
namespace {

// One lookup case, shared by the child and attribute tests. `parent` is a path in the form
// `Locate` takes: in these cases "" is the document node, "0" or "0/1" are child indexes going
// down from it, and "@n" picks attribute n. `expected` is an index among the parent's children for
// `FindChild`, and among its attributes for `FindAttribute`.
struct FindCase {
  const char* what;
  const char* xml;
  const char* parent;  // see Locate
  const char* name;
  int expected;  // position of the child found, -1 for none
};

// The cases fix the matching rules. Names compare with letter case. A node whose qualified name
// matches wins over an earlier node that matches only by local name. For example, asking "a" in
// `<p:a/><a/>` gives index 1, not 0. Under a namespaced parent, an unprefixed name reaches only
// children in that namespace or in none. Text and comments answer to their "#" names, and
// processing instructions answer to their target.
TEST(LookupTest, FindChild) {
  const std::vector<FindCase> cases = {
      {"first of two", "<r><a/><b/><a x='2'/></r>", "0", "a", 0},
      {"later one", "<r><a/><b/><a x='2'/></r>", "0", "b", 1},
      {"letter case counts", "<r><A/></r>", "0", "a", -1},
      {"no such child", "<r><a/></r>", "0", "z", -1},
      {"digits are a name", "<r><a/><b/></r>", "0", "1", -1},
      {"qualified name", R"(<r xmlns:p="u"><p:a/></r>)", "0", "p:a", 0},
      {"local name", R"(<r xmlns:p="u"><p:a/></r>)", "0", "a", 0},
      {"qualified match wins over an earlier local match", R"(<r xmlns:p="u"><p:a/><a/></r>)", "0", "a", 1},
      {"qualified match wins, prefixed", R"(<r xmlns:p="u" xmlns:q="v"><q:a/><p:a/></r>)", "0", "p:a", 1},
      {"other prefix is no match", R"(<r xmlns:p="u" xmlns:q="v"><q:a/></r>)", "0", "p:a", -1},
      {"same namespace under a default namespace", R"(<r xmlns="urn:x"><a/></r>)", "0", "a", 0},
      {"other namespace is no candidate", R"(<r xmlns="urn:x"><a xmlns="urn:y"/><a/></r>)", "0", "a", 1},
      {"no namespace under a namespaced parent", R"(<r xmlns="urn:x"><a xmlns=""/></r>)", "0", "a", 0},
      {"no namespace under a prefixed parent", R"(<m:r xmlns:m="urn:m"><Result/></m:r>)", "0", "Result", 0},
      {"in no namespace, only by the exact name", R"(<m:r xmlns:m="urn:m"><p:Result xmlns:p="urn:p"/></m:r>)",
       "0", "Result", -1},
      {"in no namespace, the first of that name", R"(<r xmlns="urn:x"><b xmlns=""/><a xmlns=""/></r>)", "0",
       "a", 1},
      {"the parent's namespace by local name wins over none",
       R"(<r xmlns="urn:x"><a xmlns=""/><p:a xmlns:p="urn:x"/></r>)", "0", "a", 1},
      {"prefixed step below a default namespace", R"(<s xmlns="urn:s" xmlns:a="urn:a"><a:x/></s>)", "0",
       "a:x", 0},
      {"unprefixed step below a default namespace", R"(<s xmlns="urn:s" xmlns:a="urn:a"><a:x/></s>)", "0",
       "x", -1},
      {"prefix bound to the parent's own namespace", R"(<r xmlns="urn:x" xmlns:s="urn:x"><b/><s:a/></r>)",
       "0", "s:a", 1},
      {"prefix bound to the parent's own namespace, by local name",
       R"(<r xmlns="urn:x" xmlns:s="urn:x"><b/><s:a/></r>)", "0", "a", 1},
      {"namespace URIs compare ignoring case", R"(<r xmlns="urn:Case"><a xmlns="URN:cASE"/></r>)", "0", "a",
       0},
      {"prefixed parent, same URI other prefix", R"(<p:r xmlns:p="u" xmlns:q="u"><q:a/></p:r>)", "0", "a", 0},
      {"prefixed parent, child in another namespace", R"(<p:r xmlns:p="u" xmlns:q="v"><q:a/></p:r>)", "0",
       "q:a", 0},
      {"prefixed parent, child in another namespace by local name",
       R"(<p:r xmlns:p="u" xmlns:q="v"><q:a/></p:r>)", "0", "a", -1},
      {"no namespace condition without a parent namespace", R"(<r><a xmlns="urn:y"/></r>)", "0", "a", 0},
      {"text by its name", "<r><a/>t</r>", "0", "#text", 1},
      {"comment by its name", "<r><a/><!--c--></r>", "0", "#comment", 1},
      {"processing instruction by its target", "<r><a/><?a x?></r>", "0", "a", 0},
      {"processing instruction by its target, later", "<r><?pi x?><pi/></r>", "0", "pi", 0},
      {"empty name finds the first node without a local name", "<r><a/>t<!--c--></r>", "0", "", 1},
      {"empty name finds nothing among elements", "<r><a/></r>", "0", "", -1},
      {"text has no namespace", R"(<r xmlns="urn:x">t</r>)", "0", "#text", -1},
      {"top level by name", "<!--c--><?pi?><r/>", "", "r", 2},
      {"top level doctype comes first", "<!DOCTYPE r><r/>", "", "r", 0},
      {"non-ASCII name", "<r><\xc3\xa4/></r>", "0", "\xc3\xa4", 0},
  };
  // Each case parses its own document, so a failed lookup in one case cannot affect the next.
  for (const FindCase& c : cases) {
    // The trace names the case, the input and the name asked for, so a failure inside the loop
    // shows which row broke.
    SCOPED_TRACE(std::string(c.what) + ": " + c.xml + " / " + c.name);
    auto doc = Parse(c.xml);
    Node* parent = Locate(*doc, c.parent);
    Node* found = parent->FindChild(c.name);
    if (c.expected < 0) {
      // gtest builds this message only when the expectation fails, and then `found` is non-null,
      // so calling `Name` on it is allowed.
      EXPECT_EQ(found, nullptr) << "found " << found->Name();
    } else {
      // The test compares node pointers, not names, so it checks that the exact sibling was
      // returned and not just one with the same name.
      EXPECT_EQ(found, parent->ChildAt(static_cast<std::size_t>(c.expected)));
    }
    // A lookup alone must never mark the document as changed.
    EXPECT_FALSE(doc->IsModified());
  }
}

// The rules match `FindChild`, applied to attributes. A namespace declaration can be found by its
// full name ("xmlns:p") or by its local name ("p"). A default namespace on the element does not
// hide an unprefixed attribute, because such attributes are in no namespace.
TEST(LookupTest, FindAttribute) {
  const std::vector<FindCase> cases = {
      {"by name", R"(<r a="1" b="2"/>)", "0", "b", 1},
      {"letter case counts", R"(<r a="1"/>)", "0", "A", -1},
      {"missing", R"(<r a="1"/>)", "0", "c", -1},
      {"local name", R"(<r xmlns:p="u" p:a="1"/>)", "0", "a", 1},
      {"qualified match wins", R"(<r xmlns:p="u" p:a="1" a="2"/>)", "0", "a", 2},
      {"qualified name", R"(<r xmlns:p="u" a="2" p:a="1"/>)", "0", "p:a", 2},
      {"namespace declaration by name", R"(<r xmlns:p="u"/>)", "0", "xmlns:p", 0},
      {"namespace declaration by local name", R"(<r xmlns:p="u"/>)", "0", "p", 0},
      {"default namespace declaration", R"(<r xmlns="u"/>)", "0", "xmlns", 0},
      {"no namespace condition", R"(<r xmlns="urn:x" a="1"/>)", "0", "a", 1},
      {"no attributes", "<r/>", "0", "a", -1},
  };
  // Each case parses its own document and is traced, as in the child lookup loop.
  for (const FindCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.xml + " / " + c.name);
    auto doc = Parse(c.xml);
    Node* parent = Locate(*doc, c.parent);
    Node* found = parent->FindAttribute(c.name);
    if (c.expected < 0) {
      // As in the child loop, this message is built only on failure, when `found` is non-null.
      EXPECT_EQ(found, nullptr) << "found " << found->Name();
    } else {
      // The expected index counts declarations too. In `<r xmlns:p="u" p:a="1" a="2"/>`, the
      // declaration is attribute 0, so "a" resolves to index 2.
      EXPECT_EQ(found, parent->AttributeAt(static_cast<std::size_t>(c.expected)));
    }
  }
}

// When a matching child exists, find-or-create returns it and adds nothing. This holds even for a
// local-name match, as "a" returning `p:a` shows here.
TEST(LookupTest, FindOrCreateChildFindsExisting) {
  auto doc = Parse(R"(<r xmlns:p="u"><p:a/><b/></r>)");
  Node* r = doc->RootElement();
  EXPECT_EQ(r->FindOrCreateChild("b"), r->ChildAt(1));
  EXPECT_EQ(r->FindOrCreateChild("a"), r->ChildAt(0));
  // Still two children, so neither call created a node.
  EXPECT_EQ(r->ChildCount(), 2u);
  // Finding an existing child must not mark the document as changed.
  EXPECT_FALSE(doc->IsModified());
}

// A created element: its name, prefix and namespace, its place, and that the
// written document reads back as the same tree.
TEST(LookupTest, FindOrCreateChildCreates) {
  // `expected_name` and `expected_uri` show the prefix and namespace the new element takes. For
  // example, "a" under `<p:r xmlns:p="urn:p">` becomes "p:a" in "urn:p", and under a plain default
  // namespace it stays "a" in "urn:d".
  struct Case {
    const char* xml;
    const char* parent;
    const char* name;
    const char* expected_name;
    const char* expected_uri;
  };
  const std::vector<Case> cases = {
      {"<r><x/></r>", "0", "a", "a", ""},
      {R"(<r xmlns="urn:d"/>)", "0", "a", "a", "urn:d"},
      {R"(<p:r xmlns:p="urn:p"/>)", "0", "a", "p:a", "urn:p"},
      {R"(<p:r xmlns:p="urn:p"/>)", "0", "p:a", "p:a", "urn:p"},
      {R"(<p:r xmlns:p="urn:p" xmlns:q="urn:q"/>)", "0", "q:a", "q:a", "urn:q"},
      {R"(<r xmlns:q="urn:q"/>)", "0", "q:a", "q:a", "urn:q"},
      {R"(<r xmlns="urn:d" xmlns:q="urn:q"/>)", "0", "q:a", "q:a", "urn:q"},
      {R"(<x xmlns:q="urn:q"><r/></x>)", "0/0", "q:a", "q:a", "urn:q"},
      {R"(<r xmlns="urn:d"><c xmlns=""/></r>)", "0/0", "a", "a", ""},
      {R"(<r xmlns="urn:d"><p:c xmlns:p="urn:p"/></r>)", "0/0", "a", "p:a", "urn:p"},
      // Under a namespaced parent, an unprefixed name does not reach a
      // same-named child in another namespace, so a new one is made.
      {R"(<r xmlns="urn:d"><a xmlns="urn:o"/></r>)", "0", "a", "a", "urn:d"},
      // The text child does not stop an element from being added.
      {"<r>text</r>", "0", "a", "a", ""},
      {"<r><a/></r>", "0", "A", "A", ""},
      {"<r/>", "0", "_x-y.z9", "_x-y.z9", ""},
      {"<r/>", "0", "\xc3\xa9l\xc3\xa9ment", "\xc3\xa9l\xc3\xa9ment", ""},
      {"<r/>", "0", "\xe5\x90\x8d\xe5\x89\x8d", "\xe5\x90\x8d\xe5\x89\x8d", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xml) + " + " + c.name);
    auto doc = Parse(c.xml);
    // Several cases create below a nested element ("0/0"), so the namespace is taken from the
    // parent in use, not from the root.
    Node* parent = Locate(*doc, c.parent);
    // The count is taken before creating, so the checks below can tell that exactly one node was
    // added and where it went.
    std::size_t before = parent->ChildCount();
    Node* created = parent->FindOrCreateChild(c.name);
    // ASSERT ends this case on a null result, so the checks below never dereference it.
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->Kind(), NodeKind::kElement);
    EXPECT_EQ(created->Name(), c.expected_name);
    EXPECT_EQ(created->NamespaceUri(), c.expected_uri);
    EXPECT_EQ(created->Parent(), parent);
    EXPECT_EQ(parent->ChildCount(), before + 1);  // no whitespace text added
    // The new element goes after every existing child, including text and comments, because index
    // `before` is the old end.
    EXPECT_EQ(parent->ChildAt(before), created);
    // A created element starts with no children and no attributes, not even a namespace
    // declaration.
    EXPECT_EQ(created->ChildCount(), 0u);
    EXPECT_EQ(created->AttributeCount(), 0u);
    EXPECT_TRUE(doc->IsModified());
    // Asking again finds the one just made: a name never makes a second.
    EXPECT_EQ(parent->FindOrCreateChild(c.name), created);
    // The count is unchanged after the second call, which confirms that it found the node instead
    // of making another.
    EXPECT_EQ(parent->ChildCount(), before + 1);
    // Writing the document and reading it back must give the same tree, so any prefix the new
    // element uses must be bound in the written text.
    EXPECT_EQ(ReparsedDump(*doc), Dump(*doc));
  }
}

TEST(LookupTest, NestedCreationUnderPrefixedRoot) {
  auto doc = Parse("<p:r xmlns:p=\"urn:p\">\n  <p:a/>\n</p:r>\n");
  Node* r = doc->RootElement();
  // Each level takes its parent's prefix. "b" under `p:r` becomes `p:b`, and "c" under that
  // becomes `p:c`.
  Node* c = r->FindOrCreateChild("b")->FindOrCreateChild("c");
  EXPECT_EQ(c->Name(), "p:c");
  EXPECT_EQ(c->NamespaceUri(), "urn:p");
  Node* attr = c->FindOrCreateAttribute("id");
  // Attributes do not inherit the element's prefix, so "id" stays unprefixed and in no namespace.
  EXPECT_EQ(attr->Name(), "id");
  EXPECT_EQ(attr->NamespaceUri(), "");
  // Only the two elements appear. The whitespace around `<p:a/>` in the input formed no text node.
  EXPECT_EQ(ChildNames(r), "p:a p:b");
  EXPECT_EQ(ReparsedDump(*doc), Dump(*doc));
}

// Each bad name or bad parent must make both `FindOrCreateChild` and `InsertElement` raise.
// "prefix bound elsewhere only" binds q on a sibling, which is out of scope for `y`. "a second
// root" asks the document node for another element while it already has one.
TEST(LookupTest, CreationThatCannotBeDoneRaises) {
  struct Case {
    const char* what;
    const char* xml;
    const char* parent;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"empty name", "<r/>", "0", ""},
      {"starts with a digit", "<r/>", "0", "1a"},
      {"starts with a hyphen", "<r/>", "0", "-a"},
      {"holds a space", "<r/>", "0", "a b"},
      {"holds a slash", "<r/>", "0", "a/b"},
      {"holds markup", "<r/>", "0", "<a>"},
      {"two colons", R"(<r xmlns:a="u" xmlns:b="v"/>)", "0", "a:b:c"},
      {"empty prefix", "<r/>", "0", ":a"},
      {"empty local name", R"(<r xmlns:a="u"/>)", "0", "a:"},
      {"unbound prefix", "<r/>", "0", "q:a"},
      {"prefix bound elsewhere only", R"(<r><x xmlns:q="u"/><y/></r>)", "0/1", "q:a"},
      {"invalid UTF-8", "<r/>", "0", "a\xff"},
      {"under an attribute", R"(<r a="1"/>)", "0/@0", "b"},
      {"under a text", "<r>t</r>", "0/0", "b"},
      {"under a CDATA section", "<r><![CDATA[t]]></r>", "0/0", "b"},
      {"under a comment", "<r><!--c--></r>", "0/0", "b"},
      {"under a processing instruction", "<r><?pi d?></r>", "0/0", "b"},
      {"under a document type", "<!DOCTYPE r><r/>", "0", "b"},
      {"a second root", "<r/>", "", "s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.xml + " + " + c.name);
    auto doc = Parse(c.xml);
    // The dump is taken before either call, so the check at the end proves that neither failed
    // call left any node behind.
    std::string before = Dump(*doc);
    Node* parent = Locate(*doc, c.parent);
    // The lambda lets `CatchError` return the error instead of letting it end the test.
    auto err = CatchError([&] { parent->FindOrCreateChild(c.name); });
    EXPECT_TRUE(err.has_value()) << "created";
    // `InsertElement` gets the same case at position 0, which is valid for every parent here, so
    // only the name or the parent kind can make it raise.
    err = CatchError([&] { parent->InsertElement(0, c.name); });
    EXPECT_TRUE(err.has_value()) << "inserted";
    EXPECT_EQ(Dump(*doc), before);
    // A refused creation must also leave the changed flag clear.
    EXPECT_FALSE(doc->IsModified());
  }
}

TEST(LookupTest, FindOrCreateAttribute) {
  auto doc = Parse(R"(<p:r xmlns:p="urn:p" a="1"/>)");
  Node* r = doc->RootElement();
  // The existing "a" is attribute 1, since the declaration `xmlns:p` is attribute 0.
  EXPECT_EQ(r->FindOrCreateAttribute("a"), r->AttributeAt(1));
  EXPECT_FALSE(doc->IsModified());

  Node* b = r->FindOrCreateAttribute("b");
  ASSERT_NE(b, nullptr);
  // The new attribute gets the attribute kind, an empty value and no namespace, even though its
  // owner element is prefixed.
  EXPECT_EQ(b->Kind(), NodeKind::kAttribute);
  EXPECT_EQ(b->Name(), "b");
  EXPECT_EQ(b->NamespaceUri(), "");
  EXPECT_EQ(b->Text(), "");
  EXPECT_EQ(b->Parent(), r);
  // It is appended after the two parsed attributes, at index 2.
  ASSERT_EQ(r->AttributeCount(), 3u);
  EXPECT_EQ(r->AttributeAt(2), b);
  EXPECT_EQ(r->FindOrCreateAttribute("b"), b);
  EXPECT_EQ(r->AttributeCount(), 3u);
  // Creating an attribute must not add a child node.
  EXPECT_EQ(r->ChildCount(), 0u);
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(ReparsedDump(*doc), Dump(*doc));
}

// Raising is expected for names that cannot be attribute names, and for owners that are not
// elements. The path "" is the document node, and "0/0" and "0/@0" are text, a comment and an
// attribute. The document dump must stay unchanged.
TEST(LookupTest, FindOrCreateAttributeRaises) {
  struct Case {
    const char* xml;
    const char* node;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"<r/>", "0", ""},
      {"<r/>", "0", "1a"},
      {"<r/>", "0", "a b"},
      {"<r/>", "0", "a=b"},
      {"<r/>", "0", "a\"b"},
      {"<r/>", "", "a"},
      {"<r>t</r>", "0/0", "a"},
      {"<r><!--c--></r>", "0/0", "a"},
      {R"(<r x="1"/>)", "0/@0", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xml) + " @" + c.name);
    auto doc = Parse(c.xml);
    std::string before = Dump(*doc);
    Node* node = Locate(*doc, c.node);
    EXPECT_TRUE(CatchError([&] { node->FindOrCreateAttribute(c.name); }).has_value());
    EXPECT_EQ(Dump(*doc), before);
  }
}

// A prefixed attribute whose prefix nothing binds: either refused, or the
// written document still reads back.
TEST(LookupTest, UnboundPrefixedAttributeNeverBreaksTheWrittenText) {
  // An empty root element, so no declaration anywhere can bind "q".
  auto doc = Parse("<r/>");
  auto err = CatchError([&] { doc->RootElement()->FindOrCreateAttribute("q:a"); });
  // Either result passes. Only when the attribute was created must the written text read back as
  // the same tree.
  if (!err.has_value()) {
    EXPECT_EQ(ReparsedDump(*doc), Dump(*doc));
  }
}

// The input's children are a, #text and #comment, since the whitespace-only text at the start
// formed no node. Positions 0 to 3 each yield one order, and 3 equals the child count, which means
// append.
TEST(LookupTest, InsertElementAtPositions) {
  struct Case {
    std::size_t position;
    const char* names;
  };
  const std::vector<Case> cases = {
      {0, "n a #text #comment"},
      {1, "a n #text #comment"},
      {2, "a #text n #comment"},
      {3, "a #text #comment n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    auto doc = Parse("<r>\n  <a/>text<!--c-->\n</r>");
    Node* r = doc->RootElement();
    Node* n = r->InsertElement(c.position, "n");
    EXPECT_EQ(ChildNames(r), c.names);
    EXPECT_EQ(r->ChildAt(c.position), n);
    // `Position` must match the index the element was inserted at, so the indexes of later
    // siblings have moved up by one.
    EXPECT_EQ(n->Position(), c.position);
    EXPECT_EQ(n->Parent(), r);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(ReparsedDump(*doc), Dump(*doc));
  }
  // A fresh document with one child, for the out-of-range and duplicate-name checks.
  auto doc = Parse("<r><a/></r>");
  Node* r = doc->RootElement();
  // Position 2 is past the end of a one-child list (only 0 and 1 are allowed), so it raises and
  // adds nothing.
  EXPECT_TRUE(CatchError([&] { r->InsertElement(2, "n"); }).has_value());
  EXPECT_EQ(r->ChildCount(), 1u);
  // An element of an existing name is inserted all the same.
  r->InsertElement(0, "a");
  // After the insert at 0 there are two children, so 2 is now the end.
  r->InsertElement(2, "a");
  EXPECT_EQ(ChildNames(r), "a a a");
  // With three elements of the same name, `FindChild` returns the first.
  EXPECT_EQ(r->FindChild("a"), r->ChildAt(0));
}

TEST(LookupTest, InsertElementNamesLikeCreation) {
  auto doc = Parse(R"(<p:r xmlns:p="urn:p" xmlns:q="urn:q"><p:item/></p:r>)");
  Node* r = doc->RootElement();
  // As with find-or-create, "item" under `p:r` takes the `p` prefix.
  Node* a = r->InsertElement(0, "item");
  // After the insert at 0 there are two children, so 2 appends. The explicit `q` prefix is kept.
  Node* b = r->InsertElement(2, "q:item");
  EXPECT_EQ(a->Name(), "p:item");
  EXPECT_EQ(a->NamespaceUri(), "urn:p");
  EXPECT_EQ(b->Name(), "q:item");
  EXPECT_EQ(b->NamespaceUri(), "urn:q");
  EXPECT_EQ(ReparsedDump(*doc), Dump(*doc));

  auto empty = Document::Create();
  // A created document must be activated before a node can be inserted into it.
  empty->Activate();
  // Inserting into the empty document node makes the new element the root.
  Node* root = empty->DocumentNode()->InsertElement(0, "root");
  EXPECT_EQ(empty->RootElement(), root);
  // A document has only one root element, so a second element at the top level raises.
  EXPECT_TRUE(CatchError([&] { empty->DocumentNode()->InsertElement(1, "second"); }).has_value());
}

TEST(LookupTest, RootCanBeAddedBesideOtherTopLevelNodes) {
  auto doc = Parse("<?xml version=\"1.0\"?>\n<!--c-->\n<r/>\n");
  // Removing the root leaves the declaration and the comment at the top level.
  doc->DocumentNode()->RemoveChild(doc->RootElement());
  EXPECT_EQ(doc->RootElement(), nullptr);
  // With no root left, the document node accepts one new element, appended after the remaining
  // top-level nodes.
  Node* root = doc->DocumentNode()->FindOrCreateChild("new");
  EXPECT_EQ(doc->RootElement(), root);
  EXPECT_EQ(ChildNames(doc->DocumentNode()), "xml #comment new");
  EXPECT_EQ(ReparsedDump(*doc), Dump(*doc));
}

}  // namespace
}  // namespace vormel::xmldom::test
