// Charset on POSIX systems, over the C library's iconv.
//
// Three converters per charset, each opened when first needed:
//   charset -> UTF-8     Decode (whole texts)
//   UTF-8 -> charset     Encode (whole texts, with character references)
//   charset -> UTF-32LE  single sequences: LeadByteMap probes, DecodeSequence
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/charset.h"
#include "platform/charset_util.h"
#include "platform/lasting.h"

namespace vormel::platform {
namespace {

const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);
constexpr size_t kIconvFailed = static_cast<size_t>(-1);

// Owns one iconv descriptor.
class Iconv {
 public:
  Iconv() = default;
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  Iconv(Iconv&& other) noexcept : cd_(std::exchange(other.cd_, kNoIconv)) {}
  Iconv& operator=(Iconv&& other) noexcept {
    if (this != &other) {
      Close();
      cd_ = std::exchange(other.cd_, kNoIconv);
    }
    return *this;
  }
  ~Iconv() { Close(); }

  bool ok() const { return cd_ != kNoIconv; }

  // Back to the initial shift state, dropping anything half converted.
  void Reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

  size_t Convert(const char** in, size_t* in_left, char** out, size_t* out_left) {
    return iconv(cd_, const_cast<char**>(in), in_left, out, out_left);
  }

  // Writes what a stateful converter still holds back (and the sequence that
  // returns to the initial state).
  size_t Flush(char** out, size_t* out_left) { return iconv(cd_, nullptr, nullptr, out, out_left); }

 private:
  void Close() {
    if (cd_ != kNoIconv) iconv_close(cd_);
    cd_ = kNoIconv;
  }

  iconv_t cd_ = kNoIconv;
};

using detail::CodePointName;
using detail::UpperAscii;
using detail::Utf8At;

// Result of converting one short byte sequence on its own.
enum class Probe {
  kChar,        // exactly one character
  kIncomplete,  // a valid start that needs more bytes
  kInvalid,     // not a character (or more than one)
  kSilent,      // consumed without producing anything: a shift sequence
};

// The lead byte maps depend only on the encoding, and probing one costs tens
// of thousands of iconv calls for the multibyte encodings, so they are
// computed once per process and name.
struct LeadMapCache {
  std::mutex mutex;
  std::map<std::string, std::optional<std::array<int, 256>>> maps;
};

LeadMapCache& TheLeadMapCache() {
  static Lasting<LeadMapCache> cache;
  return cache.value;
}

class IconvCharset final : public Charset {
 public:
  IconvCharset(std::string name, std::string system_name, Iconv decoder, Iconv encoder)
      : name_(std::move(name)),
        system_name_(std::move(system_name)),
        upper_(UpperAscii(system_name_)),
        is_utf8_(upper_ == "UTF-8" || upper_ == "UTF8"),
        decoder_(std::move(decoder)),
        encoder_(std::move(encoder)) {}

  const std::string& Name() const override { return name_; }

  bool LeadByteMap(int map[256]) override {
    if (!HasProber()) return false;
    auto& cache = TheLeadMapCache();
    {
      std::lock_guard lock(cache.mutex);
      auto it = cache.maps.find(upper_);
      if (it != cache.maps.end()) return CopyOut(it->second, map);
    }
    // Probing outside the lock: another thread may compute the same map at
    // the same time, and both arrive at the same answer.
    std::optional<std::array<int, 256>> computed = ComputeLeadByteMap();
    {
      std::lock_guard lock(cache.mutex);
      cache.maps.emplace(upper_, computed);
    }
    return CopyOut(computed, map);
  }

  int DecodeSequence(const char* p, int n) override {
    if (n == 2) {
      return pairs_.Get(p, [&](const char* pair) {
        int cp = -1;
        return ProbeSequence(reinterpret_cast<const unsigned char*>(pair), 2, &cp) == Probe::kChar ? cp : -1;
      });
    }
    if (n < 1 || n > 4) return -1;
    int cp = -1;
    return ProbeSequence(reinterpret_cast<const unsigned char*>(p), n, &cp) == Probe::kChar ? cp : -1;
  }

  void Decode(std::string_view bytes, std::string& out) override {
    decoder_.Reset();
    std::string_view rest = bytes;
    size_t start = out.size();
    size_t used = start;
    out.resize(used + bytes.size() + bytes.size() / 2 + 16);
    int err = ConvertInto(decoder_, &rest, out, used);
    if (err == 0) err = ConvertInto(decoder_, nullptr, out, used);
    if (err == 0) {
      out.resize(used);
      return;
    }
    // On failure, out keeps what it held before the call.
    out.resize(start);
    std::string offset = std::to_string(rest.data() - bytes.data());
    if (err == EINVAL) {
      throw CharsetError("incomplete " + name_ + " byte sequence at the end of the text (offset " + offset +
                         ")");
    }
    throw CharsetError("invalid " + name_ + " byte sequence at offset " + offset);
  }

  void Encode(std::string_view utf8, std::string& out, bool char_refs) override {
    if (is_utf8_) {
      out.append(utf8);
      return;
    }
    encoder_.Reset();
    std::string_view rest = utf8;
    size_t used = out.size();
    out.resize(used + utf8.size() + utf8.size() / 2 + 16);
    // On failure, out keeps what it held before the call.
    size_t start = used;
    auto fail = [&](const std::string& message) {
      out.resize(start);
      throw CharsetError(message);
    };
    // The text goes to iconv in windows. After a character it cannot
    // convert, glibc converts again what it had already taken in, up to its
    // internal buffer size, to find where it stopped; a small window after
    // each such character keeps that cheap, and it widens again over text
    // that converts.
    constexpr size_t kSmallWindow = detail::kEncodeWindow;
    constexpr size_t kLargeWindow = detail::kLargestEncodeWindow;
    size_t window = kSmallWindow;
    while (!rest.empty()) {
      size_t take = rest.size();
      if (take > window) {
        take = window;
        while (take > 0 && (static_cast<unsigned char>(rest[take]) & 0xC0) == 0x80) --take;
        if (take == 0) take = rest.size();
      }
      std::string_view chunk = rest.substr(0, take);
      int err = ConvertInto(encoder_, &chunk, out, used);
      rest.remove_prefix(take - chunk.size());
      if (err == 0) {
        window = std::min(window * 2, kLargeWindow);
        continue;
      }
      window = kSmallWindow;
      auto [len, cp] = Utf8At(rest);
      if (len == 0) {
        fail("invalid UTF-8 at byte offset " + std::to_string(rest.data() - utf8.data()) + " of a text for " +
             name_);
      }
      if (!char_refs) {
        fail("character " + CodePointName(cp) + " cannot be written in " + name_);
      }
      // The reference goes through the converter too, so it comes out in the
      // target's own form of these ASCII characters.
      std::string ref = "&#" + std::to_string(cp) + ";";
      std::string_view ref_view = ref;
      if (ConvertInto(encoder_, &ref_view, out, used) != 0) {
        fail("character " + CodePointName(cp) + " cannot be written in " + name_ +
             ", not even as a character reference");
      }
      rest.remove_prefix(len);
    }
    if (ConvertInto(encoder_, nullptr, out, used) != 0) {
      fail("cannot finish a text in " + name_);
    }
    out.resize(used);
  }

 private:
  // Converts *text into out from byte `used` on, growing out as needed and
  // advancing used and *text; a null text flushes the converter. Returns 0
  // when everything was converted, or the errno that stopped the conversion
  // with *text advanced to the sequence concerned.
  static int ConvertInto(Iconv& cd, std::string_view* text, std::string& out, size_t& used) {
    for (;;) {
      char* dst = out.data() + used;
      size_t room = out.size() - used;
      size_t r;
      if (text) {
        const char* in = text->data();
        size_t in_left = text->size();
        r = cd.Convert(&in, &in_left, &dst, &room);
        *text = std::string_view(in, in_left);
      } else {
        r = cd.Flush(&dst, &room);
      }
      int err = errno;
      used = static_cast<size_t>(dst - out.data());
      if (r != kIconvFailed) return 0;
      if (err != E2BIG) return err;
      out.resize(out.size() * 2 + 16);
    }
  }

  static bool CopyOut(const std::optional<std::array<int, 256>>& source, int map[256]) {
    if (!source) return false;
    std::copy(source->begin(), source->end(), map);
    return true;
  }

  bool HasProber() {
    if (!prober_.ok()) prober_ = Iconv("UTF-32LE", system_name_.c_str());
    return prober_.ok();
  }

  // Converts the n bytes at p alone, from the initial state.
  Probe ProbeSequence(const unsigned char* p, int n, int* cp) {
    if (!HasProber()) return Probe::kInvalid;
    Iconv& cd = prober_;
    cd.Reset();
    const char* in = reinterpret_cast<const char*>(p);
    size_t in_left = static_cast<size_t>(n);
    unsigned char buf[16];
    char* dst = reinterpret_cast<char*>(buf);
    size_t room = sizeof buf;
    size_t r = cd.Convert(&in, &in_left, &dst, &room);
    if (r == kIconvFailed) {
      int err = errno;
      if (err == EINVAL) return Probe::kIncomplete;
      return Probe::kInvalid;
    }
    // Some converters hold a character back to see whether a combining one
    // follows; flushing releases it.
    if (cd.Flush(&dst, &room) == kIconvFailed) return Probe::kInvalid;
    size_t produced = sizeof buf - room;
    if (produced == 0) return Probe::kSilent;
    if (produced != 4) return Probe::kInvalid;
    *cp = static_cast<int>(buf[0] | buf[1] << 8 | buf[2] << 16 | static_cast<uint32_t>(buf[3]) << 24);
    return Probe::kChar;
  }

  // Length of the shortest character that starts with the `n` bytes in seq
  // (which are a valid but incomplete start), or 0 when none is found. Tries
  // a few trail bytes that cover the usual ranges of 3 and 4 byte forms.
  int CompletedLength(unsigned char* seq, int n) {
    static constexpr unsigned char kTrails[] = {0xA1, 0x81, 0x80, 0xB0, 0x30, 0x39,
                                                0x40, 0xC0, 0xE0, 0xFE, 0x9F, 0xBF};
    if (n >= 4) return 0;
    for (unsigned char t : kTrails) {
      seq[n] = t;
      int cp;
      switch (ProbeSequence(seq, n + 1, &cp)) {
        case Probe::kChar: return n + 1;
        case Probe::kIncomplete:
          if (int len = CompletedLength(seq, n + 1)) return len;
          break;
        case Probe::kInvalid:
        case Probe::kSilent: break;
      }
    }
    return 0;
  }

  std::optional<std::array<int, 256>> ComputeLeadByteMap() {
    using detail::kMayDiffer;
    std::array<int, 256> map;
    for (int b = 0; b < 256; ++b) {
      unsigned char seq[4] = {static_cast<unsigned char>(b), 0, 0, 0};
      int cp = -1;
      Probe probe = ProbeSequence(seq, 1, &cp);
      // Checked before any lead byte is explored, so that UTF-16 and the
      // like are refused quickly.
      if (b < 0x80 && !(probe == Probe::kChar && cp == b) &&
          kMayDiffer.find(static_cast<char>(b)) == std::string_view::npos) {
        return std::nullopt;
      }
      switch (probe) {
        case Probe::kChar: map[b] = cp; break;
        case Probe::kInvalid: map[b] = -1; break;
        case Probe::kSilent: return std::nullopt;  // a shift byte: stateful encoding
        case Probe::kIncomplete: {
          // Every second byte is tried: a lead byte whose sequences have
          // different lengths (GB18030's 2 and 4) cannot be described by one
          // length, so such an encoding is not of this kind.
          int length = 0;
          for (int t = 0; t < 256; ++t) {
            seq[1] = static_cast<unsigned char>(t);
            int len = 0;
            switch (ProbeSequence(seq, 2, &cp)) {
              case Probe::kChar: len = 2; break;
              case Probe::kIncomplete: len = CompletedLength(seq, 2); break;
              case Probe::kInvalid: break;
              case Probe::kSilent: return std::nullopt;
            }
            if (len == 0) continue;
            if (length != 0 && length != len) return std::nullopt;
            length = len;
          }
          map[b] = length ? -length : -1;
          break;
        }
      }
    }
    return map;
  }

  std::string name_;
  std::string system_name_;  // the name the converter knows it by
  std::string upper_;
  bool is_utf8_;
  Iconv decoder_;
  Iconv encoder_;
  Iconv prober_;
  detail::PairCache pairs_;
};

}  // namespace

namespace detail {

std::unique_ptr<Charset> OpenSystem(std::string name, const Encoding& encoding) {
  if (!encoding.iconv_name) return nullptr;
  Iconv decoder("UTF-8", encoding.iconv_name);
  if (!decoder.ok()) return nullptr;
  Iconv encoder(encoding.iconv_name, "UTF-8");
  if (!encoder.ok()) return nullptr;
  return std::make_unique<IconvCharset>(std::move(name), encoding.iconv_name, std::move(decoder),
                                        std::move(encoder));
}

}  // namespace detail

void Charset::ForgetLearned() {
  LeadMapCache& cache = TheLeadMapCache();
  std::lock_guard lock(cache.mutex);
  cache.maps.clear();
}

}  // namespace vormel::platform
