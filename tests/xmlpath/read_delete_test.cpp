// Reading the text at a path without creating anything, and removing the one
// node a path ends in.
#include <string>
#include <vector>

#include "test_util.h"
#include "xmlpath/XMLShared.h"

namespace vormel::test {
namespace {

using xmldom::doAutoSave;
using xmldom::doNodeAutoCreate;
using xmldom::doNodeAutoIndent;

// Each row parses its own document, turns on creation, indentation and auto-save, and reads the
// path with ReadPathValue. A row with text must get exactly that text and keep every option. A
// nullptr row must raise the document's error with reason kNotSingleTextNode. Every row must leave
// the serialised tree as it was, so a missing "b" reads as "" and is not created, even with the
// creation flag set.
TEST(ReadPathValueTest, Table) {
  struct Case {
    const char* what;
    const char* xml;
    const char* path;
    const char* expected;  // the text, or nullptr when the document's error is raised
  };
  // Worked rows: "<r><a>t &amp; u</a></r>" at "a" gives the decoded "t & u". "/" on "<r><a/>t</r>"
  // is one empty step that lands on the text node "t". "0" is looked up as a name, not a position,
  // and finds nothing. "a" over "t<!--c-->" raises because the element holds two nodes, not a
  // single text or CDATA node.
  const std::vector<Case> cases = {
      {"empty path reads the start node", "<r>t</r>", "", "t"},
      {"attribute", "<r x='v'/>", "@x", "v"},
      {"attribute below a child", "<r><a x='v'/></r>", "a/@x", "v"},
      {"element with one text", "<r><a>t &amp; u</a></r>", "a", "t & u"},
      {"element with one CDATA section", "<r><a><![CDATA[<b/>]]></a></r>", "a", "<b/>"},
      {"first of two", "<r><a>1</a><a>2</a></r>", "a", "1"},
      {"trailing slash", "<r><a>t</a></r>", "a/", "t"},
      {"non-ASCII text", "<r><a>\xc3\xa4</a></r>", "a", "\xc3\xa4"},
      {"text node by empty step", "<r><a/>t</r>", "/", "t"},
      {"comment by empty step", "<r><a/><!--c--></r>", "/", "c"},
      {"missing child", "<r><a>t</a></r>", "b", ""},
      {"missing nested path", "<r><a>t</a></r>", "b/c/@x", ""},
      {"missing attribute", "<r x='v'/>", "@y", ""},
      {"digits are no position", "<r><a>t</a></r>", "0", ""},
      {"named step after attribute step", "<r x='v'/>", "@x/a", ""},
      {"child elements", "<r><a><b/></a></r>", "a", nullptr},
      {"two text children", "<r><a>t<b/>u</a></r>", "a", nullptr},
      {"text and comment", "<r><a>t<!--c--></a></r>", "a", nullptr},
      {"only a comment", "<r><a><!--c--></a></r>", "a", nullptr},
  };
  // The options hold creation and members beyond the defaults: all of them
  // must come back after a normal read.
  const xmldom::Options saved = doNodeAutoCreate | doNodeAutoIndent | doAutoSave;
  // A fresh document per row keeps the options and nodes of one row out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.xml + " / \"" + c.path + "\"");
    auto doc = Document::FromBytes(c.xml);
    doc->SetOptions(saved);
    // Taken after SetOptions, so the final comparison covers the read alone.
    const std::string before = doc->Xml();
    if (c.expected != nullptr) {
      EXPECT_EQ(ReadPathValue(doc->RootElement(), c.path), c.expected);
      EXPECT_EQ(doc->GetOptions(), saved);
    } else {
      // The ASSERT ends this row when nothing was raised, so the error-> below never touches an
      // empty optional.
      auto error = CatchError([&] { ReadPathValue(doc->RootElement(), c.path); });
      ASSERT_TRUE(error.has_value()) << "no error raised";
      EXPECT_EQ(error->reason(), xmldom::kNotSingleTextNode);
      // The error leaves creation switched off, the rest as it was.
      EXPECT_EQ(doc->GetOptions(), saved & ~xmldom::Options{doNodeAutoCreate});
    }
    // Holds in both branches: neither a read nor its error adds, removes or rewrites nodes.
    EXPECT_EQ(doc->Xml(), before) << "the read changed the document";
  }
}

// An empty element reads as the empty string and stays without children.
TEST(ReadPathValueTest, EmptyElementStaysEmpty) {
  auto doc = Document::FromBytes("<r><a/><b x='1'/></r>");
  for (const char* path : {"a", "b"}) {
    SCOPED_TRACE(path);
    // Resolved before the read, so the same element's children can be counted afterwards.
    Node* element = ResolvePath(doc->RootElement(), path);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(ReadPathValue(doc->RootElement(), path), "");
    // Reading "" must not leave an empty text child behind; ChildCount and HasChildNodes are both
    // checked.
    EXPECT_EQ(element->ChildCount(), 0u);
    EXPECT_FALSE(element->HasChildNodes());
  }
  // The self-closing forms show that neither element gained content.
  EXPECT_EQ(doc->Xml(), "<r><a/><b x=\"1\"/></r>");
}

// With creation off from the start, a found read ("t") and a missing one ("") leave the options at
// exactly doNodeAutoIndent.
TEST(ReadPathValueTest, LookupModeOptionsStayAsTheyWere) {
  auto doc = Document::FromBytes("<r><a>t</a></r>");
  doc->SetOptions(doNodeAutoIndent);
  EXPECT_EQ(ReadPathValue(doc->RootElement(), "a"), "t");
  EXPECT_EQ(ReadPathValue(doc->RootElement(), "z"), "");
  EXPECT_EQ(doc->GetOptions(), doNodeAutoIndent);
}

// A null start node gives "" rather than raising.
TEST(ReadPathValueTest, NullNode) { EXPECT_EQ(ReadPathValue(nullptr, "a"), ""); }

// Each row parses in lookup or creation mode and runs DeletePathTarget from the root element. It
// then checks whether an error was raised and what the tree looks like. Only the first node the
// path ends on is removed. A missing target leaves the tree unchanged in either mode.
TEST(DeletePathTargetTest, Table) {
  struct Case {
    const char* what;
    const char* xml;
    const char* path;
    bool create;         // run in creation mode
    const char* after;   // the expected tree (an emptied element keeps its
                         // end tag); nullptr: unchanged
    bool error = false;  // the document's error is raised
  };
  // Worked rows: "a/b" over two "a" parents empties only the first, which then prints as
  // "<a></a>". "a@x" removes attribute x just as "a/@x" does. "/" on "<r><a/>t<!--c--></r>"
  // removes only "t". In creation mode, "a/b/c" on "<r/>" creates and keeps "a" and "b" but not
  // "c". "a/1/b" creates "a", raises at "1" and keeps "a".
  const std::vector<Case> cases = {
      {"empty path", "<r><a/>t</r>", "", false, nullptr},
      {"empty path, creation mode", "<r><a/>t</r>", "", true, nullptr},
      {"single step", "<r><b/><a/></r>", "a", false, "<r><b/></r>"},
      {"first of two only", "<r><a n='1'/><a n='2'/></r>", "a", false, "<r><a n='2'/></r>"},
      {"several steps", "<r><a><b/><c/></a><b/></r>", "a/b", false, "<r><a><c/></a><b/></r>"},
      {"several steps, first parent of two", "<r><a><b/></a><a><b/></a></r>", "a/b", false,
       "<r><a></a><a><b/></a></r>"},
      {"trailing slash", "<r><a><b/><c/></a><b/></r>", "a/b/", false, "<r><a><c/></a><b/></r>"},
      {"ending in //", "<r><a>t</a></r>", "a//", false, nullptr},
      {"ending in // below a child", "<r><a><b>t</b></a></r>", "a/b//", false, nullptr},
      {"attribute after a slash", "<r><a x='1' y='2'/></r>", "a/@x", false, "<r><a y='2'/></r>"},
      {"attribute right after a name", "<r><a x='1' y='2'/></r>", "a@x", false, "<r><a y='2'/></r>"},
      {"single attribute step", "<r x='1' y='2'><a x='3'/></r>", "@x", false, "<r y='2'><a x='3'/></r>"},
      {"single attribute step, trailing slash", "<r x='1' y='2'/>", "@x/", false, "<r y='2'/>"},
      {"text after the attribute name", "<r><a x='1'><b/></a></r>", "a/@x/b", false, nullptr},
      {"attribute, first parent of two", "<r><a x='1'/><a x='2'/></r>", "a/@x", false,
       "<r><a/><a x='2'/></r>"},
      {"missing target", "<r><a/></r>", "b", false, nullptr},
      {"missing attribute", "<r x='1'/>", "@y", false, nullptr},
      {"missing parent", "<r><a/></r>", "z/a", false, nullptr},
      {"missing parent of an attribute", "<r x='1'/>", "z/@x", false, nullptr},
      {"digits are no position", "<r><a/><b/></r>", "1", false, nullptr},
      {"prefixed child by local name", "<r xmlns:p='u'><p:a/></r>", "a", false, "<r xmlns:p='u'></r>"},
      {"child in another namespace", "<r xmlns='urn:x'><a xmlns='urn:y'/></r>", "a", false, nullptr},
      {"prefixed child in another namespace", "<r xmlns='urn:x' xmlns:p='urn:y'><p:a/><a/></r>", "p:a", false,
       "<r xmlns='urn:x' xmlns:p='urn:y'><a/></r>"},
      {"prefixed child in another namespace, creation mode", "<r xmlns='urn:x' xmlns:p='urn:y'><p:a/></r>",
       "p:a", true, "<r xmlns='urn:x' xmlns:p='urn:y'></r>"},
      {"its attribute only", "<r xmlns='urn:x' xmlns:p='urn:y'><p:a p:k='1' k='2'/></r>", "p:a/@p:k", false,
       "<r xmlns='urn:x' xmlns:p='urn:y'><p:a k='2'/></r>"},
      {"element in no namespace below a prefixed parent", "<m:r xmlns:m='urn:m'><Result/><m:x/></m:r>",
       "Result", false, "<m:r xmlns:m='urn:m'><m:x/></m:r>"},
      {"only a slash removes the text", "<r><a/>t<!--c--></r>", "/", false, "<r><a/><!--c--></r>"},
      {"only a slash removes a comment", "<r><a/><!--c--></r>", "/", false, "<r><a/></r>"},
      {"only a slash, elements only", "<r><a/></r>", "/", false, nullptr},
      {"only a slash below a namespaced node", "<r xmlns='urn:x'>t</r>", "/", false, nullptr},
      {"existing target, creation mode", "<r><a><b/></a></r>", "a/b", true, "<r><a></a></r>"},
      {"missing parents are created and stay", "<r/>", "a/b/c", true, "<r><a><b/></a></r>"},
      {"missing parents of an attribute are created, not the attribute", "<r/>", "a/b/@x", true,
       "<r><a><b/></a></r>"},
      {"missing attribute is not created", "<r/>", "@x", true, nullptr},
      {"missing target is not created", "<r/>", "a", true, nullptr},
      {"second attribute step is part of the name, creation mode", "<r/>", "a/@x/@y", true, "<r><a/></r>"},
      {"creation error keeps earlier elements", "<r/>", "a/1/b", true, "<r><a/></r>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.xml + " / \"" + c.path + "\"" +
                 (c.create ? " (creation mode)" : ""));
    // Parse sets or clears doNodeAutoCreate on the parsed options, and that flag selects the mode.
    auto doc = Parse(c.xml, c.create);
    // Normal re-parses the expected text, so single-quoted XML compares equal to the parser's own
    // output.
    const std::string expected = Normal(c.after ? c.after : c.xml);
    auto error = CatchError([&] { DeletePathTarget(doc->RootElement(), c.path); });
    EXPECT_EQ(error.has_value(), c.error) << (error ? error->what() : "no error raised");
    // Checked also after an error, so elements created before a failing step stay visible.
    EXPECT_EQ(doc->Xml(), expected);
  }
}

// Null starts of each path shape must return without raising; nothing else can be observed, so
// reaching SUCCEED is the check.
TEST(DeletePathTargetTest, NullNode) {
  DeletePathTarget(nullptr, "a");
  DeletePathTarget(nullptr, "a/@x");
  DeletePathTarget(nullptr, "");
  SUCCEED() << "no crash";
}

}  // namespace
}  // namespace vormel::test
