// Real XML files the project did not write, from the packages installed on
// the machine: written back without edits they must come back byte for byte
// (every line ending in CR LF, as files are written), and one edited text
// must change that element's line only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace vormel::xmldom::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSample = 300;          // files taken from /usr/share
constexpr std::size_t kOtherEncodings = 50;   // plus those declaring another encoding
constexpr std::uintmax_t kMaxSize = 4 << 20;  // larger files only slow the run

// Every line ending in CR LF, as a file is written back.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      out += "\r\n";
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  if (!out.empty() && out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  return out;
}

std::vector<std::string> Lines(const std::string& crlf_text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < crlf_text.size();) {
    std::size_t end = crlf_text.find("\r\n", at);
    lines.push_back(crlf_text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A fixed sample: every n-th of the sorted list, and all that declare an
// encoding other than UTF-8 (up to a limit).
std::vector<std::string> Corpus() {
  std::vector<std::string> all;
  std::error_code ec;
  for (fs::recursive_directory_iterator it("/usr/share", fs::directory_options::skip_permission_denied, ec),
       end;
       it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() != ".xml" || !it->is_regular_file(ec) || it->file_size(ec) > kMaxSize) continue;
    all.push_back(p.string());
  }
  std::sort(all.begin(), all.end());
  std::vector<std::string> sample;
  std::size_t step = std::max<std::size_t>(1, all.size() / kSample);
  for (std::size_t i = 0; i < all.size(); i += step) sample.push_back(all[i]);
  std::size_t others = 0;
  for (const std::string& name : all) {
    std::string head = ReadAll(name).substr(0, 200);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    std::size_t at = head.find("encoding=");
    bool other = head.size() >= 2 && (head[0] == '\xff' || head[0] == '\xfe' || head[1] == '\0');
    if (at != std::string::npos && head.compare(at + 10, 5, "utf-8") != 0) other = true;
    if (other && others < kOtherEncodings && std::find(sample.begin(), sample.end(), name) == sample.end()) {
      sample.push_back(name);
      ++others;
    }
  }
  for (const auto& entry : fs::recursive_directory_iterator(VORMEL_EXAMPLES))
    if (entry.is_regular_file() && entry.path().extension() == ".xml")
      sample.push_back(entry.path().string());
  return sample;
}

// The first element in document order whose content is one text on one line.
Node* OneLineText(Document& doc) {
  Node* n = doc.RootElement();
  while (n) {
    if (n->Kind() == NodeKind::kElement && n->ChildCount() == 1 &&
        n->FirstChild()->Kind() == NodeKind::kText) {
      std::string_view text = n->FirstChild()->Text();
      if (text.find('\n') == std::string_view::npos && text.find('\r') == std::string_view::npos) return n;
    }
    if (n->Kind() == NodeKind::kElement && n->FirstChild()) {
      n = n->FirstChild();
      continue;
    }
    while (n && !n->NextSibling()) {
      n = n->Parent();
      if (n && n->Kind() == NodeKind::kDocument) n = nullptr;
    }
    if (n) n = n->NextSibling();
  }
  return nullptr;
}

TEST(CorpusTest, RealFilesComeBackAsTheyWereAndOneEditChangesOneLine) {
  std::vector<std::string> files = Corpus();
  std::map<std::string, int> skipped;  // reason -> files
  int loaded = 0, unchanged = 0, wide = 0, edited = 0, one_line = 0;
  std::vector<std::string> failures;
  for (const std::string& name : files) {
    std::string original = ReadAll(name);
    std::shared_ptr<Document> doc;
    try {
      doc = Document::FromFile(name);
    } catch (const Error& e) {
      ++skipped["cannot be loaded, so it is never written: " + e.reason()];
      continue;
    }
    ++loaded;
    std::string expected = WithCrLf(original);
    std::string saved = WithCrLf(doc->SaveText());
    // The check before every write-back must let each real file through.
    if (!ReadsBackAs(saved, *doc)) failures.push_back(name + ": unedited, does not read back as its tree");
    bool is_wide = original.size() >= 2 && (original[0] == '\xff' || original[0] == '\xfe' ||
                                            original[0] == '\0' || original[1] == '\0');
    if (is_wide) {
      // UTF-16 is written as UTF-8: the same tree, in other bytes.
      ++wide;
      if (Dump(doc->RootElement()) != Dump(Document::FromBytes(saved)->RootElement()))
        failures.push_back(name + ": written UTF-8 differs");
    } else if (saved == expected) {
      ++unchanged;
    } else {
      std::vector<std::string> a = Lines(expected), b = Lines(saved);
      std::size_t i = 0;
      while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
      failures.push_back(name + ": unedited, line " + std::to_string(i + 1) +
                         " differs: " + (i < b.size() ? b[i].substr(0, 120) : "(missing)"));
      continue;
    }
    Node* element = OneLineText(*doc);
    if (!element || is_wide) continue;
    ++edited;
    element->SetText("vormel edit");
    std::string edited_text = WithCrLf(doc->SaveText());
    if (!ReadsBackAs(edited_text, *doc))
      failures.push_back(name + ": edited, does not read back as its tree");
    std::vector<std::string> before = Lines(expected), after = Lines(edited_text);
    int differing = 0;
    if (before.size() == after.size()) {
      for (std::size_t i = 0; i < before.size(); ++i) differing += before[i] != after[i];
    }
    if (before.size() == after.size() && differing == 1) {
      ++one_line;
    } else {
      failures.push_back(name + ": one edit changed " + std::to_string(differing) + " lines of " +
                         std::to_string(before.size()) + " (" + std::to_string(after.size()) + " after)");
    }
  }
  std::printf(
      "corpus: %zu files, %d loaded; unedited: %d byte for byte, %d UTF-16 written as UTF-8; "
      "one text edited: %d of %d changed one line\n",
      files.size(), loaded, unchanged, wide, one_line, edited);
  for (const auto& [reason, count] : skipped) std::printf("  skipped %d: %s\n", count, reason.c_str());
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

}  // namespace
}  // namespace vormel::xmldom::test
