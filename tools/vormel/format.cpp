/*
 * Turns cells and counts into text: NextChar decodes UTF-8 one character at a time and CharWidth
 * sizes it, which DisplayWidth sums and Cut uses to shorten; PrintTable measures every shown cell
 * before writing so its columns align, while PrintTsv and JsonString escape rather than align.
 * Progress keeps a counter line on stderr that Done erases.
 */
#include "format.h"

#include <cstdint>
#include <cstdio>

#include "os.h"

namespace vormel::cli {

namespace {

// Decodes one UTF-8 character at `i`; false (and one byte consumed) for a
// byte that starts no valid character.
bool NextChar(const std::string& text, std::size_t& i, std::uint32_t& code) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t more = 0;
  if (lead < 0x80) {
    code = lead;
    ++i;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    more = 1;
    code = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2;
    code = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3;
    code = lead & 0x07u;
  } else {
    ++i;
    return false;
  }
  // Each continuation byte must be there and of the form 10xxxxxx, and adds six bits: C3 A9 gives
  // (0x03 << 6) | 0x29 = 0xE9.
  for (std::size_t k = 1; k <= more; ++k) {
    if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    code = (code << 6) | (byte(i + k) & 0x3Fu);
  }
  // kLeast holds the smallest code point each length may carry, so overlong forms such as C0 80
  // fail, as do values above 0x10FFFF and UTF-16 surrogates; any failure consumes the lead byte
  // alone.
  static const std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (code < kLeast[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++i;
    return false;
  }
  i += more + 1;
  return true;
}

int CharWidth(std::uint32_t c) {
  // Combining marks and zero-width characters take no column, the wide ranges below take two, and
  // all else one.
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || c == 0xFEFF) return 0;
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD))
    return 2;
  return 1;
}

// Control characters as escapes, so that one cell stays on one line.
std::string Visible(const std::string& text) {
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else out += ch;
  }
  return out;
}

}  // namespace

std::string Cell::Shown() const {
  switch (kind) {
    case kText: return text;
    case kNumber: return std::to_string(number);
    case kEmpty: return {};
    case kError: return "<error>";
    case kNoField: return "<no field>";
  }
  return {};
}

std::string Cut(const std::string& text, std::size_t width) {
  // Width 0 is no limit, and a text that fits is kept whole, so "…" appears only when something is
  // dropped.
  if (width == 0 || DisplayWidth(text) <= width) return text;
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    std::uint32_t code = 0xFFFD;
    int w = NextChar(text, i, code) ? CharWidth(code) : 1;
    // One column stays for "…": at width 5, "abcdefg" keeps four characters and gives "abcd…"; a
    // wide character that would pass the limit is left out whole, and at width 1 only "…" is left.
    if (used + static_cast<std::size_t>(w) > width - 1) {
      i = start;
      break;
    }
    used += static_cast<std::size_t>(w);
  }
  return text.substr(0, i) + "\u2026";
}

std::size_t DisplayWidth(const std::string& text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = 0;
    width += NextChar(text, i, code) ? static_cast<std::size_t>(CharWidth(code)) : 1;
  }
  return width;
}

void PrintTable(std::ostream& out, const Grid& grid, int max_width) {
  std::size_t columns = grid.headers.size();
  // Each cell is escaped by Visible and cut once here, so the widths measure exactly the text that
  // line prints.
  std::vector<std::vector<std::string>> shown(grid.rows.size());
  std::vector<std::size_t> widths(columns);
  for (std::size_t c = 0; c < columns; ++c) widths[c] = DisplayWidth(grid.headers[c]);
  for (std::size_t r = 0; r < grid.rows.size(); ++r) {
    for (std::size_t c = 0; c < columns && c < grid.rows[r].size(); ++c) {
      // The first column names the file and is never cut.
      std::size_t limit = c == 0 ? 0 : static_cast<std::size_t>(max_width);
      shown[r].push_back(Cut(Visible(grid.rows[r][c].Shown()), limit));
      widths[c] = std::max(widths[c], DisplayWidth(shown[r].back()));
    }
  }
  auto line = [&](const std::vector<std::string>& cells, const std::vector<Cell>* kinds) {
    std::string text;
    for (std::size_t c = 0; c < columns && c < cells.size(); ++c) {
      std::size_t pad = widths[c] - DisplayWidth(cells[c]);
      bool right = kinds && (*kinds)[c].kind == Cell::kNumber;
      if (c > 0) text += "  ";
      if (right) text += std::string(pad, ' ');
      text += cells[c];
      if (!right) text += std::string(pad, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  };
  std::vector<std::string> headers;
  std::vector<std::string> rules;
  for (std::size_t c = 0; c < columns; ++c) {
    headers.push_back(Visible(grid.headers[c]));
    rules.push_back(std::string(widths[c], '-'));
  }
  line(headers, nullptr);
  line(rules, nullptr);
  for (std::size_t r = 0; r < grid.rows.size(); ++r) line(shown[r], &grid.rows[r]);
}

void PrintTsv(std::ostream& out, const Grid& grid) {
  // The backslash is escaped as well, so a cell holding a backslash and a "t" stays apart from one
  // holding a tab.
  auto escaped = [](const std::string& text) {
    std::string result;
    for (char c : text) {
      if (c == '\t') result += "\\t";
      else if (c == '\n') result += "\\n";
      else if (c == '\r') result += "\\r";
      else if (c == '\\') result += "\\\\";
      else result += c;
    }
    return result;
  };
  for (std::size_t c = 0; c < grid.headers.size(); ++c) out << (c ? "\t" : "") << escaped(grid.headers[c]);
  out << '\n';
  for (const auto& row : grid.rows) {
    for (std::size_t c = 0; c < row.size(); ++c) out << (c ? "\t" : "") << escaped(row[c].Shown());
    out << '\n';
  }
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    std::uint32_t code = 0;
    if (!NextChar(text, i, code)) {
      out += "\\ufffd";
      continue;
    }
    if (code == '"') out += "\\\"";
    else if (code == '\\') out += "\\\\";
    else if (code == '\n') out += "\\n";
    else if (code == '\r') out += "\\r";
    else if (code == '\t') out += "\\t";
    else if (code < 0x20 || code == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", code);
      out += hex;
    } else out += text.substr(start, i - start);
  }
  return out + "\"";
}

std::string JsonValue(const Cell& cell) {
  switch (cell.kind) {
    case Cell::kText: return JsonString(cell.text);
    case Cell::kNumber: return std::to_string(cell.number);
    default: return "null";
  }
}

// Only work of at least 200 items draws, and only when stderr is a terminal.
Progress::Progress(std::size_t total, const char* what)
    : total_(total), what_(what), enabled_(total >= 200 && os::StderrIsTerminal()) {}

void Progress::Step(std::size_t done) {
  // A line is drawn for every 50th item and for the last; "\r" sends it back over the one before.
  if (!enabled_ || (done % 50 != 0 && done != total_)) return;
  std::fprintf(stderr, "\r%zu/%zu %s", done, total_, what_);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Done() {
  if (!shown_) return;
  // "\r\033[K" returns to the line start and erases it; resetting shown_ makes a second Done write
  // nothing.
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
}

std::string Grouped(std::uintmax_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit with a multiple of three digits after it: "1234567" gives
    // 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace vormel::cli
