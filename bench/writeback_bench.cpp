// Writing a document back after one edit: the untouched nodes copied from
// the file's own bytes, against the same document written from its tree.
//
//   writeback_bench [MB]   (default 100)
//
// A catalogue of about MB megabytes is generated into a temporary file and
// read from it; one title is changed; then, in alternating rounds, the text
// to write back is produced both ways. Prints the medians and their ratio,
// and how many lines the two texts change against the file. Then what the
// check before every write-back costs (the written text parsed again from
// memory and compared with the held tree), in time and in peak memory,
// beside the rest of the write: producing the text and replacing the file;
// and replacing the file against writing into it (what a file with a second
// name gets).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog.h"
#include "platform/files.h"
#include "xmldom/xmldom.h"

namespace {

using Clock = std::chrono::steady_clock;
using vormel::xmldom::Document;
using vormel::xmldom::Node;
using vormel::xmldom::NodeKind;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Lines that differ between two texts of equal line count (LF or CR LF).
std::size_t ChangedLines(const std::string& a, const std::string& b) {
  std::size_t changed = 0;
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    std::size_t ea = a.find('\n', i), eb = b.find('\n', j);
    if (ea == std::string::npos) ea = a.size();
    if (eb == std::string::npos) eb = b.size();
    std::string_view la(a.data() + i, ea - i), lb(b.data() + j, eb - j);
    if (!la.empty() && la.back() == '\r') la.remove_suffix(1);
    if (!lb.empty() && lb.back() == '\r') lb.remove_suffix(1);
    changed += la != lb;
    i = ea + 1;
    j = eb + 1;
  }
  return changed;
}

// The element in the middle of the document, in document order, of those
// that hold only a text.
Node* ATitle(Document& doc) {
  auto walk = [&](auto&& visit) {
    Node* top = doc.DocumentNode();
    for (Node* n = top->FirstChild(); n;) {
      if (n->Kind() == NodeKind::kElement && n->ChildCount() == 1 &&
          n->FirstChild()->Kind() == NodeKind::kText) {
        if (visit(n)) return;
      } else if (Node* child = n->FirstChild()) {
        n = child;
        continue;
      }
      while (n != top && !n->NextSibling()) n = n->Parent();
      n = n == top ? nullptr : n->NextSibling();
    }
  };
  std::size_t count = 0;
  walk([&](Node*) { return ++count, false; });
  Node* found = nullptr;
  std::size_t seen = 0;
  walk([&](Node* n) { return (found = n, ++seen > count / 2); });
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  std::string source =
      vormel::bench::BuildCatalog(mb * 1000000, 7, vormel::bench::Vocabulary::kMixed, nullptr);
  std::filesystem::path file = std::filesystem::temp_directory_path() / "vormel-writeback-bench.xml";
  std::ofstream(file, std::ios::binary) << source;

  auto doc = Document::FromFile(file.string());
  Node* title = ATitle(*doc);
  if (!title) {
    std::fprintf(stderr, "no element to edit\n");
    return 1;
  }
  title->SetText("an edited title");

  std::vector<double> copied, generated;
  std::string from_source, from_tree;
  for (int round = 0; round < 5; ++round) {
    auto t0 = Clock::now();
    from_source = doc->SaveText();  // the first round also reads the file again
    auto t1 = Clock::now();
    from_tree = doc->Xml();
    auto t2 = Clock::now();
    copied.push_back(std::chrono::duration<double>(t1 - t0).count());
    generated.push_back(std::chrono::duration<double>(t2 - t1).count());
  }

  // The check before the write, and the write itself (to a copy of the file).
  auto peak_mb = [] {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
  };
  double peak_before = peak_mb();
  std::vector<double> checked, replaced, written_into;
  bool reads_back = true;
  std::filesystem::path copy = file.string() + ".written";
  // A file with a second name is written into, after a copy of the text is
  // written and read back beside it.
  std::filesystem::path linked = file.string() + ".linked";
  vormel::platform::ReplaceFile(linked.string(), from_source);
  std::filesystem::create_hard_link(linked, linked.string() + ".2");
  for (int round = 0; round < 5; ++round) {
    auto t0 = Clock::now();
    reads_back = reads_back && vormel::xmldom::ReadsBackAs(from_source, *doc);
    auto t1 = Clock::now();
    vormel::platform::ReplaceFile(copy.string(), from_source);
    auto t2 = Clock::now();
    vormel::platform::ReplaceFile(linked.string(), from_source);
    auto t3 = Clock::now();
    checked.push_back(std::chrono::duration<double>(t1 - t0).count());
    replaced.push_back(std::chrono::duration<double>(t2 - t1).count());
    written_into.push_back(std::chrono::duration<double>(t3 - t2).count());
  }
  double peak_after = peak_mb();
  std::filesystem::remove(copy);
  std::filesystem::remove(linked);
  std::filesystem::remove(linked.string() + ".2");
  std::filesystem::remove(file);

  std::printf("document: %.1f MB UTF-8, one title changed\n", source.size() / 1e6);
  std::printf(
      "  untouched nodes copied from the file: %7.1f ms (first round, with the file read again: %.1f ms)\n",
      1e3 * Median(copied), 1e3 * copied[0]);
  std::printf("  written from the tree:                %7.1f ms\n", 1e3 * Median(generated));
  std::printf("  ratio copied / from the tree: %.2f\n", Median(copied) / Median(generated));
  std::printf("  lines changed against the file: copied %zu, from the tree %zu\n",
              ChangedLines(source, from_source), ChangedLines(source, from_tree));
  double write = Median(copied) + Median(replaced);
  std::printf("check before the write (parse the text again, compare the trees): %7.1f ms%s\n",
              1e3 * Median(checked), reads_back ? "" : " (it does NOT read back)");
  std::printf("  the write without it (text copied + file replaced):     %7.1f ms; the check adds %.0f%%\n",
              1e3 * write, 100 * Median(checked) / write);
  std::printf(
      "the file replaced by a new one: %7.1f ms; written into (a file with a second name): %7.1f ms; "
      "ratio %.2f\n",
      1e3 * Median(replaced), 1e3 * Median(written_into), Median(written_into) / Median(replaced));
  std::printf("  peak memory: %.0f MB before the check, %.0f MB after (the document alone: %.0f MB)\n",
              peak_before, peak_after, doc->MemoryUsage() / 1e6);
  return reads_back ? 0 : 1;
}
