// The reader of the common document. One pass over the bytes checks them
// and tells the sink each event as it is read, its strings in the input or,
// for what needs decoding, in a buffer of decoded text that the next event
// reuses. Delivered when checked, the events are kept as copies and told
// once the pass reached the end of a well-formed document.
//
// What expat does, and so what this reader must do alike:
// - UTF-8 is refused when overlong, a surrogate, above U+10FFFF, or U+FFFE
//   or U+FFFF; characters below U+0020 other than tab, LF and CR are refused
//   anywhere, even as character references;
// - names follow the first edition's tables (IsNameStartChar, IsNameChar),
//   which hold no character beyond the Basic Multilingual Plane;
// - CR LF and CR read as LF in texts, comments and processing instructions;
//   in an attribute value a tab, LF, CR or CR LF written as such reads as
//   one space, while a character reference gives its character;
// - a processing instruction's data starts after the white space that
//   follows its target;
// - outside the root element no text is reported.
#include "xmldom/reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/charset_util.h"
#include "xmldom/ascii.h"
#include "xmldom/document_impl.h"
#include "xmldom/same_bytes.h"

namespace vormel::xmldom {

namespace {

enum : std::uint8_t {
  kTextStop = 1,   // ends a run of plain text: markup, references, CR, controls, non-ASCII
  kValueStop = 2,  // ends a run of an attribute value: the above, quotes, tab, LF
  kBodyStop = 4,   // ends a run of a comment, PI or CDATA section: CR, controls, non-ASCII
  kNameStart = 8,  // an ASCII character a name may start with
  kNameRest = 16,  // an ASCII character a name may hold
  kSpace = 32,     // white space
};

constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t v = 0;
    bool control = c < 0x20 && c != '\t' && c != '\n';  // CR included: it is read as LF
    if (control || c >= 0x80 || c == '<' || c == '&' || c == ']') v |= kTextStop;
    if (c < 0x20 || c >= 0x80 || c == '<' || c == '&' || c == '"' || c == '\'') v |= kValueStop;
    if (control || c >= 0x80) v |= kBodyStop;
    bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
    if (start) v |= kNameStart;
    if (start || (c >= '0' && c <= '9') || c == '-' || c == '.') v |= kNameRest;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') v |= kSpace;
    t[c] = v;
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kClass = MakeClasses();

// Passes 16 bytes at a time while none of them ends a run: in text (`value`
// false) '<', '&', ']', or a byte below 0x20 other than tab and LF; in an
// attribute value '<', '&', either quote, or any byte below 0x20. Bytes above
// 0x7F, negative as signed bytes, end a run too. Where SSE2 is missing, or
// fewer than 16 bytes are left, the byte loops that follow do it all.
std::size_t SkipRun([[maybe_unused]] const char* s, std::size_t i, [[maybe_unused]] std::size_t n,
                    [[maybe_unused]] bool value) {
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x20);
  const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n');
  const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&');
  const __m128i third = _mm_set1_epi8(value ? '"' : ']'), fourth = _mm_set1_epi8(value ? '\'' : '<');
  while (n - i >= 16) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i stop = _mm_cmplt_epi8(b, below);
    if (!value) stop = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(b, tab), _mm_cmpeq_epi8(b, lf)), stop);
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(b, lt), _mm_cmpeq_epi8(b, amp)));
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(b, third), _mm_cmpeq_epi8(b, fourth)));
    if (int mask = _mm_movemask_epi8(stop))
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  return i;
}

// A string read: bytes of the input, or of the decoded buffer.
struct Str {
  std::size_t offset = 0;
  std::size_t size = 0;
  bool decoded = false;
};

class Reader {
 public:
  Reader(std::string_view input, ReadSink& sink) : in_(input), n_(input.size()), sink_(sink) {}
  // Reading `window`, each event to the sink as it is read.
  Reader(InputWindow& window, ReadSink& sink)
      : in_(window.bytes()),
        n_(in_.size()),
        base_(window.base()),
        window_(&window),
        slide_below_(window.ended() ? 0 : window.capacity() / 2),
        sink_(sink) {}

  bool Read();

 private:
  unsigned char At(std::size_t i) const { return static_cast<unsigned char>(in_[i]); }
  // Between pieces of markup: slides a window on once less than half of it
  // is left, so that what follows is in it, up to half its capacity.
  void Slide() {
    if (n_ - p_ < slide_below_) SlideOn();
  }
  void SlideOn() {
    // The names of the open elements leave the window with their tags.
    for (OpenName& open : open_) {
      if (open.kept) continue;
      open.kept = true;
      const std::size_t at = open_names_.size();
      open_names_.append(in_.data() + open.offset, open.size);
      open.offset = at;
    }
    window_->Slide(base_ + p_);
    in_ = window_->bytes();
    n_ = in_.size();
    base_ = window_->base();
    p_ = 0;
    slide_below_ = window_->ended() ? 0 : window_->capacity() / 2;
  }
  // At the end of the input, not only of what is held of it.
  bool AtEnd() const { return p_ == n_ && (!window_ || window_->ended()); }
  bool Starts(std::string_view s) const { return n_ - p_ >= s.size() && in_.compare(p_, s.size(), s) == 0; }
  // Passes white space; whether there was any.
  bool SkipSpace() {
    std::size_t from = p_;
    while (p_ < n_ && (kClass[At(p_)] & kSpace)) ++p_;
    return p_ > from;
  }
  // The length of the well-formed UTF-8 character at p_ (a lead byte) and
  // its code point; 0 for anything else, and for any byte beyond ASCII in a
  // document declared US-ASCII.
  std::size_t Utf8(std::uint32_t& c) const;
  bool Name();
  bool Reference();
  bool Declaration();
  bool PseudoAttribute(std::string_view name, std::string_view& value);
  bool Element();
  bool StartTag();
  bool EndTag();
  bool AttributeValue(Str& value);
  bool Text();
  // A comment, PI or CDATA section's body up to `end`; its data (CR read as
  // LF) in `data`, and where `end` starts in `end_at`.
  bool Body(std::string_view end, Str& data, std::size_t& end_at);
  bool Comment();
  bool Pi();
  bool Cdata();
  // Ends the run of input bytes [run, p_) of a string that needs decoding,
  // copying it to the decoded buffer (and, with the first, what came before).
  void Decode(bool& plain, std::size_t& run) {
    plain = false;
    decoded_.append(in_.data() + run, p_ - run);
  }
  // Past the multi-byte character at p_; false when it is no well-formed
  // UTF-8 or no character XML allows.
  bool PastCharacter() {
    std::uint32_t cp;
    const std::size_t k = Utf8(cp);
    p_ += k;
    return k != 0;
  }
  // Past the white space character at p_ (a CR LF pair as one), which the
  // string being read holds as `as`: LF for a line end in text, a space for
  // any of tab, CR and LF in an attribute value.
  void PastLineEnd(bool& plain, std::size_t& run, char as) {
    Decode(plain, run);
    decoded_ += as;
    p_ += At(p_) == '\r' && p_ + 1 < n_ && in_[p_ + 1] == '\n' ? 2 : 1;
    run = p_;
  }
  // Where an event at [begin, end) of what is held stands in the input.
  ReadSpan Place(std::size_t begin, std::size_t end) const { return {begin + base_, end + base_}; }
  // After an event told: its decoded strings are its own; the next event
  // brings its own.
  bool Told(bool go_on) {
    decoded_.clear();
    return go_on;
  }
  std::string_view View(const Str& s) const {
    return std::string_view((s.decoded ? decoded_.data() : in_.data()) + s.offset, s.size);
  }

  std::string_view in_;  // the input, or what a window holds of it
  std::size_t n_;
  std::size_t p_ = 0;
  std::size_t base_ = 0;  // input offset of in_[0]
  InputWindow* window_ = nullptr;
  std::size_t slide_below_ = 0;  // slides on with fewer bytes left; 0 once the window reaches the end
  bool ascii_only_ = false;
  std::string decoded_;
  ReadSink& sink_;
  std::vector<std::pair<Str, Str>> attributes_;
  std::vector<ReadAttribute> attribute_views_;  // a start tag's, as the sink is given them
  // The names of the open elements, outermost first: in the input, or kept
  // in open_names_ once the window slid past their start tags (those of the
  // outermost elements, so that they are kept in the order they close).
  struct OpenName {
    std::size_t offset;
    std::size_t size;
    bool kept;
  };
  std::vector<OpenName> open_;
  std::string open_names_;
};

inline std::size_t Reader::Utf8(std::uint32_t& c) const {
  if (ascii_only_) return 0;
  unsigned b0 = At(p_);
  std::size_t left = n_ - p_;
  auto cont = [&](std::size_t i) { return i < left && (At(p_ + i) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return 0;
    c = (b0 & 0x1F) << 6 | (At(p_ + 1) & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    c = (b0 & 0x0F) << 12 | (At(p_ + 1) & 0x3Fu) << 6 | (At(p_ + 2) & 0x3F);
    if (c < 0x800 || (c >= 0xD800 && c < 0xE000) || c >= 0xFFFE) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    c = (b0 & 0x07) << 18 | (At(p_ + 1) & 0x3Fu) << 12 | (At(p_ + 2) & 0x3Fu) << 6 | (At(p_ + 3) & 0x3F);
    if (c < 0x10000 || c > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

bool Reader::Name() {
  if (p_ >= n_) return false;
  std::uint32_t c;
  if (At(p_) < 0x80) {
    if (!(kClass[At(p_)] & kNameStart)) return false;
    ++p_;
  } else {
    std::size_t k = Utf8(c);
    if (!k || !IsNameStartChar(c)) return false;
    p_ += k;
  }
  for (;;) {
    while (p_ < n_ && (kClass[At(p_)] & kNameRest)) ++p_;
    // A character a name may not hold ends it; what follows decides.
    if (p_ >= n_ || At(p_) < 0x80) return true;
    std::size_t k = Utf8(c);
    if (!k || !IsNameChar(c)) return true;
    p_ += k;
  }
}

// A reference at p_ ('&'), decoded onto decoded_.
bool Reader::Reference() {
  std::size_t q = p_ + 1;
  if (q < n_ && in_[q] == '#') {
    ++q;
    bool hex = q < n_ && in_[q] == 'x';
    if (hex) ++q;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; q < n_; ++q, ++digits) {
      unsigned char d = At(q);
      std::uint32_t v;
      if (d >= '0' && d <= '9') v = d - '0';
      else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
      else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
      else break;
      value = value * (hex ? 16 : 10) + v;
      if (value > 0x10FFFF) return false;
    }
    if (!digits || q >= n_ || in_[q] != ';' || !IsXmlChar(static_cast<long>(value))) return false;
    platform::detail::AppendUtf8(value, decoded_);
    p_ = q + 1;
    return true;
  }
  static constexpr std::pair<std::string_view, char> kPredefined[] = {
      {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
  for (auto [name, c] : kPredefined) {
    if (n_ - q >= name.size() && in_.compare(q, name.size(), name) == 0) {
      decoded_ += c;
      p_ = q + name.size();
      return true;
    }
  }
  return false;
}

bool Reader::PseudoAttribute(std::string_view name, std::string_view& value) {
  if (!Starts(name)) return false;
  p_ += name.size();
  SkipSpace();
  if (p_ >= n_ || in_[p_] != '=') return false;
  ++p_;
  SkipSpace();
  if (p_ >= n_ || (in_[p_] != '"' && in_[p_] != '\'')) return false;
  char quote = in_[p_++];
  std::size_t begin = p_;
  while (p_ < n_ && in_[p_] != quote) {
    unsigned char c = At(p_);
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '-' || c == '_'))
      return false;
    ++p_;
  }
  if (p_ >= n_) return false;
  value = in_.substr(begin, p_ - begin);
  ++p_;
  return true;
}

// The XML declaration at p_: version 1.0, then an encoding the reader
// takes, then standalone, each optional, in this order.
bool Reader::Declaration() {
  std::size_t lt = p_;
  p_ += 5;
  std::string_view version, encoding, standalone;
  if (!SkipSpace() || !PseudoAttribute("version", version) || version != "1.0") return false;
  bool space = SkipSpace();
  int declared_standalone = -1;
  if (space && Starts("encoding")) {
    if (!PseudoAttribute("encoding", encoding)) return false;
    if (EqualsIgnoringAsciiCase(encoding, "US-ASCII")) {
      // A byte order mark says UTF-8; the declaration says otherwise.
      if (lt > 0) return false;
      ascii_only_ = true;
    } else if (!EqualsIgnoringAsciiCase(encoding, "UTF-8")) {
      return false;
    }
    space = SkipSpace();
  }
  if (space && Starts("standalone")) {
    if (!PseudoAttribute("standalone", standalone)) return false;
    if (standalone == "yes") declared_standalone = 1;
    else if (standalone == "no") declared_standalone = 0;
    else return false;
    SkipSpace();
  }
  if (!Starts("?>")) return false;
  p_ += 2;
  return Told(sink_.Declaration(version, encoding, declared_standalone, Place(lt, p_)));
}

bool Reader::Read() {
  if (n_ >= 3 && At(0) == 0xEF && At(1) == 0xBB && At(2) == 0xBF) p_ = 3;
  if (Starts("<?xml") && p_ + 5 < n_ && (kClass[At(p_ + 5)] & kSpace) && !Declaration()) return false;
  bool root_read = false;
  for (;;) {
    Slide();
    SkipSpace();
    // White space to the end of what a window holds, and not of the input,
    // is longer than the window may take.
    if (p_ == n_) return root_read && AtEnd();
    if (in_[p_] != '<') return false;
    if (Starts("<!--")) {
      if (!Comment()) return false;
    } else if (Starts("<?")) {
      if (!Pi()) return false;
    } else {
      // A second root, a document type declaration, or what cannot stand here.
      if (root_read || !Element()) return false;
      root_read = true;
    }
  }
}

// The root element at p_, with all it holds.
bool Reader::Element() {
  if (!StartTag()) return false;
  while (!open_.empty()) {
    Slide();
    if (!Text()) return false;
    // Text() stops only at '<'.
    if (p_ + 1 >= n_) return false;
    char next = in_[p_ + 1];
    bool ok;
    if (next == '/') ok = EndTag();
    else if (next == '?') ok = Pi();
    else if (next != '!') ok = StartTag();
    else if (Starts("<!--")) ok = Comment();
    else if (Starts("<![CDATA[")) ok = Cdata();
    else ok = false;  // a declaration has no place in an element
    if (!ok) return false;
  }
  return true;
}

bool Reader::StartTag() {
  std::size_t lt = p_++;
  std::size_t name = p_;
  if (!Name()) return false;
  const std::size_t name_size = p_ - name;
  bool declares = false;
  attributes_.clear();
  bool empty;
  for (;;) {
    bool space = SkipSpace();
    if (p_ >= n_) return false;
    char c = in_[p_];
    if (c == '>') {
      ++p_;
      empty = false;
      break;
    }
    if (c == '/') {
      if (p_ + 1 >= n_ || in_[p_ + 1] != '>') return false;
      p_ += 2;
      empty = true;
      break;
    }
    if (!space) return false;
    std::size_t an = p_;
    if (!Name()) return false;
    std::string_view attribute = in_.substr(an, p_ - an);
    SkipSpace();
    if (p_ >= n_ || in_[p_] != '=') return false;
    ++p_;
    SkipSpace();
    if (p_ >= n_ || (in_[p_] != '"' && in_[p_] != '\'')) return false;
    if (attributes_.size() >= kReaderMaxAttributes) return false;
    for (std::size_t i = 0; i < attributes_.size(); ++i)
      if (SameBytes(View(attributes_[i].first), attribute)) return false;
    Str value;
    if (!AttributeValue(value)) return false;
    if (attribute.starts_with("xmlns")) declares = true;
    attributes_.push_back({Str{an, attribute.size(), false}, value});
  }
  // The decoded values are all in place now: their views stay put.
  attribute_views_.clear();
  for (const auto& [attribute, value] : attributes_)
    attribute_views_.push_back({View(attribute), View(value)});
  if (!Told(sink_.StartElement(in_.substr(name, name_size), attribute_views_.data(), attribute_views_.size(),
                               declares, Place(lt, p_))))
    return false;
  if (empty) return sink_.EndElement(Place(p_, p_));
  open_.push_back({name, name_size, false});
  return true;
}

bool Reader::AttributeValue(Str& value) {
  char quote = in_[p_++];
  std::size_t begin = p_, run = p_, from = decoded_.size();
  bool plain = true;
  for (;;) {
    p_ = SkipRun(in_.data(), p_, n_, true);
    while (p_ < n_ && !(kClass[At(p_)] & kValueStop)) ++p_;
    if (p_ >= n_) return false;
    unsigned char c = At(p_);
    if (c == static_cast<unsigned char>(quote)) break;
    if (c == '"' || c == '\'') {
      ++p_;
    } else if (c >= 0x80) {
      if (!PastCharacter()) return false;
    } else if (c == '\t' || c == '\n' || c == '\r') {
      PastLineEnd(plain, run, ' ');
    } else if (c == '&') {
      Decode(plain, run);
      if (!Reference()) return false;
      run = p_;
    } else {
      return false;  // '<' or a control character
    }
  }
  if (plain) {
    value = Str{begin, p_ - begin, false};
  } else {
    Decode(plain, run);
    value = Str{from, decoded_.size() - from, true};
  }
  ++p_;
  return true;
}

bool Reader::EndTag() {
  std::size_t lt = p_;
  p_ += 2;
  const OpenName open = open_.back();
  const std::string_view name = open.kept ? std::string_view(open_names_).substr(open.offset, open.size)
                                          : in_.substr(open.offset, open.size);
  if (n_ - p_ < open.size || !SameBytes(in_.substr(p_, open.size), name)) return false;
  p_ += open.size;
  SkipSpace();
  if (p_ >= n_ || in_[p_] != '>') return false;
  ++p_;
  open_.pop_back();
  if (open.kept) open_names_.resize(open.offset);
  return sink_.EndElement(Place(lt, p_));
}

// Text from p_ up to the next '<'.
bool Reader::Text() {
  std::size_t begin = p_, run = p_, from = decoded_.size();
  bool plain = true;
  for (;;) {
    p_ = SkipRun(in_.data(), p_, n_, false);
    while (p_ < n_ && !(kClass[At(p_)] & kTextStop)) ++p_;
    if (p_ >= n_) return false;
    unsigned char c = At(p_);
    if (c == '<') break;
    if (c == ']') {
      if (n_ - p_ >= 3 && in_[p_ + 1] == ']' && in_[p_ + 2] == '>') return false;
      ++p_;
    } else if (c >= 0x80) {
      // A word of a script beyond ASCII: its characters one after another.
      do {
        if (!PastCharacter()) return false;
      } while (p_ < n_ && At(p_) >= 0x80);
    } else if (c == '\r') {
      PastLineEnd(plain, run, '\n');
    } else if (c == '&') {
      Decode(plain, run);
      if (!Reference()) return false;
      run = p_;
    } else {
      return false;  // a control character
    }
  }
  if (p_ == begin) return true;
  if (plain) return sink_.Text(in_.substr(begin, p_ - begin), Place(begin, p_));
  Decode(plain, run);
  return Told(sink_.Text(std::string_view(decoded_).substr(from), Place(begin, p_)));
}

bool Reader::Body(std::string_view end, Str& data, std::size_t& end_at) {
  std::size_t begin = p_, run = p_, from = decoded_.size();
  bool plain = true;
  const char first = end[0];
  for (;;) {
    while (p_ < n_ && !(kClass[At(p_)] & kBodyStop) && in_[p_] != first) ++p_;
    if (p_ >= n_) return false;
    unsigned char c = At(p_);
    if (c == static_cast<unsigned char>(first)) {
      if (Starts(end)) break;
      // In a comment "--" ends it: it must be followed by '>'.
      if (first == '-' && p_ + 1 < n_ && in_[p_ + 1] == '-') return false;
      ++p_;
    } else if (c >= 0x80) {
      if (!PastCharacter()) return false;
    } else if (c == '\r') {
      PastLineEnd(plain, run, '\n');
    } else {
      return false;  // a control character
    }
  }
  if (plain) {
    data = Str{begin, p_ - begin, false};
  } else {
    Decode(plain, run);
    data = Str{from, decoded_.size() - from, true};
  }
  end_at = p_;
  p_ += end.size();
  return true;
}

bool Reader::Comment() {
  std::size_t lt = p_;
  p_ += 4;
  Str data;
  std::size_t end_at;
  if (!Body("-->", data, end_at)) return false;
  return Told(sink_.Comment(View(data), Place(lt, p_)));
}

bool Reader::Pi() {
  std::size_t lt = p_;
  p_ += 2;
  std::size_t target = p_;
  if (!Name()) return false;
  std::string_view name = in_.substr(target, p_ - target);
  // "xml" in any case is reserved; a colon is no part of a target.
  if (EqualsIgnoringAsciiCase(name, "xml") || name.find(':') != std::string_view::npos) return false;
  Str data{p_, 0, false};
  if (Starts("?>")) {
    p_ += 2;
  } else {
    std::size_t end_at;
    if (!SkipSpace() || !Body("?>", data, end_at)) return false;
  }
  return Told(sink_.ProcessingInstruction(name, View(data), Place(lt, p_)));
}

bool Reader::Cdata() {
  std::size_t lt = p_;
  p_ += 9;
  if (!sink_.StartCdata(Place(lt, p_))) return false;
  Str text;
  std::size_t end_at;
  std::size_t begin = p_;
  if (!Body("]]>", text, end_at)) return false;
  if (end_at > begin && !Told(sink_.Text(View(text), Place(begin, end_at)))) return false;
  return sink_.EndCdata(Place(end_at, p_));
}

// The events of a document, kept with copies of their strings until the
// document is found well-formed.
class KeptEvents final : public ReadSink {
 public:
  // Tells the sink the events kept; false when it stopped them.
  bool Tell(ReadSink& sink) const {
    std::vector<ReadAttribute> attributes;
    for (const Event& e : events_) {
      bool go_on = true;
      switch (e.kind) {
        case Kind::kDeclaration: go_on = sink.Declaration(e.a, e.b, e.number, e.at); break;
        case Kind::kStart:
          attributes.clear();
          for (const auto& [name, value] : e.attributes) attributes.push_back({name, value});
          go_on = sink.StartElement(e.a, attributes.data(), attributes.size(), e.number != 0, e.at);
          break;
        case Kind::kEnd: go_on = sink.EndElement(e.at); break;
        case Kind::kText: go_on = sink.Text(e.a, e.at); break;
        case Kind::kComment: go_on = sink.Comment(e.a, e.at); break;
        case Kind::kPi: go_on = sink.ProcessingInstruction(e.a, e.b, e.at); break;
        case Kind::kCdataStart: go_on = sink.StartCdata(e.at); break;
        case Kind::kCdataEnd: go_on = sink.EndCdata(e.at); break;
      }
      if (!go_on) return false;
    }
    return true;
  }

  bool Declaration(std::string_view version, std::string_view encoding, int standalone,
                   ReadSpan at) override {
    return Keep(Kind::kDeclaration, at, version, encoding, standalone);
  }
  bool StartElement(std::string_view name, const ReadAttribute* attributes, std::size_t count, bool declares,
                    ReadSpan at) override {
    Keep(Kind::kStart, at, name, {}, declares);
    for (std::size_t i = 0; i < count; ++i)
      events_.back().attributes.emplace_back(attributes[i].name, attributes[i].value);
    return true;
  }
  bool EndElement(ReadSpan at) override { return Keep(Kind::kEnd, at); }
  bool Text(std::string_view text, ReadSpan at) override { return Keep(Kind::kText, at, text); }
  bool Comment(std::string_view data, ReadSpan at) override { return Keep(Kind::kComment, at, data); }
  bool ProcessingInstruction(std::string_view target, std::string_view data, ReadSpan at) override {
    return Keep(Kind::kPi, at, target, data);
  }
  bool StartCdata(ReadSpan at) override { return Keep(Kind::kCdataStart, at); }
  bool EndCdata(ReadSpan at) override { return Keep(Kind::kCdataEnd, at); }

 private:
  enum class Kind : std::uint8_t { kDeclaration, kStart, kEnd, kText, kComment, kPi, kCdataStart, kCdataEnd };
  struct Event {
    Kind kind;
    ReadSpan at;
    std::string a, b;  // name and (PI) data, or text, or version and encoding
    int number = 0;    // standalone of a declaration; whether a start tag declares
    std::vector<std::pair<std::string, std::string>> attributes;
  };
  bool Keep(Kind kind, ReadSpan at, std::string_view a = {}, std::string_view b = {}, int number = 0) {
    events_.push_back({kind, at, std::string(a), std::string(b), number, {}});
    return true;
  }
  std::vector<Event> events_;
};

}  // namespace

InputWindow::InputWindow(ByteSource& source, std::size_t size, std::size_t most, std::size_t first)
    : source_(source),
      size_(size),
      left_(size),
      capacity_(size <= most ? size : std::min(first, most)),
      most_(most) {
  buffer_ = Block(std::max<std::size_t>(capacity_, 1), block_size_);
  Fill();
}

InputWindow::~InputWindow() { Release(buffer_, block_size_); }

// A kept block where one fits (a folder of small files takes the same few
// again and again), of at most twice the size needed.
char* InputWindow::Block(std::size_t need, std::size_t& size) {
  return blocks::Take(need, std::max(2 * need, sizes::kStringChunk), false, size);
}

// Kept for the next document, unless the input is larger than the memory
// kept, as that document's own memory is not kept either.
void InputWindow::Release(char* block, std::size_t size) const {
  if (size_ > sizes::kKeptMemory) blocks::Drop(block, size);
  else blocks::Give(block, size);
}

void InputWindow::Fill() {
  while (filled_ < capacity_ && left_ > 0) {
    const std::size_t got = source_.Read(buffer_ + filled_, std::min(capacity_ - filled_, left_));
    if (got == 0) {
      left_ = 0;  // the input ended sooner than said
      break;
    }
    filled_ += got;
    left_ -= got;
  }
  ended_ = left_ == 0;
}

void InputWindow::Slide(std::size_t from) {
  const std::size_t drop = from - base_;
  if (capacity_ < most_) {
    const std::size_t capacity = std::min(2 * capacity_, most_);
    std::size_t size;
    char* buffer = Block(capacity, size);
    std::memcpy(buffer, buffer_ + drop, filled_ - drop);
    Release(buffer_, block_size_);
    buffer_ = buffer;
    block_size_ = size;
    capacity_ = capacity;
  } else {
    std::memmove(buffer_, buffer_ + drop, filled_ - drop);
  }
  filled_ -= drop;
  base_ = from;
  Fill();
}

ReadResult ReadCommonDocument(InputWindow& input, ReadSink& sink) {
  Reader reader(input, sink);
  return reader.Read() ? ReadResult::kTaken : ReadResult::kHandedOver;
}

ReadResult ReadCommonDocument(std::string_view input, ReadSink& sink, Delivery delivery) {
  if (delivery == Delivery::kAsRead) {
    Reader reader(input, sink);
    return reader.Read() ? ReadResult::kTaken : ReadResult::kHandedOver;
  }
  KeptEvents kept;
  Reader reader(input, kept);
  if (!reader.Read() || !kept.Tell(sink)) return ReadResult::kHandedOver;
  return ReadResult::kTaken;
}

}  // namespace vormel::xmldom
