// Load benchmark of the XML document component.
//
// Builds a book catalogue of about 50 MB in memory (catalog.h; fixed seed:
// every run parses the same bytes) and times, on those bytes and in one process:
//   - a bare expat pass: a parser without handlers fed in 1 MiB chunks, the
//     floor any expat-based loader stands on;
//   - the component's load, Document::FromBytes, and the document's release;
//   - pugixml's load_buffer with default options, when pugixml was found at
//     configure time (VORMEL_BENCH_PUGIXML).
// After the Google Benchmark report a summary gives the throughputs, the
// component's load time relative to the bare pass, and the memory one held
// document takes relative to the file size. Nothing here judges the figures.
//
// The allocator policy is fixed at start (freed memory is kept, blocks from
// 32 MiB up are mapped, the ceiling glibc's own adaptive thresholds reach in a
// long-running process). Left adaptive, what one case frees changes whether
// the next one takes fresh pages from the kernel: pugixml's load took twice as
// long run alone as after the component's.

#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "catalog.h"
#include "xmldom/xmldom.h"

#ifdef VORMEL_BENCH_PUGIXML
#include <pugixml.hpp>
#endif

namespace {

namespace xmldom = vormel::xmldom;
using vormel::bench::Shape;

constexpr std::size_t kTargetSize = 50'000'000;
constexpr std::size_t kChunkSize = 1 << 20;  // what the component feeds expat
constexpr std::uint64_t kSeed = 0x766f726d656cull;
constexpr int kIterations = 5;

std::string g_document;
Shape g_shape;

// ---------------------------------------------------------------------------
// The loaders, each returning an empty string or the reason it failed

std::string BareExpatPass(std::string_view bytes) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  std::string error;
  for (std::size_t at = 0;; at += kChunkSize) {
    std::size_t n = std::min(kChunkSize, bytes.size() - at);
    bool last = at + n == bytes.size();
    if (XML_Parse(parser, bytes.data() + at, static_cast<int>(n), last) != XML_STATUS_OK) {
      error = std::string("expat: ") + XML_ErrorString(XML_GetErrorCode(parser)) + " at line " +
              std::to_string(XML_GetCurrentLineNumber(parser));
      break;
    }
    if (last) break;
  }
  XML_ParserFree(parser);
  return error;
}

std::string ComponentLoad(std::string_view bytes) {
  try {
    xmldom::Document::FromBytes(bytes);  // released at once
    return {};
  } catch (const std::exception& e) {
    return std::string("component: ") + e.what();
  }
}

#ifdef VORMEL_BENCH_PUGIXML
std::string PugixmlLoad(std::string_view bytes) {
  pugi::xml_document document;
  pugi::xml_parse_result result = document.load_buffer(bytes.data(), bytes.size());
  return result ? std::string() : std::string("pugixml: ") + result.description();
}
#endif

// ---------------------------------------------------------------------------
// The benchmarks. Each also keeps its own wall-clock total, so that the
// summary needs nothing from Google Benchmark's reporters and works with any
// output format or filter.

struct Case {
  Case(const char* name, const char* label, std::string (*load)(std::string_view))
      : name(name), label(label), load(load) {}
  const char* name;   // in Google Benchmark's report
  const char* label;  // in the summary
  std::string (*load)(std::string_view);
  double seconds = 0;  // all timed runs
  double best = 0;     // the fastest run
  std::int64_t runs = 0;
  std::string error;
  double Mean() const { return seconds / runs; }
  double MBps() const { return g_document.size() / 1e6 / Mean(); }
};

Case g_expat{"BareExpatPass", "bare expat pass", BareExpatPass};
Case g_component{"ComponentLoad", "component load", ComponentLoad};
#ifdef VORMEL_BENCH_PUGIXML
Case g_pugixml{"PugixmlLoad", "pugixml load", PugixmlLoad};
#endif

void RunCase(benchmark::State& state, Case* c) {
  for ([[maybe_unused]] auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::string error = c->load(g_document);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!error.empty()) {
      c->error = error;
      state.SkipWithError(error.c_str());
      break;
    }
    c->seconds += took.count();
    c->best = c->runs++ == 0 ? took.count() : std::min(c->best, took.count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(g_document.size()));
}

void Register(Case& c) {
  benchmark::RegisterBenchmark(c.name, RunCase, &c)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
}

// A small feed, as a folder of them is shown: loaded without a document type,
// and naming RSS 0.91, whose HTML entities are then declared for each load.
// The same bytes otherwise; the texts use character references.
std::string SmallFeed(bool with_doctype) {
  std::string feed = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
  if (with_doctype) {
    feed +=
        "<!DOCTYPE rss PUBLIC \"-//Netscape Communications//DTD RSS 0.91//EN\"\n"
        "  \"http://my.netscape.com/publish/formats/rss-0.91.dtd\">\n";
  }
  feed +=
      "<rss version=\"0.91\">\n<channel>\n<title>News &#171;today&#187;</title>\n"
      "<link>http://example.com/</link>\n<description>What happened</description>\n";
  for (int i = 0; i < 15; ++i) {
    feed += "<item><title>Item " + std::to_string(i) +
            " &#8212; a headline of some length</title>"
            "<link>http://example.com/" +
            std::to_string(i) +
            "</link>"
            "<description>A short summary of the item, one or two sentences long.</description></item>\n";
  }
  return feed + "</channel>\n</rss>\n";
}

void SmallFeedLoad(benchmark::State& state, bool with_doctype) {
  const std::string feed = SmallFeed(with_doctype);
  for ([[maybe_unused]] auto _ : state) benchmark::DoNotOptimize(xmldom::Document::FromBytes(feed));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(feed.size()));
}

// ---------------------------------------------------------------------------
// The summary

// Bytes the main heap has handed out and not taken back, mmapped blocks included.
std::size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

double OfFile(std::size_t bytes) { return static_cast<double>(bytes) / g_document.size(); }

// Counts the nodes of the component's tree without recursion.
Shape CountTree(xmldom::Document& document) {
  Shape s;
  xmldom::Node* top = document.DocumentNode();
  xmldom::Node* node = top->FirstChild();
  while (node) {
    switch (node->Kind()) {
      case xmldom::NodeKind::kElement: ++s.elements; break;
      case xmldom::NodeKind::kText: ++s.texts; break;
      case xmldom::NodeKind::kCData: ++s.cdata; break;
      case xmldom::NodeKind::kComment: ++s.comments; break;
      case xmldom::NodeKind::kProcessingInstruction: ++s.instructions; break;
      default: break;
    }
    s.attributes += node->AttributeCount();
    if (xmldom::Node* child = node->FirstChild()) {
      node = child;
      continue;
    }
    while (node != top && !node->NextSibling()) node = node->Parent();
    node = node == top ? nullptr : node->NextSibling();
  }
  return s;
}

void PrintTiming(const Case& c) {
  if (!c.error.empty()) {
    std::printf("  %-16s failed: %s\n", c.label, c.error.c_str());
  } else if (c.runs == 0) {
    std::printf("  %-16s not run (filtered out)\n", c.label);
  } else {
    std::printf("  %-16s %7.1f MB/s %7.1f ms (best %5.1f)", c.label, c.MBps(), 1e3 * c.Mean(), 1e3 * c.best);
    if (&c != &g_expat && g_expat.runs > 0) {
      std::printf("  %4.2fx the bare expat time (best to best %4.2fx)", c.Mean() / g_expat.Mean(),
                  c.best / g_expat.best);
    }
    std::printf("\n");
  }
}

void PrintSummary() {
  const Shape& g = g_shape;
  std::printf("\nSummary (MB = 10^6 bytes)\n");
  std::printf(
      "Document: %.1f MB UTF-8, %zu book records, %zu elements, %zu attributes "
      "(xmlns included), %zu text nodes, %zu CDATA sections, %zu comments, "
      "%zu processing instructions (XML declaration included), %zu references\n",
      g_document.size() / 1e6, g.records, g.elements, g.attributes, g.texts, g.cdata, g.comments,
      g.instructions, g.references);
  std::printf("Load time, mean of %d runs each:\n", kIterations);
  PrintTiming(g_expat);
  PrintTiming(g_component);
#ifdef VORMEL_BENCH_PUGIXML
  PrintTiming(g_pugixml);
#else
  std::printf("  pugixml          not built (pugixml not found at configure time)\n");
#endif

  std::printf("Memory of one held document, relative to the file size:\n");
  // Read from a file, as the module reads documents: one read from memory
  // keeps a copy of its bytes for writing back.
  std::string file = (std::filesystem::temp_directory_path() / "vormel-xmldom-bench.xml").string();
  std::ofstream(file, std::ios::binary) << g_document;
  try {
    std::size_t before = HeapInUse();
    std::shared_ptr<xmldom::Document> document = xmldom::Document::FromFile(file);
    std::size_t grown = HeapInUse() - before;
    std::printf("  component        heap growth %.2fx (%.1f MB), MemoryUsage() %.2fx\n", OfFile(grown),
                grown / 1e6, OfFile(document->MemoryUsage()));
    Shape t = CountTree(*document);
    bool same = t.elements == g.elements && t.attributes == g.attributes && t.texts == g.texts &&
                t.cdata == g.cdata && t.comments == g.comments && t.instructions == g.instructions;
    if (same) {
      std::printf("  (the component's tree holds every node the generator wrote)\n");
    } else {
      std::printf(
          "  warning: the component's tree differs from the generated document: "
          "%zu elements, %zu attributes, %zu text, %zu CDATA, %zu comments, %zu PIs\n",
          t.elements, t.attributes, t.texts, t.cdata, t.comments, t.instructions);
    }
  } catch (const std::exception& e) {
    std::printf("  component        load failed: %s\n", e.what());
  }
  std::filesystem::remove(file);
#ifdef VORMEL_BENCH_PUGIXML
  {
    std::size_t before = HeapInUse();
    pugi::xml_document document;
    pugi::xml_parse_result result = document.load_buffer(g_document.data(), g_document.size());
    std::size_t grown = HeapInUse() - before;
    if (result) {
      std::printf("  pugixml          heap growth %.2fx (%.1f MB)\n", OfFile(grown), grown / 1e6);
    } else {
      std::printf("  pugixml          load failed: %s\n", result.description());
    }
  }
#endif
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    listing |= std::string_view(argv[i]) == "--benchmark_list_tests" ||
               std::string_view(argv[i]) == "--benchmark_list_tests=true";
  }
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!listing) {
    g_document = vormel::bench::BuildCatalog(kTargetSize, kSeed, vormel::bench::Vocabulary::kMixed, &g_shape);
  }
  Register(g_expat);
  Register(g_component);
#ifdef VORMEL_BENCH_PUGIXML
  Register(g_pugixml);
#endif
  benchmark::RegisterBenchmark("SmallFeedLoad/no_document_type", SmallFeedLoad, false)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("SmallFeedLoad/rss_0.91_document_type", SmallFeedLoad, true)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  if (!listing) PrintSummary();
  benchmark::Shutdown();
  return 0;
}
