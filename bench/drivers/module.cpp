// The job through the real module, as a file manager drives it: the module
// is loaded by file name (it reads the Vormel.xml beside it), its field list
// is read once, and each file is asked its five fields with ContentGetValue,
// the value buffer 2049 bytes long as Double Commander passes it.
// Option --module PATH names the module (a copy beside bench/Vormel.xml or
// bench/ebooks.xml); --units U,U,U,U,U the unit asked of each field (by
// default those of the catalogue job: the third author). Without --reads the
// module reads every file whole; with settings that have it read as needed,
// --reads counted counts the bytes it read of each file (what the process
// read, from /proc/self/io, around each file's five calls: a run for that
// figure alone, as the counting costs time), --reads uncounted does not.
// It also prints readers=NAME:FILES,... : how many files each of the
// module's readers took. The module tells no one; after the job each file
// is loaded once more through the document component the module is built
// from (its static library), which counts the files its own reader takes.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "job.h"
#include "xmldom/document_impl.h"

namespace {

using namespace vormel::bench;

using GetSupportedField = int (*)(int, char*, char*, int);
using GetValue = int (*)(char*, int, int, void*, int, int);

constexpr int kMaxLen = 2049;
constexpr int kString = 8, kNumber = 1, kEmpty = -3;
// The fields of bench/Vormel.xml in the order of job.h, and the unit asked.
int g_units[kFieldCount] = {0, 0, 0, 2, 0};

void* g_library = nullptr;
GetValue g_get_value = nullptr;
enum class Reads { kWhole, kCounted, kUncounted } g_reads = Reads::kWhole;
std::vector<std::string> g_paths;  // the files asked, in order, for Readers

// The bytes this process has read so far (rchar), and in `length` what the
// read of that figure itself adds to it.
std::uint64_t BytesReadSoFar(std::uint64_t& length) {
  char text[512];
  int fd = open("/proc/self/io", O_RDONLY);
  if (fd < 0) throw std::runtime_error("--reads counted needs /proc/self/io");
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0 || std::strncmp(text, "rchar: ", 7) != 0)
    throw std::runtime_error("/proc/self/io does not start with rchar");
  text[n] = '\0';
  length = static_cast<std::uint64_t>(n);
  return std::strtoull(text + 7, nullptr, 10);
}

void Setup(const std::map<std::string, std::string>& options) {
  auto module = options.find("module");
  if (module == options.end()) throw std::runtime_error("no --module PATH given");
  if (auto units = options.find("units"); units != options.end()) {
    std::size_t at = 0;
    for (int& unit : g_units) {
      std::size_t used = 0;
      unit = std::stoi(units->second.substr(at), &used);
      at += used + 1;
    }
  }
  if (auto reads = options.find("reads"); reads != options.end()) {
    if (reads->second != "counted" && reads->second != "uncounted")
      throw std::runtime_error("--reads takes counted or uncounted");
    g_reads = reads->second == "counted" ? Reads::kCounted : Reads::kUncounted;
    SetReadInPart();
  }
  g_library = dlopen(module->second.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!g_library) throw std::runtime_error(std::string("cannot load the module: ") + dlerror());
  auto supported_field = reinterpret_cast<GetSupportedField>(dlsym(g_library, "ContentGetSupportedField"));
  g_get_value = reinterpret_cast<GetValue>(dlsym(g_library, "ContentGetValue"));
  if (!supported_field || !g_get_value) throw std::runtime_error("the module lacks its exports");
  // The host reads the field list once after loading.
  char name[kMaxLen], units[kMaxLen];
  int count = 0;
  while (supported_field(count, name, units, kMaxLen) > 0) ++count;
  if (count != kFieldCount)
    throw std::runtime_error("the module lists " + std::to_string(count) +
                             " fields; are its settings beside it?");
}

std::string Answer(int code, const char* buffer) {
  if (code == kString) return StringAnswer(buffer);
  if (code == kNumber) {
    std::int32_t n;
    std::memcpy(&n, buffer, sizeof n);
    return NumberAnswer(n);
  }
  if (code == kEmpty) return kEmptyAnswer;
  return "error " + std::to_string(code);
}

void Run(const JobFile& file, FileResult& result, bool hold) {
  using Clock = std::chrono::steady_clock;
  char* name = const_cast<char*>(file.path.c_str());  // the host interface takes char*
  char buffer[kMaxLen];
  std::uint64_t probe = 0;
  const std::uint64_t before = g_reads == Reads::kCounted ? BytesReadSoFar(probe) : 0;
  auto t0 = Clock::now();
  int code = g_get_value(name, 0, g_units[0], buffer, kMaxLen, 0);
  auto t1 = Clock::now();
  result.answers[0] = Answer(code, buffer);
  for (int f = 1; f < kFieldCount; ++f) {
    code = g_get_value(name, f, g_units[f], buffer, kMaxLen, 0);
    result.answers[f] = Answer(code, buffer);
  }
  auto t2 = Clock::now();
  result.first_seconds = std::chrono::duration<double>(t1 - t0).count();
  result.rest_seconds = std::chrono::duration<double>(t2 - t1).count();
  // Read whole, the module parses every byte; a failed parse shows in the
  // answers.
  if (g_reads == Reads::kWhole) result.bytes = file.size;
  if (g_reads == Reads::kCounted) {
    std::uint64_t unused = 0;
    result.bytes = BytesReadSoFar(unused) - before - probe;
  }
  g_paths.push_back(file.path);
  if (hold) NoteHeldMemory();
}

// The share of files each reader of the module took: the component decides
// by the bytes and the reading alone, so a load of its own here decides as
// the module did. A file that fails to load counts as expat's, which gave
// the module its error.
std::string Readers() {
  using namespace vormel::xmldom;
  const Reading reading = g_reads == Reads::kWhole ? Reading::kWhole : Reading::kAsNeeded;
  const std::uint64_t before = CommonReaderTaken();
  for (const std::string& path : g_paths) {
    try {
      Document::FromFile(path, reading);
    } catch (const Error&) {
    }
  }
  const std::uint64_t ours = CommonReaderTaken() - before;
  return "readers=own:" + std::to_string(ours) + ",expat:" + std::to_string(g_paths.size() - ours);
}

void Teardown() {
  if (g_library) dlclose(g_library);
}

}  // namespace

int main(int argc, char** argv) {
  Tool tool{"vormel", true, Setup, Run, Teardown, Readers};
  return DriverMain(argc, argv, tool);
}
