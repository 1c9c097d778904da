// The tree: UTF-8 and character checks, node navigation and lookups, edits
// and the change journal, the document's hash, file sources and reading as
// needed, kept source bytes and positions, and tree comparison (the storage
// is in arena.cpp, the parser in parser.cpp, the writer in writer.cpp).
#include <algorithm>
#include <new>
#include <utility>

#include "platform/charset.h"
#include "platform/files.h"
#include "xmldom/ascii.h"
#include "xmldom/document_impl.h"

namespace vormel::xmldom {

namespace {

using A = DocumentAccess;

Document::Impl& ImplOf(const Node* node) { return A::Of(node); }

}  // namespace

// ---------------------------------------------------------------- helpers

long DecodeUtf8(std::string_view text, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int n;
  long c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 2;
    c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 3;
    c = b0 & 0x07;
  } else {
    return -1;
  }
  if (i + n >= text.size()) return -1;
  for (int k = 1; k <= n; ++k) {
    auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return -1;
    c = (c << 6) | (b & 0x3F);
  }
  static constexpr long kMin[] = {0, 0x80, 0x800, 0x10000};
  if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
  i += n + 1;
  return c;
}

bool IsXmlChar(long c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

void CheckXmlText(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) >= 0x20) {
      if (static_cast<unsigned char>(text[i]) < 0x80) {
        ++i;
        continue;
      }
      long c = DecodeUtf8(text, i);
      if (c < 0) throw Error(ErrorCode::kInvalidText, "The text is not valid UTF-8");
      if (!IsXmlChar(c))
        throw Error(ErrorCode::kInvalidText, "The text holds a character that XML cannot carry");
    } else {
      char c = text[i++];
      if (c != '\t' && c != '\n' && c != '\r')
        throw Error(ErrorCode::kInvalidText, "The text holds a control character that XML cannot carry");
    }
  }
}

void CheckQualifiedName(std::string_view name, const char* what) {
  std::size_t colon = name.find(':');
  bool ok = colon == std::string_view::npos
                ? IsName(name, false)
                : IsName(name.substr(0, colon), false) && IsName(name.substr(colon + 1), false);
  if (!ok)
    throw Error(ErrorCode::kInvalidName, "\"" + std::string(name) + "\" is no valid " + what + " name",
                std::string(name));
}

Error::Error(ErrorCode code, const std::string& reason, std::string detail)
    : Error(code, reason, std::move(detail), Place{}, std::string()) {}

Error::Error(ErrorCode code, const std::string& reason, std::string detail, Place place, std::string encoding)
    : std::runtime_error(place.line > 0 ? reason + " (line " + std::to_string(place.line) + ", column " +
                                              std::to_string(place.column) + ")"
                                        : reason),
      code_(code),
      reason_(reason),
      detail_(std::move(detail)),
      place_(place),
      encoding_(std::move(encoding)) {}

// ---------------------------------------------------------------- nodes

namespace {

NodeKind KindOf(const Node* n) { return static_cast<NodeKind>(A::Bits(const_cast<Node*>(n)) & kKindMask); }
std::uint32_t& Bits(Node* n) { return A::Bits(n); }

// Turns an element's embedded text into a real text child.
void Materialize(Document::Impl& d, Node* element) {
  if (Bits(element) & kEmbeddedText) d.MaterializeText(element);
}

// Links `node` into the list starting at `first` (a child or attribute list
// of `parent`) before `before`, or at the end when `before` is null.
void LinkBefore(Document::Impl& d, std::uint32_t& first, Node* parent, Node* node, Node* before) {
  std::uint32_t n = Document::Impl::IndexOf(node);
  d.Set(A::Parent(node), Document::Impl::IndexOf(parent));
  if (!first) {
    d.Set(A::Prev(node), n);
    d.Set(A::Next(node), 0);
    d.Set(first, n);
    return;
  }
  Node* head = d.At(first);
  if (!before) {
    std::uint32_t last = A::Prev(head);
    d.Set(A::Next(d.At(last)), n);
    d.Set(A::Prev(node), last);
    d.Set(A::Next(node), 0);
    d.Set(A::Prev(head), n);
    return;
  }
  std::uint32_t b = Document::Impl::IndexOf(before);
  d.Set(A::Next(node), b);
  d.Set(A::Prev(node), A::Prev(before));
  if (first == b) {
    d.Set(first, n);
  } else {
    d.Set(A::Next(d.At(A::Prev(before))), n);
  }
  d.Set(A::Prev(before), n);
}

void Unlink(Document::Impl& d, std::uint32_t& first, Node* node) {
  std::uint32_t n = Document::Impl::IndexOf(node);
  Node* head = d.At(first);
  std::uint32_t next = A::Next(node);
  std::uint32_t prev = A::Prev(node);
  if (first == n) {
    d.Set(first, next);
    if (next) d.Set(A::Prev(d.At(next)), prev);
  } else {
    d.Set(A::Next(d.At(prev)), next);
    if (next) {
      d.Set(A::Prev(d.At(next)), prev);
    } else {
      d.Set(A::Prev(head), prev);
    }
  }
  d.Set(A::Parent(node), 0);
  d.Set(A::Next(node), 0);
  d.Set(A::Prev(node), 0);
}

// The first attribute of `element` that the DTD only defaults; null when
// none. A file read lists them after those its start tag holds, so new and
// newly written attributes go before it.
Node* FirstDefaulted(Document::Impl& d, Node* element) {
  for (Node* a = d.At(A::FirstAttr(element)); a; a = d.At(A::Next(a)))
    if (A::Bits(a) & kDefaulted) return a;
  return nullptr;
}

// The namespace URI (string reference) bound to `prefix` at `node`, or 0.
std::uint32_t LookupPrefix(Document::Impl& d, Node* node, std::string_view prefix) {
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

bool IsLayoutNeighbour(Node* n) { return n && KindOf(n) != NodeKind::kText; }

// The indentation one level deeper than `layout` ("\n  " -> "\n    ").
std::string DeeperLayout(std::string_view layout) {
  std::string deeper(layout);
  deeper += (!layout.empty() && layout.back() == '\t') ? "\t" : "  ";
  return deeper;
}

// Records that an edit changed `flag` of `node`, and that everything above
// it now holds a change, so a write-back copies only what no edit touched.
void MarkChanged(Document::Impl& d, Node* node, std::uint32_t flag) {
  d.Set(Bits(node), Bits(node) | flag);
  for (Node* n = d.At(A::Parent(node)); n && !(Bits(n) & kBelowChanged); n = d.At(A::Parent(n)))
    d.Set(Bits(n), Bits(n) | kBelowChanged);
}

}  // namespace

Node* Document::Impl::MaterializeText(Node* element) {
  Node* text = NewNode(NodeKind::kText);
  std::uint32_t t = IndexOf(text);
  A::Value(text) = A::Value(element);
  A::Parent(text) = IndexOf(element);
  A::Prev(text) = t;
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
      return d.Str(d.names[name_].qname);
    }
  }
}

std::string_view Node::LocalName() const {
  switch (Kind()) {
    case NodeKind::kElement:
    case NodeKind::kAttribute: {
      auto& d = ImplOf(this);
      const NameEntry& e = d.names[name_];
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
  const NameEntry& e = d.names[name_];
  return d.Str(e.qname).substr(0, e.prefix_len);
}

std::string_view Node::NamespaceUri() const {
  if (Kind() != NodeKind::kElement && Kind() != NodeKind::kAttribute) return {};
  auto& d = ImplOf(this);
  return d.Str(d.names[name_].ns);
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
  std::uint32_t ns = Kind() == NodeKind::kElement ? d.names[name_].ns : 0;
  Node* by_local_name = nullptr;
  Node* in_no_namespace = nullptr;
  // Of an element still being read, a child matched by its full name is
  // the answer as soon as it is read; one matched by its local name, or in
  // no namespace below a parent in one, only once the element is complete,
  // as a later child may match better.
  for (Node* c = FirstChild(); c; c = c->NextSibling()) {
    if (ns) {
      NodeKind k = c->Kind();
      std::uint32_t child_ns = (k == NodeKind::kElement) ? d.names[c->name_].ns : 0;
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

Node* Node::FindOrCreateChild(std::string_view name) {
  if (Node* found = FindChild(name)) return found;
  return InsertBefore(nullptr, name);
}

Node* Node::InsertElement(std::size_t position, std::string_view name) {
  auto& d = ImplOf(this);
  d.Complete();
  Materialize(d, this);
  Node* before = d.At(first_child_);
  for (std::size_t i = 0; i < position; ++i) {
    if (!before)
      throw Error(ErrorCode::kOutOfRange, "List index out of bounds (" + std::to_string(position) + ")");
    before = d.At(before->next_);
  }
  return InsertBefore(before, name);
}

Node* Node::InsertBefore(Node* before, std::string_view name) {
  auto& d = ImplOf(this);
  d.Complete();
  Document& doc = OwnerDocument();
  if (Kind() == NodeKind::kDocument) {
    if (doc.RootElement())
      throw Error(ErrorCode::kInvalidOperation, "The document already has a root element");
  } else if (Kind() != NodeKind::kElement) {
    throw Error(ErrorCode::kInvalidOperation, "A node of this kind cannot hold child elements");
  }
  CheckQualifiedName(name, "element");
  std::string qname;
  std::uint32_t prefix_len;
  std::size_t colon = name.find(':');
  if (colon != std::string_view::npos) {
    if (name.substr(0, colon) == "xmlns")
      throw Error(ErrorCode::kInvalidName, "\"" + std::string(name) + "\" is no valid element name",
                  std::string(name));
    qname = name;
    prefix_len = static_cast<std::uint32_t>(colon);
  } else {
    std::string_view parent_prefix = Prefix();
    qname = parent_prefix.empty() ? std::string(name) : std::string(parent_prefix) + ":" + std::string(name);
    prefix_len = static_cast<std::uint32_t>(parent_prefix.size());
  }
  const std::string_view prefix = std::string_view(qname).substr(0, prefix_len);

  // The attributes the DTD defaults for an element of this name: a fresh
  // read of the written file gives it them, and with a namespace
  // declaration among them, the namespace that declaration binds.
  const auto defaults = d.DefaultsOf(qname);
  auto declared = [&](std::string_view p) -> const std::string* {
    for (const auto& [attribute, given] : defaults)
      if (p.empty() ? attribute == "xmlns"
                    : attribute.size() == p.size() + 6 && attribute.starts_with("xmlns:") &&
                          attribute.substr(6) == p)
        return &given->value;
    return nullptr;
  };
  // The namespace bound to `p` at the new element, 0 for none.
  auto bound = [&](std::string_view p) -> std::uint32_t {
    if (const std::string* uri = declared(p)) return uri->empty() ? 0 : d.InternUri(*uri);
    return LookupPrefix(d, this, p);
  };
  std::uint32_t ns;
  if (!prefix.empty()) {
    ns = bound(prefix);
    if (!ns)
      throw Error(ErrorCode::kUnboundPrefix,
                  "The namespace prefix \"" + std::string(prefix) + "\" is not bound", std::string(prefix));
  } else if (const std::string* uri = declared({})) {
    ns = uri->empty() ? 0 : d.InternUri(*uri);
  } else {
    ns = Kind() == NodeKind::kElement ? d.names[name_].ns : 0;
  }
  struct Defaulted {
    std::uint32_t name;
    std::string_view value;
  };
  std::vector<Defaulted> defaulted;
  for (const auto& [attribute, given] : defaults) {
    std::uint32_t attribute_prefix_len;
    std::uint32_t attribute_ns = AttributeNamespace(d, attribute, attribute_prefix_len, bound);
    if (attribute_ns == kUnboundPrefix)
      throw Error(ErrorCode::kUnboundPrefix,
                  "The DTD gives \"" + qname + "\" the attribute \"" + std::string(attribute) +
                      "\", whose namespace prefix is not bound",
                  std::string(attribute.substr(0, attribute_prefix_len)));
    defaulted.push_back({d.InternName(attribute, attribute_ns, attribute_prefix_len), given->value});
  }

  Materialize(d, this);
  Node* prev;
  if (before) {
    prev = first_child_ == Document::Impl::IndexOf(before) ? nullptr : d.At(before->prev_);
  } else {
    prev = first_child_ ? d.At(d.At(first_child_)->prev_) : nullptr;
  }

  std::uint32_t name_id = d.InternName(qname, ns, prefix_len);  // may grow the arena
  Node* element = d.NewNode(NodeKind::kElement);
  element->name_ = name_id;
  element->bits_ |= kSelfClosing;
  for (const Defaulted& given : defaulted) {
    Node* attribute = d.NewNode(NodeKind::kAttribute);
    attribute->name_ = given.name;
    attribute->value_ = d.Store(given.value);
    attribute->bits_ |= kDefaulted;
    LinkBefore(d, element->first_attr_, element, attribute, nullptr);
  }

  // Give the new element the indentation of its neighbours, where that can
  // never merge into a text.
  if (!prev || IsLayoutNeighbour(prev)) {
    if (before && IsLayoutNeighbour(before) && before->layout_) {
      element->layout_ = before->layout_;
    } else if (!before && prev && prev->layout_) {
      element->layout_ = prev->layout_;
    } else if (!before && !prev && Kind() == NodeKind::kElement && layout_ &&
               d.Str(layout_).find('\n') != std::string_view::npos) {
      element->layout_ = d.InternLayout(DeeperLayout(d.Str(layout_)));
      if (!layout_end_) d.Set(layout_end_, layout_);
    }
  }
  LinkBefore(d, first_child_, this, element, before);
  MarkChanged(d, this, kBelowChanged);
  A::SetModified(doc);
  return element;
}

Node* Node::FindOrCreateAttribute(std::string_view name) {
  if (Node* found = FindAttribute(name)) return found;
  if (Kind() != NodeKind::kElement)
    throw Error(ErrorCode::kInvalidOperation, "Only elements have attributes");
  auto& d = ImplOf(this);
  d.Complete();
  CheckQualifiedName(name, "attribute");
  std::uint32_t prefix_len;
  std::uint32_t ns = AttributeNamespace(
      d, name, prefix_len, [&](std::string_view prefix) { return LookupPrefix(d, this, prefix); });
  if (ns == kUnboundPrefix)
    throw Error(ErrorCode::kUnboundPrefix,
                "The namespace prefix \"" + std::string(name.substr(0, prefix_len)) + "\" is not bound",
                std::string(name.substr(0, prefix_len)));
  std::uint32_t name_id = d.InternName(name, ns, prefix_len);
  Node* attribute = d.NewNode(NodeKind::kAttribute);
  attribute->name_ = name_id;
  LinkBefore(d, first_attr_, this, attribute, FirstDefaulted(d, this));
  MarkChanged(d, this, kAttributesChanged);
  A::SetModified(OwnerDocument());
  return attribute;
}

void Node::RemoveChild(Node* child) {
  auto& d = ImplOf(this);
  d.Complete();
  if (!child || child->Kind() == NodeKind::kAttribute || child->parent_ != Document::Impl::IndexOf(this) ||
      Document::Impl::DocumentOf(child) != Document::Impl::DocumentOf(this))
    throw Error(ErrorCode::kInvalidOperation, "The node to remove is not a child of this node");
  std::uint32_t c = Document::Impl::IndexOf(child);
  Node* prev = first_child_ == c ? nullptr : d.At(child->prev_);
  Node* next = d.At(child->next_);
  Unlink(d, first_child_, child);
  // Whitespace kept after a text would become part of that text.
  if (prev && !IsLayoutNeighbour(prev)) {
    if (next) {
      d.Set(next->layout_, 0);
    } else {
      d.Set(layout_end_, 0);
    }
  }
  if (!first_child_) d.Set(layout_end_, 0);
  MarkChanged(d, this, kBelowChanged);
  A::SetModified(OwnerDocument());
}

void Node::DeleteChild(std::string_view name) {
  if (Node* child = FindChild(name)) RemoveChild(child);
}

void Node::DeleteAttribute(std::string_view name) {
  Node* attribute = FindAttribute(name);
  // An attribute the DTD defaults stands in no start tag to remove it from,
  // and reads its default while the DTD gives it.
  if (!attribute || (attribute->bits_ & kDefaulted)) return;
  auto& d = ImplOf(this);
  d.Complete();
  if (d.Str(d.NameOf(attribute).ns) == kXmlnsNamespace) {
    // Removing a declaration that names in its scope still use would write
    // a document that cannot be read back.
    std::string_view q = attribute->Name();
    std::string_view prefix = q == "xmlns" ? std::string_view() : q.substr(6);
    std::uint32_t uri = d.InternUri(attribute->Text());
    auto uses = [&](Node* n) {
      if (n->Kind() != NodeKind::kElement && n->Kind() != NodeKind::kAttribute) return false;
      if (n == attribute) return false;
      if (!prefix.empty()) return n->Prefix() == prefix;
      return n->Kind() == NodeKind::kElement && n->Prefix().empty() && uri && d.NameOf(n).ns == uri;
    };
    for (Node* n = this; n;) {
      if (uses(n))
        throw Error(ErrorCode::kInvalidOperation,
                    "The namespace declaration \"" + std::string(q) + "\" is in use");
      for (Node* a = n->FirstAttribute(); a; a = a->NextAttribute())
        if (uses(a))
          throw Error(ErrorCode::kInvalidOperation,
                      "The namespace declaration \"" + std::string(q) + "\" is in use");
      if (Node* child = n->FirstChild()) {
        n = child;
        continue;
      }
      while (n != this && !n->NextSibling()) n = n->Parent();
      n = n == this ? nullptr : n->NextSibling();
    }
  }
  Unlink(d, first_attr_, attribute);
  // With a default from the DTD, the attribute reads that default again,
  // as from the file, where it now stands in no start tag.
  if (const auto* given = d.DefaultOf(Name(), attribute->Name())) {
    d.Set(attribute->value_, d.Store(given->value));
    d.Set(attribute->bits_, (attribute->bits_ | kDefaulted) & ~kContentChanged);
    Node* before = FirstDefaulted(d, this);
    for (; before; before = d.At(before->next_)) {
      const auto* other = d.DefaultOf(Name(), before->Name());
      if (other && other->order > given->order) break;
    }
    LinkBefore(d, first_attr_, this, attribute, before);
  }
  MarkChanged(d, this, kAttributesChanged);
  A::SetModified(OwnerDocument());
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

void Node::SetText(std::string_view text) {
  auto& d = ImplOf(this);
  d.Complete();
  Node* target = this;
  switch (Kind()) {
    case NodeKind::kAttribute:
    case NodeKind::kText:
    case NodeKind::kCData: break;
    case NodeKind::kElement:
      if (bits_ & kEmbeddedText) {
        // Whitespace kept before the end tag would join the text.
        d.Set(layout_end_, 0);
        break;
      }
      if (!first_child_) {
        CheckXmlText(text);
        d.Set(bits_, bits_ | kEmbeddedText);
        d.Set(value_, d.Store(text));
        d.Set(layout_end_, 0);
        MarkChanged(d, this, kContentChanged);
        A::SetModified(OwnerDocument());
        return;
      }
      target = d.At(first_child_);
      if (target->next_ == 0 && (target->Kind() == NodeKind::kText || target->Kind() == NodeKind::kCData))
        break;
      [[fallthrough]];
    default: throw Error(ErrorCode::kNotSingleText, std::string(kNotSingleTextNode));
  }
  CheckXmlText(text);
  d.Set(target->value_, d.Store(text));
  if (target->Kind() == NodeKind::kText) {
    // Whitespace kept right after a text would join it when read back.
    if (Node* next = d.At(target->next_)) {
      d.Set(next->layout_, 0);
    } else if (Node* parent = d.At(target->parent_)) {
      d.Set(parent->layout_end_, 0);
    }
  }
  if (target->Kind() == NodeKind::kAttribute) {
    Node* owner = d.At(target->parent_);
    if ((target->bits_ & kDefaulted) && owner) {
      // Set, an attribute the DTD defaulted now stands in the start tag,
      // after those that stood there before, as a file read lists it.
      Unlink(d, owner->first_attr_, target);
      d.Set(target->bits_, target->bits_ & ~kDefaulted);
      LinkBefore(d, owner->first_attr_, owner, target, FirstDefaulted(d, owner));
    }
    d.Set(target->bits_, (target->bits_ | kContentChanged) & ~kDefaulted);
    if (owner) MarkChanged(d, owner, kAttributesChanged);
  } else {
    MarkChanged(d, target, kContentChanged);
  }
  A::SetModified(OwnerDocument());
}

const Document::Impl::AttributeDefault* Document::Impl::DefaultOf(std::string_view element,
                                                                  std::string_view attribute) const {
  if (attribute_defaults.empty()) return nullptr;
  std::string key;
  key.reserve(element.size() + 1 + attribute.size());
  key.append(element).append(1, '\0').append(attribute);
  auto found = attribute_defaults.find(key);
  return found == attribute_defaults.end() ? nullptr : &found->second;
}

std::vector<std::pair<std::string_view, const Document::Impl::AttributeDefault*>> Document::Impl::DefaultsOf(
    std::string_view element) const {
  std::vector<std::pair<std::string_view, const AttributeDefault*>> found;
  for (const auto& [key, given] : attribute_defaults) {
    if (key.size() > element.size() && key[element.size()] == '\0' && key.starts_with(element))
      found.emplace_back(std::string_view(key).substr(element.size() + 1), &given);
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
  return found;
}

// ---------------------------------------------------------------- byte hash

void ByteHash::Block(const char* block) {
  for (int lane = 0; lane < 4; ++lane) {
    std::uint64_t w;
    std::memcpy(&w, block + 8 * lane, 8);
    std::uint64_t h = (lanes_[lane] ^ w) * 0x100000001B3ull;
    lanes_[lane] = h ^ (h >> 31);
  }
}

void ByteHash::Add(const char* p, std::size_t n) {
  total_ += n;
  std::size_t i = 0;
  if (filled_) {  // finish a block begun by the last piece
    std::size_t take = std::min(n, sizeof pending_ - filled_);
    std::memcpy(pending_ + filled_, p, take);
    filled_ += take;
    i = take;
    if (filled_ < sizeof pending_) return;
    Block(pending_);
    filled_ = 0;
  }
  for (; i + sizeof pending_ <= n; i += sizeof pending_) Block(p + i);
  std::memcpy(pending_, p + i, n - i);
  filled_ = n - i;
}

std::uint64_t ByteHash::Value() const {
  std::uint64_t h = total_;
  for (std::uint64_t lane : lanes_) h = (h ^ lane) * 0x100000001B3ull;
  for (std::size_t i = 0; i < filled_; ++i)
    h = (h ^ static_cast<unsigned char>(pending_[i])) * 0x100000001B3ull;
  return h ^ (h >> 29);
}

// ---------------------------------------------------------------- document

Document::Document() : impl_(std::make_unique<Impl>(this)) {}
Document::~Document() = default;

std::shared_ptr<Document> Document::Create() { return std::shared_ptr<Document>(new Document()); }

std::shared_ptr<Document> Document::FromFile(const std::string& file_name, Reading reading) {
  auto doc = Create();
  doc->LoadFromFile(file_name, reading);
  return doc;
}

std::shared_ptr<Document> Document::FromBytes(std::string_view bytes) {
  auto doc = Create();
  doc->LoadFromBytes(bytes);
  return doc;
}

namespace {

// Replaces the document's tree by the one parsed from `source`: all of it,
// or with `reading` kAsNeeded its first piece. After a failure the document
// holds no tree.
void LoadTree(Document& doc, std::unique_ptr<ByteSource> source, Reading reading = Reading::kWhole) {
  auto& impl = A::ImplPtr(doc);
  impl = std::make_unique<Document::Impl>(&doc);
  doc.MarkSaved();
  try {
    if (reading == Reading::kWhole) {
      StartParse(*impl, std::move(source), Pieces::kWhole);
      impl->Complete();
    } else {
      try {
        StartParse(*impl, std::move(source), Pieces::kAsNeeded);
      } catch (const Error& e) {
        // A fault in the first step fails every call on the tree, as one
        // met later does.
        if (e.code() == ErrorCode::kInputOutput || !impl->parsing) throw;
        impl->parse_failure = std::current_exception();
      }
      if (impl->parsing) impl->parsing->Release();
    }
  } catch (const platform::FileError& e) {
    impl = std::make_unique<Document::Impl>(&doc);
    throw Error(ErrorCode::kInputOutput, e.what(), e.reason());
  } catch (...) {
    impl = std::make_unique<Document::Impl>(&doc);
    throw;
  }
  impl->has_tree = true;
}

// A file read from its start, in pieces. It is opened at the first read and
// again at the first read after Release, where it goes on where it stopped,
// provided it is still the file first opened.
class FileSource final : public ByteSource {
 public:
  // The stamp of the file as first opened goes to `first_stamp`.
  FileSource(const std::string& name, platform::FileStamp& first_stamp)
      : name_(name), first_stamp_(&first_stamp) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    Open();
    std::size_t n = reader_->Read(buffer, size);
    offset_ += n;
    return n;
  }
  void Release() override { reader_ = nullptr; }
  std::int64_t Size() override {
    Open();
    return static_cast<std::int64_t>(stamp_.size);
  }

 private:
  // Opens the file when it is not open, there where reading goes on.
  void Open() {
    if (!reader_) {
      reader_ = std::make_unique<platform::FileReader>(name_);
      if (first_stamp_) {
        stamp_ = *first_stamp_ = reader_->Stamp();
        first_stamp_ = nullptr;
      } else {
        if (!platform::SameFile(reader_->Stamp(), stamp_)) {
          reader_ = nullptr;
          throw platform::FileError("read", name_, "the file changed while it was being read");
        }
        reader_->Seek(offset_);
      }
    }
  }

  std::string name_;
  platform::FileStamp* first_stamp_;  // null once the file was opened
  std::unique_ptr<platform::FileReader> reader_;
  platform::FileStamp stamp_;
  std::uint64_t offset_ = 0;
};

// Bytes held by the caller for as long as the parse runs.
class BytesSource final : public ByteSource {
 public:
  explicit BytesSource(std::string_view bytes) : bytes_(bytes) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    std::size_t n = std::min(size, bytes_.size() - offset_);
    if (n) std::memcpy(buffer, bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  std::string_view bytes_;
  std::size_t offset_ = 0;
};

}  // namespace

void Document::Impl::PullSlow(const Node* node, Until until) {
  Node* n = const_cast<Node*>(node);
  auto reached = [&] {
    if (!n) return false;
    switch (until) {
      case kClosed: return !(A::Bits(n) & kOpen);
      case kChild: return A::FirstChild(n) != 0 || !(A::Bits(n) & kOpen);
      case kNext: {
        Node* parent = At(A::Parent(n));
        return A::Next(n) != 0 || !parent || !(A::Bits(parent) & kOpen);
      }
    }
    return true;
  };
  // A fault met ends the read: every later call raises it, whatever it
  // asks, and nothing more is read.
  if (parse_failure) std::rethrow_exception(parse_failure);
  if (reached()) return;
  try {
    while (parsing && !reached()) {
      if (parsing->Step()) parsing = nullptr;
    }
  } catch (const platform::FileError& e) {
    parse_failure = std::make_exception_ptr(Error(ErrorCode::kInputOutput, e.what(), e.reason()));
  } catch (...) {
    parse_failure = std::current_exception();
  }
  // No file stays open between calls. A parse that failed keeps its
  // failure for every later call and never reads on, even where the part a
  // call asks for was complete before the fault.
  if (parsing) parsing->Release();
  if (parse_failure) std::rethrow_exception(parse_failure);
}

void Document::LoadFromFile(const std::string& file_name, Reading reading) {
  file_name_ = file_name;
  reading_ = reading;
  file_stamp_ = platform::FileStamp();
  // Streamed into the parser: the file is never held whole beside its tree.
  platform::FileStamp stamp;
  LoadTree(*this, std::make_unique<FileSource>(file_name, stamp), reading);
  impl_->source_in_file = true;
  file_stamp_ = stamp;
}

void Document::LoadFromBytes(std::string_view bytes) {
  file_stamp_ = platform::FileStamp();
  reading_ = Reading::kWhole;
  LoadTree(*this, std::make_unique<BytesSource>(bytes));
  impl_->source.assign(bytes);
}

void Document::Activate() {
  if (impl_->has_tree) return;
  if (!file_name_.empty()) {
    LoadFromFile(file_name_, reading_);
  } else {
    impl_->has_tree = true;
  }
}

bool Document::IsActive() const { return impl_->has_tree; }
bool Document::IsReadToEnd() const { return impl_->has_tree && !impl_->parsing; }
void Document::ReadToEnd() { impl_->Complete(); }
std::uint64_t Document::BytesParsed() const { return impl_->source_size; }
std::uint64_t Document::BytesRead() const { return impl_->bytes_read; }
Place Document::CheckedTo() const {
  if (IsReadToEnd()) return {};
  return impl_->checked;
}
const std::string& Document::FileName() const { return file_name_; }

Node* Document::DocumentNode() { return impl_->At(impl_->document_node); }

Node* Document::RootElement() {
  for (Node* n = DocumentNode()->FirstChild(); n; n = n->NextSibling())
    if (n->Kind() == NodeKind::kElement) return n;
  return nullptr;
}

std::string Document::Encoding() {
  if (!impl_->has_tree) throw Error(ErrorCode::kInvalidOperation, "The document is not active");
  // The declaration, when there is one, is the document's first node; the
  // encoding it names is the document's once the parser read on past it.
  impl_->Pull(DocumentNode(), Impl::kChild);
  Node* first = impl_->At(A::FirstChild(DocumentNode()));
  if (first && (A::Bits(first) & kDeclaration)) impl_->Pull(first, Impl::kNext);
  return impl_->declared_encoding;
}

const std::vector<Document::ExternalEntity>& Document::ExternalEntities() const {
  return impl_->external_entities;
}

namespace {

std::uint64_t HashOf(std::string_view bytes) {
  ByteHash hash;
  hash.Add(bytes.data(), bytes.size());
  return hash.Value();
}

// The bytes the tree was read from into impl.source, read again from the
// file when they are not held, if it still holds them; empty otherwise. Of
// a document still being read, the bytes read so far (held until it reads
// on); no node stands beyond them.
std::string_view Source(Document::Impl& d, const std::string& file_name) {
  if (d.parsing) {
    if (d.source_in_file && d.prefix.size() != d.source_size && !file_name.empty()) {
      d.prefix.clear();
      try {
        platform::FileReader reader(file_name);
        std::string bytes(static_cast<std::size_t>(d.source_size), '\0');
        bytes.resize(reader.Read(bytes.data(), bytes.size()));
        if (bytes.size() == d.source_size && HashOf(bytes) == d.source_hash.Value())
          d.prefix = std::move(bytes);
      } catch (const platform::FileError&) {
      }
    }
    return d.prefix;
  }
  if (d.source_in_file && d.source.empty() && !file_name.empty()) {
    d.prefix = std::string();
    try {
      std::string bytes = platform::ReadFile(file_name);
      if (bytes.size() == d.source_size && HashOf(bytes) == d.source_hash.Value())
        d.source = std::move(bytes);
    } catch (const platform::FileError&) {
    }
    d.source_in_file = false;
  }
  return d.source;
}

}  // namespace

void Document::MarkWritten(const platform::FileStamp& stamp, std::string_view bytes) {
  file_stamp_ = stamp;
  impl_->written.emplace(bytes.size(), HashOf(bytes));
  MarkSaved();
}

bool Document::FileHoldsItsBytes(const std::string& file_name) {
  Impl& d = *impl_;
  if (!d.written && (!d.has_tree || d.parsing || !file_stamp_.exists)) return false;
  std::uint64_t size = d.written ? d.written->first : d.source_size;
  std::uint64_t hash = d.written ? d.written->second : d.source_hash.Value();
  // Hashed in pieces, so that a large file is never held whole beside its tree.
  try {
    platform::FileReader reader(file_name);
    std::string piece(sizes::kMaxPiece, '\0');
    ByteHash read;
    std::uint64_t total = 0;
    while (std::size_t n = reader.Read(piece.data(), piece.size())) {
      read.Add(piece.data(), n);
      total += n;
      if (total > size) return false;
    }
    return total == size && read.Value() == hash;
  } catch (const platform::FileError&) {
    return false;
  }
}

namespace {

// The character (UTF-16 code unit in a wide form) at byte i of the source.
unsigned SourceUnit(const Document::Impl& d, std::string_view source, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(source[k])); };
  if (d.form == TextForm::kUtf16Le) return byte(i) | byte(i + 1) << 8;
  if (d.form == TextForm::kUtf16Be) return byte(i) << 8 | byte(i + 1);
  return byte(i);
}

// Line and column of byte `offset`, counting as a parser does: CR LF, CR and
// LF end a line; the column counts characters, a byte order mark none.
Place PlaceAt(const Document::Impl& d, std::string_view source, std::size_t offset) {
  const bool wide = d.form == TextForm::kUtf16Le || d.form == TextForm::kUtf16Be;
  const std::size_t unit = wide ? 2 : 1;
  int lead[256];
  bool multibyte = false;
  if (d.form == TextForm::kCharset) {
    std::unique_ptr<platform::Charset> charset = platform::Charset::Open(d.charset);
    multibyte = charset && charset->LeadByteMap(lead);
  }
  std::size_t i = 0;
  if (d.form == TextForm::kUtf8Bom) i = 3;
  if (wide && source.size() >= 2 && SourceUnit(d, source, 0) == 0xFEFF) i = 2;
  Place place{offset, 1, 1};
  while (i + unit <= offset && i + unit <= source.size()) {
    unsigned c = SourceUnit(d, source, i);
    std::size_t step = unit;
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 2 * unit <= offset && SourceUnit(d, source, i + unit) == '\n') step += unit;
      ++place.line;
      place.column = 1;
    } else if (wide ? (c < 0xDC00 || c > 0xDFFF)
                    : (d.form != TextForm::kCharset ? (c & 0xC0) != 0x80 : true)) {
      ++place.column;
      if (multibyte && lead[c] < -1) step = static_cast<std::size_t>(-lead[c]);
    }
    i += step;
  }
  return place;
}

}  // namespace

Place Document::PlaceOf(const Node* node) {
  if (!node || !impl_->has_tree || Impl::DocumentOf(node) != this) return {};
  Impl& d = *impl_;
  Node* n = const_cast<Node*>(node);
  if (n->Kind() == NodeKind::kAttribute && !A::SourceEnd(n)) n = d.At(A::Parent(n));
  if (!n || !A::SourceEnd(n)) return {};
  std::string_view source = Source(d, file_name_);
  if (A::SourceEnd(n) > source.size()) return {};
  std::size_t begin = A::SourceBegin(n);
  if (A::Bits(n) & kContentOfParent) {
    // The text stands after its element's start tag.
    const std::size_t unit = d.form == TextForm::kUtf16Le || d.form == TextForm::kUtf16Be ? 2 : 1;
    unsigned quote = 0;
    for (std::size_t i = begin; i + unit <= A::SourceEnd(n); i += unit) {
      unsigned c = SourceUnit(d, source, i);
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        begin = i + unit;
        break;
      }
    }
  }
  return PlaceAt(d, source, begin);
}

std::string Document::SaveText(LineEnds line_ends) {
  if (!impl_->has_tree) throw Error(ErrorCode::kInvalidOperation, "The document is not active");
  Impl& d = *impl_;
  d.Complete();
  // Untouched nodes are copied from the file, if it still holds the bytes
  // the tree was read from; otherwise everything is written anew.
  return Serialize(d, true, Source(d, file_name_), line_ends);
}

std::string Document::Xml() {
  if (!impl_->has_tree) throw Error(ErrorCode::kInvalidOperation, "The document is not active");
  impl_->Complete();
  return Serialize(*impl_, false);
}

void Document::BeginChange() {
  // What the parse adds is no change: it is all read before one begins.
  impl_->Complete();
  impl_->recording = true;
  impl_->journal.clear();
  impl_->modified_at_begin = modified_;
}

void Document::CommitChange() {
  impl_->recording = false;
  impl_->journal.clear();
}

void Document::RollbackChange() {
  auto& journal = impl_->journal;
  for (auto it = journal.rbegin(); it != journal.rend(); ++it) *it->first = it->second;
  journal.clear();
  impl_->recording = false;
  modified_ = impl_->modified_at_begin;
}

std::size_t Document::MemoryUsage() const {
  const Impl& d = *impl_;
  std::size_t bytes = d.chunk_bytes + d.str_bytes + d.names.capacity() * sizeof(NameEntry) +
                      d.name_slots.capacity() * sizeof(std::uint32_t) + d.pages.capacity() * sizeof(char*) +
                      d.str_chunks.capacity() * sizeof(char*) + d.layouts.size() * 48 + d.uris.size() * 64 +
                      d.source.capacity();
  return bytes;
}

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
    LoadTree(*copy, std::make_unique<BytesSource>(bytes));
  } catch (const Error&) {
    return false;
  }
  return SameTree(*copy, document);
}

}  // namespace vormel::xmldom
