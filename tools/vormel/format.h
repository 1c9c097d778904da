// Output: a grid of cells printed as an aligned table, as tab-separated
// values, or as JSON text, and the progress line on a terminal.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vormel::cli {

struct Cell {
  enum Kind { kText, kNumber, kEmpty, kError, kNoField };
  Kind kind = kEmpty;
  std::string text;
  int number = 0;

  static Cell Text(std::string text) { return {kText, std::move(text), 0}; }
  static Cell Number(int n) { return {kNumber, {}, n}; }
  bool failed() const { return kind == kError || kind == kNoField; }
  // The cell as text: numbers in decimal, the markers for errors.
  std::string Shown() const;
};

struct Grid {
  std::vector<std::string> headers;
  std::vector<std::vector<Cell>> rows;
};

// Columns two spaces apart under a header and a rule; numbers right-aligned;
// texts longer than max_width characters cut with "…" (0: no limit); line
// breaks, tabs and other control characters shown as \n, \t, \xHH.
void PrintTable(std::ostream& out, const Grid& grid, int max_width);
// A header line, then one line per row; tab, line feed, carriage return and
// backslash in a cell written as \t, \n, \r and \\.
void PrintTsv(std::ostream& out, const Grid& grid);

// A JSON string literal; bytes that are no UTF-8 become U+FFFD.
std::string JsonString(const std::string& text);
// A cell as a JSON value: string, number, or null (empty and failed cells).
std::string JsonValue(const Cell& cell);

// A count with its thousands grouped: 2,104,220.
std::string Grouped(std::uintmax_t n);

// The longest start of `text` that fits `width` characters, then "…" (0: no limit).
std::string Cut(const std::string& text, std::size_t width);

// Characters a text takes on a terminal (wide East Asian characters count two).
std::size_t DisplayWidth(const std::string& text);

// "\r12/3000 files" on stderr when it is a terminal and the work is long,
// cleared by Done or when it goes.
class Progress {
 public:
  Progress(std::size_t total, const char* what);
  ~Progress() { Done(); }
  void Step(std::size_t done);
  void Done();

 private:
  std::size_t total_;
  const char* what_;
  bool shown_ = false;
  bool enabled_;
};

}  // namespace vormel::cli
