/*
 * Tells a file's written form from its bytes: Utf16Form reads a UTF-16 byte order mark or "<?"
 * laid out in UTF-16, EncodingOf adds the encoding the XML declaration names, and HasOtherLineEnds
 * scans the whole file for any line end but CR LF.
 */
#include "form.h"

#include "platform/files.h"

namespace vormel::cli {

std::string Utf16Form(std::string_view start) {
  // "<\0?\0" is "<?" with a zero byte after each character, the little-endian layout; the next
  // line tests the big-endian mirror of both.
  if (start.starts_with("\xFF\xFE") || start.starts_with(std::string_view("<\0?\0", 4))) return "UTF-16LE";
  if (start.starts_with("\xFE\xFF") || start.starts_with(std::string_view("\0<\0?", 4))) return "UTF-16BE";
  return {};
}

std::string EncodingOf(std::string_view bytes) {
  if (std::string form = Utf16Form(bytes); !form.empty()) return form;
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (!bytes.starts_with("<?xml")) return "UTF-8";
  const std::string_view head = bytes.substr(0, bytes.find("?>"));
  const std::size_t at = head.find("encoding");
  const std::size_t open = at == std::string_view::npos ? at : head.find_first_of("\"'", at);
  const std::size_t close = open == std::string_view::npos ? open : head.find(head[open], open + 1);
  if (close == std::string_view::npos) return "UTF-8";
  return std::string(head.substr(open + 1, close - open - 1));
}

bool HasOtherLineEnds(const std::string& file, const std::string& utf16) {
  static_assert(kLineEndPiece % 2 == 0);
  platform::FileReader reader(file);
  const std::size_t unit = utf16.empty() ? 1 : 2;
  const bool big_endian = utf16 == "UTF-16BE";
  std::string piece(kLineEndPiece, '\0');
  bool after_cr = false;  // the last code unit read was a CR, perhaps at the end of the piece before
  for (std::size_t got; (got = reader.Read(piece.data(), piece.size())) > 0;) {
    for (std::size_t i = 0; i + unit <= got; i += unit) {
      const auto low = static_cast<unsigned char>(piece[i + (big_endian ? unit - 1 : 0)]);
      const auto high = unit == 1 ? 0 : static_cast<unsigned char>(piece[i + (big_endian ? 0 : 1)]);
      const bool cr = high == 0 && low == '\r';
      const bool lf = high == 0 && low == '\n';
      // after_cr carries across pieces, so a CR ending one piece and a LF starting the next still
      // make CR LF; a CR that ends the file is answered below as a lone CR.
      if ((lf && !after_cr) || (after_cr && !lf)) return true;
      after_cr = cr;
    }
  }
  return after_cr;
}

}  // namespace vormel::cli
