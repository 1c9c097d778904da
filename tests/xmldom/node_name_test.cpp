// A node holds the index of its name in 16 bits of its own, and of a later
// name aside, in an array for its page. Documents with distinct names just
// below, at and just above what the nodes hold, the last an element's or an
// attribute's: read by either reader, whole and as needed, every node keeps
// its name and namespace and lookups find it; edits add names past the
// bound; a change that makes and renames nodes is undone whole, and what is
// written reads back.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "load_answer.h"
#include "test_util.h"
#include "xmldom/document_impl.h"
#include "xmldom/sizes.h"
#include "xmldom/tree.h"

namespace vormel::xmldom::test {
namespace {

using sizes::kNamesInNode;
using sizes::kNodesPerPage;

struct Case {
  const char* what;
  std::size_t names;  // distinct names in the document
  bool last_is_attribute;
};

// The document of a case and the names of the root's children, in order.
// Its names: r, xmlns, xmlns:p, the fillers e0, e1, ..., then t and a, and
// either p:u (an element's, the last) or u and p:a (an attribute's, the
// last). The element of the last name stands twice kNodesPerPage times, so
// that its nodes fill a few pages.
struct Built {
  std::string xml;
  std::vector<std::string> children;
};

Built Build(const Case& c) {
  const std::size_t fixed = c.last_is_attribute ? 7 : 6;
  Built b;
  b.xml = "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\">";
  for (std::size_t i = 0; i + fixed < c.names; ++i) {
    b.children.push_back("e" + std::to_string(i));
    b.xml += "<" + b.children.back() + "/>";
  }
  b.xml += "<t a=\"1\"/>";
  b.children.emplace_back("t");
  const std::string last = c.last_is_attribute ? "<u a=\"2\" p:a=\"3\">x</u>" : "<p:u a=\"2\">x</p:u>";
  for (std::size_t i = 0; i < 2 * kNodesPerPage; ++i) {
    b.xml += "\n" + last;
    b.children.emplace_back(c.last_is_attribute ? "u" : "p:u");
  }
  b.xml += "\n</r>";
  return b;
}

Node* LastChild(Node* node) {
  Node* last = node->FirstChild();
  while (last && last->NextSibling()) last = last->NextSibling();
  return last;
}

// Every child of the root with its name and namespace, the last name's
// node with its parts, and lookups by name at both ends of the list.
void ExpectNames(Document& doc, const Built& b, const Case& c) {
  Node* root = doc.RootElement();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Name(), "r");
  std::size_t i = 0;
  for (Node* child = root->FirstChild(); child; child = child->NextSibling(), ++i) {
    ASSERT_LT(i, b.children.size());
    ASSERT_EQ(child->Name(), b.children[i]) << "child " << i;
    ASSERT_EQ(child->NamespaceUri(), child->Prefix().empty() ? "urn:d" : "urn:p") << "child " << i;
  }
  EXPECT_EQ(i, b.children.size());

  Node* last = LastChild(root);
  if (c.last_is_attribute) {
    EXPECT_EQ(root->FindChild("u"), root->ChildAt(b.children.size() - 2 * kNodesPerPage));
    Node* a = last->FindAttribute("p:a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Name(), "p:a");
    EXPECT_EQ(a->Prefix(), "p");
    EXPECT_EQ(a->LocalName(), "a");
    EXPECT_EQ(a->NamespaceUri(), "urn:p");
    EXPECT_EQ(a->Text(), "3");
    EXPECT_EQ(last->FindAttribute("a")->Text(), "2");  // the full name before the local one
  } else {
    EXPECT_EQ(root->FindChild("p:u"), root->ChildAt(b.children.size() - 2 * kNodesPerPage));
    EXPECT_EQ(last->Prefix(), "p");
    EXPECT_EQ(last->LocalName(), "u");
    EXPECT_EQ(last->FindAttribute("a")->Text(), "2");
  }
  EXPECT_EQ(last->Text(), "x");
  EXPECT_EQ(root->FindChild("e0"), root->FirstChild());
  const std::string last_filler = "e" + std::to_string(b.children.size() - 2 * kNodesPerPage - 2);
  Node* filler = root->FindChild(last_filler);
  ASSERT_NE(filler, nullptr);
  EXPECT_EQ(filler->Name(), last_filler);
  EXPECT_EQ(root->FindChild("t")->FindAttribute("a")->Text(), "1");
}

// The names are where the case means them to be: all in the nodes up to
// kNamesInNode, the last one aside past it.
void ExpectTable(Document& doc, const Case& c) {
  const Document::Impl& d = DocumentAccess::Of(doc);
  EXPECT_EQ(d.names.size() - 1, c.names);
  EXPECT_EQ(d.names_aside.empty(), c.names <= kNamesInNode);
}

// A rename as an edit would record it: the name, and the node (of an
// attribute, its element's attributes) marked to be written anew.
void Rename(Document::Impl& d, Node* node, std::string_view qname, std::string_view uri) {
  d.SetName(node, d.InternName(qname, d.InternUri(uri), 0));
  if (node->Kind() == NodeKind::kAttribute) {
    tree::MarkChanged(d, node->Parent(), kAttributesChanged);
  } else {
    tree::MarkChanged(d, node, kContentChanged);
  }
}

class NodeNames : public ::testing::TestWithParam<Case> {};

// One reader after the other, so that the second tree is built in the
// memory the first one gave back.
TEST_P(NodeNames, ReadWholeByEitherReader) {
  const Case& c = GetParam();
  const Built b = Build(c);
  std::string dumps[2];
  const Readers readers[2] = {Readers::kAny, Readers::kExpatOnly};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "own reader" : "expat");
    auto doc = Document::Create();
    const std::uint64_t taken = CommonReaderTaken();
    LoadTree(*doc, BytesSourceOf(b.xml), Reading::kWhole, readers[i]);
    EXPECT_EQ(CommonReaderTaken() - taken, i == 0 ? 1u : 0u);
    ExpectTable(*doc, c);
    ExpectNames(*doc, b, c);
    dumps[i] = testing::Dump(*doc, false);
  }
  EXPECT_EQ(dumps[0], dumps[1]);
}

TEST_P(NodeNames, ReadAsNeeded) {
  const Case& c = GetParam();
  const Built b = Build(c);
  TempDir dir;
  auto doc = Document::FromFile(dir.Write("names.xml", b.xml), Reading::kAsNeeded);
  ASSERT_EQ(doc->RootElement()->FirstChild()->Name(), "e0");
  ASSERT_FALSE(doc->IsReadToEnd());  // so that the names below are read in steps
  ExpectNames(*doc, b, c);
  EXPECT_EQ(testing::Dump(*doc, false), testing::Dump(*Parse(b.xml), false));
  ExpectTable(*doc, c);
}

// New nodes named past the bound, renames into and out of the names held
// aside: all undone by a rollback, which leaves the source's bytes to be
// written; then a committed edit written and read back.
TEST_P(NodeNames, EditsUndoneAndWrittenBack) {
  const Case& c = GetParam();
  const Built b = Build(c);
  auto doc = Parse(b.xml);
  Document::Impl& d = DocumentAccess::Of(*doc);
  Node* root = doc->RootElement();
  Node* first = root->FirstChild();
  Node* last = LastChild(root);
  const std::string dump = testing::Dump(*doc, false);

  doc->BeginChange();
  Node* made = root->FindOrCreateChild("n1");
  Node* attribute = made->FindOrCreateAttribute("n2");
  attribute->SetText("v");
  EXPECT_EQ(d.names.size() - 1, c.names + 2);
  EXPECT_EQ(d.NameIndex(attribute), c.names + 2);
  // Nodes side by side, each with a name of its own held aside, over more
  // than a page: after the first, as the first is renamed below.
  std::vector<Node*> side_by_side;
  for (std::size_t i = 0; i <= kNodesPerPage; ++i)
    side_by_side.push_back(root->InsertElement(1 + i, "m" + std::to_string(i)));
  for (std::size_t i = 0; i < side_by_side.size(); ++i)
    ASSERT_EQ(side_by_side[i]->Name(), "m" + std::to_string(i));
  EXPECT_FALSE(d.names_aside.empty());
  // A new node and an old one to names held aside, the attribute held
  // aside to a name it holds itself. (The writer copies an old element's
  // tags while its attributes are as read: the old one renamed is empty.)
  Rename(d, made, "n3", "urn:d");
  Rename(d, first, "n4", "urn:d");
  Rename(d, attribute, "a", "");
  EXPECT_LE(d.NameIndex(attribute), kNamesInNode);
  EXPECT_EQ(made->Name(), "n3");
  EXPECT_EQ(attribute->Name(), "a");
  EXPECT_EQ(first->Name(), "n4");
  EXPECT_EQ(root->FindChild("n4"), first);
  EXPECT_EQ(root->FindChild("n3"), made);
  EXPECT_EQ(made->FindAttribute("a"), attribute);
  EXPECT_EQ(made->FindAttribute("n2"), nullptr);
  {
    const std::string text = doc->SaveText();
    // Renamed, the empty element keeps its flags: it is still written as one.
    EXPECT_NE(text.find("<n4/>"), std::string::npos);
    auto written = Parse(text);
    Node* back = written->RootElement();
    EXPECT_EQ(back->FirstChild()->Name(), "n4");
    Node* back_child = back->FirstChild()->NextSibling();
    for (std::size_t i = 0; i < side_by_side.size(); ++i, back_child = back_child->NextSibling())
      ASSERT_EQ(back_child->Name(), "m" + std::to_string(i));
    Node* back_made = LastChild(back);
    EXPECT_EQ(back_made->Name(), "n3");
    EXPECT_EQ(back_made->FindAttribute("a")->Text(), "v");
    EXPECT_EQ(back->ChildAt(b.children.size() + side_by_side.size() - 1)->Name(), b.children.back());
  }

  doc->RollbackChange();
  EXPECT_EQ(first->Name(), "e0");
  EXPECT_EQ(last->Name(), b.children.back());
  EXPECT_EQ(made->Name(), "n1");  // no longer in the tree, still named as it was made
  EXPECT_EQ(attribute->Name(), "n2");
  for (std::size_t i = 0; i < side_by_side.size(); ++i)
    EXPECT_EQ(side_by_side[i]->Name(), "m" + std::to_string(i));
  EXPECT_EQ(testing::Dump(*doc, false), dump);
  EXPECT_EQ(doc->SaveText(), b.xml);

  doc->BeginChange();
  root->FindOrCreateChild("n5")->SetText("w");
  last->FindOrCreateAttribute("n6")->SetText("z");
  doc->CommitChange();
  const std::string written = doc->SaveText();
  EXPECT_TRUE(ReadsBackAs(written, *doc));
  auto again = Parse(written);
  Node* back = LastChild(again->RootElement());
  EXPECT_EQ(back->Name(), "n5");
  EXPECT_EQ(back->Text(), "w");
  EXPECT_EQ(again->RootElement()->ChildAt(b.children.size() - 1)->FindAttribute("n6")->Text(), "z");
}

// A tree built in memory that held other bytes (the pages and strings of
// a document gone before, kept for the next one): every node chunk and
// string block it may take is full of ones, as no page header is when made.
TEST(NodeNamesInKeptMemory, NamesHeldAsideOnPagesThatHeldOtherBytes) {
  ReleaseKeptMemory();
  std::vector<std::size_t> sizes_taken;
  for (std::size_t pages = sizes::kFirstChunkPages; pages <= sizes::kMaxChunkPages; pages *= 2)
    sizes_taken.push_back(pages * sizes::kPageSize);
  for (std::size_t size = sizes::kFirstStringChunk; size < sizes::kStringChunk; size *= 2)
    sizes_taken.push_back(size);
  sizes_taken.push_back(sizes::kStringBlock);
  std::vector<std::pair<char*, std::size_t>> taken;
  for (std::size_t size : sizes_taken) {
    for (int twice = 0; twice < 2; ++twice) {
      std::size_t got;
      char* block = blocks::Take(size, size, false, got);
      std::memset(block, 0xFF, got);
      taken.emplace_back(block, got);
    }
  }
  for (auto [block, size] : taken) blocks::Give(block, size);
  ASSERT_GT(blocks::Kept(), 0u);

  const Case c{"one above the bound", kNamesInNode + 1, false};
  const Built b = Build(c);
  auto doc = Parse(b.xml);
  ExpectNames(*doc, b, c);
  ExpectTable(*doc, c);
  Node* root = doc->RootElement();
  std::vector<Node*> made;
  for (std::size_t i = 0; i <= kNodesPerPage; ++i)
    made.push_back(root->InsertElement(i, "m" + std::to_string(i)));
  for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ(made[i]->Name(), "m" + std::to_string(i));
}

const Case kCases[] = {
    {"one below the bound, element last", kNamesInNode - 1, false},
    {"at the bound, element last", kNamesInNode, false},
    {"one above the bound, element last", kNamesInNode + 1, false},
    {"one below the bound, attribute last", kNamesInNode - 1, true},
    {"at the bound, attribute last", kNamesInNode, true},
    {"one above the bound, attribute last", kNamesInNode + 1, true},
};

INSTANTIATE_TEST_SUITE_P(Counts, NodeNames, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (char ch : std::string(info.param.what))
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

}  // namespace
}  // namespace vormel::xmldom::test
