// The reader of the common document against expat, on files read into
// memory first (no file system in the figures).
//
//   reader_bench time FILES|FOLDERS...         time per 200 files of each, in
//                                              rounds side by side, on the
//                                              files the reader takes
//   reader_bench pass reader|reader-as-read|expat|none N FILES|FOLDERS...
//                                              one pass of one of them over the
//                                              first N files (none: reading the
//                                              files only), to run under
//                                              callgrind (bench/reader_run)
//   reader_bench share FILES|FOLDERS...        how many files the reader takes,
//                                              hands over that expat accepts,
//                                              and that expat refuses
//
// Folders are walked for *.xml and *.svg files, in name order. expat runs
// with handlers that do nothing for what the document component listens to,
// and is told the buffer is the last; the reader gives its events to a sink
// that does nothing. Nothing here judges the figures.
#include <expat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xmldom/reader.h"

namespace {

namespace fs = std::filesystem;
using vormel::xmldom::ReadAttribute;
using vormel::xmldom::ReadCommonDocument;
using vormel::xmldom::ReadResult;
using vormel::xmldom::ReadSink;
using vormel::xmldom::ReadSpan;

constexpr std::size_t kPerRow = 200;  // files a row's figures are given for
constexpr int kRounds = 7;

std::vector<std::string> g_files;

// Reads the first `limit` files found.
void Collect(char** paths, int count, std::size_t limit = static_cast<std::size_t>(-1)) {
  std::vector<fs::path> found;
  for (int i = 0; i < count; ++i) {
    fs::path p = paths[i];
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      for (auto it = fs::recursive_directory_iterator(p, fs::directory_options::skip_permission_denied, ec);
           it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string ext = it->path().extension().string();
        if ((ext == ".xml" || ext == ".svg") && it->is_regular_file(ec)) found.push_back(it->path());
      }
    } else if (fs::is_regular_file(p, ec)) {
      found.push_back(p);
    }
  }
  std::sort(found.begin(), found.end());
  if (found.size() > limit) found.resize(limit);
  for (const fs::path& p : found) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in) g_files.push_back(bytes.str());
  }
}

class NoSink final : public ReadSink {
 public:
  bool Declaration(std::string_view, std::string_view, int, ReadSpan) override { return true; }
  bool StartElement(std::string_view, const ReadAttribute*, std::size_t, bool, ReadSpan) override {
    return true;
  }
  bool EndElement(ReadSpan) override { return true; }
  bool Text(std::string_view, ReadSpan) override { return true; }
  bool Comment(std::string_view, ReadSpan) override { return true; }
  bool ProcessingInstruction(std::string_view, std::string_view, ReadSpan) override { return true; }
  bool StartCdata(ReadSpan) override { return true; }
  bool EndCdata(ReadSpan) override { return true; }
};

void XMLCALL NoStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL NoEnd(void*, const XML_Char*) {}
void XMLCALL NoText(void*, const XML_Char*, int) {}
void XMLCALL NoComment(void*, const XML_Char*) {}
void XMLCALL NoPi(void*, const XML_Char*, const XML_Char*) {}
void XMLCALL NoCdata(void*) {}
void XMLCALL NoDecl(void*, const XML_Char*, const XML_Char*, int) {}

bool Expat(const std::string& bytes) {
  XML_Parser p = XML_ParserCreate(nullptr);
  XML_SetElementHandler(p, NoStart, NoEnd);
  XML_SetCharacterDataHandler(p, NoText);
  XML_SetCommentHandler(p, NoComment);
  XML_SetProcessingInstructionHandler(p, NoPi);
  XML_SetCdataSectionHandler(p, NoCdata, NoCdata);
  XML_SetXmlDeclHandler(p, NoDecl);
  bool ok = XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(p);
  return ok;
}

bool Reader(const std::string& bytes) {
  NoSink sink;
  return ReadCommonDocument(bytes, sink) == ReadResult::kTaken;
}

bool ReaderAsRead(const std::string& bytes) {
  NoSink sink;
  return ReadCommonDocument(bytes, sink, vormel::xmldom::Delivery::kAsRead) == ReadResult::kTaken;
}

// Runs `read` over the first `n` files; how many it took.
template <class Read>
std::size_t Pass(Read read, std::size_t n) {
  std::size_t taken = 0;
  for (std::size_t i = 0; i < n && i < g_files.size(); ++i) taken += read(g_files[i]);
  return taken;
}

double Seconds(auto run) {
  auto t0 = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Times both on the files the reader takes: a file it hands over costs it
// little and would flatter it (expat reads on where the reader stops).
int Time() {
  std::size_t all = g_files.size();
  std::erase_if(g_files, [](const std::string& f) { return !Reader(f); });
  std::size_t n = g_files.size();
  if (n == 0) {
    std::printf("the reader takes none of the %zu files: nothing to time\n", all);
    return 0;
  }
  double scale = static_cast<double>(kPerRow) / static_cast<double>(n);
  std::vector<double> reader, as_read, expat;
  for (int round = 0; round < kRounds; ++round) {
    // Alternating which goes first, so that neither always runs on a warm cache.
    auto r = [&] {
      reader.push_back(Seconds([&] { Pass(Reader, n); }));
      as_read.push_back(Seconds([&] { Pass(ReaderAsRead, n); }));
    };
    auto e = [&] { expat.push_back(Seconds([&] { Pass(Expat, n); })); };
    if (round % 2) {
      r();
      e();
    } else {
      e();
      r();
    }
  }
  std::sort(reader.begin(), reader.end());
  std::sort(as_read.begin(), as_read.end());
  std::sort(expat.begin(), expat.end());
  double rm = reader[kRounds / 2] * scale * 1e3, em = expat[kRounds / 2] * scale * 1e3;
  double am = as_read[kRounds / 2] * scale * 1e3;
  std::printf("the %zu of %zu files the reader takes, median of %d rounds, per %zu files:\n", n, all, kRounds,
              kPerRow);
  std::printf("  expat, empty handlers, last buffer   %8.3f ms\n", em);
  std::printf("  reader                               %8.3f ms   %.2fx expat's time\n", rm, rm / em);
  std::printf("  reader, events as read               %8.3f ms   %.2fx expat's time\n", am, am / em);
  return 0;
}

int Share() {
  std::size_t taken = 0, over_accepted = 0, over_refused = 0, disagree = 0;
  for (const std::string& f : g_files) {
    bool r = Reader(f), e = Expat(f);
    if (r) {
      ++taken;
      if (!e) ++disagree;
    } else if (e) {
      ++over_accepted;
    } else {
      ++over_refused;
    }
  }
  std::size_t n = g_files.size();
  std::printf(
      "%zu files: the reader takes %zu (%.1f%%); hands over %zu that expat accepts and %zu it refuses\n", n,
      taken, n ? 100.0 * static_cast<double>(taken) / static_cast<double>(n) : 0.0, over_accepted,
      over_refused);
  if (disagree) std::printf("  TAKEN BUT REFUSED BY EXPAT: %zu\n", disagree);
  return disagree ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: reader_bench time|share FILES... | pass reader|expat|none N FILES...\n");
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "pass") {
    if (argc < 5) return 2;
    std::string which = argv[2];
    std::size_t n = std::strtoul(argv[3], nullptr, 10);
    Collect(argv + 4, argc - 4, n);
    std::size_t taken = which == "reader"           ? Pass(Reader, n)
                        : which == "reader-as-read" ? Pass(ReaderAsRead, n)
                        : which == "expat"          ? Pass(Expat, n)
                                                    : 0;
    std::printf("%s: %zu of %zu files\n", which.c_str(), taken, std::min(n, g_files.size()));
    return 0;
  }
  Collect(argv + 2, argc - 2);
  if (g_files.empty()) {
    std::fprintf(stderr, "no files\n");
    return 2;
  }
  if (mode == "time") return Time();
  if (mode == "share") return Share();
  return 2;
}
