// Building the tree from a document's bytes with expat.
//
// expat runs without its namespace processing, so names arrive as written and
// xmlns declarations as attributes; prefixes are resolved here with a stack of
// bindings. Text arrives in pieces and is joined before it is judged:
// whitespace-only text becomes layout kept on the node that follows it (or on
// the element whose end tag follows it). Outside the root element expat
// reports no whitespace, so the layout there, and the document type
// declaration as written, are cut from the input bytes by event position.
#include <expat.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <unordered_map>

#include "platform/charset.h"
#include "xmldom/ascii.h"
#include "xmldom/document_impl.h"
#include "xmldom/html_entities.h"

namespace vormel::xmldom {

namespace {

using A = DocumentAccess;
using Impl = Document::Impl;

using sizes::kMaxPiece;
using sizes::kParserMemoryFloor;
using sizes::kParserMemoryPerInputByte;
using sizes::kParseStep;
using sizes::kParseStepShare;
// Expanding nested entity references recurses inside the parser, so a
// document may declare only a few entities whose text refers to others (which
// bounds the nesting), and a few parameter entities.
constexpr int kMaxReferringEntities = 64;
constexpr std::size_t kNoSource = static_cast<std::size_t>(-1);

// Records where a node stood in the input; nothing for a node without a
// place of its own there (one from an entity) or beyond 32-bit offsets.
void SetSource(Node* node, std::size_t begin, std::size_t end) {
  if (begin == kNoSource || end <= begin || end > 0xFFFFFFFFu) return;
  DocumentAccess::SourceBegin(node) = static_cast<std::uint32_t>(begin);
  DocumentAccess::SourceEnd(node) = static_cast<std::uint32_t>(end);
}
constexpr int kMaxParameterEntities = 256;

bool IsWhitespace(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return false;
  return true;
}

std::string NormalizeNewlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The form expat reads a document in, by expat's own rule for its first two
// bytes (with no encoding given from outside): a byte order mark; else a
// zero byte in the first 16-bit unit means UTF-16, big-endian when the first
// byte is the zero. Any other start is read as UTF-8 or what the declaration
// names.
TextForm DetectForm(std::string_view bytes, std::size_t& bom) {
  bom = 0;
  if (bytes.size() < 2) return TextForm::kUtf8;
  auto b = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100; };
  if (b(0) == 0xFE && b(1) == 0xFF) {
    bom = 2;
    return TextForm::kUtf16Be;
  }
  if (b(0) == 0xFF && b(1) == 0xFE) {
    bom = 2;
    return TextForm::kUtf16Le;
  }
  if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
    bom = 3;
    return TextForm::kUtf8Bom;
  }
  if (b(0) == 0x00) return TextForm::kUtf16Be;
  if (b(1) == 0x00) return TextForm::kUtf16Le;
  return TextForm::kUtf8;
}

// Halves of UTF-16 surrogate pairs, found as the input is read: whether the
// parser refuses them depends on its version, so they are checked here. The
// pieces are scanned in code units; a high half at the end of one piece
// waits for the first unit of the next. Lines and columns (in characters)
// are counted only for the message.
class Utf16Check {
 public:
  explicit Utf16Check(bool big_endian, std::size_t start) : big_endian_(big_endian), line_start_(start) {}

  // Scans `size` bytes that stand at input offset `base`; false at the first
  // half pair, whose input offset fault_at() then gives.
  bool Scan(const char* bytes, std::size_t size, std::size_t base) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    if (odd_ >= 0 && size > 0) {
      unsigned first = static_cast<unsigned>(odd_);
      odd_ = -1;
      if (!Unit(big_endian_ ? first << 8 | p[0] : first | p[0] << 8, base - 1)) return false;
      i = 1;
    }
    // Most units are neither surrogates nor line ends (nor below CR), and
    // follow no high half: four at a time, such units are passed over.
    constexpr std::uint64_t kOnes = 0x0001000100010001u, kTops = 0x8000800080008000u;
    while (i + 1 < size) {
      if (!high_ && i + 8 <= size) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (big_endian_) w = (w & 0x00FF00FF00FF00FFu) << 8 | (w >> 8 & 0x00FF00FF00FF00FFu);
        std::uint64_t surrogate = (w & 0xF800F800F800F800u) ^ 0xD800D800D800D800u;
        bool any_surrogate = ((surrogate - kOnes) & ~surrogate & kTops) != 0;
        bool any_below_cr = ((w - 14 * kOnes) & ~w & kTops) != 0;
        if (!any_surrogate && !any_below_cr) {
          i += 8;
          continue;
        }
      }
      unsigned unit = big_endian_ ? unsigned{p[i]} << 8 | p[i + 1] : p[i] | unsigned{p[i + 1]} << 8;
      if (!Unit(unit, base + i)) return false;
      i += 2;
    }
    if (i < size) odd_ = p[i];
    return true;
  }
  // The input ended: false when a high half is still waiting.
  bool End() { return !high_ || Fault(high_, high_at_, high_line_, high_column_); }

  std::size_t fault_at() const { return fault_at_; }
  Error Fault() const {
    return Error(ErrorCode::kNotWellFormed, fault_, {},
                 Place{static_cast<std::uint64_t>(fault_at_), fault_line_, fault_column_},
                 big_endian_ ? "UTF-16BE" : "UTF-16LE");
  }

 private:
  // The column of the unit at input offset `at`, in characters.
  long Column(std::size_t at) const { return static_cast<long>((at - line_start_) / 2 - pairs_ + 1); }

  bool Unit(unsigned unit, std::size_t at) {
    if (unit - 0xD800u >= 0x800u) {
      if (high_) return Fault(high_, high_at_, high_line_, high_column_);
      if (unit == '\n' || unit == '\r') {
        if (unit == '\r' || cr_at_ + 2 != at) ++line_;
        if (unit == '\r') cr_at_ = at;
        line_start_ = at + 2;
        pairs_ = 0;
      }
      return true;
    }
    if (unit < 0xDC00) {
      if (high_) return Fault(high_, high_at_, high_line_, high_column_);
      high_ = unit;
      high_at_ = at;
      high_line_ = line_;
      high_column_ = Column(at);
      return true;
    }
    if (!high_) return Fault(unit, at, line_, Column(at));
    high_ = 0;
    ++pairs_;
    return true;
  }
  bool Fault(unsigned unit, std::size_t at, long line, long column) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", unit);
    fault_ = unit < 0xDC00 ? std::string("half a UTF-16 surrogate pair: the high surrogate ") + hex +
                                 " is not followed by a low surrogate"
                           : std::string("half a UTF-16 surrogate pair: the low surrogate ") + hex +
                                 " does not follow a high surrogate";
    fault_at_ = at;
    fault_line_ = line;
    fault_column_ = column;
    return false;
  }

  bool big_endian_;
  int odd_ = -1;       // a byte of a unit that the next piece completes
  unsigned high_ = 0;  // a high half waiting for its low half
  std::size_t high_at_ = 0;
  long high_line_ = 0, high_column_ = 0;
  // Where the line being scanned starts in the input and how many pairs it
  // holds so far (a pair is one character); the last CR, for CR LF.
  long line_ = 1;
  std::size_t line_start_;
  std::size_t pairs_ = 0;
  std::size_t cr_at_ = static_cast<std::size_t>(-4);
  std::string fault_;
  std::size_t fault_at_ = 0;
  long fault_line_ = 0, fault_column_ = 0;
};

// What the parser holds, counted through the memory functions it is given,
// against a cap that grows with the input handed to it. The functions take
// no context, so the counter of the parse running on this thread is found
// through t_parser_memory when a block is allocated, and through the block's
// header after that.
struct ParserMemory {
  std::size_t held = 0;
  std::size_t cap = kParserMemoryFloor;
  bool refused = false;  // an allocation went past the cap

  bool Take(std::size_t size) {
    if (size > cap || held > cap - size) {
      refused = true;
      return false;
    }
    held += size;
    return true;
  }
  void SetCap(std::size_t input) {
    std::uint64_t cap64 = kParserMemoryFloor + static_cast<std::uint64_t>(input) * kParserMemoryPerInputByte;
    cap = cap64 > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(cap64);
  }
};

thread_local ParserMemory* t_parser_memory = nullptr;

struct BlockHeader {
  ParserMemory* owner;
  std::size_t size;
};
constexpr std::size_t kBlockHeader = alignof(std::max_align_t) > sizeof(BlockHeader)
                                         ? alignof(std::max_align_t)
                                         : sizeof(BlockHeader);
static_assert(kBlockHeader % alignof(std::max_align_t) == 0);

BlockHeader& HeaderOf(void* p) {
  return *reinterpret_cast<BlockHeader*>(static_cast<char*>(p) - kBlockHeader);
}

void* ParserMalloc(std::size_t size) {
  ParserMemory* owner = t_parser_memory;
  if (size > SIZE_MAX - kBlockHeader || (owner && !owner->Take(size))) return nullptr;
  void* block = std::malloc(size + kBlockHeader);
  if (!block) {
    if (owner) owner->held -= size;
    return nullptr;
  }
  ::new (block) BlockHeader{owner, size};
  return static_cast<char*>(block) + kBlockHeader;
}

void ParserFree(void* p) {
  if (!p) return;
  BlockHeader& header = HeaderOf(p);
  if (header.owner) header.owner->held -= header.size;
  std::free(&header);
}

void* ParserRealloc(void* p, std::size_t size) {
  if (!p) return ParserMalloc(size);
  BlockHeader header = HeaderOf(p);
  if (size > SIZE_MAX - kBlockHeader) return nullptr;
  if (header.owner && size > header.size && !header.owner->Take(size - header.size)) return nullptr;
  void* block = std::realloc(&HeaderOf(p), size + kBlockHeader);
  if (!block) {
    if (header.owner && size > header.size) header.owner->held -= size - header.size;
    return nullptr;
  }
  if (header.owner && size < header.size) header.owner->held -= header.size - size;
  static_cast<BlockHeader*>(block)->size = size;
  return static_cast<char*>(block) + kBlockHeader;
}

const XML_Memory_Handling_Suite kParserMemorySuite = {ParserMalloc, ParserRealloc, ParserFree};

// Makes the parser's allocations count against `memory` while it lives:
// the parse may go on over several calls, on any thread.
class MemoryScope {
 public:
  explicit MemoryScope(ParserMemory* memory) : outer_(t_parser_memory) { t_parser_memory = memory; }
  ~MemoryScope() { t_parser_memory = outer_; }
  MemoryScope(const MemoryScope&) = delete;
  MemoryScope& operator=(const MemoryScope&) = delete;

 private:
  ParserMemory* outer_;
};

class Builder final : public Parsing {
 public:
  Builder(Impl& impl, std::unique_ptr<ByteSource> source, Pieces pieces)
      : d_(impl),
        source_(std::move(source)),
        pieces_(pieces),
        piece_(pieces == Pieces::kAsNeeded ? sizes::kFirstPieceAsNeeded : sizes::kFirstPiece) {}
  ~Builder() override {
    if (parser_) XML_ParserFree(parser_);
  }

  // Creates the parser; the document node is open until the input ends.
  void Start();
  // Parses the next step; a failure also marks where checking stopped.
  bool Step() override {
    try {
      return Parse();
    } catch (const Error& e) {
      if (e.line() > 0) d_.checked = e.place();
      throw;
    }
  }
  void Release() override { source_->Release(); }

 private:
  struct Binding {
    std::string prefix;
    std::uint32_t uri;
  };
  struct Open {
    Node* node;
    std::size_t bindings;  // size of the binding stack before this element
    std::size_t begin;     // input offset of the start tag; kNoSource inside an entity
    std::size_t tag_end;   // input offset after the start tag
  };
  struct EncodingContext {
    std::unique_ptr<platform::Charset> charset;
    int map[256];
  };

  // expat callbacks
  static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** atts);
  static void XMLCALL OnEnd(void* self, const XML_Char* name);
  static void XMLCALL OnText(void* self, const XML_Char* s, int len);
  static void XMLCALL OnComment(void* self, const XML_Char* data);
  static void XMLCALL OnPi(void* self, const XML_Char* target, const XML_Char* data);
  static void XMLCALL OnCdataStart(void* self);
  static void XMLCALL OnCdataEnd(void* self);
  static void XMLCALL OnXmlDecl(void* self, const XML_Char* version, const XML_Char* encoding,
                                int standalone);
  static void XMLCALL OnDoctypeStart(void* self, const XML_Char* name, const XML_Char* sysid,
                                     const XML_Char* pubid, int has_internal_subset);
  static void XMLCALL OnDoctypeEnd(void* self);
  static void XMLCALL OnEntityDecl(void* self, const XML_Char* name, int is_parameter_entity,
                                   const XML_Char* value, int value_length, const XML_Char* base,
                                   const XML_Char* system_id, const XML_Char* public_id,
                                   const XML_Char* notation);
  static void XMLCALL OnAttlistDecl(void* self, const XML_Char* element, const XML_Char* attribute,
                                    const XML_Char* type, const XML_Char* value, int is_required);
  static void XMLCALL OnSkippedEntity(void* self, const XML_Char* name, int is_parameter_entity);
  static int XMLCALL OnExternalEntity(XML_Parser parser, const XML_Char* context, const XML_Char* base,
                                      const XML_Char* system_id, const XML_Char* public_id);
  static int XMLCALL OnUnknownEncoding(void* self, const XML_Char* name, XML_Encoding* info);
  static int XMLCALL ConvertSequence(void* data, const char* s);

  bool Parse();
  // Stops the parse with a failure of ours, placed at the current event.
  void Fail(ErrorCode code, std::string reason, std::string detail = {});
  // The place of the parser's current position and the detected encoding.
  Place Here() const;
  std::string DetectedEncoding() const;
  // The failure that stopped XML_ParseBuffer, as an Error.
  Error ParseFailure();
  // The name of the entity reference at or after the parser's position, as
  // far as the input at hand shows it; "" when it shows none.
  std::string ReferenceHere() const;
  // The error for a document that made the parser allocate past its cap.
  Error MemoryRefused() const;
  // Fails the document when the parser took `name` by its Latin-1 table
  // (UTF-16, ISO-8859-1) and the name does not follow the one rule for names.
  void CheckName(std::string_view name);
  // The same for the names the document type declaration `text` (UTF-8)
  // declares, which the parser does not report: outside its literals,
  // comments and processing instructions, every character beyond ASCII
  // stands in a name or name token.
  void CheckDeclarationNames(std::string_view text);
  // The rules of Namespaces in XML that a name or declaration breaks fail
  // the document, with a reason that says the rule. CheckBinding: the
  // declaration `attribute` binding `prefix` ("" the default) to `uri`.
  bool CheckBinding(std::string_view attribute, std::string_view prefix, std::string_view uri);
  // No two attributes of `element` with one namespace and local name.
  bool CheckExpandedNames(Node* element);
  // No colon in the name of an entity or a processing instruction's target.
  bool CheckNoColon(std::string_view name, const char* what);
  // Adds a reference to an entity that is not read to the text, as written.
  void KeepReference(std::string_view name);
  std::string ExternalEntityName(const XML_Char* system_id, const XML_Char* public_id) const;
  // Ends the text collected so far at input offset `end`.
  void FlushText(std::size_t end);
  Node* Append(NodeKind kind);
  Node* AppendMarkup(NodeKind kind);
  // InternName through a small cache: documents repeat a few names.
  std::uint32_t Intern(std::string_view qname, std::uint32_t ns, std::uint32_t prefix_len);
  std::uint32_t Resolve(std::string_view prefix) const;
  // The input offset of the current event and its length in bytes; length
  // 0 for an event that an entity's text brought.
  std::size_t CurrentEvent(std::size_t& start);
  bool IsReference(std::size_t start) const;
  // Input bytes [begin, end): kept before and after the root element only.
  std::string_view Raw(std::size_t begin, std::size_t end) const;
  // Stops the parser after an exception in a handler; Run raises it.
  void Abort(std::exception_ptr error);
  template <auto Handler>
  struct Guarded;
  // Whitespace between the last top-level event and `start`, as layout.
  std::uint32_t TopLevelGap(std::size_t start);
  // At the root element's end: keeps the input from its end on (see kept_).
  void KeepAfterRoot();
  std::string DecodeRaw(std::string_view raw);
  // Where the start tag of `size` bytes at input offset `start` writes the
  // attributes whose values refer to entities, one entry an attribute in
  // order: [begin, end) from the name to the closing quote, or empty.
  void FindAttributeReferences(std::size_t start, std::size_t size);

  Impl& d_;
  std::unique_ptr<ByteSource> source_;
  // The memory the parser holds; it is freed before this goes.
  ParserMemory memory_;
  std::exception_ptr failure_;
  // The input handed to the parser so far, and the size of the next piece.
  std::size_t offset_ = 0;
  Pieces pieces_;
  std::size_t piece_;
  // Read as needed: the piece read last, handed to the parser a step at a
  // time from ahead_at_ on, and whether the source has ended.
  std::string ahead_;
  std::size_t ahead_at_ = 0;
  bool source_ended_ = false;
  std::optional<Utf16Check> utf16_;
  // The input outside the root element is kept for the layout there and the
  // document type declaration; the bytes inside it are not.
  std::string kept_;
  std::size_t kept_base_ = 0;  // input offset of kept_[0]
  bool root_started_ = false;
  bool root_ended_ = false;
  std::string_view chunk_;  // the piece being parsed
  std::size_t chunk_base_ = 0;
  XML_Parser parser_ = nullptr;
  std::string error_;
  ErrorCode error_code_ = ErrorCode::kNotWellFormed;
  std::string error_detail_;
  Place error_place_;
  std::string unknown_encoding_;
  std::unique_ptr<EncodingContext> encoding_;
  std::unique_ptr<platform::Charset> raw_charset_;

  std::vector<Open> open_;
  std::vector<Binding> bindings_;
  TextBuffer text_;                                    // in a kept block; a long text is stored in it
  std::size_t text_begin_ = 0;                         // input offset of the text's first piece
  std::size_t last_event_end_ = 0;                     // where the last markup event ended
  std::size_t embedded_begin_ = 0, embedded_end_ = 0;  // of the text last held in its element
  TextBuffer cdata_;
  Node* cdata_node_ = nullptr;
  std::size_t cdata_begin_ = 0;
  std::uint32_t pending_layout_ = 0;
  std::size_t top_end_ = 0;  // input offset after the last top-level event
  bool in_doctype_ = false;
  // The document type names an external subset or its internal subset
  // refers to a parameter entity: declarations the parser was not shown.
  bool unread_declarations_ = false;
  std::string doctype_name_;
  std::vector<std::pair<std::size_t, std::size_t>> attribute_sources_;
  std::vector<Node*> named_attributes_;  // CheckExpandedNames' list, kept for its room
  // The external parsed entities the internal subset declares, by their
  // system and public identifiers (joined by a NUL): a reference to one reads
  // as written, and the parser names the entity only by these.
  std::unordered_multimap<std::string, std::string> external_entities_;
  bool entities_declared_ = false;  // any general entity, whose text events report at its reference
  int referring_entities_ = 0;
  struct CachedName {
    const char* bytes;  // the interned name, held by the document
    std::uint32_t length;
    std::uint32_t ns;
    std::uint32_t id;
  };
  // The names met last, two a set, the one met last first: two names that
  // fall in one set and take turns (in a catalogue, "book" and "year" did)
  // are both found without the document's table.
  CachedName name_cache_[sizes::kNameCacheSets][2] = {};
  int parameter_entities_ = 0;
};

void Builder::Fail(ErrorCode code, std::string reason, std::string detail) {
  if (error_.empty()) {
    error_ = std::move(reason);
    error_code_ = code;
    error_detail_ = std::move(detail);
    error_place_ = Here();
  }
  XML_StopParser(parser_, XML_FALSE);
}

Place Builder::Here() const {
  XML_Index index = XML_GetCurrentByteIndex(parser_);
  return {index < 0 ? 0 : static_cast<std::uint64_t>(index),
          static_cast<long>(XML_GetCurrentLineNumber(parser_)),
          static_cast<long>(XML_GetCurrentColumnNumber(parser_)) + 1};
}

std::string Builder::DetectedEncoding() const {
  switch (d_.form) {
    case TextForm::kUtf16Le: return "UTF-16LE";
    case TextForm::kUtf16Be: return "UTF-16BE";
    case TextForm::kCharset: return d_.charset;
    default: return unknown_encoding_.empty() ? "UTF-8" : unknown_encoding_;
  }
}

std::string Builder::ReferenceHere() const {
  int offset = 0, size = 0;
  const char* context = XML_GetInputContext(parser_, &offset, &size);
  if (!context || offset < 0 || offset >= size) return {};
  bool wide = d_.form == TextForm::kUtf16Le || d_.form == TextForm::kUtf16Be;
  std::size_t unit = wide ? 2 : 1;
  std::string_view rest(context + offset, static_cast<std::size_t>(size - offset));
  auto at = [&](std::size_t i) -> unsigned {
    unsigned first = static_cast<unsigned char>(rest[i]);
    if (!wide) return first;
    unsigned second = static_cast<unsigned char>(rest[i + 1]);
    return d_.form == TextForm::kUtf16Le ? first | second << 8 : first << 8 | second;
  };
  // A reference stands at the place expat gives: "&", the name, ";".
  constexpr std::size_t kLookAhead = sizes::kLongestEntityNameShown + 2;  // code units
  std::size_t end = std::min(rest.size() - rest.size() % unit, kLookAhead * unit);
  std::size_t i = 0;
  while (i < end && at(i) != '&') i += unit;
  std::string name;
  for (i += unit; i < end && at(i) != ';'; i += unit) {
    unsigned c = at(i);
    // Bytes of other characters are taken as they are only where they are UTF-8.
    if (c >= 0x80 && (wide || d_.form == TextForm::kCharset)) return {};
    name += static_cast<char>(c);
  }
  return i < end ? name : std::string();
}

// expat's failures by what they mean to a caller; its own reason is kept.
Error Builder::ParseFailure() {
  if (!error_.empty()) return Error(error_code_, error_, error_detail_, error_place_, DetectedEncoding());
  XML_Error code = XML_GetErrorCode(parser_);
  if (!unknown_encoding_.empty())
    return Error(ErrorCode::kUnknownEncoding, "unsupported encoding \"" + unknown_encoding_ + "\"",
                 unknown_encoding_, Here(), unknown_encoding_);
  ErrorCode ours = ErrorCode::kNotWellFormed;
  std::string detail;
  switch (code) {
    case XML_ERROR_UNKNOWN_ENCODING: ours = ErrorCode::kUnknownEncoding; break;
    case XML_ERROR_UNDEFINED_ENTITY:
      ours = ErrorCode::kUndeclaredEntity;
      detail = ReferenceHere();
      break;
    case XML_ERROR_NO_MEMORY:
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4)
    case XML_ERROR_AMPLIFICATION_LIMIT_BREACH:
#endif
      ours = ErrorCode::kLimit;
      break;
    default: break;
  }
  return Error(ours, XML_ErrorString(code), detail, Here(), DetectedEncoding());
}

Error Builder::MemoryRefused() const {
  return Error(ErrorCode::kLimit,
               "the document makes the parser allocate more than " + std::to_string(memory_.cap >> 20) +
                   " MiB, far more than its size allows",
               {}, Here(), DetectedEncoding());
}

void Builder::CheckName(std::string_view name) {
  if (d_.form == TextForm::kUtf8 || d_.form == TextForm::kUtf8Bom || IsName(name, true)) return;
  Fail(ErrorCode::kInvalidName,
       "the name \"" + std::string(name) + "\" holds a character that is not allowed in names",
       std::string(name));
}

// Calls `markup(i)` at each character of the document type declaration
// `text` that stands outside its literals, comments and processing
// instructions; `markup` answers where the walk goes on (an index past i), or
// npos to stop it. A literal, comment or processing instruction that does
// not end ends the walk.
template <typename Markup>
void WalkDeclarations(std::string_view text, Markup markup) {
  for (std::size_t i = 0; i < text.size();) {
    std::string_view rest = text.substr(i);
    std::string_view until;
    std::size_t body = i;  // where the text that the closing delimiter ends starts
    if (rest.starts_with("<!--")) {
      until = "-->";
      body = i + 4;
    } else if (rest.starts_with("<?")) {
      until = "?>";
      body = i + 2;
    } else if (rest[0] == '"' || rest[0] == '\'') {
      until = rest.substr(0, 1);
      body = i + 1;
    }
    if (!until.empty()) {
      std::size_t end = text.find(until, body);
      if (end == std::string_view::npos) return;
      i = end + until.size();
      continue;
    }
    i = markup(i);
    if (i == std::string_view::npos) return;
  }
}

void Builder::CheckDeclarationNames(std::string_view text) {
  if (d_.form == TextForm::kUtf8 || d_.form == TextForm::kUtf8Bom) return;
  WalkDeclarations(text, [&](std::size_t i) -> std::size_t {
    if (static_cast<unsigned char>(text[i]) < 0x80) return i + 1;
    std::size_t at = i;
    long c = DecodeUtf8(text, i);
    if (c < 0) return std::string_view::npos;
    if (!IsNameChar(c)) {
      std::size_t from = text.find_last_of(" \t\r\n<(|%", at) + 1;
      std::size_t to = text.find_first_of(" \t\r\n>)|;", at);
      const std::string name(text.substr(from, to == std::string_view::npos ? to : to - from));
      Fail(ErrorCode::kInvalidName,
           "the name \"" + name +
               "\" in the document type declaration holds a character that is not allowed in names",
           name);
      return std::string_view::npos;
    }
    return i;
  });
}

// Whether the internal subset in the document type declaration `text`
// refers to a parameter entity ("%name;" outside its literals): what that
// entity declares is not known here when it is external, and XML leaves an
// undeclared entity to a validating reader once there is one.
bool RefersToParameterEntity(std::string_view text) {
  bool found = false;
  WalkDeclarations(text, [&](std::size_t i) -> std::size_t {
    // "<!ENTITY % name" declares one: the "%" is followed by white space.
    if (text[i] != '%' || i + 1 >= text.size() || IsWhitespace(text.substr(i + 1, 1))) return i + 1;
    found = true;
    return std::string_view::npos;
  });
  return found;
}

bool Builder::IsReference(std::size_t start) const {
  // Events from an internal entity are reported at the reference: "&".
  const char* p = nullptr;
  std::size_t room = 0;
  if (start >= chunk_base_ && start < chunk_base_ + chunk_.size()) {
    p = chunk_.data() + (start - chunk_base_);
    room = chunk_.size() - (start - chunk_base_);
  } else {
    int offset = 0, size = 0;
    const char* context = XML_GetInputContext(parser_, &offset, &size);
    if (!context || offset < 0 || offset >= size) return false;
    p = context + offset;
    room = static_cast<std::size_t>(size - offset);
  }
  if (d_.form == TextForm::kUtf16Be) return room >= 2 && p[0] == '\0' && p[1] == '&';
  return p[0] == '&';
}

std::size_t Builder::CurrentEvent(std::size_t& start) {
  XML_Index index = XML_GetCurrentByteIndex(parser_);
  int count = XML_GetCurrentByteCount(parser_);
  start = index < 0 ? 0 : static_cast<std::size_t>(index);
  if (count > 0 && entities_declared_ && IsReference(start)) count = 0;
  // A text that follows starts where this event ends. An event of no bytes
  // comes from an entity (or ends an empty-element tag, which OnEnd sets
  // right): a text after it has no place of its own in the source.
  last_event_end_ = count > 0 ? start + static_cast<std::size_t>(count) : kNoSource;
  return static_cast<std::size_t>(std::max(count, 0));
}

// Input bytes that should be at hand are not: a fault of this code.
Error LostTrack() { return Error(ErrorCode::kInternal, "The parser lost track of the input"); }

std::string_view Builder::Raw(std::size_t begin, std::size_t end) const {
  if (!kept_.empty() && begin >= kept_base_ && end <= kept_base_ + kept_.size())
    return std::string_view(kept_).substr(begin - kept_base_, end - begin);
  if (begin >= chunk_base_ && end <= chunk_base_ + chunk_.size())
    return chunk_.substr(begin - chunk_base_, end - begin);
  throw LostTrack();
}

void Builder::Abort(std::exception_ptr error) {
  if (!failure_) failure_ = error;
  XML_StopParser(parser_, XML_FALSE);
}

// A handler that never lets an exception unwind through the parser's C code,
// and runs no more once the parse failed: the parser may still report the
// end of the empty-element tag whose start failed it, and the tree built up
// to the failure stands as built.
template <typename... Args, void (*Handler)(void*, Args...)>
struct Builder::Guarded<Handler> {
  static void XMLCALL Call(void* self, Args... args) {
    auto* builder = static_cast<Builder*>(self);
    if (builder->failure_ || !builder->error_.empty()) return;
    try {
      Handler(self, args...);
    } catch (...) {
      builder->Abort(std::current_exception());
    }
  }
};

std::string Builder::DecodeRaw(std::string_view raw) {
  if (d_.form == TextForm::kUtf8 || d_.form == TextForm::kUtf8Bom) return NormalizeNewlines(raw);
  if (!raw_charset_) {
    const char* name = d_.form == TextForm::kUtf16Le   ? "UTF-16LE"
                       : d_.form == TextForm::kUtf16Be ? "UTF-16BE"
                                                       : d_.charset.c_str();
    raw_charset_ = platform::Charset::Open(name);
    if (!raw_charset_)
      throw Error(ErrorCode::kUnknownEncoding, "unsupported encoding \"" + std::string(name) + "\"", name);
  }
  std::string out;
  raw_charset_->Decode(raw, out);
  return NormalizeNewlines(out);
}

std::uint32_t Builder::TopLevelGap(std::size_t start) {
  std::uint32_t layout = 0;
  if (start > top_end_) layout = d_.InternLayout(DecodeRaw(Raw(top_end_, start)));
  return layout;
}

void Builder::KeepAfterRoot() {
  if (!kept_.empty() || top_end_ >= chunk_base_) return;
  // The parser may report the root's end a step after the one that held
  // it (it defers a token that spans steps until more input has come), and
  // nothing inside the root was kept: the bytes between its end and this
  // step are still in the parser's buffer, which the current event's
  // context shows.
  int offset = 0, size = 0;
  const char* context = XML_GetInputContext(parser_, &offset, &size);
  XML_Index index = XML_GetCurrentByteIndex(parser_);
  if (!context || index < offset || offset < 0 || size < offset) throw LostTrack();
  const auto base = static_cast<std::size_t>(index - offset);  // input offset of context[0]
  if (top_end_ < base || chunk_base_ > base + static_cast<std::size_t>(size)) throw LostTrack();
  kept_.assign(context + (top_end_ - base), chunk_base_ - top_end_);
  kept_.append(chunk_);
  kept_base_ = top_end_;
}

std::uint32_t Builder::Resolve(std::string_view prefix) const {
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
    if (it->prefix == prefix) return it->uri;
  return 0;
}

void Builder::FlushText(std::size_t end) {
  if (text_.empty()) return;
  if (IsWhitespace(text_)) {
    pending_layout_ = d_.InternLayout(text_);
  } else {
    Node* parent = open_.back().node;
    if (!A::FirstChild(parent) && !(A::Bits(parent) & kEmbeddedText)) {
      A::Bits(parent) |= kEmbeddedText;
      A::Value(parent) = d_.StoreText(text_);
      embedded_begin_ = text_begin_;
      embedded_end_ = end;
    } else {
      Node* text = Append(NodeKind::kText);
      A::Value(text) = d_.StoreText(text_);
      SetSource(text, text_begin_, end);
    }
  }
  text_.clear();
}

// Equal bytes; names are short, so a call to memcmp costs more than the loop.
bool SameBytes(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

std::uint32_t Builder::Intern(std::string_view qname, std::uint32_t ns, std::uint32_t prefix_len) {
  // The set comes from the name's first bytes, its length and namespace.
  std::uint32_t head = 0;
  std::memcpy(&head, qname.data(), std::min<std::size_t>(qname.size(), sizeof head));
  auto length = static_cast<std::uint32_t>(qname.size());
  // The top bits of a multiplicative hash choose among kNameCacheSets sets.
  static_assert(std::has_single_bit(sizes::kNameCacheSets) && sizes::kNameCacheSets <= (1u << 31));
  constexpr int kSetShift = 32 - std::countr_zero(sizes::kNameCacheSets);
  CachedName* set = name_cache_[((head ^ ns ^ (length << 24)) * 0x9E3779B1u) >> kSetShift];
  auto same = [&](const CachedName& cached) {
    return cached.id && cached.length == length && cached.ns == ns &&
           SameBytes(cached.bytes, qname.data(), length);
  };
  if (same(set[0])) return set[0].id;
  if (same(set[1])) {
    std::swap(set[0], set[1]);
    return set[0].id;
  }
  CheckName(qname);
  std::uint32_t id = d_.InternName(qname, ns, prefix_len);
  set[1] = set[0];
  set[0] = {d_.Str(d_.names[id].qname).data(), length, ns, id};
  return id;
}

// A new node as the last child of the innermost open element (or of the
// document), taking the pending layout.
Node* Builder::Append(NodeKind kind) {
  Node* parent = open_.back().node;
  if (A::Bits(parent) & kEmbeddedText) SetSource(d_.MaterializeText(parent), embedded_begin_, embedded_end_);
  Node* node = d_.NewNode(kind);
  std::uint32_t n = Impl::IndexOf(node);
  A::Parent(node) = Impl::IndexOf(parent);
  A::Layout(node) = pending_layout_;
  pending_layout_ = 0;
  std::uint32_t first = A::FirstChild(parent);
  if (!first) {
    A::FirstChild(parent) = n;
    A::Prev(node) = n;
  } else {
    Node* head = d_.At(first);
    std::uint32_t last = A::Prev(head);
    A::Next(d_.At(last)) = n;
    A::Prev(node) = last;
    A::Prev(head) = n;
  }
  return node;
}

// With declarations that are never read (an external subset, a parameter
// entity), expat leaves a reference to an entity it does not know out of an
// attribute value. Such a value is read
// without it; the attribute keeps its place in the source, so that a start
// tag written anew (another attribute edited) still writes it as it stood.
// The same holds for a reference to a known entity, for a value as written.
void Builder::FindAttributeReferences(std::size_t start, std::size_t size) {
  attribute_sources_.clear();
  int offset = 0, length = 0;
  const char* context = XML_GetInputContext(parser_, &offset, &length);
  if (!context || size == 0 || offset < 0 || offset + size > static_cast<std::size_t>(length)) return;
  std::string_view tag(context + offset, size);
  // Scanned in code units: the delimiters are ASCII in every form read.
  bool wide = d_.form == TextForm::kUtf16Le || d_.form == TextForm::kUtf16Be;
  std::size_t unit = wide ? 2 : 1;
  auto at = [&](std::size_t i) -> unsigned {
    unsigned first = static_cast<unsigned char>(tag[i]);
    if (!wide) return first;
    unsigned second = static_cast<unsigned char>(tag[i + 1]);
    return d_.form == TextForm::kUtf16Le ? first | second << 8 : first << 8 | second;
  };
  auto space = [](unsigned c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  // Where the parser reads names by its Latin-1 table, a unit is the character.
  bool latin1_names =
      wide || (d_.form == TextForm::kCharset && EqualsIgnoringAsciiCase(d_.charset, "ISO-8859-1"));
  std::size_t end = size - size % unit;
  std::size_t i = unit;  // after "<"
  while (i < end && !space(at(i)) && at(i) != '>' && at(i) != '/') i += unit;
  bool any = false;
  for (;;) {
    while (i < end && space(at(i))) i += unit;
    if (i >= end || at(i) == '>' || at(i) == '/') break;
    std::size_t name = i;
    while (i < end && at(i) != '=') i += unit;
    while (i < end && at(i) != '"' && at(i) != '\'') i += unit;
    if (i >= end) return;
    unsigned quote = at(i);
    i += unit;
    bool reference = false;
    for (; i < end && at(i) != quote; i += unit) {
      if (at(i) != '&' || i + unit >= end || at(i + unit) == '#') continue;
      // A reference to one of the five entities XML predefines is no reference to keep.
      std::string ref;
      for (std::size_t k = i + unit; k < end && at(k) != ';' && ref.size() < 5; k += unit)
        ref += static_cast<char>(at(k) < 0x80 ? at(k) : 0x80);
      if (ref != "amp" && ref != "lt" && ref != "gt" && ref != "quot" && ref != "apos") reference = true;
      // The parser leaves a reference to an entity it does not know out of
      // the value, but the source keeps it: its name is held to the one
      // rule here, where the parser read it by its Latin-1 table.
      if (latin1_names) {
        for (std::size_t k = i + unit; k < end && at(k) != ';'; k += unit) {
          unsigned c = at(k);
          if (c >= 0x80 && (c - 0xD800u < 0x800u || !IsNameChar(static_cast<long>(c)))) {
            Fail(ErrorCode::kInvalidName,
                 "an entity reference in an attribute value holds a character that is not allowed in names");
            return;
          }
        }
      }
    }
    if (i >= end) return;
    i += unit;
    attribute_sources_.emplace_back(reference ? start + name : 0, reference ? start + i : 0);
    any = any || reference;
  }
  if (!any) attribute_sources_.clear();
}

bool Builder::CheckBinding(std::string_view attribute, std::string_view prefix, std::string_view uri) {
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
  if (fault.empty()) return true;
  Fail(ErrorCode::kNotWellFormed, fault + " (Namespaces in XML)", std::string(attribute));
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

bool Builder::CheckNoColon(std::string_view name, const char* what) {
  if (name.find(':') == std::string_view::npos) return true;
  Fail(ErrorCode::kNotWellFormed,
       "the " + std::string(what) + " \"" + std::string(name) +
           "\" holds a colon, which Namespaces in XML allows in no " + what,
       std::string(name));
  return false;
}

void XMLCALL Builder::OnStart(void* self_ptr, const XML_Char* name, const XML_Char** atts) {
  auto* self = static_cast<Builder*>(self_ptr);
  Impl& d = self->d_;
  std::size_t start;
  std::size_t tag_size = self->CurrentEvent(start);
  self->FlushText(start);
  bool top = self->open_.size() == 1;
  if (top) {
    self->pending_layout_ = self->TopLevelGap(start);
    self->root_started_ = true;
  }
  if (self->unread_declarations_) self->FindAttributeReferences(start, tag_size);

  std::size_t mark = self->bindings_.size();
  for (const XML_Char** a = atts; *a; a += 2) {
    std::string_view an = a[0];
    if (an == "xmlns" || an.starts_with("xmlns:")) {
      std::string_view prefix = an == "xmlns" ? std::string_view() : an.substr(6);
      if (!self->CheckBinding(an, prefix, a[1])) return;
      self->bindings_.push_back({std::string(prefix), d.InternUri(a[1])});
    }
  }
  std::string_view qname = name;
  std::size_t colon = qname.find(':');
  std::uint32_t ns;
  std::uint32_t prefix_len = 0;
  if (colon == std::string_view::npos) {
    ns = self->Resolve("");
  } else {
    std::string_view prefix = qname.substr(0, colon);
    prefix_len = static_cast<std::uint32_t>(colon);
    ns = prefix == "xml" ? d.InternUri(kXmlNamespace) : self->Resolve(prefix);
    if (!ns || prefix == "xmlns") {
      self->Fail(ErrorCode::kUnboundPrefix, "unbound namespace prefix \"" + std::string(prefix) + "\"",
                 std::string(prefix));
      return;
    }
  }
  std::uint32_t name_id = self->Intern(qname, ns, prefix_len);
  Node* element = self->Append(NodeKind::kElement);
  A::Name(element) = name_id;
  A::Bits(element) |= kOpen;

  int specified = XML_GetSpecifiedAttributeCount(self->parser_);
  std::uint32_t first = 0, last = 0;
  int in_namespaces = 0;  // attributes with a namespace, which two spellings may share
  std::uint32_t e = Impl::IndexOf(element);
  for (int i = 0; atts[i]; i += 2) {
    std::string_view an = atts[i];
    std::uint32_t alen;
    std::uint32_t ans =
        AttributeNamespace(d, an, alen, [&](std::string_view prefix) { return self->Resolve(prefix); });
    if (ans == kUnboundPrefix) {
      self->Fail(ErrorCode::kUnboundPrefix,
                 "unbound namespace prefix \"" + std::string(an.substr(0, alen)) + "\"",
                 std::string(an.substr(0, alen)));
      return;
    }
    if (ans) ++in_namespaces;
    std::uint32_t attr_name = self->Intern(an, ans, alen);
    Node* attribute = d.NewNode(NodeKind::kAttribute);
    std::uint32_t a = Impl::IndexOf(attribute);
    A::Name(attribute) = attr_name;
    A::Value(attribute) = d.Store(atts[i + 1]);
    A::Parent(attribute) = e;
    if (i >= specified) A::Bits(attribute) |= kDefaulted;
    if (static_cast<std::size_t>(i / 2) < self->attribute_sources_.size()) {
      auto [begin, end] = self->attribute_sources_[i / 2];
      SetSource(attribute, begin, end);
    }
    if (!first) {
      first = a;
    } else {
      A::Next(d.At(last)) = a;
      A::Prev(attribute) = last;
    }
    last = a;
  }
  if (first) {
    A::Prev(d.At(first)) = last;
    A::FirstAttr(element) = first;
  }
  if (in_namespaces > 1 && !self->CheckExpandedNames(element)) return;
  // A start tag of no bytes comes from an entity: it has no source of its own.
  self->open_.push_back({element, mark, tag_size ? start : kNoSource, start + tag_size});
}

void XMLCALL Builder::OnEnd(void* self_ptr, const XML_Char*) {
  auto* self = static_cast<Builder*>(self_ptr);
  std::size_t start;
  std::size_t count = self->CurrentEvent(start);
  self->FlushText(start);
  Open& open = self->open_.back();
  A::Bits(open.node) &= ~kOpen;
  // An empty-element tag reports its end as an event of no bytes.
  if (count == 0) A::Bits(open.node) |= kSelfClosing;
  if (count == 0 && open.begin != kNoSource && start == open.tag_end) self->last_event_end_ = open.tag_end;
  // The end of an empty-element tag is reported where that tag ends.
  SetSource(open.node, open.begin, count ? start + count : start == open.tag_end ? open.tag_end : 0);
  A::LayoutEnd(open.node) = self->pending_layout_;
  self->pending_layout_ = 0;
  self->bindings_.resize(open.bindings);
  if (self->open_.size() == 2) {
    self->top_end_ = count == 0 ? open.tag_end : start + count;
    self->root_ended_ = true;
    self->KeepAfterRoot();
  }
  self->open_.pop_back();
}

void XMLCALL Builder::OnText(void* self_ptr, const XML_Char* s, int len) {
  auto* self = static_cast<Builder*>(self_ptr);
  if (self->cdata_node_) {
    self->cdata_.append(s, static_cast<std::size_t>(len));
  } else {
    if (self->text_.empty()) self->text_begin_ = self->last_event_end_;
    self->text_.append(s, static_cast<std::size_t>(len));
  }
}

// A comment or processing instruction; one at the top level takes the
// whitespace before it from the input.
Node* Builder::AppendMarkup(NodeKind kind) {
  std::size_t start;
  std::size_t size = CurrentEvent(start);
  FlushText(start);
  bool top = open_.size() == 1;
  if (top) pending_layout_ = TopLevelGap(start);
  Node* node = Append(kind);
  if (size) SetSource(node, start, start + size);
  if (top) top_end_ = start + size;
  return node;
}

void XMLCALL Builder::OnComment(void* self_ptr, const XML_Char* data) {
  auto* self = static_cast<Builder*>(self_ptr);
  if (self->in_doctype_) return;
  Node* comment = self->AppendMarkup(NodeKind::kComment);
  A::Value(comment) = self->d_.Store(data);
}

void XMLCALL Builder::OnPi(void* self_ptr, const XML_Char* target, const XML_Char* data) {
  auto* self = static_cast<Builder*>(self_ptr);
  self->CheckName(target);
  if (!self->CheckNoColon(target, "processing instruction target")) return;
  if (self->in_doctype_) return;
  Node* pi = self->AppendMarkup(NodeKind::kProcessingInstruction);
  A::Name(pi) = self->d_.InternName(target, 0, 0);
  A::Value(pi) = self->d_.Store(data);
}

void XMLCALL Builder::OnCdataStart(void* self_ptr) {
  auto* self = static_cast<Builder*>(self_ptr);
  std::size_t start;
  std::size_t size = self->CurrentEvent(start);
  self->FlushText(start);
  self->cdata_node_ = self->Append(NodeKind::kCData);
  A::Bits(self->cdata_node_) |= kOpen;
  self->cdata_begin_ = size ? start : kNoSource;
  self->cdata_.clear();
}

void XMLCALL Builder::OnCdataEnd(void* self_ptr) {
  auto* self = static_cast<Builder*>(self_ptr);
  std::size_t start;
  std::size_t size = self->CurrentEvent(start);
  A::Value(self->cdata_node_) = self->d_.StoreText(self->cdata_);
  A::Bits(self->cdata_node_) &= ~kOpen;
  if (size) SetSource(self->cdata_node_, self->cdata_begin_, start + size);
  self->cdata_node_ = nullptr;
}

void XMLCALL Builder::OnXmlDecl(void* self_ptr, const XML_Char* version, const XML_Char* encoding,
                                int standalone) {
  auto* self = static_cast<Builder*>(self_ptr);
  if (!version) return;  // a text declaration: not ours
  Impl& d = self->d_;
  d.has_declaration = true;
  d.version = version;
  d.declared_encoding = encoding ? encoding : "";
  d.standalone = standalone;
  // The parser would read on in the declared encoding.
  if (d.form == TextForm::kUtf8Bom && encoding && !EqualsIgnoringAsciiCase(encoding, "UTF-8")) {
    self->Fail(ErrorCode::kNotWellFormed,
               "the byte order mark says the file is UTF-8, but its declaration names the encoding \"" +
                   std::string(encoding) + "\"",
               encoding);
    return;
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
  std::size_t start;
  std::size_t size = self->CurrentEvent(start);
  self->pending_layout_ = self->TopLevelGap(start);
  Node* pi = self->Append(NodeKind::kProcessingInstruction);
  A::Name(pi) = d.InternName("xml", 0, 0);
  A::Value(pi) = d.Store(data);
  A::Bits(pi) |= kDeclaration;
  SetSource(pi, start, start + size);
  self->top_end_ = start + size;
}

void XMLCALL Builder::OnDoctypeStart(void* self_ptr, const XML_Char* name, const XML_Char* sysid,
                                     const XML_Char* pubid, int) {
  auto* self = static_cast<Builder*>(self_ptr);
  self->CheckName(name);
  self->in_doctype_ = true;
  self->doctype_name_ = name;
  self->unread_declarations_ = sysid || pubid;
}

void XMLCALL Builder::OnDoctypeEnd(void* self_ptr) {
  auto* self = static_cast<Builder*>(self_ptr);
  self->in_doctype_ = false;
  std::size_t start;
  std::size_t size = self->CurrentEvent(start);
  std::size_t end = start + size;
  std::string_view raw = self->Raw(self->top_end_, end);
  std::string text = self->DecodeRaw(raw);
  std::size_t body = text.find_first_not_of(" \t\n\r");
  if (body == std::string::npos) body = 0;
  Impl& d = self->d_;
  self->CheckDeclarationNames(text);
  if (RefersToParameterEntity(text)) self->unread_declarations_ = true;
  self->pending_layout_ = d.InternLayout(std::string_view(text).substr(0, body));
  std::uint32_t name_id = d.InternName(self->doctype_name_, 0, 0);
  Node* doctype = self->Append(NodeKind::kDocumentType);
  A::Name(doctype) = name_id;
  A::Value(doctype) = d.Store(std::string_view(text).substr(body));
  // Where it stands in the source, for a write that keeps the file's line
  // ends (the value has them as LF); white space is one byte a character
  // but in the wide forms, where it is two.
  if (d.form != TextForm::kUtf16Le && d.form != TextForm::kUtf16Be) {
    std::size_t raw_body = raw.find_first_not_of(" \t\n\r");
    if (raw_body != std::string_view::npos) SetSource(doctype, self->top_end_ + raw_body, end);
  } else if (body < text.size()) {
    SetSource(doctype, self->top_end_ + 2 * body, end);
  }
  self->top_end_ = end;
}

void XMLCALL Builder::OnAttlistDecl(void* self_ptr, const XML_Char* element, const XML_Char* attribute,
                                    const XML_Char*, const XML_Char* value, int) {
  // #IMPLIED and #REQUIRED give no default; the parser keeps the first
  // declaration of an attribute and passes later ones over.
  if (!value) return;
  auto* self = static_cast<Builder*>(self_ptr);
  auto& defaults = self->d_.attribute_defaults;
  defaults.try_emplace(std::string(element) + '\0' + attribute,
                       Impl::AttributeDefault{value, defaults.size()});
}

void XMLCALL Builder::OnEntityDecl(void* self_ptr, const XML_Char* name, int is_parameter_entity,
                                   const XML_Char* value, int value_length, const XML_Char*,
                                   const XML_Char* system_id, const XML_Char* public_id,
                                   const XML_Char* notation) {
  auto* self = static_cast<Builder*>(self_ptr);
  self->CheckName(name);
  if (!self->CheckNoColon(name, "entity name")) return;
  if (is_parameter_entity) {
    if (++self->parameter_entities_ > kMaxParameterEntities)
      self->Fail(ErrorCode::kLimit, "too many parameter entities");
    return;
  }
  self->entities_declared_ = true;
  if (system_id && !notation) {
    self->external_entities_.emplace(std::string(system_id) + '\0' + (public_id ? public_id : ""), name);
    self->d_.external_entities.push_back({name, system_id});
  }
  if (!value) return;
  std::string_view text(value, static_cast<std::size_t>(value_length));
  for (std::size_t i = text.find('&'); i != std::string_view::npos; i = text.find('&', i + 1)) {
    if (i + 1 < text.size() && text[i + 1] == '#') continue;
    if (++self->referring_entities_ > kMaxReferringEntities)
      self->Fail(ErrorCode::kLimit, "too many entities that refer to other entities");
    break;
  }
}

// expat skips a reference to an entity it was not shown: one that the
// external subset or an external parameter entity (never read) may declare,
// or that an internal parameter entity might have; it does so only where XML
// leaves an undeclared entity to a validating reader. The reference in a
// text reads as written, so the reader sees where it stands, and the text's
// source keeps it. Where the document type shows no such declarations the
// document is refused whatever the parser did. A skipped parameter entity
// would only declare more.
void XMLCALL Builder::OnSkippedEntity(void* self_ptr, const XML_Char* name, int is_parameter_entity) {
  auto* self = static_cast<Builder*>(self_ptr);
  self->CheckName(name);
  if (is_parameter_entity) return;
  if (!self->unread_declarations_) {
    self->Fail(ErrorCode::kUndeclaredEntity, "undefined entity \"" + std::string(name) + "\"", name);
    return;
  }
  self->KeepReference(name);
}

void Builder::KeepReference(std::string_view name) {
  if (text_.empty()) text_begin_ = last_event_end_;
  text_ += '&';
  text_ += name;
  text_ += ';';
}

// The declared external entity that a reference in the content names, by its
// identifiers; where several share them, the one the input shows at the
// parser's place.
std::string Builder::ExternalEntityName(const XML_Char* system_id, const XML_Char* public_id) const {
  auto [first, last] = external_entities_.equal_range(std::string(system_id ? system_id : "") + '\0' +
                                                      (public_id ? public_id : ""));
  if (first == last) return {};
  if (std::next(first) != last) {
    const std::string here = ReferenceHere();
    for (auto it = first; it != last; ++it)
      if (it->second == here) return here;
  }
  return first->second;
}

int XMLCALL Builder::OnExternalEntity(XML_Parser parser, const XML_Char* context, const XML_Char*,
                                      const XML_Char* system_id, const XML_Char* public_id) {
  // Nothing external is ever read. The external DTD subset and external
  // parameter entities (no context) are passed over, as a parser that does
  // not validate may; a reference to an external parsed entity in the
  // content reads as written, as one to an entity nothing here declares.
  auto* self = static_cast<Builder*>(XML_GetUserData(parser));
  if (self->failure_ || !self->error_.empty()) return XML_STATUS_ERROR;
  if (context) {
    try {
      const std::string name = self->ExternalEntityName(system_id, public_id);
      if (name.empty()) return XML_STATUS_ERROR;
      self->KeepReference(name);
      return XML_STATUS_OK;
    } catch (...) {
      self->Abort(std::current_exception());
      return XML_STATUS_ERROR;
    }
  }
  // An external parameter entity or subset: what it declares is not known.
  self->unread_declarations_ = true;
  if (!public_id || !DeclaresHtmlEntities(public_id)) return XML_STATUS_OK;
  // A DTD known to declare the HTML entities: its declarations of them are
  // given in its place, so they read as their characters everywhere.
  try {
    const std::string declarations = HtmlEntityDeclarations();
    XML_Parser subset = XML_ExternalEntityParserCreate(parser, nullptr, "UTF-8");
    if (!subset) return XML_STATUS_ERROR;
    XML_Status status =
        XML_Parse(subset, declarations.data(), static_cast<int>(declarations.size()), XML_TRUE);
    XML_ParserFree(subset);
    return status;
  } catch (...) {
    self->Abort(std::current_exception());
    return XML_STATUS_ERROR;
  }
}

int XMLCALL Builder::ConvertSequence(void* data, const char* s) {
  auto* context = static_cast<EncodingContext*>(data);
  int length = -context->map[static_cast<unsigned char>(*s)];
  return context->charset->DecodeSequence(s, length);
}

int XMLCALL Builder::OnUnknownEncoding(void* self_ptr, const XML_Char* name, XML_Encoding* info) {
  auto* self = static_cast<Builder*>(self_ptr);
  auto context = std::make_unique<EncodingContext>();
  try {
    context->charset = platform::Charset::Open(name);
    if (!context->charset || !context->charset->LeadByteMap(context->map)) {
      self->unknown_encoding_ = name;
      return XML_STATUS_ERROR;
    }
  } catch (...) {
    self->failure_ = std::current_exception();
    return XML_STATUS_ERROR;
  }
  std::copy(std::begin(context->map), std::end(context->map), info->map);
  info->data = context.get();
  info->convert = &Builder::ConvertSequence;
  info->release = nullptr;
  self->encoding_ = std::move(context);
  return XML_STATUS_OK;
}

// The salt of the parser's hash tables: one per process, from the system's
// random source, where expat would ask the system for one per document; 0
// (expat then takes its own) when no random source answers.
unsigned long HashSalt() {
  static const unsigned long salt = [] {
    try {
      std::random_device source;
      return static_cast<unsigned long>(std::uint64_t{source()} << 32 ^ source());
    } catch (const std::exception&) {
      return 0ul;
    }
  }();
  return salt;
}

void Builder::Start() {
  MemoryScope scope(&memory_);
  parser_ = XML_ParserCreate_MM(nullptr, &kParserMemorySuite, nullptr);
  if (!parser_) throw Error(ErrorCode::kLimit, "The XML parser cannot be created");
  if (unsigned long salt = HashSalt()) XML_SetHashSalt(parser_, salt);
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, Guarded<OnStart>::Call, Guarded<OnEnd>::Call);
  XML_SetCharacterDataHandler(parser_, Guarded<OnText>::Call);
  XML_SetCommentHandler(parser_, Guarded<OnComment>::Call);
  XML_SetProcessingInstructionHandler(parser_, Guarded<OnPi>::Call);
  XML_SetCdataSectionHandler(parser_, Guarded<OnCdataStart>::Call, Guarded<OnCdataEnd>::Call);
  XML_SetXmlDeclHandler(parser_, Guarded<OnXmlDecl>::Call);
  XML_SetDoctypeDeclHandler(parser_, Guarded<OnDoctypeStart>::Call, Guarded<OnDoctypeEnd>::Call);
  XML_SetEntityDeclHandler(parser_, Guarded<OnEntityDecl>::Call);
  XML_SetSkippedEntityHandler(parser_, Guarded<OnSkippedEntity>::Call);
  XML_SetAttlistDeclHandler(parser_, Guarded<OnAttlistDecl>::Call);
  XML_SetExternalEntityRefHandler(parser_, OnExternalEntity);
  XML_SetUnknownEncodingHandler(parser_, OnUnknownEncoding, this);
  // Parameter entities of the internal subset are expanded, so the entities
  // they declare are known.
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_UNLESS_STANDALONE);

  Node* document = d_.At(d_.document_node);
  A::Bits(document) |= kOpen;
  open_.push_back({document, 0, kNoSource, 0});

  // A small file read as needed is read as a whole read reads it, in one
  // piece parsed at once: steps would cost more than they could save.
  if (pieces_ == Pieces::kAsNeeded) {
    const std::int64_t size = source_->Size();
    if (size >= 0 && static_cast<std::uint64_t>(size) < sizes::kSmallFile) {
      pieces_ = Pieces::kWhole;
      piece_ = sizes::kFirstPiece;
    }
  }
}

// Read whole, the bytes go straight into the parser's buffer, a piece at a
// time; the pieces start small, as most documents are, and grow while they
// fill. Read as needed, a piece is read ahead and parsed a step at a time.
bool Builder::Parse() {
  MemoryScope scope(&memory_);
  std::size_t size = piece_;
  if (pieces_ == Pieces::kAsNeeded) {
    if (ahead_at_ == ahead_.size() && !source_ended_) {
      ahead_.resize(piece_);
      ahead_.resize(source_->Read(ahead_.data(), piece_));
      d_.bytes_read += ahead_.size();
      ahead_at_ = 0;
      source_ended_ = ahead_.size() < piece_;
      // Everything read before this piece has been parsed.
      piece_ = std::min(offset_ + ahead_.size(), kMaxPiece);
    }
    // Whole steps keep every seam between steps at a multiple of kParseStep.
    const std::size_t step = std::max(kParseStep, offset_ / kParseStepShare / kParseStep * kParseStep);
    size = std::min(ahead_.size() - ahead_at_, step);
  }
  // (A buffer of one byte at least: an empty one may not have been made.)
  auto* buffer = static_cast<char*>(XML_GetBuffer(parser_, static_cast<int>(std::max<std::size_t>(size, 1))));
  if (!buffer) {
    if (memory_.refused) throw MemoryRefused();
    throw Error(ErrorCode::kLimit, "not enough memory to parse the document");
  }
  const std::size_t offset = offset_;
  std::size_t n;
  bool last;
  if (pieces_ == Pieces::kAsNeeded) {
    n = size;
    std::memcpy(buffer, ahead_.data() + ahead_at_, n);
    ahead_at_ += n;
    last = source_ended_ && ahead_at_ == ahead_.size();
  } else {
    n = source_->Read(buffer, size);
    d_.bytes_read += n;
    last = n < size;
    if (!last) piece_ = std::min(piece_ * 2, kMaxPiece);
  }
  d_.source_hash.Add(buffer, n);
  d_.source_size += n;
  memory_.SetCap(offset + n);
  std::size_t scan_from = 0;
  if (offset == 0) {
    d_.form = DetectForm(std::string_view(buffer, n), scan_from);
    top_end_ = scan_from;
    if (d_.form == TextForm::kUtf16Le || d_.form == TextForm::kUtf16Be)
      utf16_.emplace(d_.form == TextForm::kUtf16Be, scan_from);
  }
  const bool input_ended = last;
  // Input up to a half surrogate pair is parsed still, so that an error
  // the parser finds before it is the one reported.
  std::size_t parse = n;
  bool half_pair = false;
  if (utf16_ &&
      (!utf16_->Scan(buffer + scan_from, n - scan_from, offset + scan_from) || (last && !utf16_->End()))) {
    half_pair = true;
    parse = utf16_->fault_at() > offset ? utf16_->fault_at() - offset : 0;
    last = false;
  }
  chunk_ = std::string_view(buffer, n);
  chunk_base_ = offset;
  // Bytes kept from earlier pieces are extended, so no range needs two.
  if (!kept_.empty()) kept_.append(buffer, n);
  XML_Status status;
  try {
    // A short read is the end; saying so at once spares the parser a pass
    // that keeps line numbers for input still to come.
    status = XML_ParseBuffer(parser_, static_cast<int>(parse), last);
  } catch (const platform::CharsetError& e) {
    throw Error(ErrorCode::kNotWellFormed, e.what(), {}, Here(), DetectedEncoding());
  }
  if (failure_) std::rethrow_exception(failure_);
  if (status != XML_STATUS_OK || !error_.empty()) {
    if (error_.empty() && memory_.refused) throw MemoryRefused();
    throw ParseFailure();
  }
  if (half_pair) throw utf16_->Fault();
  // Outside the root element the bytes from the last top-level event on
  // are kept for the pieces to come; inside it nothing is.
  std::size_t end = offset + n;
  if ((!root_started_ || root_ended_) && top_end_ < end) {
    if (kept_.empty()) {
      // A root that ended before this step kept what followed it.
      if (top_end_ < offset) throw LostTrack();
      kept_.assign(buffer + (top_end_ - offset), end - top_end_);
    } else {
      kept_.erase(0, top_end_ - kept_base_);
    }
    kept_base_ = top_end_;
  } else {
    kept_.clear();
  }
  offset_ = end;
  if (!input_ended) {
    d_.checked = Here();
    return false;
  }
  // Whitespace after the last top-level node.
  Node* document = d_.At(d_.document_node);
  if (top_end_ < end) A::LayoutEnd(document) = d_.InternLayout(DecodeRaw(Raw(top_end_, end)));
  A::Bits(document) &= ~kOpen;
  return true;
}

}  // namespace

void StartParse(Document::Impl& impl, std::unique_ptr<ByteSource> source, Pieces pieces) {
  auto builder = std::make_unique<Builder>(impl, std::move(source), pieces);
  builder->Start();
  Builder& parse = *builder;
  // Held before the first piece, so that a caller may keep a parse whose
  // piece failed, and the tree built before the failure.
  impl.parsing = std::move(builder);
  if (parse.Step()) impl.parsing = nullptr;
}

}  // namespace vormel::xmldom
