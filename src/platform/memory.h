// Memory taken from the system in whole pages, and given back to it when
// freed (the heap keeps what it frees, with holes that later blocks may not
// fit).
#pragma once

#include <cstddef>

namespace vormel::platform {

// `size` bytes (a multiple of the page size), page aligned; raises
// std::bad_alloc when the system has none.
char* MapPages(std::size_t size);
// Returns the pages of MapPages(size) to the system.
void UnmapPages(char* pages, std::size_t size);

}  // namespace vormel::platform
