// Fuzz target for loading: every input loaded as the module loads it and
// with expat alone gives the same answer. A document either reader takes
// gives the same tree (SameTree, and every node with its name, namespace,
// text, attributes in order and place in the source), the same encoding and
// the same written text in both line-end modes, before and after an edit; a
// document refused is refused with the same error at the same place. So
// does a load through a small window of the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../xmldom/load_answer.h"

namespace {

using namespace vormel::xmldom;
using vormel::xmldom::testing::Answer;

constexpr std::size_t kMaxInput = 1 << 20;

[[noreturn]] void Differ(const std::string& ours, const std::string& expat) {
  std::fprintf(stderr, "loaded as the module loads it:\n%s\nloaded by expat alone:\n%s\n", ours.c_str(),
               expat.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string ours_answer = Answer(*Document::Create(), bytes, Readers::kAny);
  const std::string expat_answer = Answer(*Document::Create(), bytes, Readers::kExpatOnly);
  if (ours_answer != expat_answer) Differ(ours_answer, expat_answer);
  // Again through a small window, which slides on as the reader goes.
  const std::size_t window = 16 + size % 113;
  if (window < size) {
    const std::string windowed = Answer(*Document::Create(), bytes, Readers::kAny, window);
    if (windowed != expat_answer) Differ(windowed, expat_answer);
  }
  // Loaded afresh: the edit above is not in either.
  if (ours_answer.starts_with("error ")) return 0;
  auto a = Document::Create(), b = Document::Create();
  LoadTree(*a, BytesSourceOf(bytes), Reading::kWhole, Readers::kAny);
  LoadTree(*b, BytesSourceOf(bytes), Reading::kWhole, Readers::kExpatOnly);
  if (!SameTree(*a, *b)) Differ("(another tree)", "(SameTree says they differ)");
  return 0;
}
