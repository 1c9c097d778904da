// POSIX hosts speak UTF-8: conversions keep valid text unchanged.
#include "platform/charset_util.h"
#include "platform/codepage.h"

namespace vormel::platform {

namespace {

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = detail::Utf8At(text.substr(i)).first;
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

std::string ThreadAnsiToUtf8(std::string_view ansi) { return ValidUtf8(ansi); }
std::string Utf8ToThreadAnsi(std::string_view utf8) { return ValidUtf8(utf8); }
std::string SystemAnsiToUtf8(std::string_view ansi) { return ValidUtf8(ansi); }

}  // namespace vormel::platform
