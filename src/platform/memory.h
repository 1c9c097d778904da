// Memory taken from the system in whole pages, and given back to it when
// freed (the heap keeps what it frees, with holes that later blocks may not
// fit).
#pragma once

#include <cstddef>

namespace vormel::platform {

// The size of a huge page where the system backs memory with them on
// request (Linux on x86-64 and most others).
inline constexpr std::size_t kHugePage = 2 * 1024 * 1024;

// `size` bytes (a multiple of the page size), page aligned; raises
// std::bad_alloc when the system has none. On Linux a multiple of kHugePage
// is aligned to kHugePage and marked for huge pages.
char* MapPages(std::size_t size);
// Returns the pages of MapPages(size) to the system.
void UnmapPages(char* pages, std::size_t size);

}  // namespace vormel::platform
