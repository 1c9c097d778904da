/*
 * Runs a benchmark job for a driver: DriverMain reads the options and the job list (LoadJob),
 * calls the tool's setup, then bench_job calls its run once per file, then teardown, and only then
 * checks every answer and byte count and prints one line of figures. File-scope state is set by
 * the drivers during setup or run through SetReadLimit, SetReadInPart and NoteHeldMemory, and is
 * read only by the check and the printed line. Convert and DeclaredEncoding are shared helpers for
 * the drivers and the generator.
 */
#include "job.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>

namespace vormel::bench {

namespace {

// Resident memory at the last NoteHeldMemory call, in kB; 0 when it was never called.
long g_held_kb = 0;
// 0 is no limit; otherwise a file is expected to be read up to this many bytes.
std::uint64_t g_read_limit = 0;
// Once set, a file passes the byte check when it read no more than its size, not exactly the
// expected count.
bool g_read_in_part = false;

// One part more than there are tabs, empty parts kept: "a\t\tb" gives "a", "", "b", and an empty
// line gives one empty part.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return parts;
    start = tab + 1;
  }
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

}  // namespace

}  // namespace vormel::bench

// The job proper, under a name of its own: instruction counts are collected
// inside this function only (valgrind --toggle-collect=bench_job).
extern "C" __attribute__((noinline)) void bench_job(const vormel::bench::Tool* tool,
                                                    const std::vector<vormel::bench::JobFile>* files,
                                                    std::vector<vormel::bench::FileResult>* results) {
  // Memory is noted only for a one-file job, while that file's document is still held inside run;
  // over many files each call would only overwrite the last figure.
  bool hold = files->size() == 1;
  for (std::size_t i = 0; i < files->size(); ++i) tool->run((*files)[i], (*results)[i], hold);
}

namespace vormel::bench {

// Paths in the list are relative to the list's folder; a list named with no '/' gives an empty
// folder, since npos + 1 is 0. A limit of 0 takes every line; a line without a path, a size and
// kFieldCount answers, or a list with no file, throws.
std::vector<JobFile> LoadJob(const std::string& list_file, std::size_t limit) {
  std::ifstream in(list_file);
  if (!in) throw std::runtime_error("cannot read the job list " + list_file + " (run bench_gen first)");
  std::string folder = list_file.substr(0, list_file.rfind('/') + 1);
  std::vector<JobFile> files;
  std::string line;
  while (std::getline(in, line) && (limit == 0 || files.size() < limit)) {
    std::vector<std::string> parts = SplitTabs(line);
    if (parts.size() != 2 + kFieldCount) throw std::runtime_error("bad line in " + list_file + ": " + line);
    JobFile file;
    file.path = folder + parts[0];
    file.size = std::stoull(parts[1]);
    for (int f = 0; f < kFieldCount; ++f) file.expected[f] = parts[2 + f];
    files.push_back(std::move(file));
  }
  if (files.empty()) throw std::runtime_error("the job list " + list_file + " names no file");
  return files;
}

void SetReadLimit(std::uint64_t limit) { g_read_limit = limit; }

void SetReadInPart() { g_read_in_part = true; }

void NoteHeldMemory() { g_held_kb = ResidentKb(); }

int DriverMain(int argc, char** argv, const Tool& tool) {
  std::string list;
  std::size_t limit = 0;
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A "--name" as the last argument has no value and is taken as the list's name instead.
    if (arg.rfind("--", 0) == 0 && i + 1 < argc) {
      options[arg.substr(2)] = argv[++i];
    } else if (list.empty()) {
      list = arg;
    } else {
      std::fprintf(stderr, "usage: %s LIST [--limit N] [--name value]...\n", argv[0]);
      return 2;
    }
  }
  if (list.empty()) {
    std::fprintf(stderr, "usage: %s LIST [--limit N] [--name value]...\n", argv[0]);
    return 2;
  }
  if (options.count("limit")) limit = std::stoul(options["limit"]);

  std::vector<JobFile> files;
  try {
    files = LoadJob(list, limit);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", tool.name, e.what());
    return 2;
  }
  std::vector<FileResult> results(files.size());

  using Clock = std::chrono::steady_clock;
  // The total spans setup and the job; teardown and the check fall outside it.
  auto start = Clock::now();
  try {
    if (tool.setup) tool.setup(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", tool.name, e.what());
    return 2;
  }
  auto after_setup = Clock::now();
  bench_job(&tool, &files, &results);
  auto end = Clock::now();
  if (tool.teardown) tool.teardown();

  // The check, outside the timing.
  int wrong = 0;
  double first = 0, rest = 0;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const JobFile& file = files[i];
    const FileResult& result = results[i];
    first += result.first_seconds;
    rest += result.rest_seconds;
    bytes += result.bytes;
    // With a limit of 4096, a file of 10000 bytes must read exactly 4096; read in part, any count
    // up to 10000 passes.
    std::uint64_t expected = g_read_limit ? std::min(file.size, g_read_limit) : file.size;
    // Every problem is counted in `wrong`, but only the first ten are printed.
    if ((g_read_in_part ? result.bytes > file.size : result.bytes != expected) && wrong++ < 10)
      std::fprintf(stderr, "%s: %s: read %llu bytes, expected %llu\n", tool.name, file.path.c_str(),
                   static_cast<unsigned long long>(result.bytes), static_cast<unsigned long long>(expected));
    // A tool that computes no fields is checked on its byte counts alone.
    if (!tool.computes_fields) continue;
    for (int f = 0; f < kFieldCount; ++f) {
      if (result.answers[f] == file.expected[f]) continue;
      if (wrong++ < 10)
        std::fprintf(stderr, "%s: %s: field %s: expected [%s], got [%s]\n", tool.name, file.path.c_str(),
                     kFieldNames[f], file.expected[f].c_str(), result.answers[f].c_str());
    }
  }
  std::chrono::duration<double> total = end - start, setup = after_setup - start;
  // The tool's own figures, when it has them, follow after a space; they are asked after teardown.
  std::printf("seconds=%.6f setup=%.6f first=%.6f rest=%.6f files=%zu bytes=%llu held_kb=%ld%s%s\n",
              total.count(), setup.count(), first, rest, files.size(), static_cast<unsigned long long>(bytes),
              g_held_kb, tool.figures ? " " : "", tool.figures ? tool.figures().c_str() : "");
  if (wrong) {
    std::fprintf(stderr, "%s: %d wrong answer(s) or byte count(s)\n", tool.name, wrong);
    return 3;
  }
  return 0;
}

// The output starts at twice the input plus 16 bytes and doubles on E2BIG, iconv resuming where it
// stopped; any other failure, such as an invalid or incomplete sequence, throws. Empty input
// returns empty without calling iconv.
std::string Convert(std::string_view text, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
  // Two output bytes per input byte, as windows-1251 Cyrillic takes in UTF-8, fit without a
  // resize.
  std::string out(text.size() * 2 + 16, '\0');
  char* in_ptr = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  std::size_t done = 0;
  while (in_left > 0) {
    char* out_ptr = out.data() + done;
    std::size_t out_left = out.size() - done;
    std::size_t r = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    // iconv advances out_ptr and out_left, so the count done is taken from out_left after each
    // call; a resize keeps that converted prefix.
    done = out.size() - out_left;
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      iconv_close(cd);
      throw std::runtime_error(std::string("text cannot be converted from ") + from + " to " + to);
    }
  }
  iconv_close(cd);
  out.resize(done);
  return out;
}

// The value of encoding= inside the declaration, between whichever quote follows it:
// encoding='windows-1251' gives "windows-1251". It is "" when the bytes do not begin with "<?xml"
// (as with a byte order mark before it), when there is no encoding, or when the closing quote is
// missing.
std::string DeclaredEncoding(std::string_view bytes) {
  if (!bytes.starts_with("<?xml")) return "";
  std::string_view head = bytes.substr(0, bytes.find("?>"));
  std::size_t at = head.find("encoding=");
  // The check keeps the quote at at + 9 inside the head.
  if (at == std::string_view::npos || at + 10 > head.size()) return "";
  char quote = head[at + 9];
  std::size_t end = head.find(quote, at + 10);
  if (end == std::string_view::npos) return "";
  return std::string(head.substr(at + 10, end - at - 10));
}

}  // namespace vormel::bench
