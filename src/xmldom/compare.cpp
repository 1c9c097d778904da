// Comparing trees: whether two documents hold the same tree, and whether
// bytes about to be written read back as the document they were made from.
#include <string>
#include <string_view>

#include "xmldom/document_impl.h"

namespace vormel::xmldom {

namespace {

using A = DocumentAccess;

}  // namespace

// ---------------------------------------------------------------- comparing trees

namespace {

// What SameTree passes over: the XML declaration, and an empty text (which
// reading the text of an empty element leaves, and no file can hold).
bool PassedOver(Node* n) {
  switch (n->Kind()) {
    case NodeKind::kProcessingInstruction:
      return n->Name() == "xml" && n->Parent() && n->Parent()->Kind() == NodeKind::kDocument;
    case NodeKind::kText: return n->Text().empty();
    default: return false;
  }
}
Node* FirstCounted(Node* n) {
  while (n && PassedOver(n)) n = n->NextSibling();
  return n;
}

// Texts next to each other (left so by the removal of what stood between
// them) are written as one, and read back as one: a run counts as one text.
bool InRun(Node* n) {
  Node* next = FirstCounted(n->NextSibling());
  return n->Kind() == NodeKind::kText && next && next->Kind() == NodeKind::kText;
}
std::string RunText(Node* n) {
  std::string text;
  for (; n && n->Kind() == NodeKind::kText; n = n->NextSibling()) text += n->Text();
  return text;
}
// The next sibling that counts, past the rest of a run of texts.
Node* NextCounted(Node* n) {
  Node* next = n->NextSibling();
  if (n->Kind() == NodeKind::kText)
    while (next && next->Kind() == NodeKind::kText) next = next->NextSibling();
  return FirstCounted(next);
}

// One node of each tree, without their children.
bool SameNode(Node* a, Node* b) {
  if (a->Kind() != b->Kind() || a->Name() != b->Name()) return false;
  switch (a->Kind()) {
    case NodeKind::kElement:
      if (a->NamespaceUri() != b->NamespaceUri()) return false;
      break;
    case NodeKind::kText:
      if (InRun(a) || InRun(b) ? RunText(a) != RunText(b) : a->Text() != b->Text()) return false;
      break;
    case NodeKind::kCData:
    case NodeKind::kComment:
    case NodeKind::kProcessingInstruction:
      if (a->Text() != b->Text()) return false;
      break;
    default: break;
  }
  // The attributes a start tag holds, in their order; then those the DTD
  // defaults, which stand in no start tag and so in no order.
  auto same = [](Node* x, Node* y) {
    return x->Name() == y->Name() && x->Text() == y->Text() && x->NamespaceUri() == y->NamespaceUri();
  };
  auto written = [](Node* n) {
    while (n && (A::Bits(n) & kDefaulted)) n = n->NextAttribute();
    return n;
  };
  Node* x = written(a->FirstAttribute());
  Node* y = written(b->FirstAttribute());
  for (; x && y; x = written(x->NextAttribute()), y = written(y->NextAttribute()))
    if (!same(x, y)) return false;
  if (x || y) return false;
  auto defaults_found_in = [&](Node* from, Node* in) {
    for (Node* def = from->FirstAttribute(); def; def = def->NextAttribute()) {
      if (!(A::Bits(def) & kDefaulted)) continue;
      Node* e = in->FirstAttribute();
      while (e && !((A::Bits(e) & kDefaulted) && same(def, e))) e = e->NextAttribute();
      if (!e) return false;
    }
    return true;
  };
  return defaults_found_in(a, b) && defaults_found_in(b, a);
}

}  // namespace

bool SameTree(Document& a, Document& b) {
  if (!a.IsActive() || !b.IsActive()) return false;
  // Both trees walked in step, in document order, without recursion (trees
  // may be deep).
  Node* x = a.DocumentNode();
  Node* y = b.DocumentNode();
  for (;;) {
    if (!SameNode(x, y)) return false;
    Node* cx = FirstCounted(x->FirstChild());
    Node* cy = FirstCounted(y->FirstChild());
    if (!cx != !cy) return false;
    if (cx) {
      x = cx;
      y = cy;
      continue;
    }
    // No children: on to the next sibling, climbing where there is none.
    for (;;) {
      if (x->Kind() == NodeKind::kDocument) return y->Kind() == NodeKind::kDocument;
      Node* nx = NextCounted(x);
      Node* ny = NextCounted(y);
      if (!nx != !ny) return false;
      if (nx) {
        x = nx;
        y = ny;
        break;
      }
      x = x->Parent();
      y = y->Parent();
    }
  }
}

bool ReadsBackAs(std::string_view bytes, Document& document) {
  std::shared_ptr<Document> copy = Document::Create();
  try {
    LoadTree(*copy, BytesSourceOf(bytes));
  } catch (const Error&) {
    return false;
  }
  return SameTree(*copy, document);
}

}  // namespace vormel::xmldom
