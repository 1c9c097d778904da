#include <windows.h>

#include <new>

#include "platform/memory.h"

namespace vormel::platform {

char* MapPages(std::size_t size) {
  void* p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!p) throw std::bad_alloc();
  return static_cast<char*>(p);
}

void UnmapPages(char* pages, std::size_t) { VirtualFree(pages, 0, MEM_RELEASE); }

// A helper thread of a DLL cannot be joined at its unloading (the loader
// holds its lock while the thread needs it to end), so nothing is filled
// ahead here.
char* TakeFilledHugePage() { return nullptr; }
std::size_t FilledHugePages() { return 0; }

}  // namespace vormel::platform
