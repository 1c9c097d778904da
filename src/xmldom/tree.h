// Helpers of the tree shared by its navigation (node.cpp) and its edits
// (edit.cpp): linking and unlinking nodes, what an edit marks as changed,
// prefixes in scope, the layout of a new child.
#pragma once

#include <string>
#include <string_view>

#include "xmldom/document_impl.h"

namespace vormel::xmldom::tree {

using A = DocumentAccess;

inline Document::Impl& ImplOf(const Node* node) { return A::Of(node); }

inline NodeKind KindOf(const Node* n) {
  return static_cast<NodeKind>(A::Bits(const_cast<Node*>(n)) & kKindMask);
}
inline std::uint32_t& Bits(Node* n) { return A::Bits(n); }

// Turns an element's embedded text into a real text child.
inline void Materialize(Document::Impl& d, Node* element) {
  if (Bits(element) & kEmbeddedText) d.MaterializeText(element);
}

// The node before `node` in the list starting at `first` (a child or
// attribute list), null when `node` is the first; with `node` null, the
// last node, null when the list is empty. Lists are linked forward only:
// this walks from the first, which edits, rare and one at a time, afford.
inline Node* Before(Document::Impl& d, std::uint32_t first, const Node* node) {
  const std::uint32_t target = node ? Document::Impl::IndexOf(node) : 0;
  Node* prev = nullptr;
  for (std::uint32_t i = first; i && i != target; i = A::Next(prev)) prev = d.At(i);
  return prev;
}

// Links `node` into the list starting at `first` (a child or attribute list
// of `parent`) after `prev`, or at the front when `prev` is null.
inline void LinkAfter(Document::Impl& d, std::uint32_t& first, Node* parent, Node* node, Node* prev) {
  const std::uint32_t n = Document::Impl::IndexOf(node);
  d.Set(A::Parent(node), Document::Impl::IndexOf(parent));
  std::uint32_t& link = prev ? A::Next(prev) : first;
  d.Set(A::Next(node), link);
  d.Set(link, n);
}

// Links `node` into the list starting at `first` before `before`, or at the
// end when `before` is null.
inline void LinkBefore(Document::Impl& d, std::uint32_t& first, Node* parent, Node* node, Node* before) {
  const std::uint32_t b = before ? Document::Impl::IndexOf(before) : 0;
  LinkAfter(d, first, parent, node, first == b ? nullptr : Before(d, first, before));
}

// Takes `node`, which follows `prev` (null: it is the first), out of the
// list starting at `first`.
inline void UnlinkAfter(Document::Impl& d, std::uint32_t& first, Node* node, Node* prev) {
  d.Set(prev ? A::Next(prev) : first, A::Next(node));
  d.Set(A::Parent(node), 0);
  d.Set(A::Next(node), 0);
}

// Takes `node` out of the list starting at `first`, which holds it.
inline void Unlink(Document::Impl& d, std::uint32_t& first, Node* node) {
  UnlinkAfter(d, first, node, first == Document::Impl::IndexOf(node) ? nullptr : Before(d, first, node));
}

// The first attribute of `element` that the DTD only defaults; null when
// none. A file read lists them after those its start tag holds, so new and
// newly written attributes go before it.
inline Node* FirstDefaulted(Document::Impl& d, Node* element) {
  for (Node* a = d.At(A::FirstAttr(element)); a; a = d.At(A::Next(a)))
    if (A::Bits(a) & kDefaulted) return a;
  return nullptr;
}

// The namespace URI (string reference) bound to `prefix` at `node`, or 0.
inline std::uint32_t LookupPrefix(Document::Impl& d, Node* node, std::string_view prefix) {
  if (prefix == "xml") return d.InternUri(kXmlNamespace);
  for (Node* n = node; n && KindOf(n) == NodeKind::kElement; n = d.At(A::Parent(n))) {
    for (Node* a = d.At(A::FirstAttr(n)); a; a = d.At(A::Next(a))) {
      std::string_view q = d.Str(d.NameOf(a).qname);
      if (q.size() == prefix.size() + 6 && q.starts_with("xmlns:") && q.substr(6) == prefix) {
        std::string_view uri = d.Str(A::Value(a));
        return uri.empty() ? 0 : d.InternUri(uri);
      }
    }
  }
  return 0;
}

inline bool IsLayoutNeighbour(Node* n) { return n && KindOf(n) != NodeKind::kText; }

// The indentation one level deeper than `layout` ("\n  " -> "\n    ").
inline std::string DeeperLayout(std::string_view layout) {
  std::string deeper(layout);
  deeper += (!layout.empty() && layout.back() == '\t') ? "\t" : "  ";
  return deeper;
}

// Records that an edit changed `flag` of `node`, and that everything above
// it now holds a change, so a write-back copies only what no edit touched.
inline void MarkChanged(Document::Impl& d, Node* node, std::uint32_t flag) {
  d.Set(Bits(node), Bits(node) | flag);
  for (Node* n = d.At(A::Parent(node)); n && !(Bits(n) & kBelowChanged); n = d.At(A::Parent(n)))
    d.Set(Bits(n), Bits(n) | kBelowChanged);
}

}  // namespace vormel::xmldom::tree
