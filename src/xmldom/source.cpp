// The bytes a tree was read from: their hash, the bytes kept or read again
// for a write that copies what no edit touched, whether a file still holds
// them, and the line and column of a place in them.
#include <cstring>
#include <string>
#include <string_view>

#include "platform/charset.h"
#include "platform/files.h"
#include "xmldom/document_impl.h"
#include "xmldom/follow.h"

namespace vormel::xmldom {

namespace {

using A = DocumentAccess;

}  // namespace

// ---------------------------------------------------------------- byte hash

namespace {

// A lane with the next 8 bytes mixed in.
std::uint64_t MixLane(std::uint64_t lane, const char* at) {
  std::uint64_t w;
  std::memcpy(&w, at, 8);
  const std::uint64_t h = (lane ^ w) * 0x100000001B3ull;
  return h ^ (h >> 31);
}

}  // namespace

void ByteHash::Block(const char* block) {
  for (int lane = 0; lane < 4; ++lane) lanes_[lane] = MixLane(lanes_[lane], block + 8 * lane);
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
  // The lanes in locals: stored through, they would be read again after
  // every load of the bytes, which may alias them.
  std::uint64_t l0 = lanes_[0], l1 = lanes_[1], l2 = lanes_[2], l3 = lanes_[3];
  for (; i + sizeof pending_ <= n; i += sizeof pending_) {
    l0 = MixLane(l0, p + i);
    l1 = MixLane(l1, p + i + 8);
    l2 = MixLane(l2, p + i + 16);
    l3 = MixLane(l3, p + i + 24);
  }
  lanes_[0] = l0;
  lanes_[1] = l1;
  lanes_[2] = l2;
  lanes_[3] = l3;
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

namespace {

std::uint64_t HashOf(std::string_view bytes) {
  ByteHash hash;
  hash.Add(bytes.data(), bytes.size());
  return hash.Value();
}

}  // namespace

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

const platform::FileStamp& FileStampOf(const Document& document) {
  return A::Of(const_cast<Document&>(document)).file_stamp;
}

void MarkWritten(Document& document, const platform::FileStamp& stamp, std::string_view bytes) {
  Document::Impl& d = A::Of(document);
  d.file_stamp = stamp;
  d.written.emplace(bytes.size(), HashOf(bytes));
  document.MarkSaved();
}

bool FileHoldsItsBytes(Document& document, const std::string& file_name) {
  Document::Impl& d = A::Of(document);
  if (!d.written && (!d.has_tree || d.parsing || !d.file_stamp.exists)) return false;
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

}  // namespace vormel::xmldom
