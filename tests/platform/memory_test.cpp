#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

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

// True once `done` holds, false when it still does not after `limit`.
bool Within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A block taken (none ready, or a filled one) has the next ones filled
// ahead: exactly kFilledAhead of them, never more. Each filled block is
// aligned to a huge page, reads as zero throughout and can be written; one
// below, at and one above kFilledAhead taken in a row, the blocks are
// refilled; and once none is taken for kFilledIdle they are returned.
TEST(FilledHugePagesTest, FilledAheadRefilledAndReturnedWhenIdle) {
  const std::vector<char> zero(kHugePage, 0);
  const auto wait = kFilledIdle + std::chrono::seconds(10);
  for (std::size_t taken : {kFilledAhead - 1, kFilledAhead, kFilledAhead + 1}) {
    SCOPED_TRACE(std::to_string(taken) + " taken in a row");
    char* first = TakeFilledHugePage();
    if (first) UnmapPages(first, kHugePage);
    ASSERT_TRUE(Within(wait, [] { return FilledHugePages() == kFilledAhead; }));
    std::vector<char*> blocks;
    for (std::size_t i = 0; i < taken; ++i) {
      char* block = TakeFilledHugePage();
      if (!block) {
        // Taken faster than the thread fills: it is mapped by the caller.
        ASSERT_GE(i, kFilledAhead);
        continue;
      }
      blocks.push_back(block);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePage, 0u);
      EXPECT_EQ(std::memcmp(block, zero.data(), kHugePage), 0);
      std::memset(block, 0x5A, kHugePage);
      EXPECT_EQ(block[kHugePage - 1], 0x5A);
    }
    EXPECT_GE(blocks.size(), std::min(taken, kFilledAhead));
    for (char* block : blocks) UnmapPages(block, kHugePage);
    ASSERT_TRUE(Within(wait, [] { return FilledHugePages() == kFilledAhead; }));
    // No more than that, however long it waits (at most all are returned).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(FilledHugePages(), kFilledAhead);
    ASSERT_TRUE(Within(wait, [] { return FilledHugePages() == 0; }));
  }
}

}  // namespace
}  // namespace vormel::platform
