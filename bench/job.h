// The benchmark job and the frame shared by its programs.
//
// A job is a list file written by bench_gen: one line per XML file, tab
// separated, with the file's path (relative to the list's folder), its size
// in bytes and the answers of the five fields (catalog.h) in the order
//   0 Title (info/title)      1 Updated by (info/updated/@by)
//   2 First tag (books/book/tags/tag)  3 Author, unit 3 (books/*book/author)
//   4 Entries (child count of books)
// each written "s:" text, "n:" number, or "-" for a field the file lacks.
//
// Each program (bench_module, bench_pugixml, bench_libxml2, bench_expat,
// bench_bytes) reads every file of the list and computes what it can; the
// frame times that, then checks every answer against the list and the byte
// count of every file, and prints one line of figures (see DriverMain). A
// wrong answer makes the program fail, however fast it was.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vormel::bench {

inline constexpr int kFieldCount = 5;
inline constexpr const char* kFieldNames[kFieldCount] = {"Title", "Updated by", "First tag", "Author[3]",
                                                         "Entries"};
inline constexpr const char kEmptyAnswer[] = "-";

inline std::string StringAnswer(std::string_view text) { return "s:" + std::string(text); }
inline std::string NumberAnswer(long n) { return "n:" + std::to_string(n); }

struct JobFile {
  std::string path;  // as the program opens it
  std::uint64_t size = 0;
  std::array<std::string, kFieldCount> expected;
};

// What a program found in one file.
struct FileResult {
  std::array<std::string, kFieldCount> answers;  // left empty by the floors
  std::uint64_t bytes = 0;                       // bytes the program read or parsed
  double first_seconds = 0;                      // the module: its first call for the file
  double rest_seconds = 0;                       // the module: the four further calls
};

struct Tool {
  const char* name;
  // False for the floors: they compute no field, and only the byte counts
  // are checked.
  bool computes_fields;
  // Once before the files (the module is loaded here); inside the timing.
  // Options are the program's "--name value" arguments.
  void (*setup)(const std::map<std::string, std::string>& options) = nullptr;
  // One file. `hold` is set for a job of one file: the program then calls
  // NoteHeldMemory() while it holds its tree of the file.
  void (*run)(const JobFile& file, FileResult& result, bool hold) = nullptr;
  // After the timing.
  void (*teardown)() = nullptr;
  // More figures of the program's own, "name=value" words printed after
  // the frame's (the module: which of its readers took how many files).
  std::string (*figures)() = nullptr;
};

// Reads a list file (at most `limit` lines when limit > 0).
std::vector<JobFile> LoadJob(const std::string& list_file, std::size_t limit);

// For a program that reads at most `limit` bytes of each file (set in its
// setup): the byte count checked is then the smaller of that and the size.
void SetReadLimit(std::uint64_t limit);

// For a program that reads each file only as far as it needs (the module
// reading as needed): the byte count checked is then only at most the size,
// 0 standing for bytes not counted.
void SetReadInPart();

// Records the resident memory of this process now (called while a document is held).
void NoteHeldMemory();

// The program's main: `program LIST [--limit N] [--name value]...`. Runs the
// job once and prints
//   seconds=S setup=S first=S rest=S files=N bytes=B held_kb=K [figures]
// (seconds: setup and every file; first and rest: the module's per-call
// split; figures: the tool's own, see Tool). Exit status 0 when every answer was right, 3 when one was wrong
// (the differences go to stderr), 2 for a usage or setup error.
int DriverMain(int argc, char** argv, const Tool& tool);

// Text conversion with iconv; raises std::runtime_error on failure.
std::string Convert(std::string_view text, const char* from, const char* to);

// The encoding a document's XML declaration names, or "" when there is
// none (or the bytes start with a byte order mark).
std::string DeclaredEncoding(std::string_view bytes);

}  // namespace vormel::bench
