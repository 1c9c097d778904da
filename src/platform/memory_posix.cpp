#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "platform/memory.h"

namespace vormel::platform {

char* MapPages(std::size_t size) {
  // Whole huge pages are mapped at a huge page boundary and marked for huge
  // pages: a large document then takes one fault where it took 512, which
  // is most of what filling its memory costs on some virtual machines.
  const bool huge = size % kHugePage == 0;
  const std::size_t mapped = huge ? size + kHugePage : size;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  if (!huge) return static_cast<char*>(p);
  auto* start = static_cast<char*>(p);
  const std::size_t head = (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
  if (head) munmap(start, head);
  if (kHugePage - head) munmap(start + head + size, kHugePage - head);
#ifdef MADV_HUGEPAGE
  madvise(start + head, size, MADV_HUGEPAGE);
#endif
  return start + head;
}

void UnmapPages(char* pages, std::size_t size) { munmap(pages, size); }

}  // namespace vormel::platform
