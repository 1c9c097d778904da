// Storage of a document's tree: one arena per document.
//
// Nodes are 36-byte records in 4 KiB pages; each page starts with a header
// naming its document, so a Node* finds its document and its own index
// without storing either. Links between nodes are 32-bit indices (0 = none):
// a node's parent, its first child and attribute, and the next sibling.
// Lists are linked forward only, as they are read and written in order; an
// edit that needs a node's previous sibling walks from the first, and the
// builder keeps the last child of each element it has open.
// Strings live in chunks of at most 64 KiB, each after a header of one, two
// or five bytes holding its length (one for most: sizes.h), and are referred
// to by 32-bit references to the header (chunk << 16 | offset; 0 is the empty
// string). Element and attribute names are interned per document, and so
// are layouts, the whitespace runs between nodes.
//
// Nothing is freed before the whole arena goes, so a node removed from the
// tree stays valid, and undoing a change is restoring the fields it wrote.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "xmldom/same_bytes.h"
#include "xmldom/sizes.h"
#include "xmldom/xmldom.h"

namespace vormel::xmldom {

// Node::bits_: the kind in the low four bits, then flags, up to bit 15; the
// top 16 bits hold the node's name (Document::Impl::NameIndex).
enum : std::uint32_t {
  kKindMask = 0xF,
  kEmbeddedText = 1u << 4,  // element whose only child, a text, is held in value_
  kSelfClosing = 1u << 5,   // element written as <a/> while it has no content
  kDefaulted = 1u << 6,     // attribute supplied by a DTD default; never written
  kDeclaration = 1u << 7,   // the XML declaration
  // What edits changed, so a write-back can copy everything else as it
  // stood in the source.
  kAttributesChanged = 1u << 8,  // an element's attributes
  kContentChanged = 1u << 9,     // the node's own text or value
  kBelowChanged = 1u << 10,      // its children, or anything below them
  // A text that was its element's only content: its source is the
  // element's, the text standing between the tags.
  kContentOfParent = 1u << 11,
  // Still being read: an element (or the document) whose end the parser has
  // not reached, a CDATA section whose text is not complete. Only a
  // document read as needed has such nodes between calls.
  kOpen = 1u << 12,
  // Node::layouts_ is the index of the node's pair in
  // Document::Impl::wide_layouts: one of its layouts is numbered above
  // sizes::kPackedLayouts.
  kWideLayout = 1u << 13,
  // The kind and the flags: what writing a name keeps.
  kKindAndFlags = 0xFFFF,
};
// Where a node's name stands in its bits: the index of a name up to
// sizes::kNamesInNode, or kNameAside for one held aside, by node.
inline constexpr unsigned kNameShift = 16;
inline constexpr std::uint32_t kNameAside = sizes::kNamesInNode + 1;
static_assert(kNameAside == 0xFFFFFFFFu >> kNameShift && kKindAndFlags == (1u << kNameShift) - 1,
              "a name fills the bits above the kind and the flags, its top value saying it is held aside");

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

struct NameEntry {
  std::uint32_t qname;       // string reference
  std::uint32_t ns;          // string reference of the namespace URI, 0 for none
  std::uint32_t prefix_len;  // bytes before the colon; 0 without prefix
  std::uint32_t hash;        // of qname and ns, kept for growing the table
};

// How the document's bytes were encoded, which is how they are written back.
enum class TextForm : std::uint8_t { kUtf8, kUtf8Bom, kUtf16Le, kUtf16Be, kCharset };

// 16 bytes on 32-bit targets too, as sizes::kPageHeader says.
struct alignas(8) PageHeader {
  Document* doc;
  std::uint32_t first_index;
  // The names held aside of the page's nodes: 1 + their place in
  // Document::Impl::names_aside, 0 while there are none.
  std::uint32_t names_aside;
};

using sizes::kNodesPerPage;
using sizes::kPageSize;
static_assert(sizeof(Node) == 36, "nodes are meant to be compact");
static_assert(sizeof(PageHeader) == sizes::kPageHeader);

// Memory blocks for documents, page aligned, kept from one document to the
// next up to sizes::kKeptMemory bytes (shared by all threads).
namespace blocks {
// A block of at least `min` bytes and at most `max`: a kept one when there
// is one (the largest when `largest`, else the smallest), else a new one of
// `min` bytes rounded up to whole pages. Its size in `size`.
char* Take(std::size_t min, std::size_t max, bool largest, std::size_t& size);
// Keeps a block for later, or frees it when the kept ones would exceed the cap.
void Give(char* block, std::size_t size);
// Frees a block taken, keeping nothing.
void Drop(char* block, std::size_t size);
// Bytes kept now.
std::size_t Kept();
// Gives every kept block back to the system.
void Release();
}  // namespace blocks

// A string's header (sizes.h): writes the one of a string of `length` bytes
// at `p` and returns its size.
inline std::size_t PutStringHeader(char* p, std::size_t length) {
  if (length < sizes::kShortStringBelow) {
    p[0] = static_cast<char>(length);
    return 1;
  }
  if (length < sizes::kMediumStringBelow) {
    p[0] = static_cast<char>(0x80 | length >> 8);
    p[1] = static_cast<char>(length & 0xFF);
    return 2;
  }
  const auto length32 = static_cast<std::uint32_t>(length);
  p[0] = static_cast<char>(0xC0);
  std::memcpy(p + 1, &length32, sizeof length32);
  return sizes::kLongestStringHeader;
}
// The string whose header is at `p`, past the one-byte form.
inline std::string_view LongerString(const char* p) {
  const auto first = static_cast<unsigned char>(p[0]);
  if (first < 0xC0)
    return {p + 2, static_cast<std::size_t>((first & 0x3F) << 8 | static_cast<unsigned char>(p[1]))};
  std::uint32_t length;
  std::memcpy(&length, p + 1, sizeof length);
  return {p + sizes::kLongestStringHeader, length};
}
// The string whose header is at `p`.
inline std::string_view StringAt(const char* p) {
  const auto first = static_cast<unsigned char>(p[0]);
  if (first < sizes::kShortStringBelow) return {p + 1, first};
  return LongerString(p);
}

// Text joined from the parser's pieces. It is held in a block with room for
// the longest header in front, so that Document::Impl::StoreText can take a
// long text as its own chunk without copying it.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer() {
    if (block_) blocks::Give(block_, block_size_);
  }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  void clear() { size_ = 0; }
  void append(const char* s, std::size_t n) {
    if (!block_ || n > block_size_ - sizes::kLongestStringHeader - size_) Grow(n);
    std::memcpy(block_ + sizes::kLongestStringHeader + size_, s, n);
    size_ += n;
  }
  TextBuffer& operator+=(std::string_view s) {
    append(s.data(), s.size());
    return *this;
  }
  TextBuffer& operator+=(char c) {
    append(&c, 1);
    return *this;
  }
  operator std::string_view() const { return {block_ ? block_ + sizes::kLongestStringHeader : "", size_}; }

 private:
  friend struct Document::Impl;
  void Grow(std::size_t more);
  char* block_ = nullptr;
  std::size_t block_size_ = 0;
  std::size_t size_ = 0;
};

// A hash of a document's bytes, fed piece by piece, to tell whether a file
// still holds the bytes its tree was read from.
class ByteHash {
 public:
  void Add(const char* p, std::size_t n);
  std::uint64_t Value() const;

 private:
  void Block(const char* block);  // 32 bytes, into four independent lanes
  std::uint64_t lanes_[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                             0x27D4EB2F165667C5ull};
  char pending_[32];
  std::size_t filled_ = 0;
  std::uint64_t total_ = 0;
};

// Where a parse reads its bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes into `buffer`, fewer only at the end.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
  // Lets go of what it holds (an open file) until the next Read.
  virtual void Release() {}
  // Reads again from the first byte, of the same input.
  virtual void Rewind() = 0;
  // The size of the input as it stands when the first read is made, where
  // it is known (opening a file for it); -1 when it is not.
  virtual std::int64_t Size() { return -1; }
};

// A parse under way: the tree is read a piece at a time.
class Parsing {
 public:
  virtual ~Parsing() = default;
  // Reads and parses the next piece of input; true when the input ended
  // there and the tree is complete. Raises Error (or the source's error).
  virtual bool Step() = 0;
  virtual void Release() = 0;
};

struct Document::Impl {
  explicit Impl(Document* owner);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // --- nodes
  Node* At(std::uint32_t index) const {
    if (index == 0) return nullptr;
    return reinterpret_cast<Node*>(pages[index / kNodesPerPage] + sizeof(PageHeader) +
                                   (index % kNodesPerPage) * sizeof(Node));
  }
  static std::uint32_t IndexOf(const Node* node) {
    auto address = reinterpret_cast<std::uintptr_t>(node);
    auto* header = reinterpret_cast<const PageHeader*>(address & ~(kPageSize - 1));
    return header->first_index +
           static_cast<std::uint32_t>(
               (address - reinterpret_cast<std::uintptr_t>(header) - sizeof(PageHeader)) / sizeof(Node));
  }
  static Document* DocumentOf(const Node* node) {
    auto address = reinterpret_cast<std::uintptr_t>(node);
    return reinterpret_cast<const PageHeader*>(address & ~(kPageSize - 1))->doc;
  }
  // A new node of `kind`, all links empty, named `name` (an index into
  // `names`, 0 for none).
  Node* NewNode(NodeKind kind, std::uint32_t name = 0);
  // Pages for page_room more nodes, in a new chunk.
  void AddNodePages();
  // Turns the text an element holds in itself (kEmbeddedText) into a text
  // node, its only child, and returns it: the parser does when more content
  // follows the text, the tree when a text is first reached as a node. The
  // text takes the element's place in the source, marked as the content
  // between its tags, when the element has one; the parser, which knows the
  // text's own place, sets that instead. Allocates a node.
  Node* MaterializeText(Node* element);

  // --- strings
  std::uint32_t Store(std::string_view text) {
    // Most strings are short and fit in the current chunk: a one-byte header.
    const std::size_t size = text.size();
    if (size - 1 < sizes::kShortStringBelow - 1 && str_capacity - str_used > size) {
      char* p = str_chunks[str_current] + str_used;
      const auto ref = static_cast<std::uint32_t>((str_current << 16) | str_used);
      p[0] = static_cast<char>(size);
      std::memcpy(p + 1, text.data(), size);
      str_used += 1 + size;
      return ref;
    }
    return StoreAny(text);
  }
  // Stores a string of any length, in a new chunk where it needs one.
  std::uint32_t StoreAny(std::string_view text);
  // Stores the text and empties `text`; a long one becomes its own chunk
  // in the buffer's block, which the buffer then gives up.
  std::uint32_t StoreText(TextBuffer& text);
  std::string_view Str(std::uint32_t ref) const { return StringAt(str_chunks[ref >> 16] + (ref & 0xFFFF)); }

  // --- names
  std::uint32_t InternName(std::string_view qname, std::uint32_t ns, std::uint32_t prefix_len);
  std::uint32_t InternUri(std::string_view uri);
  // A node's name, an index into `names` (0: none). It stands in the top
  // bits of the node's bits, or, from kNameAside up, in the array of its
  // page in names_aside. Every read and write of a name goes through these
  // two; flag changes keep the top bits as they are.
  std::uint32_t NameIndex(const Node* node) const {
    const std::uint32_t packed = node->bits_ >> kNameShift;
    if (packed != kNameAside) [[likely]]
      return packed;
    return *AsideSlot(node);
  }
  // Names a new node (its name 0), or renames one: a rename, where its bits
  // and the slot held aside are set through Set, is undone with the rest of
  // a change, and the slot stays where it is for that (names_aside only
  // grows). A new node's name is part of making it, as its kind is.
  void SetName(Node* node, std::uint32_t id) {
    if (id < kNameAside && (node->bits_ >> kNameShift) == 0) [[likely]] {
      node->bits_ |= id << kNameShift;
      return;
    }
    SetNameAside(node, id);
  }
  const NameEntry& NameOf(const Node* node) const { return names[NameIndex(node)]; }

  // --- layouts
  // A layout is known by its number, 0 for none: the one of its run of
  // whitespace, interned per document.
  std::uint32_t InternLayout(std::string_view whitespace);
  std::string_view LayoutText(std::uint32_t layout) const { return Str(layout_refs[layout]); }
  // A node's layouts: the one before it and the one before its end tag. A
  // node holds both in Node::layouts_, 16 bits each (the first in the low
  // bits), while both are numbered sizes::kPackedLayouts or less; else it
  // is marked kWideLayout and layouts_ is the index of its pair in
  // wide_layouts. Pairs are only appended, never changed, so undoing a
  // change restores a node's layouts by restoring layouts_ and bits_.
  static constexpr std::uint32_t kLayoutBits = 16;
  static_assert(sizes::kPackedLayouts == (1u << kLayoutBits) - 1);
  std::uint32_t Layout(const Node* n) const {
    return n->bits_ & kWideLayout ? wide_layouts[n->layouts_].first : n->layouts_ & sizes::kPackedLayouts;
  }
  std::uint32_t LayoutEnd(const Node* n) const {
    return n->bits_ & kWideLayout ? wide_layouts[n->layouts_].second : n->layouts_ >> kLayoutBits;
  }
  // Changes a layout of a node in the tree, recorded (Set).
  void SetLayout(Node* n, std::uint32_t layout) { StoreLayouts(n, layout, LayoutEnd(n), true); }
  void SetLayoutEnd(Node* n, std::uint32_t layout) { StoreLayouts(n, Layout(n), layout, true); }
  // Sets a layout of a node being built or new, not recorded: the parser's
  // path, which sets both of nearly every element.
  void PutLayout(Node* n, std::uint32_t layout) {
    if (layout <= sizes::kPackedLayouts && !(n->bits_ & kWideLayout)) [[likely]] {
      n->layouts_ = (n->layouts_ & ~sizes::kPackedLayouts) | layout;
    } else {
      PutLayoutSlow(n, layout, false);
    }
  }
  void PutLayoutEnd(Node* n, std::uint32_t layout) {
    if (layout <= sizes::kPackedLayouts && !(n->bits_ & kWideLayout)) [[likely]] {
      n->layouts_ = (n->layouts_ & sizes::kPackedLayouts) | layout << kLayoutBits;
    } else {
      PutLayoutSlow(n, layout, true);
    }
  }
  // Of a node just made (NewNode), which has no layouts yet.
  void PutNewLayout(Node* n, std::uint32_t layout) {
    if (layout <= sizes::kPackedLayouts) [[likely]] {
      n->layouts_ = layout;
    } else {
      PutLayoutSlow(n, layout, false);
    }
  }
  void PutLayoutSlow(Node* n, std::uint32_t layout, bool end);
  // Gives `n` the two layouts, packed when both fit, else as a new pair.
  void StoreLayouts(Node* n, std::uint32_t layout, std::uint32_t end, bool record);

  // --- reading as needed
  // What a call waits for before it looks at a node of a document still
  // being read: the node complete (an element's end tag read), its first
  // child (or its end), the sibling after it (or its parent's end).
  enum Until : std::uint8_t { kClosed, kChild, kNext };
  // Has the parse go on until `until` holds for `node`; nothing when it
  // holds already or the document is read to its end. Raises the parse
  // error met on the way, and again at every later call.
  void Pull(const Node* node, Until until) {
    if (parsing) PullSlow(node, until);
  }
  void PullSlow(const Node* node, Until until);
  // Reads the rest of the input.
  void Complete() {
    if (parsing) PullSlow(nullptr, kClosed);
  }

  // --- change recording
  void Set(std::uint32_t& field, std::uint32_t value) {
    if (recording) journal.emplace_back(&field, field);
    field = value;
  }

  Document* owner;

  std::vector<char*> chunks;  // node memory, page aligned
  std::vector<std::size_t> chunk_sizes;
  std::vector<char*> pages;  // start of every node page, by page number
  std::size_t chunk_bytes = 0;
  std::uint32_t node_count = 0;  // indices handed out, index 0 unused
  std::uint32_t page_room = 0;   // nodes left in the last page

  std::vector<char*> str_chunks;
  std::vector<std::size_t> str_chunk_sizes;  // 0: a part of a string block
  std::size_t str_current = 0;               // the chunk that short strings are added to
  std::size_t str_used = 0;                  // bytes used in it
  std::size_t str_capacity = 0;
  std::size_t str_bytes = 0;
  // Chunks of kStringChunk bytes are cut from blocks of kStringBlock bytes.
  std::vector<std::pair<char*, std::size_t>> str_blocks;
  std::size_t str_block_used = 0;  // bytes cut from the last block

  std::vector<NameEntry> names;  // index 0: no name
  // The names of nodes held aside: an array of kNodesPerPage for each page
  // that has such a node, in the order the pages got one. Never shrinks nor
  // moves a slot, so the journal may hold a slot's address.
  std::vector<std::unique_ptr<std::uint32_t[]>> names_aside;
  std::vector<std::uint32_t> name_slots;                              // open addressing over names
  std::unordered_map<std::string_view, std::uint32_t> uris;           // the stored URI -> its reference
  std::unordered_map<std::string_view, std::uint32_t> layouts;        // run -> number
  std::vector<std::uint32_t> layout_refs;                             // number -> string reference of the run
  std::vector<std::pair<std::uint32_t, std::uint32_t>> wide_layouts;  // (layout, layout end)
  std::string_view last_layout;
  std::uint32_t last_layout_number = 0;

  // The defaults the document type declaration gives attributes, the first
  // declaration of each, as the parser applies them, under element and
  // attribute name as written, joined by a zero byte. A removed attribute
  // that has one reads it again, as it would from the file, where the
  // defaults of an element follow its written attributes in the order they
  // were declared in.
  struct AttributeDefault {
    std::string value;
    std::size_t order;  // of declaration, across the document
  };
  std::unordered_map<std::string, AttributeDefault> attribute_defaults;
  const AttributeDefault* DefaultOf(std::string_view element, std::string_view attribute) const;
  // The defaults of an element of that name, in declaration order: each
  // attribute's name and its default.
  std::vector<std::pair<std::string_view, const AttributeDefault*>> DefaultsOf(
      std::string_view element) const;

  bool has_tree = false;
  std::uint32_t document_node = 0;
  bool has_declaration = false;
  std::string declared_encoding;  // as the declaration writes it
  std::vector<Document::ExternalEntity> external_entities;
  std::string version;
  int standalone = -1;  // -1 not given, 0 "no", 1 "yes"
  TextForm form = TextForm::kUtf8;
  std::string charset;  // the encoding name for TextForm::kCharset

  // The bytes the tree was read from, for writing untouched nodes as they
  // stood: held for a document read from memory, and for one read from a
  // file once it has been written (the file then holds other bytes). A
  // file's bytes are otherwise read again when writing, and used only when
  // they are still those that were parsed (same size and hash).
  std::string source;
  bool source_in_file = false;
  std::uint64_t source_size = 0;  // bytes parsed so far
  ByteHash source_hash;           // of those bytes
  // The stamp of the file the tree stands for (follow.h).
  platform::FileStamp file_stamp;
  // The bytes last written to the file, once the tree was: their number and hash.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> written;
  std::string prefix;            // of a document still being read: the bytes read so far
  std::uint64_t bytes_read = 0;  // bytes taken from the source: those parsed and those read ahead
  // How far the parse has checked the input: the place where the parser
  // stands after its last step (the start of a token that the step cut
  // off), or of the fault that ended it.
  Place checked;

  bool recording = false;
  bool modified_at_begin = false;
  std::vector<std::pair<std::uint32_t*, std::uint32_t>> journal;

  // --- strings written in place (the builder's texts, builder.cpp)
  // Where the bytes of a string of up to `room` bytes may be written before
  // it is stored, so that they are copied once: after the strings of the
  // current chunk, and after a one-byte header, as most texts are short.
  // Room is kept for a two-byte header, the longest a string sharing a chunk
  // can have: CommitInPlace moves a longer text a byte on. Null when fewer
  // than `min` bytes are left there. Nothing may be stored between writing
  // there and CommitInPlace.
  static constexpr std::size_t kInPlaceHeader = 2;
  static_assert(sizes::StringHeader(sizes::kOwnChunkAbove - kInPlaceHeader) == kInPlaceHeader);
  char* InPlaceRoom(std::size_t min, std::size_t& room) {
    room = 0;
    if (str_chunks.empty() || str_used + kInPlaceHeader + min > str_capacity) return nullptr;
    // A string longer than kOwnChunkAbove is stored in a chunk of its own.
    room = std::min(str_capacity - str_used, sizes::kOwnChunkAbove) - kInPlaceHeader;
    return str_chunks[str_current] + str_used + 1;
  }
  // Stores the `length` bytes written where InPlaceRoom said.
  std::uint32_t CommitInPlace(std::size_t length) {
    char* p = str_chunks[str_current] + str_used;
    if (length >= sizes::kShortStringBelow) std::memmove(p + kInPlaceHeader, p + 1, length);
    const auto ref = static_cast<std::uint32_t>((str_current << 16) | str_used);
    str_used += PutStringHeader(p, length) + length;
    return ref;
  }

  // The slot held aside for the name of `node`, which its page has.
  std::uint32_t* AsideSlot(const Node* node) const {
    auto address = reinterpret_cast<std::uintptr_t>(node);
    auto* header = reinterpret_cast<const PageHeader*>(address & ~(kPageSize - 1));
    return names_aside[header->names_aside - 1].get() +
           (address - reinterpret_cast<std::uintptr_t>(header) - sizeof(PageHeader)) / sizeof(Node);
  }
  // SetName beyond the first names, or of a node named already.
  void SetNameAside(Node* node, std::uint32_t id);

  // The parse of a document read as needed, until its input ends; the
  // failure that ended it early, raised again at every pull.
  std::exception_ptr parse_failure;
  std::unique_ptr<Parsing> parsing;  // last: it goes before the tree it builds
};

// The namespace URI (a string reference, 0 for none) of an attribute named
// `name`, with the length of its prefix in prefix_len; `bound(prefix)` gives
// the URI a prefix is bound to, 0 when it is unbound, and then the result is
// kUnboundPrefix.
inline constexpr std::uint32_t kUnboundPrefix = 0xFFFFFFFFu;
template <class Bound>
std::uint32_t AttributeNamespace(Document::Impl& d, std::string_view name, std::uint32_t& prefix_len,
                                 Bound&& bound) {
  prefix_len = 0;
  if (name == "xmlns") return d.InternUri(kXmlnsNamespace);
  std::size_t colon = FindInShort(name, ':');
  if (colon == std::string_view::npos) return 0;
  prefix_len = static_cast<std::uint32_t>(colon);
  std::string_view prefix = name.substr(0, colon);
  if (prefix == "xmlns") return d.InternUri(kXmlnsNamespace);
  if (prefix == "xml") return d.InternUri(kXmlNamespace);
  std::uint32_t ns = bound(prefix);
  return ns ? ns : kUnboundPrefix;
}

// Access to the private parts of Node and Document for the parser and writer.
struct DocumentAccess {
  static Document::Impl& Of(Document& doc) { return *doc.impl_; }
  static std::unique_ptr<Document::Impl>& ImplPtr(Document& doc) { return doc.impl_; }
  static Document::Impl& Of(const Node* node) { return *Document::Impl::DocumentOf(node)->impl_; }
  static std::uint32_t& Parent(Node* n) { return n->parent_; }
  static std::uint32_t& FirstChild(Node* n) { return n->first_child_; }
  static std::uint32_t& Next(Node* n) { return n->next_; }
  static std::uint32_t& FirstAttr(Node* n) { return n->first_attr_; }
  static std::uint32_t& Value(Node* n) { return n->value_; }
  static std::uint32_t& Bits(Node* n) { return n->bits_; }
  static std::uint32_t& SourceBegin(Node* n) { return n->source_begin_; }
  static std::uint32_t& SourceEnd(Node* n) { return n->source_end_; }
  static void SetModified(Document& doc) { doc.modified_ = true; }
};

// The sizes of the pieces a parse reads (sizes.h): for a whole read, or for
// a read as needed, where no more than twice what was needed is read (a
// file under sizes::kSmallFile bytes is read whole all the same).
enum class Pieces : std::uint8_t { kWhole, kAsNeeded };
// Starts parsing the bytes of `source` into the empty tree of `impl`, and
// parses the first piece: impl.parsing then holds the parse until its input
// ends. Raises Error.
void StartParse(Document::Impl& impl, std::unique_ptr<ByteSource> source, Pieces pieces);
// Serialises the tree. With `as_saved` the text is in the document's own
// encoding (wide forms as UTF-8 with the declaration rewritten); otherwise
// UTF-8 with the declaration as it stands. Nodes that no edit touched are
// copied from `source`, the bytes the tree was read from, when it is given.
std::string Serialize(Document::Impl& impl, bool as_saved, std::string_view source = {},
                      LineEnds line_ends = LineEnds::kOwn);

// Reads the `size` bytes of `source` with the reader of the common document
// (reader.h) into the empty tree of `impl`, holding `window` bytes of them at
// a time, and sets the form, the source hash and size as a parse by expat
// would. False when the reader handed the document over or the builder
// found a fault: `impl` then holds a part of a tree, which the caller
// discards. `source` has then been read from; `read` holds what was read of
// it when that is still held, all of it from the first byte, else nothing
// (parser.cpp).
bool ReadCommon(Document::Impl& impl, ByteSource& source, std::size_t size, std::size_t window,
                std::string& read);
// Which readers a load may use: any (the reader of the common document
// first, where it may take the input), or expat alone, for comparing them.
enum class Readers : std::uint8_t { kAny, kExpatOnly };
// Whether a read of an input of `size` bytes (-1 when not known) is tried
// with the reader of the common document first: a whole read, or a read as
// needed of a file small enough to be read whole all the same (input.cpp).
bool TriesCommonReader(std::int64_t size, Readers readers, Reading reading);
// Inputs the reader of the common document took, in this process.
std::uint64_t CommonReaderTaken();

// Replaces the document's tree by the one parsed from `source`: all of it,
// or with `reading` kAsNeeded its first piece. After a failure the document
// holds no tree (input.cpp). `window`: what the reader of the common
// document holds of the input at a time.
void LoadTree(Document& doc, std::unique_ptr<ByteSource> source, Reading reading = Reading::kWhole,
              Readers readers = Readers::kAny, std::size_t window = sizes::kCommonReaderWindow);
// Bytes held by the caller for as long as the parse runs (input.cpp).
std::unique_ptr<ByteSource> BytesSourceOf(std::string_view bytes);

// The bytes the tree was read from, into d.source, read again from the file
// when they are not held, if it still holds them; empty otherwise. Of a
// document still being read, the bytes read so far (source.cpp).
std::string_view Source(Document::Impl& d, const std::string& file_name);

// UTF-8 helpers shared by the parser, the tree and the writer (chars.cpp).
// Decodes one character at text[i], advancing i; -1 on an invalid sequence.
long DecodeUtf8(std::string_view text, std::size_t& i);
bool IsXmlChar(long c);
// Raises Error unless `text` is valid UTF-8 made of characters XML can carry.
void CheckXmlText(std::string_view text);
// Names as the parser reads them in a UTF-8 document (chars.cpp): the one
// rule for names read in any encoding and for names an edit creates.
bool IsNameStartChar(long c);
bool IsNameChar(long c);
// Whether `name` (UTF-8) is a name; `colons` lets it hold ':' anywhere, as
// the parser does without namespace processing.
bool IsName(std::string_view name, bool colons);
// Raises Error unless `name` is a valid qualified name (prefix:local or local).
void CheckQualifiedName(std::string_view name, const char* what);

}  // namespace vormel::xmldom
