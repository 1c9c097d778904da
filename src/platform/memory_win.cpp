/*
 * Windows pages, reserved and committed in one call, with no huge-page alignment.
 */
#include <windows.h>

#include <new>

#include "platform/memory.h"

namespace vormel::platform {

char* MapPages(std::size_t size) {
  void* p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!p) throw std::bad_alloc();
  return static_cast<char*>(p);
}

// MEM_RELEASE frees the whole reservation and requires size 0.
void UnmapPages(char* pages, std::size_t) { VirtualFree(pages, 0, MEM_RELEASE); }

}  // namespace vormel::platform
