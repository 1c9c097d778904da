// Finding the top-level element and walking field paths in lookup and
// creation mode.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_util.h"
#include "xmlpath/XMLShared.h"

namespace vormel::test {
namespace {

// FindTopNode is matched against the root element's full qualified name, letter case included. A
// doctype, processing instruction, XML declaration or comment is never returned, even when the
// asked name equals theirs. An empty name finds nothing.
TEST(FindTopNodeTest, Table) {
  struct Case {
    const char* what;
    const char* xml;
    const char* name;
    const char* expected;  // Describe() of the result
  };
  // Worked rows: "<p:r xmlns:p='u'/>" is found by "p:r" but not by "r", since the local name alone
  // does not match. "<!DOCTYPE r><r a='1'/>" asked for "r" gives the element, shown as "r a=1",
  // not the doctype.
  const std::vector<Case> cases = {
      {"root after PI and comment", "<?pi x?><!--c--><r a='1'/>", "r", "r a=1"},
      {"root after XML declaration", "<?xml version='1.0'?><r/>", "r", "r"},
      {"letter case counts", "<?pi x?><!--c--><r/>", "R", "null"},
      {"other name", "<r/>", "q", "null"},
      {"prefixed root by qualified name", "<p:r xmlns:p='u'/>", "p:r", "p:r xmlns:p=u"},
      {"prefixed root not by local name", "<p:r xmlns:p='u'/>", "r", "null"},
      {"root in a default namespace", "<r xmlns='urn:x'/>", "r", "r xmlns=urn:x"},
      // A doctype is named after the root element: the element is wanted.
      {"doctype named after the root", "<!DOCTYPE r><r a='1'/>", "r", "r a=1"},
      {"doctype with internal subset", "<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", "r", "r"},
      {"doctype of another name is not returned", "<!DOCTYPE q><r/>", "q", "null"},
      {"processing instruction is not returned", "<?pi x?><r/>", "pi", "null"},
      {"XML declaration is not returned", "<?xml version='1.0'?><r/>", "xml", "null"},
      {"comment is not returned", "<!--c--><r/>", "#comment", "null"},
      {"empty name", "<!--c--><r/>", "", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.xml + " / " + c.name);
    auto doc = Document::FromBytes(c.xml);
    EXPECT_EQ(Describe(FindTopNode(*doc, c.name)), c.expected);
  }
}

// A created document starts inactive. A search activates it even though nothing is found, and a
// second search with the empty name on the now active document also returns null.
TEST(FindTopNodeTest, EmptyDocumentIsActivated) {
  auto doc = Document::Create();
  ASSERT_FALSE(doc->IsActive());
  EXPECT_EQ(FindTopNode(*doc, "r"), nullptr);
  EXPECT_TRUE(doc->IsActive());
  EXPECT_EQ(FindTopNode(*doc, ""), nullptr);
}

// A document bound to a file but holding no tree is loaded before the search;
// one whose file cannot be loaded passes the load error on.
TEST(FindTopNodeTest, LoadsDocumentFromItsFile) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("xmlpath_top_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".xml");
  // Removed first, so the first load below is sure to fail.
  std::filesystem::remove(file);
  auto doc = Document::Create();
  // The failed load raises and leaves the document inactive but still bound to the file, which the
  // later search loads once the file exists.
  EXPECT_TRUE(CatchError([&] { doc->LoadFromFile(file.string()); }).has_value());
  ASSERT_FALSE(doc->IsActive());
  // The search tries to load the still missing file and passes that error on.
  EXPECT_TRUE(CatchError([&] { FindTopNode(*doc, "r"); }).has_value());

  // The temporary stream closes at the end of this statement, so the file is written out before
  // the search reads it.
  std::ofstream(file) << "<!DOCTYPE r><r x='1'/>";
  // Once loaded from the file, the search passes over the doctype named "r" and returns the
  // element.
  EXPECT_EQ(Describe(FindTopNode(*doc, "r")), "r x=1");
  EXPECT_TRUE(doc->IsActive());
  std::filesystem::remove(file);
}

// One row runs in both modes, each on a fresh document, starting at the root
// element.
struct WalkCase {
  const char* what;
  const char* xml;
  const char* path;
  const char* lookup;   // Describe() of the result in lookup mode
  const char* create;   // Describe() of the result in creation mode, or "error"
  const char* created;  // the tree after creation mode; nullptr: unchanged
};

// Lookup must leave the tree unchanged and IsModified false. Creation must return the described
// node or raise, and its tree is compared whether or not it raised.
TEST(ResolvePathTest, BothModes) {
  // Worked rows: "@y" on "<r x='1'/>" finds nothing in lookup, and creation adds y with an empty
  // value, shown as "@y=". "1", ".", ".." and "*" are names no element bears, so lookup gives null
  // and creation raises. "Result" below "m:r" passes over "p:Result" of another namespace and
  // creates "m:Result" with the parent's prefix. "a//b" on "<r/>" creates "a", then raises at the
  // empty step.
  const std::vector<WalkCase> cases = {
      {"empty path is the start node", "<r a='1'><b/></r>", "", "r a=1", "r a=1", nullptr},
      {"child", "<r><a/><b/></r>", "b", "b", "b", nullptr},
      {"nested", "<r><a><b x='1'/></a></r>", "a/b", "b x=1", "b x=1", nullptr},
      {"trailing slash adds no step", "<r><a><b x='1'/></a></r>", "a/b/", "b x=1", "b x=1", nullptr},
      {"single attribute step", "<r x='1' y='2'/>", "@y", "@y=2", "@y=2", nullptr},
      {"attribute step ended by slash", "<r x='1'/>", "@x/", "@x=1", "@x=1", nullptr},
      {"attribute below a child", "<r><a x='1'/></r>", "a/@x", "@x=1", "@x=1", nullptr},
      {"first of two children", "<r><a n='1'/><a n='2'/></r>", "a", "a n=1", "a n=1", nullptr},
      {"first of two, nested", "<r><a n='1'><b/></a><a n='2'><b/></a></r>", "a/b", "b", "b", nullptr},
      {"letter case counts", "<r><A/></r>", "a", "null", "a", "<r><A/><a/></r>"},
      {"missing child", "<r><a/></r>", "z", "null", "z", "<r><a/><z/></r>"},
      {"missing attribute", "<r x='1'/>", "@y", "null", "@y=", "<r x='1' y=''/>"},
      {"missing nested elements and attribute", "<r><c/></r>", "a/b/@x", "null",
       "@x=", "<r><c/><a><b x=''/></a></r>"},
      {"partly existing path", "<r><a><c/></a></r>", "a/b", "null", "b", "<r><a><c/><b/></a></r>"},
      {"non-ASCII step", "<r><\xc3\xa4 x='1'/></r>", "\xc3\xa4", "\xc3\xa4 x=1", "\xc3\xa4 x=1", nullptr},
      // Steps are names, never positions or relative steps.
      {"digits are a name", "<r><a/><b/></r>", "1", "null", "error", nullptr},
      {"zero is a name", "<r><a/></r>", "0", "null", "error", nullptr},
      {"dot is a name", "<r><a/></r>", ".", "null", "error", nullptr},
      {"dot dot is a name", "<r><a/></r>", "..", "null", "error", nullptr},
      {"star is part of a name", "<r><a/></r>", "*", "null", "error", nullptr},
      // Namespaces.
      {"child in another namespace below a namespaced node", "<r xmlns='urn:x'><a xmlns='urn:y'/></r>", "a",
       "null", "a", "<r xmlns='urn:x'><a xmlns='urn:y'/><a/></r>"},
      {"prefixed child in another namespace, by qualified name",
       "<r xmlns='urn:x' xmlns:p='urn:y'><p:a k='1'/></r>", "p:a", "p:a k=1", "p:a k=1", nullptr},
      {"prefixed child in another namespace, then its attribute",
       "<r xmlns='urn:x' xmlns:p='urn:y'><p:a p:k='1'/></r>", "p:a/@p:k", "@p:k=1", "@p:k=1", nullptr},
      {"unprefixed step does not reach a prefixed child in another namespace",
       "<r xmlns='urn:x' xmlns:p='urn:y'><p:a/></r>", "a", "null", "a",
       "<r xmlns='urn:x' xmlns:p='urn:y'><p:a/><a/></r>"},
      {"prefixed step below a prefixed parent in another namespace",
       "<c:r xmlns:c='urn:c' xmlns:d='urn:d'><d:t k='1'/></c:r>", "d:t", "d:t k=1", "d:t k=1", nullptr},
      {"prefix bound to the parent's own namespace", "<r xmlns='urn:x' xmlns:s='urn:x'><s:a k='1'/></r>",
       "s:a", "s:a k=1", "s:a k=1", nullptr},
      {"element in no namespace below a prefixed parent", "<m:r xmlns:m='urn:m'><Result k='1'/></m:r>",
       "Result", "Result k=1", "Result k=1", nullptr},
      {"element in no namespace below a default namespace", "<r xmlns='urn:x'><a xmlns='' k='1'/></r>", "a",
       "a xmlns= k=1", "a xmlns= k=1", nullptr},
      {"in no namespace only by the exact name", "<m:r xmlns:m='urn:m' xmlns:p='urn:p'><p:Result/></m:r>",
       "Result", "null", "m:Result", "<m:r xmlns:m='urn:m' xmlns:p='urn:p'><p:Result/><m:Result/></m:r>"},
      {"prefixed child by qualified name", "<r xmlns:p='u'><p:a x='1'/></r>", "p:a", "p:a x=1", "p:a x=1",
       nullptr},
      {"prefixed child by local name", "<r xmlns:p='u'><p:a x='1'/></r>", "a", "p:a x=1", "p:a x=1", nullptr},
      {"child in the same default namespace", "<r xmlns='urn:x'><a x='1'/></r>", "a", "a x=1", "a x=1",
       nullptr},
      // Empty steps are looked up as the empty name, which no element bears.
      {"leading slash", "<r><a/></r>", "/a", "null", "error", nullptr},
      {"leading slash, text child", "<r>t<a/></r>", "/a", "null", "error", nullptr},
      {"double slash inside", "<r><a><b/></a></r>", "a//b", "null", "error", "<r><a><b/></a></r>"},
      {"double slash inside creates earlier steps", "<r/>", "a//b", "null", "error", "<r><a/></r>"},
      {"ending in // gives the text", "<r><a><b/>t</a></r>", "a//", "#text:t", "#text:t", nullptr},
      {"ending in // gives a comment", "<r><a><b/><!--c--></a></r>", "a//", "#comment:c", "#comment:c",
       nullptr},
      {"ending in // gives CDATA", "<r><a><![CDATA[d]]></a></r>", "a//", "#cdata-section:d",
       "#cdata-section:d", nullptr},
      {"ending in // with elements only", "<r><a><b/></a></r>", "a//", "null", "error", nullptr},
      {"only a slash", "<r><a/>t</r>", "/", "#text:t", "#text:t", nullptr},
      {"only two slashes", "<r>t</r>", "//", "null", "error", nullptr},
      // Nothing lies below an attribute.
      {"named step after attribute step", "<r x='1'><a/></r>", "@x/a", "null", "error", nullptr},
      {"attribute step after attribute step", "<r x='1'/>", "@x/@x", "null", "error", nullptr},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.xml + " / \"" + c.path + "\"");
    {
      SCOPED_TRACE("lookup mode");
      auto doc = Parse(c.xml, false);
      const std::string before = doc->Xml();
      EXPECT_EQ(Describe(ResolvePath(doc->RootElement(), c.path)), c.lookup);
      EXPECT_EQ(doc->Xml(), before);
      // A lookup must not even mark the document as modified.
      EXPECT_FALSE(doc->IsModified());
    }
    {
      SCOPED_TRACE("creation mode");
      // Each mode parses its own document, so creation starts from the original tree.
      auto doc = Parse(c.xml, true);
      const std::string expected_tree = Normal(c.created ? c.created : c.xml);
      // "error" in the create column is a marker, not a description; CatchError's optional tests
      // true when an Error was raised.
      if (std::string(c.create) == "error") {
        EXPECT_TRUE(CatchError([&] { ResolvePath(doc->RootElement(), c.path); })) << "no error raised";
      } else {
        EXPECT_EQ(Describe(ResolvePath(doc->RootElement(), c.path)), c.create);
      }
      // Compared after an error too, so steps created before the failing one, as in "a//b", must
      // remain.
      EXPECT_EQ(doc->Xml(), expected_tree);
    }
  }
}

// A null start gives null for an empty and a non-empty path alike, without raising.
TEST(ResolvePathTest, NullStart) {
  EXPECT_EQ(ResolvePath(nullptr, ""), nullptr);
  EXPECT_EQ(ResolvePath(nullptr, "a/@x"), nullptr);
}

// Created elements are appended last and nested; a second identical walk
// finds them and creates nothing.
TEST(ResolvePathTest, CreationIsRepeatable) {
  auto doc = Parse("<r><c/></r>", true);
  Node* root = doc->RootElement();
  // On "<r><c/></r>", creation appends "a" after "c" at index 1, nests "b" inside it and puts x on
  // "b", which becomes the attribute's parent.
  Node* attribute = ResolvePath(root, "a/b/@x");
  ASSERT_NE(attribute, nullptr);
  ASSERT_EQ(root->ChildCount(), 2u);
  Node* a = root->ChildAt(1);
  EXPECT_EQ(a->Name(), "a");
  ASSERT_EQ(a->ChildCount(), 1u);
  EXPECT_EQ(a->ChildAt(0)->Name(), "b");
  EXPECT_EQ(attribute->Parent(), a->ChildAt(0));

  const std::string after_first = doc->Xml();
  // The second walk returns the same attribute pointer, and "a/b/" ends on the same "b". The
  // serialised tree does not change, so nothing is created twice.
  EXPECT_EQ(ResolvePath(root, "a/b/@x"), attribute);
  EXPECT_EQ(ResolvePath(root, "a/b/"), a->ChildAt(0));
  EXPECT_EQ(doc->Xml(), after_first);
}

// The created element takes the parent's prefix and namespace.
TEST(ResolvePathTest, CreatedChildOfPrefixedParent) {
  // Creation mode on a root whose prefix p is bound to urn:p.
  auto doc = Parse("<p:r xmlns:p='urn:p'/>", true);
  Node* created = ResolvePath(doc->RootElement(), "a");
  ASSERT_NE(created, nullptr);
  // The created child is named "p:a" in urn:p, taking the parent's prefix and namespace rather
  // than the bare step "a".
  EXPECT_EQ(created->Name(), "p:a");
  EXPECT_EQ(created->NamespaceUri(), "urn:p");
  // A repeated walk by the local name "a" finds the created "p:a" instead of adding another.
  EXPECT_EQ(ResolvePath(doc->RootElement(), "a"), created);
}

}  // namespace
}  // namespace vormel::test
