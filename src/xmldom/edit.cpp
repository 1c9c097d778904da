// The tree as edits change it: new elements and attributes (with what the
// DTD defaults for them), removals, new texts, and the journal that undoes
// the changes of one request.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xmldom/document_impl.h"
#include "xmldom/tree.h"

namespace vormel::xmldom {

using namespace tree;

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
    ns = Kind() == NodeKind::kElement ? d.NameOf(this).ns : 0;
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
  Node* prev = Before(d, first_child_, before);  // the last child when `before` is null

  std::uint32_t name_id = d.InternName(qname, ns, prefix_len);  // may grow the arena
  Node* element = d.NewNode(NodeKind::kElement, name_id);
  element->bits_ |= kSelfClosing;
  for (const Defaulted& given : defaulted) {
    Node* attribute = d.NewNode(NodeKind::kAttribute, given.name);
    attribute->value_ = d.Store(given.value);
    attribute->bits_ |= kDefaulted;
    LinkBefore(d, element->first_attr_, element, attribute, nullptr);
  }

  // Give the new element the indentation of its neighbours, where that can
  // never merge into a text.
  if (!prev || IsLayoutNeighbour(prev)) {
    const std::uint32_t own = d.Layout(this);
    if (before && IsLayoutNeighbour(before) && d.Layout(before)) {
      d.PutLayout(element, d.Layout(before));
    } else if (!before && prev && d.Layout(prev)) {
      d.PutLayout(element, d.Layout(prev));
    } else if (!before && !prev && Kind() == NodeKind::kElement && own &&
               d.LayoutText(own).find('\n') != std::string_view::npos) {
      d.PutLayout(element, d.InternLayout(DeeperLayout(d.LayoutText(own))));
      if (!d.LayoutEnd(this)) d.SetLayoutEnd(this, own);
    }
  }
  LinkAfter(d, first_child_, this, element, prev);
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
  Node* attribute = d.NewNode(NodeKind::kAttribute, name_id);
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
  Node* prev = Before(d, first_child_, child);
  Node* next = d.At(child->next_);
  UnlinkAfter(d, first_child_, child, prev);
  // Whitespace kept after a text would become part of that text.
  if (prev && !IsLayoutNeighbour(prev)) {
    if (next) {
      d.SetLayout(next, 0);
    } else {
      d.SetLayoutEnd(this, 0);
    }
  }
  if (!first_child_) d.SetLayoutEnd(this, 0);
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
        d.SetLayoutEnd(this, 0);
        break;
      }
      if (!first_child_) {
        CheckXmlText(text);
        d.Set(bits_, bits_ | kEmbeddedText);
        d.Set(value_, d.Store(text));
        d.SetLayoutEnd(this, 0);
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
      d.SetLayout(next, 0);
    } else if (Node* parent = d.At(target->parent_)) {
      d.SetLayoutEnd(parent, 0);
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

}  // namespace vormel::xmldom
