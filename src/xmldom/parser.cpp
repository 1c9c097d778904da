// Reading a document with expat: the parser's set-up, the feeding of its
// input, its handlers as an adapter onto the Builder, and its failures as
// errors.
//
// expat runs without its namespace processing, so names arrive as written
// and xmlns declarations as attributes; the builder resolves prefixes.
// Outside the root element expat reports no whitespace, so the bytes there
// are kept for the layout and the document type declaration, which are cut
// from the input by event position.
#include "xmldom/parser.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <random>

#include "xmldom/ascii.h"
#include "xmldom/reader.h"

namespace vormel::xmldom {

using sizes::kMaxPiece;
using sizes::kParserMemoryFloor;
using sizes::kParseStep;
using sizes::kParseStepShare;

namespace {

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

}  // namespace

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

namespace {

// The parser's allocations are counted against a ParserMemory. The memory
// functions take no context, so the counter of the parse running on this
// thread is found through t_parser_memory when a block is allocated, and
// through the block's header after that.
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

}  // namespace

Error LostTrack() { return Error(ErrorCode::kInternal, "The parser lost track of the input"); }

// ---------------------------------------------------------------- input

void Input::Begin() {
  // A small file read as needed is read as a whole read reads it, in one
  // piece parsed at once: steps would cost more than they could save.
  const std::int64_t size = source_->Size();
  if (pieces_ == Pieces::kAsNeeded && size >= 0 && static_cast<std::uint64_t>(size) < sizes::kSmallFile) {
    pieces_ = Pieces::kWhole;
    piece_ = sizes::kFirstPiece;
  }
  if (pieces_ == Pieces::kWhole && size > 0) known_size_ = static_cast<std::uint64_t>(size);
}

// Read whole, the bytes go straight into the parser's buffer, a piece at a
// time; the pieces start small, as most documents are, and grow while they
// fill. Read as needed, a piece is read ahead and parsed a step at a time.
std::size_t Input::NextSize() {
  if (pieces_ != Pieces::kAsNeeded) {
    if (known_size_ && known_size_ - std::min<std::uint64_t>(offset_, known_size_) < piece_)
      return static_cast<std::size_t>(known_size_ - std::min<std::uint64_t>(offset_, known_size_));
    return piece_;
  }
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
  return std::min(ahead_.size() - ahead_at_, step);
}

std::size_t Input::Fill(char* buffer, std::size_t size, bool& last) {
  std::size_t n;
  if (pieces_ == Pieces::kAsNeeded) {
    n = size;
    std::memcpy(buffer, ahead_.data() + ahead_at_, n);
    ahead_at_ += n;
    last = source_ended_ && ahead_at_ == ahead_.size();
  } else {
    n = size ? source_->Read(buffer, size) : 0;
    d_.bytes_read += n;
    // A piece that reaches the known size is the last: the bytes a file
    // gains after it was opened are not read (its stamp no longer matches).
    last = n < size || (known_size_ && offset_ + n >= known_size_);
    if (!last) piece_ = std::min(piece_ * 2, kMaxPiece);
  }
  chunk_ = std::string_view(buffer, n);
  chunk_base_ = offset_;
  // Bytes kept from earlier pieces are extended, so no range needs two.
  if (!kept_.empty()) kept_.append(buffer, n);
  return n;
}

void Input::Parsed(std::size_t top_end, bool outside_root) {
  // Outside the root element the bytes from the last top-level event on
  // are kept for the pieces to come; inside it nothing is.
  const std::size_t end = chunk_base_ + chunk_.size();
  if (outside_root && top_end < end) {
    if (kept_.empty()) {
      // A root that ended before this step kept what followed it.
      if (top_end < chunk_base_) throw LostTrack();
      kept_.assign(chunk_.data() + (top_end - chunk_base_), end - top_end);
    } else {
      kept_.erase(0, top_end - kept_base_);
    }
    kept_base_ = top_end;
  } else {
    kept_.clear();
  }
  offset_ = end;
}

void Input::KeepAfterRoot(std::size_t top_end, const char* context, std::size_t base, std::size_t size) {
  if (top_end < base || chunk_base_ > base + size) throw LostTrack();
  kept_.assign(context + (top_end - base), chunk_base_ - top_end);
  kept_.append(chunk_);
  kept_base_ = top_end;
}

std::string_view Input::Raw(std::size_t begin, std::size_t end) const {
  if (!kept_.empty() && begin >= kept_base_ && end <= kept_base_ + kept_.size())
    return std::string_view(kept_).substr(begin - kept_base_, end - begin);
  if (begin >= chunk_base_ && end <= chunk_base_ + chunk_.size())
    return chunk_.substr(begin - chunk_base_, end - begin);
  throw LostTrack();
}

std::string Input::Decode(std::string_view raw) {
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

// ---------------------------------------------------------------- the reader

ExpatReader::ExpatReader(Document::Impl& impl, std::unique_ptr<ByteSource> source, Pieces pieces)
    : d_(impl), input_(impl, std::move(source), pieces), builder_(impl, *this) {}

ExpatReader::~ExpatReader() {
  if (parser_) XML_ParserFree(parser_);
}

bool ExpatReader::Step() {
  try {
    return Parse();
  } catch (const Error& e) {
    if (e.line() > 0) d_.checked = e.place();
    throw;
  }
}

void ExpatReader::Fail(ErrorCode code, std::string reason, std::string detail) {
  if (error_.empty()) {
    error_ = std::move(reason);
    error_code_ = code;
    error_detail_ = std::move(detail);
    error_place_ = Here();
  }
  XML_StopParser(parser_, XML_FALSE);
}

Place ExpatReader::Here() const {
  XML_Index index = XML_GetCurrentByteIndex(parser_);
  return {index < 0 ? 0 : static_cast<std::uint64_t>(index),
          static_cast<long>(XML_GetCurrentLineNumber(parser_)),
          static_cast<long>(XML_GetCurrentColumnNumber(parser_)) + 1};
}

std::string ExpatReader::DetectedEncoding() const {
  switch (d_.form) {
    case TextForm::kUtf16Le: return "UTF-16LE";
    case TextForm::kUtf16Be: return "UTF-16BE";
    case TextForm::kCharset: return d_.charset;
    default: return unknown_encoding_.empty() ? "UTF-8" : unknown_encoding_;
  }
}

std::string ExpatReader::ReferenceHere() const {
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
Error ExpatReader::ParseFailure() {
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

Error ExpatReader::MemoryRefused() const {
  return Error(ErrorCode::kLimit,
               "the document makes the parser allocate more than " + std::to_string(memory_.cap >> 20) +
                   " MiB, far more than its size allows",
               {}, Here(), DetectedEncoding());
}

bool ExpatReader::IsReference(std::size_t start) const {
  // Events from an internal entity are reported at the reference: "&".
  const char* p = nullptr;
  std::size_t room = 0;
  if (std::string_view piece = input_.PieceFrom(start); !piece.empty()) {
    p = piece.data();
    room = piece.size();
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

Span ExpatReader::CurrentEvent() {
  XML_Index index = XML_GetCurrentByteIndex(parser_);
  int count = XML_GetCurrentByteCount(parser_);
  const std::size_t start = index < 0 ? 0 : static_cast<std::size_t>(index);
  if (count > 0 && doctype_.entities_declared && IsReference(start)) count = 0;
  return {start, start + static_cast<std::size_t>(std::max(count, 0))};
}

void ExpatReader::Abort(std::exception_ptr error) {
  if (!failure_) failure_ = error;
  XML_StopParser(parser_, XML_FALSE);
}

// A handler that never lets an exception unwind through the parser's C code,
// and runs no more once the parse failed: the parser may still report the
// end of the empty-element tag whose start failed it, and the tree built up
// to the failure stands as built.
template <typename... Args, void (*Handler)(void*, Args...)>
struct ExpatReader::Guarded<Handler> {
  static void XMLCALL Call(void* self, Args... args) {
    auto* reader = static_cast<ExpatReader*>(self);
    if (reader->failure_ || !reader->error_.empty()) return;
    try {
      Handler(self, args...);
    } catch (...) {
      reader->Abort(std::current_exception());
    }
  }
};

void ExpatReader::RootEnded(std::size_t top_end) {
  if (input_.Holds(top_end)) return;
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
  input_.KeepAfterRoot(top_end, context, base, static_cast<std::size_t>(size));
}

// With declarations that are never read (an external subset, a parameter
// entity), expat leaves a reference to an entity it does not know out of an
// attribute value. Such a value is read
// without it; the attribute keeps its place in the source, so that a start
// tag written anew (another attribute edited) still writes it as it stood.
// The same holds for a reference to a known entity, for a value as written.
void ExpatReader::FindAttributeReferences(Span tag_at) {
  const std::size_t start = tag_at.begin, size = tag_at.size();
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

void XMLCALL ExpatReader::OnStart(void* self_ptr, const XML_Char* name, const XML_Char** atts) {
  auto* self = static_cast<ExpatReader*>(self_ptr);
  StartTag tag;
  tag.at = self->CurrentEvent();
  if (self->doctype_.unread_declarations) self->FindAttributeReferences(tag.at);
  else self->attribute_sources_.clear();
  tag.name = name;
  // Without defaults declared every attribute is specified: no call for it.
  const int specified =
      self->d_.attribute_defaults.empty() ? INT_MAX : XML_GetSpecifiedAttributeCount(self->parser_);
  std::vector<Attribute>& attributes = self->attributes_;
  attributes.clear();
  const auto& sources = self->attribute_sources_;
  for (int i = 0; atts[i]; i += 2) {
    Attribute& a = attributes.emplace_back();
    a.name = atts[i];
    a.value = atts[i + 1];
    a.defaulted = i >= specified;
    if (static_cast<std::size_t>(i / 2) < sources.size()) {
      a.source_begin = sources[i / 2].first;
      a.source_end = sources[i / 2].second;
    }
    if (a.name.starts_with("xmlns")) tag.declares = true;
  }
  tag.attributes = attributes.data();
  tag.count = attributes.size();
  self->builder_.StartElement(tag);
}

void XMLCALL ExpatReader::OnEnd(void* self_ptr, const XML_Char*) {
  auto* self = static_cast<ExpatReader*>(self_ptr);
  self->builder_.EndElement(self->CurrentEvent());
}

void XMLCALL ExpatReader::OnText(void* self_ptr, const XML_Char* s, int len) {
  static_cast<ExpatReader*>(self_ptr)->builder_.Text(std::string_view(s, static_cast<std::size_t>(len)));
}

void XMLCALL ExpatReader::OnComment(void* self_ptr, const XML_Char* data) {
  auto* self = static_cast<ExpatReader*>(self_ptr);
  if (self->doctype_.in_doctype) return;
  self->builder_.Comment(data, self->CurrentEvent());
}

void XMLCALL ExpatReader::OnPi(void* self_ptr, const XML_Char* target, const XML_Char* data) {
  auto* self = static_cast<ExpatReader*>(self_ptr);
  if (self->doctype_.in_doctype) {
    // Not in the tree, but held to the rules all the same.
    self->builder_.CheckName(target);
    self->builder_.CheckNoColon(target, "processing instruction target");
    return;
  }
  self->builder_.ProcessingInstruction(target, data, self->CurrentEvent());
}

void XMLCALL ExpatReader::OnCdataStart(void* self_ptr) {
  auto* self = static_cast<ExpatReader*>(self_ptr);
  self->builder_.StartCdata(self->CurrentEvent());
}

void XMLCALL ExpatReader::OnCdataEnd(void* self_ptr) {
  auto* self = static_cast<ExpatReader*>(self_ptr);
  self->builder_.EndCdata(self->CurrentEvent());
}

void XMLCALL ExpatReader::OnXmlDecl(void* self_ptr, const XML_Char* version, const XML_Char* encoding,
                                    int standalone) {
  auto* self = static_cast<ExpatReader*>(self_ptr);
  if (!version) return;  // a text declaration: not ours
  self->builder_.Declaration(version, encoding, standalone, self->CurrentEvent());
}

int XMLCALL ExpatReader::ConvertSequence(void* data, const char* s) {
  auto* context = static_cast<EncodingContext*>(data);
  int length = -context->map[static_cast<unsigned char>(*s)];
  return context->charset->DecodeSequence(s, length);
}

int XMLCALL ExpatReader::OnUnknownEncoding(void* self_ptr, const XML_Char* name, XML_Encoding* info) {
  auto* self = static_cast<ExpatReader*>(self_ptr);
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
  info->convert = &ExpatReader::ConvertSequence;
  info->release = nullptr;
  self->encoding_ = std::move(context);
  return XML_STATUS_OK;
}

void ExpatReader::Start() {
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
  input_.Begin();
}

bool ExpatReader::Parse() {
  MemoryScope scope(&memory_);
  const std::size_t size = input_.NextSize();
  // (A buffer of one byte at least: an empty one may not have been made.)
  auto* buffer = static_cast<char*>(XML_GetBuffer(parser_, static_cast<int>(std::max<std::size_t>(size, 1))));
  if (!buffer) {
    if (memory_.refused) throw MemoryRefused();
    throw Error(ErrorCode::kLimit, "not enough memory to parse the document");
  }
  const std::size_t offset = input_.offset();
  bool last;
  const std::size_t n = input_.Fill(buffer, size, last);
  d_.source_hash.Add(buffer, n);
  d_.source_size += n;
  memory_.SetCap(offset + n);
  std::size_t scan_from = 0;
  if (offset == 0) {
    d_.form = DetectForm(std::string_view(buffer, n), scan_from);
    builder_.InputStartsAt(scan_from);
    if (d_.form == TextForm::kUtf16Le || d_.form == TextForm::kUtf16Be)
      utf16_ = std::make_unique<Utf16Check>(d_.form == TextForm::kUtf16Be, scan_from);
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
  input_.Parsed(builder_.top_end(), !builder_.in_root());
  if (!input_ended) {
    builder_.Pause();
    d_.checked = Here();
    return false;
  }
  builder_.End(offset + n);
  return true;
}

// ---------------------------------------------------------------- the reader of the common document

namespace {

// The reader of the common document's events onto the builder. The layout
// outside the root element is cut from the input's window, which holds it
// while the events around it are heard; a fault the builder finds ends the
// read, which is then handed over.
class CommonAdapter final : public ReadSink, private Reader {
 public:
  CommonAdapter(Document::Impl& d, InputWindow& input) : d_(d), input_(input), builder_(d, *this) {}

  bool Read() {
    std::size_t bom = 0;
    d_.form = DetectForm(input_.bytes(), bom);
    // The reader takes UTF-8 alone; what looks like another form is expat's.
    if (d_.form != TextForm::kUtf8 && d_.form != TextForm::kUtf8Bom) return false;
    builder_.InputStartsAt(bom);
    // The tree is built as the reader goes: a document handed over is read
    // again from the start into a fresh one, and most documents are taken.
    if (ReadCommonDocument(input_, *this) != ReadResult::kTaken || failed_) return false;
    builder_.End(input_.base() + input_.bytes().size());
    return !failed_;
  }

 private:
  static Span Of(ReadSpan at) { return {at.begin, at.end}; }

  // ReadSink
  bool Declaration(std::string_view version, std::string_view encoding, int standalone,
                   ReadSpan at) override {
    const std::string label(encoding);
    return builder_.Declaration(version, encoding.empty() ? nullptr : label.c_str(), standalone, Of(at)) &&
           !failed_;
  }
  bool StartElement(std::string_view name, const ReadAttribute* attributes, std::size_t count, bool declares,
                    ReadSpan at) override {
    StartTag tag;
    tag.name = name;
    tag.attributes = attributes;
    tag.count = count;
    tag.declares = declares;
    tag.at = Of(at);
    return builder_.StartElement(tag) && !failed_;
  }
  bool EndElement(ReadSpan at) override {
    builder_.EndElement(Of(at));
    return !failed_;
  }
  bool Text(std::string_view text, ReadSpan at) override {
    builder_.WholeText(text, Of(at));
    return !failed_;
  }
  bool Comment(std::string_view data, ReadSpan at) override {
    return builder_.Comment(data, Of(at)) && !failed_;
  }
  bool ProcessingInstruction(std::string_view target, std::string_view data, ReadSpan at) override {
    return builder_.ProcessingInstruction(target, data, Of(at)) && !failed_;
  }
  bool StartCdata(ReadSpan at) override {
    builder_.StartCdata(Of(at));
    return !failed_;
  }
  bool EndCdata(ReadSpan at) override {
    builder_.EndCdata(Of(at));
    return !failed_;
  }

  // Reader: the bytes outside the root element are whitespace, whose line
  // ends read as LF.
  std::string Decoded(std::size_t begin, std::size_t end) override {
    if (!input_.Holds(begin, end)) {
      failed_ = true;  // cannot happen while the reader slides as it says
      return {};
    }
    return NormalizeNewlines(input_.bytes().substr(begin - input_.base(), end - begin));
  }
  void RootEnded(std::size_t) override {}
  void Fail(ErrorCode, std::string, std::string) override { failed_ = true; }

  Document::Impl& d_;
  InputWindow& input_;
  Builder builder_;
  bool failed_ = false;
};

std::atomic<std::uint64_t> g_common_taken{0};

// The bytes a source gives, added to a hash on their way.
class HashedSource final : public ByteSource {
 public:
  HashedSource(ByteSource& source, ByteHash& hash) : source_(source), hash_(hash) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    const std::size_t n = source_.Read(buffer, size);
    hash_.Add(buffer, n);
    read_ += n;
    return n;
  }
  // Never asked: a read handed over starts afresh from the source itself.
  void Rewind() override { source_.Rewind(); }
  std::uint64_t read() const { return read_; }

 private:
  ByteSource& source_;
  ByteHash& hash_;
  std::uint64_t read_ = 0;
};

}  // namespace

bool ReadCommon(Document::Impl& impl, ByteSource& source, std::size_t size, std::size_t window,
                std::string& read) {
  // Nothing here allocates through the parser's counter, but its
  // thread-local slot is set as by every parse: in a thread that never set
  // it, the module unloaded leaves the slot of its thread-local block
  // unset, which the leak checker of the sanitizer builds reads as an
  // address at the host's exit.
  MemoryScope scope(nullptr);
  HashedSource hashed(source, impl.source_hash);
  // The first window is a piece (a quarter of a window smaller than four
  // pieces, so that tests with small windows see it grow too).
  const std::size_t first = std::max<std::size_t>(1, std::min(sizes::kFirstPiece, window / 4));
  InputWindow input(hashed, size, window, first);
  CommonAdapter adapter(impl, input);
  bool taken = false;
  try {
    taken = adapter.Read();
  } catch (const Error&) {
    // A limit of the builder: handed over as any fault.
  }
  if (!taken) {
    if (input.base() == 0) read.assign(input.bytes());
    return false;
  }
  impl.source_size = hashed.read();
  impl.bytes_read = hashed.read();
  g_common_taken.fetch_add(1, std::memory_order_relaxed);
  return true;
}

std::uint64_t CommonReaderTaken() { return g_common_taken.load(std::memory_order_relaxed); }

void StartParse(Document::Impl& impl, std::unique_ptr<ByteSource> source, Pieces pieces) {
  auto reader = std::make_unique<ExpatReader>(impl, std::move(source), pieces);
  reader->Start();
  ExpatReader& parse = *reader;
  // Held before the first piece, so that a caller may keep a parse whose
  // piece failed, and the tree built before the failure.
  impl.parsing = std::move(reader);
  if (parse.Step()) impl.parsing = nullptr;
}

}  // namespace vormel::xmldom
