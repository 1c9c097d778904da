#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vormel::platform {
namespace {

// Sizes around a huge page: only whole huge pages are aligned to one. Each
// block can be written through, and is gone once unmapped.
TEST(MapPagesTest, BlocksAroundAHugePage) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (std::size_t size : {kHugePage - page, kHugePage, kHugePage + page, 2 * kHugePage}) {
    SCOPED_TRACE(size);
    char* block = MapPages(size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % page, 0u);
    if (size % kHugePage == 0) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePage, 0u);
    }
    std::memset(block, 0x5A, size);
    EXPECT_EQ(block[size - 1], 0x5A);
    UnmapPages(block, size);
    // msync fails with ENOMEM on a range that is not mapped.
    errno = 0;
    EXPECT_EQ(msync(block, size, MS_ASYNC), -1);
    EXPECT_EQ(errno, ENOMEM);
  }
}

}  // namespace
}  // namespace vormel::platform
