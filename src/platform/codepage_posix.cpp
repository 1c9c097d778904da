// POSIX hosts speak UTF-8: conversions keep valid text unchanged.
#include "platform/charset_util.h"
#include "platform/codepage.h"

namespace vormel::platform {

namespace {

// The text with every byte that starts no valid sequence replaced by U+FFFD;
// runs of valid bytes are copied whole.
std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = detail::Utf8At(text.substr(i)).first;
    if (n == 0) {
      out.append(text.substr(copied, i - copied));
      out += "\xEF\xBF\xBD";
      copied = ++i;
    } else {
      i += n;
    }
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string ThreadAnsiToUtf8(std::string_view ansi) { return ValidUtf8(ansi); }
std::string Utf8ToThreadAnsi(std::string_view utf8) { return ValidUtf8(utf8); }
std::string SystemAnsiToUtf8(std::string_view ansi) { return ValidUtf8(ansi); }

}  // namespace vormel::platform
