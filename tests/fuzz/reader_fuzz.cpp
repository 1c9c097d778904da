// Fuzz target for the reader of the common document: whenever it takes a
// document, expat (set up as the document component sets it up) accepts the
// same bytes and gives the identical events, offsets included; a document
// it hands over has told its sink nothing; events heard as read are those
// heard once the document was checked.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../xmldom/reader_events.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 20;

void Dump(const char* what, const vormel::xmldom::testing::Events& events) {
  std::fprintf(stderr, "%s:\n", what);
  for (const std::string& e : events) std::fprintf(stderr, "  %s\n", e.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using vormel::xmldom::testing::ExpatRecorder;
  using vormel::xmldom::testing::ReaderRecorder;
  auto ours = ReaderRecorder::Read(bytes);
  // Heard as read, the same document is taken or handed over alike, with
  // the same events.
  auto as_read = ReaderRecorder::Read(bytes, vormel::xmldom::Delivery::kAsRead);
  if (as_read != ours) {
    if (ours) Dump("the reader gave, the whole document checked first", *ours);
    if (as_read) Dump("the reader gave, as read", *as_read);
    std::abort();
  }
  if (!ours) return 0;
  auto expat = ExpatRecorder::Read(bytes);
  if (!expat) {
    Dump("the reader took a document expat refuses; the reader gave", *ours);
    std::abort();
  }
  if (*ours != *expat) {
    Dump("the reader gave", *ours);
    Dump("expat gave", *expat);
    std::abort();
  }
  return 0;
}
