#include <sys/mman.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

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

namespace {

// Has the system back every page of the block now.
void Fill(char* block) {
#ifdef MADV_POPULATE_WRITE
  if (madvise(block, kHugePage, MADV_POPULATE_WRITE) == 0) return;
#endif
  // Kernels before 5.14: a write to each page (4 KiB at the least).
  for (std::size_t at = 0; at < kHugePage; at += 4096) static_cast<volatile char*>(block)[at] = 0;
}

// The helper thread and the blocks it filled. Destroyed at exit or when the
// module is unloaded, after which nothing is filled.
bool g_filler_closed = false;

class Filler {
 public:
  ~Filler() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (char* block : ready_) UnmapPages(block, kHugePage);
    g_filler_closed = true;
  }

  char* Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    char* block = nullptr;
    if (!ready_.empty()) {
      block = ready_.back();
      ready_.pop_back();
    }
    wanted_ = true;
    if (running_) {
      wake_.notify_one();
    } else {
      // A thread that ended after its idle time is joined before the next.
      if (thread_.joinable()) thread_.join();
      try {
        thread_ = std::thread([this] { Run(); });
        running_ = true;
      } catch (const std::system_error&) {
        // No thread: every block is mapped when it is asked for.
      }
    }
    return block;
  }

  std::size_t Ready() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ready_.size();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (wanted_ && ready_.size() < kFilledAhead) {
        lock.unlock();
        char* block = nullptr;
        try {
          block = MapPages(kHugePage);
          Fill(block);
        } catch (const std::bad_alloc&) {
        }
        lock.lock();
        // Out of memory: nothing more is filled until a block is asked for.
        if (!block) wanted_ = false;
        if (block) ready_.push_back(block);
        continue;
      }
      wanted_ = false;
      if (!wake_.wait_for(lock, kFilledIdle, [this] { return stop_ || wanted_; })) {
        for (char* block : ready_) UnmapPages(block, kHugePage);
        ready_.clear();
        break;
      }
    }
    running_ = false;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  std::vector<char*> ready_;
  bool wanted_ = false;   // a block was taken since the thread last filled
  bool running_ = false;  // the thread has not ended
  bool stop_ = false;
};

Filler& TheFiller() {
  static Filler filler;
  return filler;
}

}  // namespace

char* TakeFilledHugePage() { return g_filler_closed ? nullptr : TheFiller().Take(); }

std::size_t FilledHugePages() { return g_filler_closed ? 0 : TheFiller().Ready(); }

}  // namespace vormel::platform
