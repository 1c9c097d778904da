// Memory taken from the system in whole pages, and given back to it when
// freed (the heap keeps what it frees, with holes that later blocks may not
// fit).
#pragma once

#include <chrono>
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

// Blocks of kHugePage bytes written once before they are asked for. A large
// document takes its memory in such blocks, one after another, and the
// system's first write to a fresh page (zeroing it, and on a virtual machine
// often backing it anew) is then a fifth of the time its parse takes. On
// POSIX a helper thread maps and writes kFilledAhead blocks ahead while the
// parse goes on, and refills them as they are taken; blocks not taken for
// kFilledIdle are returned to the system, and the thread ends. Elsewhere no
// block is filled ahead.
inline constexpr std::size_t kFilledAhead = 2;
inline constexpr std::chrono::milliseconds kFilledIdle{500};
// A block as MapPages(kHugePage) gives it (given back with UnmapPages), all
// zero and already written, or null when none is ready: the caller maps one
// itself, and the blocks after it are filled ahead.
char* TakeFilledHugePage();
// The filled blocks not yet taken.
std::size_t FilledHugePages();

}  // namespace vormel::platform
