#include <sys/mman.h>

#include <new>

#include "platform/memory.h"

namespace vormel::platform {

char* MapPages(std::size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(p);
}

void UnmapPages(char* pages, std::size_t size) { munmap(pages, size); }

}  // namespace vormel::platform
