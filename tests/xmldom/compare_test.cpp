// Comparing trees: whether written bytes read back as the held document.
#include <string>
#include <vector>

#include "test_util.h"

namespace vormel::xmldom::test {
namespace {

// ReadsBackAs: the written text must give the held tree again. Layout,
// spelling and the declaration do not count; every node, name, value and
// attribute does.
TEST(CompareTest, ReadsBackAsComparesTheTree) {
  // Holds one node of each kind the comparison must cover, and writes attributes in mixed quote
  // styles; each case below is read and compared against the tree parsed from this text.
  const std::string held =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<!--c-->\n"
      "<r xmlns:p=\"urn:p\" a=\"1\" b='2'>\n  <p:e>t&amp;x</p:e>\n  <![CDATA[d]]>\n  <?pi data?>\n  <e/>\n</r>\n";
  // `what` labels the failure through SCOPED_TRACE, and `same` is the expected answer both from
  // ReadsBackAs and from SameTree in each direction.
  struct Case {
    const char* what;
    std::string bytes;
    bool same;
  };
  // Attribute order counts here, so swapping a and b gives false; a CDATA section and plain text
  // with the same characters also differ. Quote style, character references and an empty-element
  // tag against a start-end pair do not count.
  const std::vector<Case> cases = {
      {"layout, quotes, references and the declaration differ",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE r><!--c--><r xmlns:p='urn:p' a='1' b=\"2\">"
       "<p:e>t&#38;x</p:e><![CDATA[d]]><?pi data?><e></e></r>",
       true},
      {"no declaration",
       "<!DOCTYPE r><!--c--><r xmlns:p='urn:p' a='1' b='2'><p:e>t&amp;x</p:e>"
       "<![CDATA[d]]><?pi data?><e/></r>",
       true},
      {"a text differs",
       "<!DOCTYPE r><!--c--><r xmlns:p='urn:p' a='1' b='2'><p:e>t&amp;y</p:e>"
       "<![CDATA[d]]><?pi data?><e/></r>",
       false},
      {"an attribute value differs",
       "<!DOCTYPE r><!--c--><r xmlns:p='urn:p' a='1' b='3'><p:e>t&amp;x</p:e>"
       "<![CDATA[d]]><?pi data?><e/></r>",
       false},
      {"attributes in another order",
       "<!DOCTYPE r><!--c--><r xmlns:p='urn:p' b='2' a='1'><p:e>t&amp;x</p:e>"
       "<![CDATA[d]]><?pi data?><e/></r>",
       false},
      {"a namespace differs",
       "<!DOCTYPE r><!--c--><r xmlns:p='urn:q' a='1' b='2'><p:e>t&amp;x</p:e>"
       "<![CDATA[d]]><?pi data?><e/></r>",
       false},
      {"CDATA as text",
       "<!DOCTYPE r><!--c--><r xmlns:p='urn:p' a='1' b='2'><p:e>t&amp;x</p:e>"
       "d<?pi data?><e/></r>",
       false},
      {"a comment missing",
       "<!DOCTYPE r><r xmlns:p='urn:p' a='1' b='2'><p:e>t&amp;x</p:e>"
       "<![CDATA[d]]><?pi data?><e/></r>",
       false},
      {"a node more at the end",
       "<!DOCTYPE r><!--c--><r xmlns:p='urn:p' a='1' b='2'><p:e>t&amp;x</p:e>"
       "<![CDATA[d]]><?pi data?><e/><e/></r>",
       false},
      {"a child more inside",
       "<!DOCTYPE r><!--c--><r xmlns:p='urn:p' a='1' b='2'><p:e>t&amp;x</p:e>"
       "<![CDATA[d]]><?pi data?><e><f/></e></r>",
       false},
      {"not well-formed", "<!DOCTYPE r><!--c--><r xmlns:p='urn:p' a='1' b='2'><p:e>t&amp;x</p:e>", false},
      {"UTF-16 bytes mixed with UTF-8 ones",
       std::string("\x20\x00\x3c\x72\x20\x61\x3d\x22\x78\x22\x3e\x00\x0d\x0a", 14), false},
      {"empty", "", false},
  };
  auto doc = Parse(held);
  // An empty text, which no file can hold, does not count either.
  doc->RootElement()->ChildAt(3)->SetText("");
  // The emptied text stays in the tree as a child, so the comparison has to pass over it, because
  // no written bytes can bring it back.
  ASSERT_EQ(doc->RootElement()->ChildAt(3)->ChildCount(), 1u);
  // Two texts left next to each other by a removal read back as one.
  auto mixed = Parse("<r><p>a<x/>b</p><q>c</q></r>");
  Node* p = mixed->RootElement()->ChildAt(0);
  // p's children are "a", <x/> and "b"; removing the one at index 1 leaves two text nodes side by
  // side.
  p->RemoveChild(p->ChildAt(1));
  EXPECT_TRUE(ReadsBackAs("<r><p>ab</p><q>c</q></r>", *mixed));
  EXPECT_FALSE(ReadsBackAs("<r><p>a</p><q>c</q></r>", *mixed));
  // Moving q's text into p gives the same characters but a different tree, so the match fails.
  EXPECT_FALSE(ReadsBackAs("<r><p>abc</p></r>", *mixed));
  // An empty comment keeps "a" and "b" as two texts, so the read-back tree no longer matches the
  // held one.
  EXPECT_FALSE(ReadsBackAs("<r><p>a<!---->b</p><q>c</q></r>", *mixed));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The not well-formed and empty cases expect false here, so ReadsBackAs answers false for
    // bytes that fail to load.
    EXPECT_EQ(ReadsBackAs(c.bytes, *doc), c.same);
    // Only bytes that load are compared by SameTree; CatchError gives an empty value when Parse
    // does not throw.
    if (auto other = CatchError([&] { Parse(c.bytes); }); !other) {
      auto parsed = Parse(c.bytes);
      EXPECT_EQ(SameTree(*parsed, *doc), c.same);
      // Checking both argument orders shows that SameTree gives the same answer whichever tree
      // comes first.
      EXPECT_EQ(SameTree(*doc, *parsed), c.same);
    }
  }
}

}  // namespace
}  // namespace vormel::xmldom::test
