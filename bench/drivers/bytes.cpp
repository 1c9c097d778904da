// The bytes floor: each file read in 1 MiB chunks and nothing else, the
// least any tool spends on the job. It computes no field: only the byte
// counts are checked.
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "job.h"

namespace {

using namespace vormel::bench;

constexpr std::size_t kChunk = 1 << 20;
std::vector<char> g_buffer;

void Setup(const std::map<std::string, std::string>&) { g_buffer.resize(kChunk); }

void Run(const JobFile& file, FileResult& result, bool hold) {
  int fd = open(file.path.c_str(), O_RDONLY);
  if (fd < 0) return;
  std::uint64_t bytes = 0;
  for (ssize_t n; (n = read(fd, g_buffer.data(), kChunk)) > 0;) bytes += static_cast<std::uint64_t>(n);
  close(fd);
  result.bytes = bytes;
  if (hold) NoteHeldMemory();
}

}  // namespace

int main(int argc, char** argv) {
  Tool tool{"bytes floor", false, Setup, Run, nullptr};
  return DriverMain(argc, argv, tool);
}
