// Building a document's tree from what a reader finds in its bytes.
//
// A reader (expat's handlers in parser.cpp) tells the builder what it meets,
// in document order, with where each thing stands in the input as byte
// offsets: the declaration, start and end tags with their attributes, texts
// in pieces, comments, processing instructions, CDATA sections, the document
// type declaration. The builder joins texts, turns whitespace-only text into
// layout, resolves namespace prefixes and holds the document to the rules of
// Namespaces in XML and to its limits. Its own faults it hands to the reader,
// which places them where it stands and stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xmldom/document_impl.h"
#include "xmldom/reader.h"
#include "xmldom/same_bytes.h"

namespace vormel::xmldom {

// An input offset for what has no place of its own in the input.
inline constexpr std::size_t kNoSource = static_cast<std::size_t>(-1);

// Where an event stands in the input: bytes [begin, end). An event of no
// bytes (end == begin) is one an entity's text brought, or the end of an
// empty-element tag, given at the offset where that tag ends.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

// An attribute of a start tag as the reader gives it.
using Attribute = ReadAttribute;

// A start tag (or an empty-element tag).
struct StartTag {
  std::string_view name;
  const Attribute* attributes = nullptr;
  std::size_t count = 0;
  // Whether any attribute's name starts with "xmlns": the reader sees it as
  // it reads them, and a tag without one is not walked for declarations.
  bool declares = false;
  Span at;
};

// What the builder needs of the reader that drives it.
class Reader {
 public:
  // The input bytes [begin, end) outside the root element, as UTF-8 with
  // line ends read as LF: the layout between top-level nodes.
  virtual std::string Decoded(std::size_t begin, std::size_t end) = 0;
  // The root element ended; the input from `end` on is wanted by Decoded.
  virtual void RootEnded(std::size_t end) = 0;
  // Stops the reading with a fault of the document that the builder found,
  // placed where the reader stands.
  virtual void Fail(ErrorCode code, std::string reason, std::string detail = {}) = 0;

 protected:
  ~Reader() = default;
};

// The prefixes bound by the open elements, innermost last.
class Namespaces {
 public:
  std::size_t Mark() const { return bindings_.size(); }
  void Bind(std::string_view prefix, std::uint32_t uri) { bindings_.push_back({std::string(prefix), uri}); }
  // The URI `prefix` ("" the default namespace) is bound to; 0 when none.
  std::uint32_t Resolve(std::string_view prefix) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
      if (it->prefix == prefix) return it->uri;
    return 0;
  }
  // Drops the bindings made since `mark`.
  void Unwind(std::size_t mark) { bindings_.resize(mark); }
  // What the declaration `attribute` binding `prefix` to `uri` breaks of
  // Namespaces in XML; "" when it breaks nothing.
  static std::string Fault(std::string_view attribute, std::string_view prefix, std::string_view uri);

 private:
  struct Binding {
    std::string prefix;
    std::uint32_t uri;
  };
  std::vector<Binding> bindings_;
};

// The layouts (whitespace runs) met so far: a run is stored once, and a
// folder's documents repeat a few runs. A short run is known by its length
// and its characters at two bits each (space, LF, tab, CR), so that it is
// found without its bytes; a longer one through the document's table.
class LayoutTable {
 public:
  // The longest run known by its code.
  static constexpr std::size_t kCodedRun = 32;
  static constexpr char kChars[4] = {' ', '\n', '\t', '\r'};

  // The run of `length` characters coded in `code`, the first in its top bits.
  std::uint32_t Intern(Document::Impl& d, std::size_t length, std::uint64_t code);
  // Any run, given as its bytes.
  static std::uint32_t Intern(Document::Impl& d, std::string_view whitespace);
  // The bytes of a coded run; `out` holds kCodedRun.
  static std::string_view Decode(std::size_t length, std::uint64_t code, char* out) {
    for (std::size_t k = 0; k < length; ++k) out[k] = kChars[code >> 2 * (length - 1 - k) & 3];
    return {out, length};
  }

 private:
  struct Entry {
    std::uint64_t code;
    std::uint32_t length;  // 0: an empty slot
    std::uint32_t layout;
  };
  static constexpr std::size_t kSlots = 64;
  std::uint32_t InternAside(Document::Impl& d, std::size_t length, std::uint64_t code, Entry& slot);
  Entry slots_[kSlots] = {};
};

// Of every byte, its whitespace character's code in LayoutTable::kChars
// (0-3), or 4 for any other.
inline constexpr struct WhitespaceCodes {
  unsigned char of[256];
  constexpr WhitespaceCodes() : of() {
    for (unsigned c = 0; c < 256; ++c) of[c] = 4;
    for (unsigned k = 0; k < 4; ++k)
      of[static_cast<unsigned char>(LayoutTable::kChars[k])] = static_cast<unsigned char>(k);
  }
} kWhitespaceCode{};

// A text joined from the pieces a reader gives, with where it started and
// whether it is whitespace only, judged piece by piece as they come. A
// short whitespace run (most texts between tags) is kept as its layout
// code and never copied. Other texts are written where the document would
// store them, so that they are copied once; one that outgrows the room
// there, or waits over the end of a parse step, is held in a buffer of its
// own.
class TextJoin {
 public:
  explicit TextJoin(Document::Impl& d) : d_(d) {}
  bool empty() const { return coded_ == 0 && size_ == 0; }
  // Adds a piece; the text starts at input offset `begin` when it is the first.
  void Add(std::string_view piece, std::size_t begin) {
    if (empty()) {
      begin_ = begin;
      blank_ = true;
      code_ = 0;
    }
    if (size_ == 0 && blank_) {
      const char* p = piece.data();
      const std::size_t room = LayoutTable::kCodedRun - coded_;
      const std::size_t limit = piece.size() < room ? piece.size() : room;
      std::uint64_t code = code_;
      std::size_t i = 0;
      // Indentation is mostly spaces, whose code is 0: eight at a time.
      for (std::uint64_t w; i + 8 <= limit; i += 8) {
        std::memcpy(&w, p + i, 8);
        if (w != 0x2020202020202020u) break;
        code <<= 16;
      }
      for (; i < limit; ++i) {
        const unsigned c = kWhitespaceCode.of[static_cast<unsigned char>(p[i])];
        if (c > 3) break;
        code = code << 2 | c;
      }
      code_ = code;
      coded_ += i;
      if (i == piece.size()) return;
      // More than a short run: its bytes are written out.
      blank_ = IsBlank(piece.substr(i));
      char run[LayoutTable::kCodedRun];
      const std::size_t coded = coded_;
      coded_ = 0;
      Write(LayoutTable::Decode(coded, code_, run));
      piece.remove_prefix(i);
    } else if (blank_) {
      blank_ = IsBlank(piece);
    }
    Write(piece);
  }
  bool blank() const { return blank_; }
  std::size_t begin() const { return begin_; }
  // The layout a whitespace-only text makes; empties this.
  std::uint32_t TakeLayout(LayoutTable& layouts) {
    std::uint32_t layout;
    if (coded_) {
      layout = layouts.Intern(d_, coded_, code_);
    } else {
      // (Copied first: it may be written where the document would store it.)
      const std::string run(place_ ? std::string_view(place_, size_) : std::string_view(text_));
      layout = LayoutTable::Intern(d_, run);
    }
    clear();
    return layout;
  }
  // Stores the text in the document and empties this.
  std::uint32_t Store() {
    const std::uint32_t ref = place_ ? d_.CommitInPlace(size_) : d_.StoreText(text_);
    clear();
    return ref;
  }
  void clear() {
    coded_ = 0;
    size_ = 0;
    place_ = nullptr;
    text_.clear();
  }
  // Moves the text written in place into the buffer: the document may
  // store other strings before it goes on.
  void Spill() {
    if (!place_) return;
    text_.clear();
    text_.append(place_, size_);
    place_ = nullptr;
  }

  static bool IsBlank(std::string_view text) {
    for (char c : text)
      if (Class(c) > 3) return false;
    return true;
  }

 private:
  // A text is begun in place when at least this much room is left there.
  static constexpr std::size_t kLeastRoom = 256;

  static unsigned Class(char c) { return kWhitespaceCode.of[static_cast<unsigned char>(c)]; }
  void Write(std::string_view piece) {
    if (size_ == 0) place_ = d_.InPlaceRoom(kLeastRoom, room_);
    if (place_) {
      if (piece.size() <= room_ - size_) {
        std::memcpy(place_ + size_, piece.data(), piece.size());
        size_ += piece.size();
        return;
      }
      Spill();
    }
    text_ += piece;
    size_ += piece.size();
  }

  Document::Impl& d_;
  std::size_t coded_ = 0;  // characters of a short whitespace run held in code_
  std::uint64_t code_ = 0;
  char* place_ = nullptr;  // where the text is written in place, or null
  std::size_t room_ = 0;   // bytes that fit there
  std::size_t size_ = 0;   // bytes written (in place or in text_)
  TextBuffer text_;        // in a kept block; a long text is stored in it
  std::size_t begin_ = 0;
  bool blank_ = true;
};

class Builder {
 public:
  Builder(Document::Impl& d, Reader& reader);

  // The input's first byte after a byte order mark.
  void InputStartsAt(std::size_t offset) { top_end_ = offset; }
  // Each event answers false when it failed the document (the reader has
  // been told); the reader then stops.
  bool Declaration(std::string_view version, const char* encoding, int standalone, Span at);
  bool StartElement(const StartTag& tag);
  void EndElement(Span at);
  // A piece of text (of a CDATA section when one is open).
  void Text(std::string_view piece) {
    if (cdata_node_) cdata_ += piece;
    else text_.Add(piece, last_event_end_);
  }
  // A text whole, between two pieces of markup at `at` (never empty), from a
  // reader that gives texts whole: decided and stored at once.
  void WholeText(std::string_view text, Span at);
  // A reference to an entity that is not read, kept in the text as written.
  void Reference(std::string_view name);
  bool Comment(std::string_view data, Span at);
  bool ProcessingInstruction(std::string_view target, std::string_view data, Span at);
  void StartCdata(Span at);
  void EndCdata(Span at);
  // The document type declaration named `name`: `text` (UTF-8, LF line
  // ends) as written from "<!DOCTYPE" on, after `layout`, the whitespace
  // before it; it stands in the input at [source_begin, at.end) when
  // source_begin is not kNoSource.
  void DocumentType(std::string_view name, std::string_view layout, std::string_view text,
                    std::size_t source_begin, Span at);
  // The reader stops until more input comes: the document may be read and
  // stored to before the next event.
  void Pause() { text_.Spill(); }
  // The input ended at offset `end`: the document is complete.
  void End(std::size_t end);

  // The name rules the builder holds a name to (the reader asks for those
  // of names it does not hand on): a name read by the parser's Latin-1
  // table (UTF-16, ISO-8859-1) follows the one rule for names; no colon in
  // an entity's name or a processing instruction's target.
  bool CheckName(std::string_view name);
  bool CheckNoColon(std::string_view name, const char* what);

  // Where the last top-level node ended, and whether the reader is inside
  // the root element, where it keeps no bytes.
  std::size_t top_end() const { return top_end_; }
  bool in_root() const { return root_started_ && !root_ended_; }

 private:
  struct Open {
    Node* node;
    // Its last child, to which the next is linked (lists are linked
    // forward only); 0 while it has none. A text the element holds in
    // itself, which the tree may make its child between two steps of a
    // read as needed, is then found as its first child.
    std::uint32_t last;
    std::size_t bindings;  // Namespaces::Mark() before this element
    std::size_t begin;     // input offset of the start tag; kNoSource inside an entity
    std::size_t tag_end;   // input offset after the start tag
  };
  struct CachedName {
    const char* bytes;  // the interned name, held by the document
    std::uint32_t length;
    std::uint32_t ns;
    std::uint32_t id;
  };

  // Notes where an event ended, for a text that follows it: nowhere for an
  // event of no bytes, which an entity brought.
  void Event(Span at) { last_event_end_ = at.size() ? at.end : kNoSource; }
  // Ends the text collected so far at input offset `end`.
  void FlushText(std::size_t end) {
    if (!text_.empty()) EndText(end);
  }
  void EndText(std::size_t end);
  // Places the stored text `value` that stood at [begin, end) in the input.
  void PlaceText(std::uint32_t value, std::size_t begin, std::size_t end);
  // WholeText of anything but a line end and spaces.
  [[gnu::noinline]] void OtherText(std::string_view text, Span at);
  Node* Append(NodeKind kind, std::uint32_t name = 0);
  // A comment or processing instruction; one at the top level takes the
  // whitespace before it from the input.
  Node* AppendMarkup(NodeKind kind, Span at);
  // Whitespace between the last top-level event and `start`, as layout.
  std::uint32_t TopLevelGap(std::size_t start);
  // InternName through a small cache: documents repeat a few names.
  std::uint32_t Intern(std::string_view qname, std::uint32_t ns, std::uint32_t prefix_len);
  std::uint32_t InternAside(CachedName* set, std::string_view qname, std::uint32_t ns,
                            std::uint32_t prefix_len);
  static bool Holds(const CachedName& cached, std::string_view qname, std::uint32_t ns) {
    return cached.id && cached.length == qname.size() && cached.ns == ns &&
           SameBytes(cached.bytes, qname.data(), qname.size());
  }
  // Binds the prefixes the namespace declarations among a start tag's
  // attributes declare; false when one breaks a rule (the reader told).
  [[gnu::noinline]] bool Declare(const StartTag& tag);
  // Tells the reader of a prefix no declaration binds; false.
  [[gnu::noinline]] bool FailUnbound(std::string_view prefix);
  // No two attributes of `element` with one namespace and local name.
  bool CheckExpandedNames(Node* element);
  void Fail(ErrorCode code, std::string reason, std::string detail = {}) {
    reader_.Fail(code, std::move(reason), std::move(detail));
  }

  Document::Impl& d_;
  Reader& reader_;
  std::vector<Open> open_;
  Namespaces namespaces_;
  TextJoin text_;
  std::size_t last_event_end_ = 0;                     // where the last markup event ended
  std::size_t embedded_begin_ = 0, embedded_end_ = 0;  // of the text last held in its element
  TextBuffer cdata_;
  Node* cdata_node_ = nullptr;
  std::size_t cdata_begin_ = 0;
  std::uint32_t pending_layout_ = 0;
  LayoutTable layouts_;
  std::size_t top_end_ = 0;  // input offset after the last top-level event
  bool root_started_ = false;
  bool root_ended_ = false;
  std::vector<Node*> named_attributes_;  // CheckExpandedNames' list, kept for its room
  // The names met last, two a set, the one met last first: two names that
  // fall in one set and take turns (in a catalogue, "book" and "year" did)
  // are both found without the document's table.
  CachedName name_cache_[sizes::kNameCacheSets][2] = {};
  // A value stored, by its bytes; `size` 0 for an empty slot.
  struct ShortValue {
    std::uint64_t bytes;
    std::uint32_t size;
    std::uint32_t ref;
  };
  // Stores an attribute value or a text: once per parse when it is short
  // and met before in a large document.
  std::uint32_t StoreValue(std::string_view value) {
    if (d_.node_count < sizes::kShareValuesFrom || value.empty() || value.size() > sizes::kShortValue)
      return d_.Store(value);
    return StoreShortValue(value);
  }
  std::uint32_t StoreShortValue(std::string_view value);
  std::unique_ptr<ShortValue[]> short_values_;  // made when first needed
};

}  // namespace vormel::xmldom
