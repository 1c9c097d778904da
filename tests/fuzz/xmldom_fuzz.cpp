// Fuzz target for the document component: whatever bytes load must come back
// as the same tree after being written out, both as the text saved to a file
// (in the document's own encoding) and as the UTF-8 text Xml() gives. The
// same bytes in a file read as needed give the same tree when it is walked
// whole, and a fault when the whole read met one.
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../xmldom/load_answer.h"
#include "xmldom/sizes.h"
#include "xmldom/xmldom.h"

namespace {

using vormel::xmldom::Document;
using vormel::xmldom::Error;
using vormel::xmldom::Node;
using vormel::xmldom::NodeKind;

constexpr std::size_t kMaxInput = 4 << 20;

// The tree as one string, without places (a written text puts nodes
// elsewhere) and without the XML declaration (writing a wide document
// replaces it by design).
std::string Dump(Document& document) { return vormel::xmldom::testing::Dump(document, false, false); }

[[noreturn]] void Violation(const char* what, const std::string& text, const std::string& detail) {
  std::fprintf(stderr, "xmldom_fuzz: %s\n--- written text ---\n%s\n--- detail ---\n%s\n", what, text.c_str(),
               detail.c_str());
  std::abort();
}

void RequireSameTree(const char* form, const std::string& text, const std::string& expected) {
  std::shared_ptr<Document> again;
  try {
    again = Document::FromBytes(text);
  } catch (const Error& e) {
    Violation(form, text, std::string("the written text does not load again: ") + e.what());
  }
  std::string got = Dump(*again);
  if (got != expected) Violation(form, text, "expected tree:\n" + expected + "\nreloaded tree:\n" + got);
}

// The bytes as a file of this process, read as needed and walked whole:
// the tree of a whole read, or an Error when that read failed. A file under
// kSmallFile bytes is read whole at once, so the bytes are also tried with
// line breaks after them up to that size (layout after the root, or more of
// a broken document), which a file read in pieces and steps must read as a
// whole read of the same bytes does.
void CheckReadAsNeeded(std::string_view bytes, const std::string* whole_tree) {
  static const std::string file = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/xmldom_fuzz_" + std::to_string(getpid()) + ".xml";
  }();
  std::string padded;
  std::optional<std::string> padded_tree;
  if (bytes.size() < vormel::xmldom::sizes::kSmallFile) {
    padded = std::string(bytes) + std::string(vormel::xmldom::sizes::kSmallFile - bytes.size(), '\n');
    try {
      padded_tree = Dump(*Document::FromBytes(padded));
    } catch (const Error&) {
    }
  }
  const std::pair<std::string_view, const std::string*> inputs[] = {
      {bytes, whole_tree}, {padded, padded_tree ? &*padded_tree : nullptr}};
  for (const auto& [input, expected] : inputs) {
    if (input.empty()) continue;
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return;
    bool written = std::fwrite(input.data(), 1, input.size(), out) == input.size();
    if (std::fclose(out) != 0 || !written) return;
    std::string tree;
    try {
      auto document = Document::FromFile(file, vormel::xmldom::Reading::kAsNeeded);
      tree = Dump(*document);
      if (!document->IsReadToEnd()) Violation("read as needed, a walk of every node stops early", tree, "");
    } catch (const Error& e) {
      if (expected) Violation("read as needed, a sound document fails", std::string(input), e.what());
      continue;
    }
    if (!expected)
      Violation("read as needed, a document a whole read refuses walks clean", std::string(input), tree);
    if (tree != *expected)
      Violation("read as needed, the tree differs", std::string(input),
                "whole:\n" + *expected + "\nas needed:\n" + tree);
  }
}

bool IsUtf8Label(std::string label) {
  for (char& c : label) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return label.empty() || label == "UTF-8";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<Document> document;
  try {
    document = Document::FromBytes(bytes);
  } catch (const Error& e) {
    // Refused with the component's error: fine, when a parse failure says
    // where in the input it stands and what the input was read as.
    if (e.line() > 0 && (e.offset() > size || e.column() < 1 || e.encoding().empty()))
      Violation("a parse failure without a place in the input", std::string(bytes), e.what());
    CheckReadAsNeeded(bytes, nullptr);
    return 0;
  }
  std::string tree = Dump(*document);
  CheckReadAsNeeded(bytes, &tree);

  std::string saved;
  try {
    saved = document->SaveText();
  } catch (const Error& e) {
    Violation("a loaded document cannot be saved", std::string(bytes), e.what());
  }
  RequireSameTree("saved text", saved, tree);

  // Xml() is UTF-8 whatever the declaration says; it reads back as the same
  // tree when the declaration names no other encoding.
  if (IsUtf8Label(document->Encoding())) RequireSameTree("Xml() text", document->Xml(), tree);
  return 0;
}
