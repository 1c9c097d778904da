// What both systems share: finding a label in the encoding table, the
// single-byte and wide encodings, and the table's corrections to the
// system's multibyte converters.
#include "platform/charset.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "platform/charset_util.h"
#include "platform/encodings.h"

namespace vormel::platform {
namespace {

using detail::AppendUtf8;
using detail::CodePointName;
using detail::Utf8At;

// Charset::Open looks the name up in the encoding table and builds one of four converters. UTF-16
// and UTF-32 get WideCharset. Single-byte encodings get a SingleByteCharset over a 256-entry map,
// taken from the table's upper half or probed byte by byte from the system converter. A multibyte
// system converter is wrapped in CorrectedCharset only when the table lists fixes or pair ranges
// for it; otherwise it is returned as is, and so are UTF-8 and stateful encodings.
// CorrectedCharset lets table entries override the system for single bytes and two-byte sequences,
// and hands all other text to the system converter in whole runs.
std::string InvalidUtf8(std::string_view utf8, std::string_view rest, const std::string& name) {
  return "invalid UTF-8 at byte offset " + std::to_string(rest.data() - utf8.data()) + " of a text for " +
         name;
}

// True when every byte below 0x80 maps to itself. The exception is a byte listed in kMayDiffer,
// which may map elsewhere. A map is offered to a streaming parser only on this condition.
bool AsciiWhole(const int map[256]) {
  for (int b = 0; b < 0x80; ++b) {
    if (map[b] != b && detail::kMayDiffer.find(static_cast<char>(b)) == std::string_view::npos) return false;
  }
  return true;
}

// One byte per character, through a map of all 256.
class SingleByteCharset final : public Charset {
 public:
  // back_ pairs each byte 0x80..0xFF that has a character with its code point. Encode can then
  // binary-search by character. Bytes below 0x80 are not in back_; Encode writes them directly
  // when they map to themselves.
  SingleByteCharset(std::string name, const int map[256]) : name_(std::move(name)) {
    std::copy(map, map + 256, map_.begin());
    for (int b = 0x80; b < 256; ++b) {
      if (map_[b] >= 0)
        back_.emplace_back(static_cast<std::uint32_t>(map_[b]), static_cast<unsigned char>(b));
    }
    // A character two bytes share is written as the first of them.
    std::stable_sort(back_.begin(), back_.end(), [](auto& a, auto& b) { return a.first < b.first; });
  }

  const std::string& Name() const override { return name_; }

  bool LeadByteMap(int map[256]) override {
    if (!AsciiWhole(map_.data())) return false;
    std::copy(map_.begin(), map_.end(), map);
    return true;
  }

  // Only single bytes are sequences here. An unmapped byte's -1 entry is returned unchanged.
  int DecodeSequence(const char* p, int n) override {
    return n == 1 ? map_[static_cast<unsigned char>(*p)] : -1;
  }

  // The text is built locally, so out keeps its old contents when an unmapped byte throws. For
  // example, with map[0xE9] == 0xE9, byte 0xE9 appends C3 A9.
  void Decode(std::string_view bytes, std::string& out) override {
    std::string utf8;
    utf8.reserve(bytes.size() + bytes.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      int cp = map_[static_cast<unsigned char>(bytes[i])];
      if (cp < 0) throw CharsetError("invalid " + name_ + " byte sequence at offset " + std::to_string(i));
      AppendUtf8(static_cast<std::uint32_t>(cp), utf8);
    }
    out += utf8;
  }

  // When char_refs is true, a character with no byte becomes a reference. For example, U+20AC
  // missing from back_ is written as "&#8364;". As in Decode, out is left untouched on a throw.
  void Encode(std::string_view utf8, std::string& out, bool char_refs) override {
    std::string encoded;
    encoded.reserve(utf8.size());
    for (std::string_view rest = utf8; !rest.empty();) {
      auto [len, cp] = Utf8At(rest);
      if (len == 0) throw CharsetError(InvalidUtf8(utf8, rest, name_));
      rest.remove_prefix(len);
      if (cp < 0x80 && map_[cp] == static_cast<int>(cp)) {
        encoded += static_cast<char>(cp);
        continue;
      }
      auto it = std::lower_bound(back_.begin(), back_.end(), cp,
                                 [](auto& e, std::uint32_t c) { return e.first < c; });
      if (it != back_.end() && it->first == cp) {
        encoded += static_cast<char>(it->second);
      } else if (char_refs) {
        encoded += "&#" + std::to_string(cp) + ";";
      } else {
        throw CharsetError("character " + CodePointName(cp) + " cannot be written in " + name_);
      }
    }
    out += encoded;
  }

 private:
  std::string name_;
  std::array<int, 256> map_;
  std::vector<std::pair<std::uint32_t, unsigned char>> back_;  // by character
};

// A multibyte converter of the system, with the single bytes and two-byte
// sequences that the table reads on both systems alike.
class CorrectedCharset final : public Charset {
 public:
  // Only a reference to the table entry is kept, so that Encoding must outlive this object.
  CorrectedCharset(std::unique_ptr<Charset> system, const Encoding& encoding)
      : system_(std::move(system)), encoding_(encoding) {}

  const std::string& Name() const override { return system_->Name(); }

  bool LeadByteMap(int map[256]) override {
    if (!Map()) return false;
    std::copy(map_.begin(), map_.end(), map);
    return true;
  }

  // A single byte takes a table fix before the system's answer. A pair such as 0x81 0x40 becomes
  // 0x8140 and is looked up in the table's ranges first, then in its fixes, then in the system
  // converter.
  int DecodeSequence(const char* p, int n) override {
    if (n == 1) return Fixed(static_cast<unsigned char>(*p), system_->DecodeSequence(p, 1));
    if (n != 2) return system_->DecodeSequence(p, n);
    auto pair =
        static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1]));
    if (int cp = InRanges(pair); cp >= 0) return cp;
    return Fixed(pair, system_->DecodeSequence(p, 2));
  }

  // Without a lead-byte map the system converter decodes the whole text. With one, each lead byte
  // gives the sequence length: -2 for every lead the table's ranges cover, so those pairs reach
  // DecodeSequence and the ranges.
  void Decode(std::string_view bytes, std::string& out) override {
    if (!Map()) {
      system_->Decode(bytes, out);
      return;
    }
    std::string utf8;
    utf8.reserve(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size();) {
      int lead = map_[static_cast<unsigned char>(bytes[i])];
      int n = lead >= 0 ? 1 : -lead;
      if (lead == -1)
        throw CharsetError("invalid " + Name() + " byte sequence at offset " + std::to_string(i));
      // A sequence cut off by the end of the text gets its own message rather than the
      // invalid-sequence one.
      if (bytes.size() - i < static_cast<std::size_t>(n)) {
        throw CharsetError("incomplete " + Name() + " byte sequence at the end of the text (offset " +
                           std::to_string(i) + ")");
      }
      int cp = n == 1 ? lead : DecodeSequence(bytes.data() + i, n);
      if (cp < 0) throw CharsetError("invalid " + Name() + " byte sequence at offset " + std::to_string(i));
      AppendUtf8(static_cast<std::uint32_t>(cp), utf8);
      i += static_cast<std::size_t>(n);
    }
    out += utf8;
  }

  // run is the offset of the first byte not yet encoded. For example, in "aé" followed by a
  // character the table writes as two bytes, "aé" is flushed to the system converter, the two
  // table bytes follow, and run moves past that character. The final flush sends whatever remains
  // after the last table character.
  void Encode(std::string_view utf8, std::string& out, bool char_refs) override {
    // Runs of other characters go to the system converter whole.
    std::string encoded;
    std::size_t run = 0;
    std::string_view rest = utf8;
    auto flush = [&] {
      system_->Encode(utf8.substr(run, static_cast<std::size_t>(rest.data() - utf8.data()) - run), encoded,
                      char_refs);
    };
    while (!rest.empty()) {
      auto [len, cp] = Utf8At(rest);
      if (len == 0) throw CharsetError(InvalidUtf8(utf8, rest, Name()));
      int bytes = Written(cp);
      if (bytes >= 0) {
        flush();
        // Written returns a pair as lead << 8 | trail, so any value above 0xFF is two bytes, lead
        // first.
        if (bytes > 0xFF) encoded += static_cast<char>(bytes >> 8);
        encoded += static_cast<char>(bytes & 0xFF);
        run = static_cast<std::size_t>(rest.data() - utf8.data()) + len;
      }
      rest.remove_prefix(len);
    }
    flush();
    out += encoded;
  }

 private:
  // Built once, on first use. The outcome, including "no map", is remembered in has_map_. Table
  // fixes below 0x100 replace single-byte entries. Every lead of a range is marked as starting a
  // two-byte sequence, whatever the system said.
  bool Map() {
    if (!mapped_) {
      mapped_ = true;
      has_map_ = system_->LeadByteMap(map_.data());
      if (has_map_) {
        for (const ByteFix& fix : encoding_.fixes) {
          if (fix.bytes < 0x100) map_[fix.bytes] = fix.code_point;
        }
        for (const PairRange& range : encoding_.ranges) {
          for (int lead = range.lead_first; lead <= range.lead_last; ++lead) map_[lead] = -2;
        }
      }
    }
    return has_map_;
  }

  // Fixes are keyed either by one byte or by lead << 8 | trail, so one list serves both lengths.
  // The search is linear.
  int Fixed(std::uint16_t bytes, int system_cp) const {
    for (const ByteFix& fix : encoding_.fixes) {
      if (fix.bytes == bytes) return fix.code_point;
    }
    return system_cp;
  }

  // The character of a sequence in one of the table's ranges, or -1.
  int InRanges(std::uint16_t pair) const {
    int lead = pair >> 8, trail = pair & 0xFF;
    for (const PairRange& r : encoding_.ranges) {
      if (lead < r.lead_first || lead > r.lead_last) continue;
      int first_part = r.trail_last[0] - r.trail_first[0] + 1;
      int second_part = std::max(0, r.trail_last[1] - r.trail_first[1] + 1);
      int index;
      if (trail >= r.trail_first[0] && trail <= r.trail_last[0]) {
        index = trail - r.trail_first[0];
      } else if (trail >= r.trail_first[1] && trail <= r.trail_last[1]) {
        index = first_part + trail - r.trail_first[1];
      } else {
        continue;
      }
      return static_cast<int>(r.first_code_point) + (lead - r.lead_first) * (first_part + second_part) +
             index;
    }
    return -1;
  }

  // The bytes (one, or lead << 8 | trail) the table writes for cp, or -1
  // when the system converter writes it.
  int Written(std::uint32_t cp) const {
    for (const ByteFix& fix : encoding_.fixes) {
      if (fix.code_point == static_cast<std::int32_t>(cp)) return fix.bytes;
    }
    for (const PairRange& r : encoding_.ranges) {
      int first_part = r.trail_last[0] - r.trail_first[0] + 1;
      int second_part = std::max(0, r.trail_last[1] - r.trail_first[1] + 1);
      int row = first_part + second_part;
      int count = (r.lead_last - r.lead_first + 1) * row;
      if (cp < r.first_code_point || cp >= r.first_code_point + static_cast<std::uint32_t>(count)) continue;
      int index = static_cast<int>(cp - r.first_code_point);
      int lead = r.lead_first + index / row;
      int cell = index % row;
      int trail = cell < first_part ? r.trail_first[0] + cell : r.trail_first[1] + cell - first_part;
      return lead << 8 | trail;
    }
    return -1;
  }

  std::unique_ptr<Charset> system_;
  const Encoding& encoding_;
  bool mapped_ = false;
  bool has_map_ = false;
  std::array<int, 256> map_;
};

// UTF-16 and UTF-32 in either byte order. The forms without an order in
// their name read a byte order mark when there is one (big-endian otherwise)
// and write one, big-endian.
class WideCharset final : public Charset {
 public:
  WideCharset(std::string name, int unit, bool big_endian, bool with_bom)
      : name_(std::move(name)), unit_(unit), big_endian_(big_endian), with_bom_(with_bom) {}

  const std::string& Name() const override { return name_; }
  bool LeadByteMap(int[256]) override { return false; }
  int DecodeSequence(const char*, int) override { return -1; }

  // The mark is read big-endian. FEFF (or 0000FEFF) means big-endian, FFFE (or FFFE0000, the bytes
  // FF FE 00 00) means little-endian. The mark is dropped, so error offsets count from after it.
  // Trailing bytes short of a unit are reported only after every whole unit has decoded.
  void Decode(std::string_view bytes, std::string& out) override {
    bool big = big_endian_;
    if (with_bom_ && bytes.size() >= static_cast<std::size_t>(unit_)) {
      uint32_t first = Unit(bytes, 0, true);
      uint32_t mark = unit_ == 2 ? 0xFEFF : 0x0000FEFF;
      uint32_t swapped = unit_ == 2 ? 0xFFFE : 0xFFFE0000;
      if (first == mark || first == swapped) {
        big = first == mark;
        bytes.remove_prefix(static_cast<std::size_t>(unit_));
      }
    }
    std::size_t units = bytes.size() / static_cast<std::size_t>(unit_);
    std::string utf8;
    utf8.reserve(units * 2);
    for (std::size_t i = 0; i < units; ++i) {
      uint32_t cp = Unit(bytes, i, big);
      // A high surrogate is joined only with a following low one. For example, D83D DE00 gives
      // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Any surrogate left unpaired is rejected just
      // below.
      if (unit_ == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units) {
        uint32_t low = Unit(bytes, i + 1, big);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        throw CharsetError("invalid " + name_ + " sequence at offset " + std::to_string(i * unit_));
      AppendUtf8(cp, utf8);
    }
    if (bytes.size() % static_cast<std::size_t>(unit_) != 0)
      throw CharsetError("incomplete " + name_ + " sequence at the end of the text");
    out += utf8;
  }

  // char_refs is unused, since every code point has a form here. The mark goes out first and takes
  // the object's byte order. For example, U+1F600 in UTF-16 becomes D83D then DE00.
  void Encode(std::string_view utf8, std::string& out, bool) override {
    std::string encoded;
    if (with_bom_) PutUnit(0xFEFF, encoded);
    for (std::string_view rest = utf8; !rest.empty();) {
      auto [len, cp] = Utf8At(rest);
      if (len == 0) throw CharsetError(InvalidUtf8(utf8, rest, name_));
      rest.remove_prefix(len);
      if (unit_ == 2 && cp >= 0x10000) {
        PutUnit(0xD800 + ((cp - 0x10000) >> 10), encoded);
        PutUnit(0xDC00 + (cp & 0x3FF), encoded);
      } else {
        PutUnit(cp, encoded);
      }
    }
    out += encoded;
  }

 private:
  // i counts code units, not bytes.
  uint32_t Unit(std::string_view bytes, std::size_t i, bool big) const {
    uint32_t v = 0;
    for (int k = 0; k < unit_; ++k) {
      uint32_t b = static_cast<unsigned char>(
          bytes[i * static_cast<std::size_t>(unit_) + static_cast<std::size_t>(k)]);
      v |= big ? b << (8 * (unit_ - 1 - k)) : b << (8 * k);
    }
    return v;
  }

  void PutUnit(uint32_t v, std::string& out) const {
    for (int k = 0; k < unit_; ++k) {
      int shift = big_endian_ ? 8 * (unit_ - 1 - k) : 8 * k;
      out += static_cast<char>((v >> shift) & 0xFF);
    }
  }

  std::string name_;
  int unit_;  // bytes per code unit: 2 or 4
  bool big_endian_;
  bool with_bom_;
};

}  // namespace

// Name() reports the label exactly as passed. An unknown name or an encoding the table refuses
// yields null.
std::unique_ptr<Charset> Charset::Open(std::string_view name) {
  const Encoding* encoding = FindEncoding(name);
  if (!encoding) return nullptr;
  std::string label(name);
  switch (encoding->form) {
    case EncodingForm::kRefused: return nullptr;
    case EncodingForm::kWide:
      return std::make_unique<WideCharset>(std::move(label), encoding->unit, encoding->order != 'L',
                                           encoding->order == 0);
    case EncodingForm::kSingleByte: {
      int map[256];
      // In the table's upper half, 0xFFFF marks a byte with no character.
      if (encoding->high) {
        for (int b = 0; b < 256; ++b)
          map[b] = b < 0x80 ? b : encoding->high[b - 0x80] == 0xFFFF ? -1 : encoding->high[b - 0x80];
      } else {
        // This system converter is used only to probe the 256 single bytes before the table's
        // fixes are applied. It is freed when this block ends.
        auto system = detail::OpenSystem(label, *encoding);
        if (!system) return nullptr;
        for (int b = 0; b < 256; ++b) {
          char byte = static_cast<char>(b);
          map[b] = system->DecodeSequence(&byte, 1);
        }
        for (const ByteFix& fix : encoding->fixes) map[fix.bytes] = fix.code_point;
      }
      return std::make_unique<SingleByteCharset>(std::move(label), map);
    }
    case EncodingForm::kMultiByte: {
      auto system = detail::OpenSystem(label, *encoding);
      if (!system || (encoding->fixes.empty() && encoding->ranges.empty())) return system;
      return std::make_unique<CorrectedCharset>(std::move(system), *encoding);
    }
    case EncodingForm::kUtf8:
    case EncodingForm::kStateful: return detail::OpenSystem(std::move(label), *encoding);
  }
  return nullptr;
}

}  // namespace vormel::platform
