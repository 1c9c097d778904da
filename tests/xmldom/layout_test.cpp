// Layouts, the whitespace runs between nodes, are numbered per document and
// a node holds its two in one field, 16 bits each, up to
// sizes::kPackedLayouts; a node with a layout numbered above that holds a
// pair kept aside. Documents with distinct layouts just below, at and just
// above that count (and the room the table of layouts starts with), read
// by either reader, whole and as needed, come back byte for byte; edits
// that add layouts beyond it are written and undone; and every pair of
// layout numbers around the bound reads back as set and undoes as recorded.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "test_util.h"
#include "xmldom/builder.h"
#include "xmldom/document_impl.h"
#include "xmldom/sizes.h"

namespace vormel::xmldom::test {
namespace {

using sizes::kPackedLayouts;
using A = DocumentAccess;

// Layout number i (from 1) of the documents below: distinct runs of
// differing lengths and mixes. Number 1 is a line feed; every other one is
// a line feed, i in binary as tabs (ones) and spaces (zeros), on every third
// one a tail longer than the reader codes, and a line feed. A run one level
// deeper (two more spaces) is none of them.
std::string LayoutRun(std::size_t i) {
  if (i == 1) return "\n";
  std::string bits;
  for (std::size_t v = i; v; v >>= 1) bits.insert(bits.begin(), (v & 1) ? '\t' : ' ');
  return "\n" + bits + (i % 3 == 0 ? std::string(LayoutTable::kCodedRun + 1, ' ') : "") + "\n";
}

// Where the document's last new layout stands: before an element <a> (which
// then holds "\n" before its end tag), or before the end tag of <a> (which
// then stands after "\n").
enum class Last { kBeforeNode, kBeforeEndTag };

// A document of exactly `count` distinct layouts (count >= 2), numbered in
// document order: "\n" before the root, LayoutRun(i) before an <e/> for i
// from 2 to count - 1, and the last one as `last` says, around <a><b/></a>.
std::string LayoutDocument(std::size_t count, Last last) {
  std::string xml = "<?xml version=\"1.0\"?>\n<r>";
  for (std::size_t i = 2; i < count; ++i) xml += LayoutRun(i) + "<e/>";
  if (last == Last::kBeforeNode) {
    xml += LayoutRun(count) + "<a>\n<b/>\n</a>";
  } else {
    xml += "\n<a>\n<b/>" + LayoutRun(count) + "</a>";
  }
  return xml + "\n</r>\n";
}

struct Count {
  std::string what;
  std::size_t count;
};
const std::vector<Count> kCounts = {
    {"one fewer than the packed form holds", kPackedLayouts - 1},
    {"as many as the packed form holds", kPackedLayouts},
    {"one more than the packed form holds", kPackedLayouts + 1},
};
// Around the room the table of layouts starts with, and the packed bound.
const std::vector<Count> kAllCounts = {
    {"one fewer than the first table holds", sizes::kFirstLayouts - 1},
    {"as many as the first table holds", sizes::kFirstLayouts},
    {"one more than the first table holds", sizes::kFirstLayouts + 1},
    kCounts[0],
    kCounts[1],
    kCounts[2],
};

// Every node below `node` (itself included), attributes left out.
void Collect(Node* node, std::vector<Node*>& out) {
  out.push_back(node);
  for (Node* c = node->FirstChild(); c; c = c->NextSibling()) Collect(c, out);
}

// The nodes of the document that hold their layouts as a pair kept aside.
std::vector<Node*> WideNodes(Document& doc) {
  std::vector<Node*> all, wide;
  Collect(doc.DocumentNode(), all);
  for (Node* n : all)
    if (A::Bits(n) & kWideLayout) wide.push_back(n);
  return wide;
}

Node* ElementA(Document& doc) { return doc.RootElement()->FindChild("a"); }

// Loads `xml` with the readers given, keeping the bytes for a write-back as
// a document read from memory does.
std::shared_ptr<Document> Load(const std::string& xml, Readers readers) {
  auto doc = Document::Create();
  LoadTree(*doc, BytesSourceOf(xml), Reading::kWhole, readers);
  A::Of(*doc).source.assign(xml);
  return doc;
}

struct Reader {
  const char* what;
  Readers readers;
  bool common;  // the reader of the common document takes it
};
const Reader kReaders[] = {{"own reader", Readers::kAny, true}, {"expat", Readers::kExpatOnly, false}};

TEST(LayoutCount, DocumentsAroundEachBoundReadAndWriteBack) {
  for (const Count& c : kAllCounts) {
    for (Last last : {Last::kBeforeNode, Last::kBeforeEndTag}) {
      const std::string xml = LayoutDocument(c.count, last);
      std::string first_tree;
      for (const Reader& r : kReaders) {
        SCOPED_TRACE(c.what +
                     (last == Last::kBeforeNode ? ", last before a node" : ", last before an end tag") +
                     ", " + r.what);
        const std::uint64_t taken = CommonReaderTaken();
        auto doc = Load(xml, r.readers);
        EXPECT_EQ(CommonReaderTaken() - taken, r.common ? 1u : 0u);
        Document::Impl& d = A::Of(*doc);
        ASSERT_EQ(d.layout_refs.size() - 1, c.count);  // the document's own count, "none" aside

        // Only <a> holds the last layout, and it alone needs a pair.
        Node* a = ElementA(*doc);
        ASSERT_NE(a, nullptr);
        const bool beyond = c.count > kPackedLayouts;
        EXPECT_EQ(WideNodes(*doc), beyond ? std::vector<Node*>{a} : std::vector<Node*>{});
        EXPECT_EQ(d.LayoutText(d.Layout(a)),
                  last == Last::kBeforeNode ? LayoutRun(c.count) : std::string("\n"));
        EXPECT_EQ(d.LayoutText(d.LayoutEnd(a)),
                  last == Last::kBeforeNode ? std::string("\n") : LayoutRun(c.count));
        EXPECT_EQ(d.LayoutText(d.Layout(doc->RootElement())), "\n");
        EXPECT_EQ(d.LayoutText(d.LayoutEnd(doc->RootElement())), "\n");

        // Every layout written from the tree's own, and copied from the source.
        EXPECT_TRUE(doc->Xml() == xml);
        EXPECT_TRUE(doc->SaveText(LineEnds::kOwn) == xml);
        EXPECT_TRUE(doc->SaveText(LineEnds::kKeep) == xml);
        const std::string tree = Dump(*doc);
        if (first_tree.empty()) {
          first_tree = tree;
        } else {
          EXPECT_TRUE(tree == first_tree);
        }
      }
    }
  }
}

// The text of a document above with `element` (as written after
// LayoutRun(run)) given a new child <n/>: the child takes the run one level
// deeper than the element's own, which the element then also holds before
// its end tag.
std::string WithChild(std::string xml, const std::string& element, std::size_t run) {
  const std::string before = LayoutRun(run) + element;
  const std::size_t at = xml.find(before);
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return xml;
  const std::string tag = element.substr(1, 1);
  const std::string content = "<" + tag + ">" + LayoutRun(run) + "  <n/>" + LayoutRun(run) + "</" + tag + ">";
  xml.replace(at + LayoutRun(run).size(), element.size(), content);
  return xml;
}

// New elements take a deeper indentation, a new layout each: three <e/>
// get a child, and <a> loses its child <b/> (and so its layout before the
// end tag) and gets a new one. From a document at a bound or just below
// it these layouts go past it; undone, the document is as read.
TEST(LayoutCount, EditsPastEachBoundAreWrittenAndUndone) {
  for (const Count& c : kAllCounts) {
    const std::string xml = LayoutDocument(c.count, Last::kBeforeNode);
    std::string edited = xml;
    for (std::size_t i = c.count - 3; i < c.count; ++i) edited = WithChild(edited, "<e/>", i);
    edited = WithChild(edited, "<a>\n<b/>\n</a>", c.count);
    for (const Reader& r : kReaders) {
      SCOPED_TRACE(c.what + ", " + r.what);
      auto doc = Load(xml, r.readers);
      Document::Impl& d = A::Of(*doc);
      const std::vector<Node*> wide_before = WideNodes(*doc);
      auto edit = [&] {
        Node* root = doc->RootElement();
        // The <e/> that hold runs count - 3 to count - 1: the last three.
        const std::size_t children = root->ChildCount();
        for (std::size_t k = children - 4; k < children - 1; ++k) root->ChildAt(k)->InsertElement(0, "n");
        Node* a = ElementA(*doc);
        a->RemoveChild(a->FindChild("b"));
        a->InsertElement(0, "n");
      };

      doc->BeginChange();
      edit();
      EXPECT_EQ(d.layout_refs.size() - 1, c.count + 4);
      EXPECT_TRUE(doc->Xml() == edited);
      EXPECT_TRUE(doc->SaveText() == edited);
      doc->RollbackChange();
      EXPECT_TRUE(doc->Xml() == xml);
      EXPECT_TRUE(doc->SaveText() == xml);
      EXPECT_EQ(WideNodes(*doc), wide_before);

      doc->BeginChange();
      edit();
      doc->CommitChange();
      const std::string written = doc->SaveText();
      EXPECT_TRUE(written == edited);
      EXPECT_TRUE(Parse(written)->Xml() == edited);
    }
  }
}

// Read as needed, the tree is built in steps; the layouts of each step
// number on from those of the steps before it.
TEST(LayoutCount, ReadAsNeededAroundThePackedBound) {
  TempDir dir;
  for (const Count& c : kCounts) {
    for (Last last : {Last::kBeforeNode, Last::kBeforeEndTag}) {
      SCOPED_TRACE(c.what +
                   (last == Last::kBeforeNode ? ", last before a node" : ", last before an end tag"));
      const std::string xml = LayoutDocument(c.count, last);
      const std::string file = dir.Write("layouts.xml", xml);
      auto doc = Document::FromFile(file, Reading::kAsNeeded);
      Node* first = doc->RootElement()->FirstChild();
      ASSERT_NE(first, nullptr);
      EXPECT_FALSE(doc->IsReadToEnd());
      EXPECT_LT(doc->BytesParsed(), xml.size());
      Node* a = nullptr;
      for (Node* n = first; n; n = n->NextSibling()) a = n;
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->Name(), "a");
      EXPECT_EQ(WideNodes(*doc), c.count > kPackedLayouts ? std::vector<Node*>{a} : std::vector<Node*>{});
      EXPECT_TRUE(doc->Xml() == xml);
      EXPECT_TRUE(doc->SaveText(LineEnds::kKeep) == xml);
    }
  }
}

// Each pair of layout numbers around the bound, set on a node that holds
// each other pair: both read back as set, the node holds a pair aside
// exactly when one is above the bound, its other bits stay, and undoing
// restores what it held. The parser's unrecorded setters give the same.
TEST(LayoutField, EveryPairAroundTheBoundReadsBackAndUndoes) {
  const std::uint32_t numbers[] = {0, 1, kPackedLayouts - 1, kPackedLayouts, kPackedLayouts + 1, 0xFFFFFFFFu};
  struct Pair {
    std::uint32_t layout, end;
  };
  std::vector<Pair> pairs;
  for (std::uint32_t layout : numbers)
    for (std::uint32_t end : numbers) pairs.push_back({layout, end});
  auto doc = Parse("<r><a/></r>");
  Document::Impl& d = A::Of(*doc);
  Node* a = doc->RootElement()->FirstChild();
  const std::uint32_t other_bits = A::Bits(a) & ~kWideLayout;
  auto holds = [&](const Pair& p) {
    EXPECT_EQ(d.Layout(a), p.layout);
    EXPECT_EQ(d.LayoutEnd(a), p.end);
    EXPECT_EQ((A::Bits(a) & kWideLayout) != 0, p.layout > kPackedLayouts || p.end > kPackedLayouts);
    EXPECT_EQ(A::Bits(a) & ~kWideLayout, other_bits);
  };
  for (const Pair& from : pairs) {
    for (const Pair& to : pairs) {
      SCOPED_TRACE(std::to_string(from.layout) + "," + std::to_string(from.end) + " -> " +
                   std::to_string(to.layout) + "," + std::to_string(to.end));
      d.PutLayout(a, from.layout);
      d.PutLayoutEnd(a, from.end);
      holds(from);
      doc->BeginChange();
      d.SetLayout(a, to.layout);
      EXPECT_EQ(d.Layout(a), to.layout);
      EXPECT_EQ(d.LayoutEnd(a), from.end);
      d.SetLayoutEnd(a, to.end);
      holds(to);
      doc->RollbackChange();
      holds(from);
      d.PutLayoutEnd(a, to.end);
      EXPECT_EQ(d.Layout(a), from.layout);
      EXPECT_EQ(d.LayoutEnd(a), to.end);
      d.PutLayout(a, to.layout);
      holds(to);
    }
  }
}

}  // namespace
}  // namespace vormel::xmldom::test
