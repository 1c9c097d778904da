// The tree as it is read: node names and namespaces, children and
// attributes, lookups by name and the text of a node. What a call needs of
// a document still being read is read first.
#include <string>
#include <string_view>

#include "xmldom/ascii.h"
#include "xmldom/document_impl.h"
#include "xmldom/tree.h"

namespace vormel::xmldom {

using namespace tree;

Node* Document::Impl::MaterializeText(Node* element) {
  Node* text = NewNode(NodeKind::kText);
  std::uint32_t t = IndexOf(text);
  A::Value(text) = A::Value(element);
  A::Parent(text) = IndexOf(element);
  if (A::SourceEnd(element) && A::Value(element) && !(Bits(element) & kContentChanged)) {
    A::SourceBegin(text) = A::SourceBegin(element);
    A::SourceEnd(text) = A::SourceEnd(element);
    Bits(text) |= kContentOfParent;
  }
  Set(A::FirstChild(element), t);
  Set(Bits(element), Bits(element) & ~kEmbeddedText);
  Set(A::Value(element), 0);
  return text;
}

NodeKind Node::Kind() const { return static_cast<NodeKind>(bits_ & kKindMask); }

Document& Node::OwnerDocument() const { return *Document::Impl::DocumentOf(this); }

std::string_view Node::Name() const {
  switch (Kind()) {
    case NodeKind::kDocument: return "#document";
    case NodeKind::kText: return "#text";
    case NodeKind::kCData: return "#cdata-section";
    case NodeKind::kComment: return "#comment";
    default: {
      auto& d = ImplOf(this);
      return d.Str(d.NameOf(this).qname);
    }
  }
}

std::string_view Node::LocalName() const {
  switch (Kind()) {
    case NodeKind::kElement:
    case NodeKind::kAttribute: {
      auto& d = ImplOf(this);
      const NameEntry& e = d.NameOf(this);
      std::string_view q = d.Str(e.qname);
      return e.prefix_len ? q.substr(e.prefix_len + 1) : q;
    }
    case NodeKind::kProcessingInstruction:
    case NodeKind::kDocumentType: return Name();
    default: return {};
  }
}

std::string_view Node::Prefix() const {
  if (Kind() != NodeKind::kElement && Kind() != NodeKind::kAttribute) return {};
  auto& d = ImplOf(this);
  const NameEntry& e = d.NameOf(this);
  return d.Str(e.qname).substr(0, e.prefix_len);
}

std::string_view Node::NamespaceUri() const {
  if (Kind() != NodeKind::kElement && Kind() != NodeKind::kAttribute) return {};
  auto& d = ImplOf(this);
  return d.Str(d.NameOf(this).ns);
}

Node* Node::Parent() const { return ImplOf(this).At(parent_); }

std::size_t Node::ChildCount() {
  auto& d = ImplOf(this);
  if (bits_ & kOpen) d.Pull(this, Document::Impl::kClosed);
  if (bits_ & kEmbeddedText) return 1;
  std::size_t count = 0;
  for (Node* c = d.At(first_child_); c; c = d.At(c->next_)) ++count;
  return count;
}

bool Node::HasChildNodes() {
  if (bits_ & kOpen) ImplOf(this).Pull(this, Document::Impl::kChild);
  return first_child_ != 0 || (bits_ & kEmbeddedText);
}

Node* Node::ChildAt(std::size_t position) {
  Node* c = FirstChild();
  for (std::size_t i = 0; c && i < position; ++i) c = c->NextSibling();
  if (!c) throw Error(ErrorCode::kOutOfRange, "List index out of bounds (" + std::to_string(position) + ")");
  return c;
}

Node* Node::FirstChild() {
  auto& d = ImplOf(this);
  if (bits_ & kOpen) d.Pull(this, Document::Impl::kChild);
  Materialize(d, this);
  return d.At(first_child_);
}

Node* Node::NextSibling() {
  if (Kind() == NodeKind::kAttribute) return nullptr;
  auto& d = ImplOf(this);
  if (!next_) d.Pull(this, Document::Impl::kNext);
  return d.At(next_);
}

std::size_t Node::Position() {
  auto& d = ImplOf(this);
  Node* parent = d.At(parent_);
  if (!parent) return 0;
  std::size_t i = 0;
  std::uint32_t self = Document::Impl::IndexOf(this);
  std::uint32_t c = Kind() == NodeKind::kAttribute ? parent->first_attr_ : parent->first_child_;
  for (; c && c != self; c = d.At(c)->next_) ++i;
  return i;
}

bool Node::IsDefaulted() const { return (bits_ & kDefaulted) != 0; }

std::size_t Node::AttributeCount() const {
  auto& d = ImplOf(this);
  std::size_t count = 0;
  for (Node* a = d.At(first_attr_); a; a = d.At(a->next_)) ++count;
  return count;
}

Node* Node::AttributeAt(std::size_t position) const {
  auto& d = ImplOf(this);
  Node* a = d.At(first_attr_);
  for (std::size_t i = 0; a && i < position; ++i) a = d.At(a->next_);
  if (!a) throw Error(ErrorCode::kOutOfRange, "List index out of bounds (" + std::to_string(position) + ")");
  return a;
}

Node* Node::FirstAttribute() const { return ImplOf(this).At(first_attr_); }

Node* Node::NextAttribute() const {
  if (Kind() != NodeKind::kAttribute) return nullptr;
  return ImplOf(this).At(next_);
}

Node* Node::FindChild(std::string_view name) {
  auto& d = ImplOf(this);
  // A name written with a prefix is matched as written, in whatever
  // namespace the prefix stands for here: the settings cannot know which
  // namespace a file binds it to, only how the file spells it.
  if (name.find(':') != std::string_view::npos) {
    for (Node* c = FirstChild(); c; c = c->NextSibling())
      if (c->Name() == name) return c;
    return nullptr;
  }
  std::uint32_t ns = Kind() == NodeKind::kElement ? d.NameOf(this).ns : 0;
  Node* by_local_name = nullptr;
  Node* in_no_namespace = nullptr;
  // Of an element still being read, a child matched by its full name is
  // the answer as soon as it is read; one matched by its local name, or in
  // no namespace below a parent in one, only once the element is complete,
  // as a later child may match better.
  for (Node* c = FirstChild(); c; c = c->NextSibling()) {
    if (ns) {
      NodeKind k = c->Kind();
      std::uint32_t child_ns = (k == NodeKind::kElement) ? d.NameOf(c).ns : 0;
      if (child_ns != ns && (!child_ns || !EqualsIgnoringAsciiCase(d.Str(child_ns), d.Str(ns)))) {
        if (!in_no_namespace && !child_ns && k == NodeKind::kElement && c->Name() == name)
          in_no_namespace = c;
        continue;
      }
    }
    if (c->Name() == name) return c;
    if (!by_local_name && c->LocalName() == name) by_local_name = c;
  }
  return by_local_name ? by_local_name : in_no_namespace;
}

Node* Node::FindAttribute(std::string_view name) const {
  auto& d = ImplOf(this);
  Node* by_local_name = nullptr;
  for (Node* a = d.At(first_attr_); a; a = d.At(a->next_)) {
    if (a->Name() == name) return a;
    if (!by_local_name && a->LocalName() == name) by_local_name = a;
  }
  return by_local_name;
}

std::string_view Node::Text() {
  auto& d = ImplOf(this);
  // The document's text is empty, complete or not.
  if ((bits_ & kOpen) && Kind() != NodeKind::kDocument) d.Pull(this, Document::Impl::kClosed);
  switch (Kind()) {
    case NodeKind::kElement: {
      if (bits_ & kEmbeddedText) return d.Str(value_);
      // An element without children reads as the empty string, and stays
      // without children: no later count, lookup or edit may depend on
      // whether its text was read.
      if (!first_child_) return {};
      Node* only = d.At(first_child_);
      if (only->next_ == 0 && (only->Kind() == NodeKind::kText || only->Kind() == NodeKind::kCData))
        return d.Str(only->value_);
      throw Error(ErrorCode::kNotSingleText, std::string(kNotSingleTextNode));
    }
    case NodeKind::kDocument:
    case NodeKind::kDocumentType: return {};
    default: return d.Str(value_);
  }
}

}  // namespace vormel::xmldom
