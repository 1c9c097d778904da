// Building the tree from a reader's events: elements, texts, namespaces and
// the layout kept beside the nodes.
//
// Text arrives in pieces and is joined before it is placed: whitespace-only
// text becomes layout kept on the node that follows it (or on the element
// whose end tag follows it). Outside the root element a reader reports no
// whitespace, so the layout there is taken from the input by event offset.
#include "xmldom/builder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "xmldom/ascii.h"
#include "xmldom/same_bytes.h"

namespace vormel::xmldom {

namespace {

using A = DocumentAccess;
using Impl = Document::Impl;

// Records where a node stood in the input; nothing for a node without a
// place of its own there (one from an entity) or beyond 32-bit offsets.
void SetSource(Node* node, std::size_t begin, std::size_t end) {
  if (begin == kNoSource || end <= begin || end > 0xFFFFFFFFu) return;
  A::SourceBegin(node) = static_cast<std::uint32_t>(begin);
  A::SourceEnd(node) = static_cast<std::uint32_t>(end);
}

}  // namespace

std::string Namespaces::Fault(std::string_view attribute, std::string_view prefix, std::string_view uri) {
  std::string fault;
  const std::string xml_ns(kXmlNamespace), xmlns_ns(kXmlnsNamespace);
  if (attribute == "xmlns:") {
    fault = "the namespace declaration \"xmlns:\" names no prefix after its colon";
  } else if (prefix == "xmlns") {
    fault = "the prefix \"xmlns\" is declared, but it may not be";
  } else if (prefix == "xml") {
    if (uri != kXmlNamespace)
      fault = "the prefix \"xml\" is bound to \"" + std::string(uri) + "\", but it may be bound to " +
              xml_ns + " alone";
  } else if (uri == kXmlNamespace) {
    fault = (prefix.empty() ? std::string("the default namespace is ")
                            : "the prefix \"" + std::string(prefix) + "\" is bound to ") +
            xml_ns + ", to which the prefix \"xml\" alone may be bound";
  } else if (uri == kXmlnsNamespace) {
    fault = (prefix.empty() ? std::string("the default namespace is ")
                            : "the prefix \"" + std::string(prefix) + "\" is bound to ") +
            xmlns_ns + ", to which nothing may be bound";
  }
  return fault;
}

std::uint32_t LayoutTable::Intern(Document::Impl& d, std::size_t length, std::uint64_t code) {
  Entry& slot = slots_[((code ^ static_cast<std::uint64_t>(length) << 58) * 0x9E3779B97F4A7C15u) >> 58];
  static_assert(kSlots == 64);
  if (slot.length == length && slot.code == code) return slot.layout;
  return InternAside(d, length, code, slot);
}

// The rest of Intern, out of the way of the runs met before, which most are.
[[gnu::noinline]] std::uint32_t LayoutTable::InternAside(Document::Impl& d, std::size_t length,
                                                         std::uint64_t code, Entry& slot) {
  char run[kCodedRun];
  const std::uint32_t layout = d.InternLayout(Decode(length, code, run));
  slot = {code, static_cast<std::uint32_t>(length), layout};
  return layout;
}

std::uint32_t LayoutTable::Intern(Document::Impl& d, std::string_view whitespace) {
  return d.InternLayout(whitespace);
}

Builder::Builder(Document::Impl& d, Reader& reader) : d_(d), reader_(reader), text_(d) {
  Node* document = d_.At(d_.document_node);
  A::Bits(document) |= kOpen;
  open_.push_back({document, 0, 0, kNoSource, 0});
}

bool Builder::CheckName(std::string_view name) {
  if (d_.form == TextForm::kUtf8 || d_.form == TextForm::kUtf8Bom || IsName(name, true)) return true;
  Fail(ErrorCode::kInvalidName,
       "the name \"" + std::string(name) + "\" holds a character that is not allowed in names",
       std::string(name));
  return false;
}

bool Builder::CheckNoColon(std::string_view name, const char* what) {
  if (name.find(':') == std::string_view::npos) return true;
  Fail(ErrorCode::kNotWellFormed,
       "the " + std::string(what) + " \"" + std::string(name) +
           "\" holds a colon, which Namespaces in XML allows in no " + what,
       std::string(name));
  return false;
}

bool Builder::CheckExpandedNames(Node* element) {
  // Only names with a namespace can meet under two spellings.
  std::vector<Node*>& named = named_attributes_;
  named.clear();
  for (Node* a = d_.At(A::FirstAttr(element)); a; a = A::Next(a) ? d_.At(A::Next(a)) : nullptr)
    if (d_.NameOf(a).ns) named.push_back(a);
  auto key = [&](Node* a) {
    const auto& name = d_.NameOf(a);
    std::string_view qname = d_.Str(name.qname);
    return std::pair(name.ns, qname.substr(name.prefix_len ? name.prefix_len + 1 : 0));
  };
  std::stable_sort(named.begin(), named.end(), [&](Node* x, Node* y) { return key(x) < key(y); });
  for (std::size_t i = 1; i < named.size(); ++i) {
    if (key(named[i - 1]) != key(named[i])) continue;
    const std::string first(d_.Str(d_.NameOf(named[i - 1]).qname)), second(d_.Str(d_.NameOf(named[i]).qname));
    Fail(ErrorCode::kNotWellFormed,
         "the attributes \"" + first + "\" and \"" + second + "\" have one namespace (\"" +
             std::string(d_.Str(key(named[i]).first)) +
             "\") and local name, which an element may hold once "
             "(Namespaces in XML)",
         second);
    return false;
  }
  return true;
}

std::uint32_t Builder::TopLevelGap(std::size_t start) {
  std::uint32_t layout = 0;
  if (start > top_end_) layout = LayoutTable::Intern(d_, reader_.Decoded(top_end_, start));
  return layout;
}

void Builder::EndText(std::size_t end) {
  if (text_.blank()) {
    pending_layout_ = text_.TakeLayout(layouts_);
    return;
  }
  const std::size_t begin = text_.begin();
  // Stored first: nothing may be stored while it is written in place.
  PlaceText(text_.Store(), begin, end);
}

void Builder::WholeText(std::string_view text, Span at) {
  // Most texts between tags are a line end and an indentation of spaces,
  // the layout of the node that follows: its code is the line end's (1)
  // before the spaces' (0).
  static constexpr char kSpaces[LayoutTable::kCodedRun] = {
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  const std::size_t n = text.size();
  if (!cdata_node_ && text_.empty() && n > 0 && n <= LayoutTable::kCodedRun && text[0] == '\n' &&
      SameBytes(text.data() + 1, kSpaces, n - 1)) {
    pending_layout_ = layouts_.Intern(d_, n, std::uint64_t{1} << 2 * (n - 1));
    return;
  }
  OtherText(text, at);
}

void Builder::OtherText(std::string_view text, Span at) {
  if (cdata_node_ || !text_.empty()) {
    Text(text);
    return;
  }
  // Another short run of white space, or any text to store as it is.
  const std::size_t coded = std::min(text.size(), LayoutTable::kCodedRun);
  std::uint64_t code = 0;
  std::size_t i = 0;
  for (; i < coded; ++i) {
    const unsigned c = kWhitespaceCode.of[static_cast<unsigned char>(text[i])];
    if (c > 3) break;
    code = code << 2 | c;
  }
  if (i == text.size()) {
    pending_layout_ = layouts_.Intern(d_, i, code);
  } else if (i == coded && TextJoin::IsBlank(text.substr(i))) {
    pending_layout_ = LayoutTable::Intern(d_, text);
  } else {
    PlaceText(StoreValue(text), at.begin, at.end);
  }
}

std::uint32_t Builder::StoreShortValue(std::string_view value) {
  const std::size_t n = value.size();
  // The value in one word: two reads that overlap cover its bytes, which,
  // with its length, tell it from any other.
  static_assert(sizes::kShortValue == 8);
  const char* p = value.data();
  std::uint64_t bytes;
  if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    bytes = head | std::uint64_t{tail} << 32;
  } else if (n >= 2) {
    std::uint16_t head, tail;
    std::memcpy(&head, p, 2);
    std::memcpy(&tail, p + n - 2, 2);
    bytes = head | std::uint64_t{tail} << 16;
  } else {
    bytes = static_cast<unsigned char>(p[0]);
  }
  static_assert(std::has_single_bit(sizes::kShortValueSlots));
  constexpr int kSlotShift = 64 - std::countr_zero(sizes::kShortValueSlots);
  if (!short_values_) short_values_ = std::make_unique<ShortValue[]>(sizes::kShortValueSlots);
  ShortValue& slot = short_values_[((bytes ^ n) * 0x9E3779B97F4A7C15u) >> kSlotShift];
  if (slot.size == n && slot.bytes == bytes) return slot.ref;
  const std::uint32_t ref = d_.Store(value);
  slot = {bytes, static_cast<std::uint32_t>(n), ref};
  return ref;
}

void Builder::PlaceText(std::uint32_t value, std::size_t begin, std::size_t end) {
  Node* parent = open_.back().node;
  if (!A::FirstChild(parent) && !(A::Bits(parent) & kEmbeddedText)) {
    A::Bits(parent) |= kEmbeddedText;
    A::Value(parent) = value;
    embedded_begin_ = begin;
    embedded_end_ = end;
  } else {
    Node* text = Append(NodeKind::kText);
    A::Value(text) = value;
    SetSource(text, begin, end);
  }
}

std::uint32_t Builder::Intern(std::string_view qname, std::uint32_t ns, std::uint32_t prefix_len) {
  // The set comes from the name's first bytes, its length and namespace.
  std::uint32_t head = 0;
  if (qname.size() >= sizeof head) std::memcpy(&head, qname.data(), sizeof head);
  else
    for (std::size_t i = 0; i < qname.size(); ++i)
      head |= std::uint32_t{static_cast<unsigned char>(qname[i])} << 8 * i;
  auto length = static_cast<std::uint32_t>(qname.size());
  // The top bits of a multiplicative hash choose among kNameCacheSets sets.
  static_assert(std::has_single_bit(sizes::kNameCacheSets) && sizes::kNameCacheSets <= (1u << 31));
  constexpr int kSetShift = 32 - std::countr_zero(sizes::kNameCacheSets);
  CachedName* set = name_cache_[((head ^ ns ^ (length << 24)) * 0x9E3779B1u) >> kSetShift];
  if (Holds(set[0], qname, ns)) return set[0].id;
  return InternAside(set, qname, ns, prefix_len);
}

// The rest of Intern, out of the way of the name met last, which most are.
[[gnu::noinline]] std::uint32_t Builder::InternAside(CachedName* set, std::string_view qname,
                                                     std::uint32_t ns, std::uint32_t prefix_len) {
  if (Holds(set[1], qname, ns)) {
    std::swap(set[0], set[1]);
    return set[0].id;
  }
  CheckName(qname);
  std::uint32_t id = d_.InternName(qname, ns, prefix_len);
  set[1] = set[0];
  set[0] = {d_.Str(d_.names[id].qname).data(), static_cast<std::uint32_t>(qname.size()), ns, id};
  return id;
}

// A new node as the last child of the innermost open element (or of the
// document), named `name` (0: none), taking the pending layout.
Node* Builder::Append(NodeKind kind, std::uint32_t name) {
  Open& open = open_.back();
  Node* parent = open.node;
  if (A::Bits(parent) & kEmbeddedText) {
    Node* text = d_.MaterializeText(parent);
    SetSource(text, embedded_begin_, embedded_end_);
    open.last = Impl::IndexOf(text);
  }
  Node* node = d_.NewNode(kind, name);
  const std::uint32_t n = Impl::IndexOf(node);
  A::Parent(node) = Impl::IndexOf(parent);
  d_.PutNewLayout(node, pending_layout_);
  pending_layout_ = 0;
  if (open.last) {
    A::Next(d_.At(open.last)) = n;
  } else if (const std::uint32_t first = A::FirstChild(parent)) {
    // The text the element held in itself, which the tree turned into its
    // only child between two steps of a read as needed.
    A::Next(d_.At(first)) = n;
  } else {
    A::FirstChild(parent) = n;
  }
  open.last = n;
  return node;
}

Node* Builder::AppendMarkup(NodeKind kind, Span at) {
  Event(at);
  FlushText(at.begin);
  bool top = open_.size() == 1;
  if (top) pending_layout_ = TopLevelGap(at.begin);
  Node* node = Append(kind);
  if (at.size()) SetSource(node, at.begin, at.end);
  if (top) top_end_ = at.end;
  return node;
}

bool Builder::Declare(const StartTag& tag) {
  for (std::size_t i = 0; i < tag.count; ++i) {
    std::string_view an = tag.attributes[i].name;
    if (an == "xmlns" || an.starts_with("xmlns:")) {
      std::string_view prefix = an == "xmlns" ? std::string_view() : an.substr(6);
      std::string_view uri = tag.attributes[i].value;
      if (std::string fault = Namespaces::Fault(an, prefix, uri); !fault.empty()) {
        Fail(ErrorCode::kNotWellFormed, fault + " (Namespaces in XML)", std::string(an));
        return false;
      }
      namespaces_.Bind(prefix, d_.InternUri(uri));
    }
  }
  return true;
}

bool Builder::FailUnbound(std::string_view prefix) {
  Fail(ErrorCode::kUnboundPrefix, "unbound namespace prefix \"" + std::string(prefix) + "\"",
       std::string(prefix));
  return false;
}

bool Builder::StartElement(const StartTag& tag) {
  Event(tag.at);
  const std::size_t start = tag.at.begin;
  const std::size_t tag_size = tag.at.size();
  FlushText(start);
  if (open_.size() == 1) {
    pending_layout_ = TopLevelGap(start);
    root_started_ = true;
  }
  Impl& d = d_;
  const std::size_t mark = namespaces_.Mark();
  if (tag.declares && !Declare(tag)) return false;
  std::string_view qname = tag.name;
  std::size_t colon = FindInShort(qname, ':');
  std::uint32_t ns;
  std::uint32_t prefix_len = 0;
  if (colon == std::string_view::npos) {
    ns = namespaces_.Resolve("");
  } else {
    std::string_view prefix = qname.substr(0, colon);
    prefix_len = static_cast<std::uint32_t>(colon);
    ns = prefix == "xml" ? d.InternUri(kXmlNamespace) : namespaces_.Resolve(prefix);
    if (!ns || prefix == "xmlns") return FailUnbound(prefix);
  }
  std::uint32_t name_id = Intern(qname, ns, prefix_len);
  Node* element = Append(NodeKind::kElement, name_id);
  A::Bits(element) |= kOpen;

  std::uint32_t first = 0, last = 0;
  int in_namespaces = 0;  // attributes with a namespace, which two spellings may share
  std::uint32_t e = Impl::IndexOf(element);
  for (std::size_t i = 0; i < tag.count; ++i) {
    const Attribute& at = tag.attributes[i];
    std::string_view an = at.name;
    std::uint32_t alen;
    std::uint32_t ans =
        AttributeNamespace(d, an, alen, [&](std::string_view prefix) { return namespaces_.Resolve(prefix); });
    if (ans == kUnboundPrefix) return FailUnbound(an.substr(0, alen));
    if (ans) ++in_namespaces;
    std::uint32_t attr_name = Intern(an, ans, alen);
    Node* attribute = d.NewNode(NodeKind::kAttribute, attr_name);
    std::uint32_t a = Impl::IndexOf(attribute);
    A::Value(attribute) = StoreValue(at.value);
    A::Parent(attribute) = e;
    if (at.defaulted) A::Bits(attribute) |= kDefaulted;
    SetSource(attribute, at.source_begin, at.source_end);
    if (!first) {
      first = a;
    } else {
      A::Next(d.At(last)) = a;
    }
    last = a;
  }
  A::FirstAttr(element) = first;
  if (in_namespaces > 1 && !CheckExpandedNames(element)) return false;
  // A start tag of no bytes comes from an entity: it has no source of its own.
  open_.push_back({element, 0, mark, tag_size ? start : kNoSource, start + tag_size});
  return true;
}

void Builder::EndElement(Span at) {
  Event(at);
  const std::size_t start = at.begin;
  const std::size_t count = at.size();
  FlushText(start);
  Open& open = open_.back();
  A::Bits(open.node) &= ~kOpen;
  // An empty-element tag reports its end as an event of no bytes.
  if (count == 0) A::Bits(open.node) |= kSelfClosing;
  if (count == 0 && open.begin != kNoSource && start == open.tag_end) last_event_end_ = open.tag_end;
  // The end of an empty-element tag is reported where that tag ends.
  SetSource(open.node, open.begin, count ? start + count : start == open.tag_end ? open.tag_end : 0);
  // Built with none, most elements keep none before their end tag.
  if (pending_layout_) d_.PutLayoutEnd(open.node, pending_layout_);
  pending_layout_ = 0;
  namespaces_.Unwind(open.bindings);
  if (open_.size() == 2) {
    top_end_ = count == 0 ? open.tag_end : start + count;
    root_ended_ = true;
    reader_.RootEnded(top_end_);
  }
  open_.pop_back();
}

void Builder::Reference(std::string_view name) {
  text_.Add("&", last_event_end_);
  text_.Add(name, last_event_end_);
  text_.Add(";", last_event_end_);
}

bool Builder::Comment(std::string_view data, Span at) {
  Node* comment = AppendMarkup(NodeKind::kComment, at);
  A::Value(comment) = d_.Store(data);
  return true;
}

bool Builder::ProcessingInstruction(std::string_view target, std::string_view data, Span at) {
  CheckName(target);
  if (!CheckNoColon(target, "processing instruction target")) return false;
  Node* pi = AppendMarkup(NodeKind::kProcessingInstruction, at);
  d_.SetName(pi, d_.InternName(target, 0, 0));
  A::Value(pi) = d_.Store(data);
  return true;
}

void Builder::StartCdata(Span at) {
  Event(at);
  FlushText(at.begin);
  cdata_node_ = Append(NodeKind::kCData);
  A::Bits(cdata_node_) |= kOpen;
  cdata_begin_ = at.size() ? at.begin : kNoSource;
  cdata_.clear();
}

void Builder::EndCdata(Span at) {
  Event(at);
  A::Value(cdata_node_) = d_.StoreText(cdata_);
  A::Bits(cdata_node_) &= ~kOpen;
  if (at.size()) SetSource(cdata_node_, cdata_begin_, at.end);
  cdata_node_ = nullptr;
}

bool Builder::Declaration(std::string_view version, const char* encoding, int standalone, Span at) {
  Impl& d = d_;
  d.has_declaration = true;
  d.version = version;
  d.declared_encoding = encoding ? encoding : "";
  d.standalone = standalone;
  // The parser would read on in the declared encoding.
  if (d.form == TextForm::kUtf8Bom && encoding && !EqualsIgnoringAsciiCase(encoding, "UTF-8")) {
    Fail(ErrorCode::kNotWellFormed,
         "the byte order mark says the file is UTF-8, but its declaration names the encoding \"" +
             std::string(encoding) + "\"",
         encoding);
    return false;
  }
  if (d.form == TextForm::kUtf8 && encoding) {
    if (!EqualsIgnoringAsciiCase(encoding, "UTF-8")) {
      d.form = TextForm::kCharset;
      d.charset = encoding;
    }
  }
  std::string data = "version=\"" + d.version + "\"";
  if (encoding) data += " encoding=\"" + d.declared_encoding + "\"";
  if (standalone >= 0) data += standalone ? " standalone=\"yes\"" : " standalone=\"no\"";
  Event(at);
  pending_layout_ = TopLevelGap(at.begin);
  Node* pi = Append(NodeKind::kProcessingInstruction);
  d.SetName(pi, d.InternName("xml", 0, 0));
  A::Value(pi) = d.Store(data);
  A::Bits(pi) |= kDeclaration;
  SetSource(pi, at.begin, at.end);
  top_end_ = at.end;
  return true;
}

void Builder::DocumentType(std::string_view name, std::string_view layout, std::string_view text,
                           std::size_t source_begin, Span at) {
  Event(at);
  pending_layout_ = LayoutTable::Intern(d_, layout);
  std::uint32_t name_id = d_.InternName(name, 0, 0);
  Node* doctype = Append(NodeKind::kDocumentType, name_id);
  A::Value(doctype) = d_.Store(text);
  SetSource(doctype, source_begin, at.end);
  top_end_ = at.end;
}

void Builder::End(std::size_t end) {
  // Whitespace after the last top-level node.
  Node* document = d_.At(d_.document_node);
  if (top_end_ < end) d_.PutLayoutEnd(document, LayoutTable::Intern(d_, reader_.Decoded(top_end_, end)));
  A::Bits(document) &= ~kOpen;
}

}  // namespace vormel::xmldom
