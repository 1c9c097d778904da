// Conversion between UTF-8 and the character encodings that XML documents
// declare (windows-125x, ISO-8859-x, KOI8-R, Shift_JIS, GBK, Big5, EUC-KR,
// EUC-JP, UTF-16LE/BE, ...), through the operating system's own converter
// (iconv on POSIX systems, the code page API on Windows).
//
// A Charset is used by one thread at a time; distinct objects are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vormel::platform {

// Raised when text cannot be converted (an invalid byte sequence on input, a
// character the target cannot represent where no fallback is allowed).
class CharsetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Charset {
 public:
  // The converter for `name` (an encoding name as XML declarations write it,
  // any letter case), or null when the system cannot convert that encoding.
  static std::unique_ptr<Charset> Open(std::string_view name);

  virtual ~Charset() = default;

  // The name as it was passed to Open.
  virtual const std::string& Name() const = 0;

  // The first byte of a sequence tells its length, which is what a streaming
  // parser needs. Fills map[b] for every byte value b:
  //   >= 0   the byte alone is the character with that code point;
  //   -1     the byte never starts a character;
  //   -n     the byte starts a sequence of n bytes (2 <= n <= 4).
  // Returns false when the encoding is not of that kind (UTF-16, UTF-32,
  // stateful encodings such as ISO-2022-JP).
  virtual bool LeadByteMap(int map[256]) = 0;

  // The code point of the n-byte sequence at p (n as LeadByteMap gave it), or
  // -1 when it is not a valid character. Fast on repeated calls.
  virtual int DecodeSequence(const char* p, int n) = 0;

  // Converts bytes in this encoding to UTF-8, appending to out.
  // Raises CharsetError on an invalid or incomplete sequence.
  virtual void Decode(std::string_view bytes, std::string& out) = 0;

  // Converts UTF-8 text (which must be valid) to this encoding, appending to
  // out. A character the encoding cannot represent is written as the decimal
  // character reference "&#N;" when char_refs is true, and raises CharsetError
  // naming the character otherwise.
  virtual void Encode(std::string_view utf8, std::string& out, bool char_refs) = 0;

  // What converters learn about an encoding is kept for the process (never
  // torn down by a static destructor, as a conversion may run while the
  // process exits). This forgets it, for a module being unloaded.
  static void ForgetLearned();
};

}  // namespace vormel::platform
