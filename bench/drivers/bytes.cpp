// The bytes floor: each file read in 1 MiB chunks and nothing else, the
// least any tool spends on the job. It computes no field: only the byte
// counts are checked. With --first N it reads only the first N bytes of
// each file (one read), the least a reader that stops early spends.
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "job.h"

namespace {

using namespace vormel::bench;

constexpr std::size_t kChunk = 1 << 20;
std::vector<char> g_buffer;
std::uint64_t g_first = 0;

void Setup(const std::map<std::string, std::string>& options) {
  if (auto first = options.find("first"); first != options.end()) {
    g_first = std::stoull(first->second);
    SetReadLimit(g_first);
  }
  g_buffer.resize(g_first ? g_first : kChunk);
}

void Run(const JobFile& file, FileResult& result, bool hold) {
  int fd = open(file.path.c_str(), O_RDONLY);
  if (fd < 0) return;
  std::uint64_t bytes = 0;
  if (g_first) {
    for (ssize_t n; bytes < g_first && (n = read(fd, g_buffer.data() + bytes, g_first - bytes)) > 0;)
      bytes += static_cast<std::uint64_t>(n);
  } else {
    for (ssize_t n; (n = read(fd, g_buffer.data(), kChunk)) > 0;) bytes += static_cast<std::uint64_t>(n);
  }
  close(fd);
  result.bytes = bytes;
  if (hold) NoteHeldMemory();
}

}  // namespace

int main(int argc, char** argv) {
  Tool tool{"bytes floor", false, Setup, Run, nullptr};
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--first") tool.name = "first bytes";
  return DriverMain(argc, argv, tool);
}
