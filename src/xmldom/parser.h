// Reading a document's bytes with expat into a Builder: the parser's set-up,
// the feeding of its input, its handlers as an adapter onto the builder, and
// its failures as errors. The handlers of the document type declaration are
// in doctype.cpp.
#pragma once

#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/charset.h"
#include "xmldom/builder.h"
#include "xmldom/document_impl.h"

namespace vormel::xmldom {

// What the parser holds, counted through the memory functions it is given,
// against a cap that grows with the input handed to it.
struct ParserMemory {
  std::size_t held = 0;
  std::size_t cap = sizes::kParserMemoryFloor;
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
    std::uint64_t cap64 =
        sizes::kParserMemoryFloor + static_cast<std::uint64_t>(input) * sizes::kParserMemoryPerInputByte;
    cap = cap64 > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(cap64);
  }
};

// Halves of UTF-16 surrogate pairs, found as the input is read (parser.cpp).
class Utf16Check;

// The input of a parse: its source, the pieces read from it, and the bytes
// kept from them outside the root element (for the layout there and the
// document type declaration; the bytes inside it are not kept).
class Input {
 public:
  Input(Document::Impl& d, std::unique_ptr<ByteSource> source, Pieces pieces)
      : d_(d),
        source_(std::move(source)),
        pieces_(pieces),
        piece_(pieces == Pieces::kAsNeeded ? sizes::kFirstPieceAsNeeded : sizes::kFirstPiece) {}
  ByteSource& source() { return *source_; }
  // Before the first piece: asks the source its size, by which a small file
  // read as needed is read whole, and a whole read knows its last piece.
  void Begin();
  // The size of the next piece for the parser's buffer.
  std::size_t NextSize();
  // Fills `buffer` with the next piece of up to `size` bytes; `last` when
  // the input ends with it. The piece is then the one being parsed.
  std::size_t Fill(char* buffer, std::size_t size, bool& last);
  // The input offset of the piece being parsed.
  std::size_t offset() const { return offset_; }
  // The piece was parsed: the bytes from `top_end` on are kept when
  // `outside_root`, nothing else is.
  void Parsed(std::size_t top_end, bool outside_root);
  // The root element ended at `top_end`: the input from there on is kept;
  // `context` (at input offset `base`) is the parser's buffer at hand.
  void KeepAfterRoot(std::size_t top_end, const char* context, std::size_t base, std::size_t size);
  // Whether the bytes from input offset `from` on are at hand without the
  // parser's buffer: kept, or in the piece being parsed.
  bool Holds(std::size_t from) const { return !kept_.empty() || from >= chunk_base_; }
  // The bytes of the piece being parsed from input offset `at` on; none
  // when the piece does not hold `at`.
  std::string_view PieceFrom(std::size_t at) const {
    if (at < chunk_base_ || at >= chunk_base_ + chunk_.size()) return {};
    return chunk_.substr(at - chunk_base_);
  }

  // Input bytes [begin, end): kept before and after the root element only.
  std::string_view Raw(std::size_t begin, std::size_t end) const;
  // Raw bytes as UTF-8 with line ends as LF.
  std::string Decode(std::string_view raw);

 private:
  Document::Impl& d_;
  std::unique_ptr<ByteSource> source_;
  // The input handed to the parser so far, and the size of the next piece.
  std::size_t offset_ = 0;
  Pieces pieces_;
  std::size_t piece_;
  // Read whole: the size of the source when it is known, so that the read
  // that reaches its end is known to be the last without one more that
  // finds nothing; 0 when it is not known (a source that says 0 may be a
  // special file that holds bytes all the same).
  std::uint64_t known_size_ = 0;
  // Read as needed: the piece read last, handed to the parser a step at a
  // time from ahead_at_ on, and whether the source has ended.
  std::string ahead_;
  std::size_t ahead_at_ = 0;
  bool source_ended_ = false;
  std::string kept_;
  std::size_t kept_base_ = 0;  // input offset of kept_[0]
  std::string_view chunk_;     // the piece being parsed
  std::size_t chunk_base_ = 0;
  std::unique_ptr<platform::Charset> raw_charset_;
};

// What the document type declaration showed, as far as reading the rest of
// the document needs it.
struct DoctypeState {
  bool in_doctype = false;
  // The document type names an external subset or its internal subset
  // refers to a parameter entity: declarations the parser was not shown.
  bool unread_declarations = false;
  std::string name;
  // The external parsed entities the internal subset declares, by their
  // system and public identifiers (joined by a NUL): a reference to one reads
  // as written, and the parser names the entity only by these.
  std::unordered_multimap<std::string, std::string> external_entities;
  bool entities_declared = false;  // any general entity, whose text events report at its reference
  int referring_entities = 0;
  int parameter_entities = 0;
};

class ExpatReader final : public Parsing, private Reader {
 public:
  ExpatReader(Document::Impl& impl, std::unique_ptr<ByteSource> source, Pieces pieces);
  ~ExpatReader() override;

  // Creates the parser; the document node is open until the input ends.
  void Start();
  // Parses the next step; a failure also marks where checking stopped.
  bool Step() override;
  void Release() override { input_.source().Release(); }

 private:
  struct EncodingContext {
    std::unique_ptr<platform::Charset> charset;
    int map[256];
  };

  // Reader
  std::string Decoded(std::size_t begin, std::size_t end) override {
    return input_.Decode(input_.Raw(begin, end));
  }
  void RootEnded(std::size_t end) override;
  void Fail(ErrorCode code, std::string reason, std::string detail = {}) override;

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
  // The document type declaration's (doctype.cpp).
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
  // The names the document type declaration `text` (UTF-8) declares, which
  // the parser does not report, held to the one rule for names where the
  // parser took them by its Latin-1 table: outside its literals, comments
  // and processing instructions, every character beyond ASCII stands in a
  // name or name token.
  void CheckDeclarationNames(std::string_view text);
  std::string ExternalEntityName(const XML_Char* system_id, const XML_Char* public_id) const;
  // Where the current event stands in the input; no bytes for an event
  // that an entity's text brought.
  Span CurrentEvent();
  bool IsReference(std::size_t start) const;
  // Stops the parser after an exception in a handler; Step raises it.
  void Abort(std::exception_ptr error);
  template <auto Handler>
  struct Guarded;
  // Where the start tag at `at` writes the attributes whose values refer
  // to entities, one entry an attribute in order: [begin, end) from the
  // name to the closing quote, or empty.
  void FindAttributeReferences(Span at);

  Document::Impl& d_;
  Input input_;
  // The memory the parser holds; it is freed before this goes.
  ParserMemory memory_;
  std::exception_ptr failure_;
  std::unique_ptr<Utf16Check> utf16_;
  XML_Parser parser_ = nullptr;
  std::string error_;
  ErrorCode error_code_ = ErrorCode::kNotWellFormed;
  std::string error_detail_;
  Place error_place_;
  std::string unknown_encoding_;
  std::unique_ptr<EncodingContext> encoding_;
  DoctypeState doctype_;
  Builder builder_;
  std::vector<std::pair<std::size_t, std::size_t>> attribute_sources_;
  std::vector<Attribute> attributes_;  // OnStart's, kept for their room
};

// Whether the internal subset in the document type declaration `text`
// refers to a parameter entity (doctype.cpp).
bool RefersToParameterEntity(std::string_view text);

// Input bytes that should be at hand are not: a fault of this code.
Error LostTrack();

}  // namespace vormel::xmldom
