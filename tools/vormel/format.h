// Output: a grid of cells printed as an aligned table, as tab-separated
// values, or as JSON text, and the progress line on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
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

// The offset of the first byte of `text` that starts no valid UTF-8
// character, or npos when it is all UTF-8.
std::size_t FirstNonUtf8(const std::string& text);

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

// How far long work has come, on one line of a terminal that is rewritten
// in place: "vormel: 12 of 3,416 files, 5.2 of 220.4 MB". Nothing shows
// before the work has run for kProgressAfter, nor at all when the stream is
// no terminal. The line is erased by Done, which the command calls before
// any other output, and when the progress goes.
class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kProgressAfter = std::chrono::seconds(1);
  // The shortest time between two drawings of the line.
  static constexpr Clock::duration kProgressEvery = std::chrono::milliseconds(100);

  Progress(std::size_t files, std::uintmax_t bytes, std::FILE* out = stderr,
           std::function<Clock::time_point()> now = Clock::now);
  ~Progress() { Done(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The work done so far; called between the calls into the module.
  void Update(std::size_t files_done, std::uintmax_t bytes_done);
  void Done();

 private:
  std::size_t files_;
  std::uintmax_t bytes_;
  std::FILE* out_;
  std::function<Clock::time_point()> now_;
  bool enabled_;
  Clock::time_point start_;
  Clock::time_point drawn_{};
  bool shown_ = false;
};

}  // namespace vormel::cli
