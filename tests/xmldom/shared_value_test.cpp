// Short values a large document repeats are stored once and shared: from
// the node that makes the document that large on, an attribute value or a
// text of up to the shared length, met before, takes the reference stored
// for it. Sharing must not show: every value reads as written, by either
// reader, and an edit of one shared value leaves the others as they are,
// also when it is undone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xmldom/document_impl.h"
#include "xmldom/sizes.h"

namespace vormel::xmldom::test {
namespace {

using A = DocumentAccess;
using sizes::kShareValuesFrom;
using sizes::kShortValue;

// The value of element i: lengths 1 to kShortValue + 1 in turn, of a few
// hundred distinct values that meet again, many of them alike but in their
// last byte, so that values that differ there alone meet in one slot.
std::string ValueOf(std::size_t i) {
  const std::size_t length = 1 + i % (kShortValue + 1);
  std::string value;
  for (std::size_t k = 0; k + 1 < length; ++k) value += static_cast<char>('a' + ((i / 9) % 3 + k) % 26);
  return value + static_cast<char>('a' + (i / 27) % 26);
}

// <r><e v="..">..</e>... with `count` elements, two nodes each: the
// element, holding its text, and its attribute.
std::string Source(std::size_t count) {
  std::string xml = "<r>";
  for (std::size_t i = 0; i < count; ++i) xml += "<e v=\"" + ValueOf(i) + "\">" + ValueOf(i + 1) + "</e>";
  return xml + "</r>";
}

std::vector<Node*> Elements(Document& doc) {
  std::vector<Node*> out;
  for (Node* e = doc.RootElement()->FirstChild(); e; e = e->NextSibling()) out.push_back(e);
  return out;
}

// Enough elements that the values of the last ones are shared.
constexpr std::size_t kCount = kShareValuesFrom / 2 + 600;

TEST(SharedValues, EveryValueReadsAsWrittenByEitherReader) {
  const std::string xml = Source(kCount);
  for (Readers readers : {Readers::kAny, Readers::kExpatOnly}) {
    SCOPED_TRACE(readers == Readers::kAny ? "own reader" : "expat");
    auto doc = Document::Create();
    LoadTree(*doc, BytesSourceOf(xml), Reading::kWhole, readers);
    const std::vector<Node*> elements = Elements(*doc);
    ASSERT_EQ(elements.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
      ASSERT_EQ(elements[i]->FirstAttribute()->Text(), ValueOf(i)) << i;
      ASSERT_EQ(elements[i]->Text(), ValueOf(i + 1)) << i;
    }
    EXPECT_EQ(doc->Xml(), xml);
  }
}

// Which attribute values share a reference with an earlier equal value:
// none before the document holds kShareValuesFrom nodes, every short one
// after it whose value was met since, and none longer than kShortValue.
TEST(SharedValues, SharedFromTheBoundUpToTheShortLength) {
  const std::string xml = Source(kCount);
  auto doc = Document::Create();
  LoadTree(*doc, BytesSourceOf(xml), Reading::kWhole, Readers::kAny);
  Document::Impl& d = A::Of(*doc);
  const std::vector<Node*> elements = Elements(*doc);
  std::size_t shared_before = 0, shared_after = 0, shared_long = 0;
  for (std::size_t i = 1; i < kCount; ++i) {
    Node* attribute = elements[i]->FirstAttribute();
    bool shared = false;
    for (std::size_t j = 0; j < i && !shared; ++j)
      shared = A::Value(elements[j]->FirstAttribute()) == A::Value(attribute);
    if (!shared) continue;
    if (ValueOf(i).size() > kShortValue) ++shared_long;
    else if (Document::Impl::IndexOf(attribute) + 1 < kShareValuesFrom) ++shared_before;
    else ++shared_after;
  }
  EXPECT_EQ(shared_before, 0u);
  EXPECT_EQ(shared_long, 0u);
  EXPECT_GT(shared_after, 0u);
  EXPECT_GE(d.node_count, kShareValuesFrom);
}

// Every element with one value: an attribute shares the reference of the
// one before it exactly when that one was stored with the document at the
// bound or past it (the node just made counted), checked for every
// attribute, so just below, at and just above the bound.
// An element without attributes first shifts every attribute by one node,
// so that one of the two documents has an attribute made as the document
// reaches the bound.
TEST(SharedValues, SharingStartsAtTheBound) {
  for (const char* first : {"", "<f/>"}) {
    std::string xml = std::string("<r>") + first;
    for (std::size_t i = 0; i < kShareValuesFrom / 2 + 8; ++i) xml += "<e v=\"ab\"/>";
    xml += "</r>";
    auto doc = Document::Create();
    LoadTree(*doc, BytesSourceOf(xml), Reading::kWhole, Readers::kAny);
    Node* previous = nullptr;
    std::size_t checked_around = 0;
    for (Node* e = doc->RootElement()->FirstChild(); e; e = e->NextSibling()) {
      Node* attribute = e->FirstAttribute();
      if (!attribute) continue;
      if (previous) {
        const std::size_t stored_at = Document::Impl::IndexOf(previous) + 1;
        EXPECT_EQ(A::Value(attribute) == A::Value(previous), stored_at >= kShareValuesFrom)
            << "attribute " << Document::Impl::IndexOf(attribute);
        if (stored_at + 2 >= kShareValuesFrom && stored_at <= kShareValuesFrom + 2) ++checked_around;
      }
      previous = attribute;
    }
    EXPECT_GE(checked_around, 2u);
  }
}

TEST(SharedValues, EditOfOneLeavesTheOthersAndIsUndone) {
  const std::string xml = Source(kCount);
  auto doc = Document::Create();
  LoadTree(*doc, BytesSourceOf(xml), Reading::kWhole, Readers::kAny);
  const std::vector<Node*> elements = Elements(*doc);
  // The last element whose value is shared, and every other element's
  // that shares it.
  Node* edited = nullptr;
  std::size_t edited_at = 0;
  std::vector<std::size_t> sharing;
  for (std::size_t e = kCount; e-- > 0 && sharing.empty();) {
    edited = elements[e]->FirstAttribute();
    edited_at = e;
    for (std::size_t i = 0; i < kCount; ++i)
      if (i != e && A::Value(elements[i]->FirstAttribute()) == A::Value(edited)) sharing.push_back(i);
  }
  ASSERT_FALSE(sharing.empty());
  doc->BeginChange();
  edited->SetText("changed");
  for (std::size_t i : sharing) EXPECT_EQ(elements[i]->FirstAttribute()->Text(), ValueOf(i)) << i;
  doc->RollbackChange();
  EXPECT_EQ(edited->Text(), ValueOf(edited_at));
  for (std::size_t i : sharing) EXPECT_EQ(elements[i]->FirstAttribute()->Text(), ValueOf(i)) << i;
  EXPECT_EQ(doc->Xml(), xml);
}

}  // namespace
}  // namespace vormel::xmldom::test
