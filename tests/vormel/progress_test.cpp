// The progress line of long work, written to the slave side of a
// pseudo-terminal and read back from its master side, on a clock the test
// moves by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "format.h"

namespace vormel::cli {
namespace {

using Clock = Progress::Clock;
using std::chrono::milliseconds;

// A pseudo-terminal whose slave side is a stdio stream.
class Terminal {
 public:
  Terminal() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    stream_ = fdopen(slave_, "w");
  }
  ~Terminal() {
    if (stream_) std::fclose(stream_);
    else if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  std::FILE* stream() const { return stream_; }
  // What was written to the terminal since the last call.
  std::string Take() {
    std::string text;
    char buffer[4096];
    pollfd ready{master_, POLLIN, 0};
    while (poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN)) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::FILE* stream_ = nullptr;
};

// A clock that stands until the test moves it.
struct HandClock {
  Clock::time_point now{};
  std::function<Clock::time_point()> Function() {
    return [this] { return now; };
  }
};

const std::string kErase = "\r\033[K";

TEST(Progress, OnATerminalOnlyOnceTheWorkRunsPastASecond) {
  Terminal terminal;
  if (!terminal.stream()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
  HandClock clock;
  Progress progress(3416, 220'400'000, terminal.stream(), clock.Function());
  struct Step {
    const char* name;
    Clock::duration after;  // since the start
    std::size_t files;
    std::uintmax_t bytes;
    std::string shown;  // what the terminal receives
  };
  const Step steps[] = {
      {"just below a second: nothing", Progress::kProgressAfter - milliseconds(1), 10, 1'000'000, ""},
      {"at a second: the line", Progress::kProgressAfter, 12, 5'200'000,
       "\rvormel: 12 of 3,416 files, 5.2 of 220.4 MB\033[K"},
      {"sooner than the next drawing: nothing",
       Progress::kProgressAfter + Progress::kProgressEvery - milliseconds(1), 13, 5'300'000, ""},
      {"then the line rewritten in place", Progress::kProgressAfter + Progress::kProgressEvery, 1200,
       99'000'000, "\rvormel: 1,200 of 3,416 files, 99.0 of 220.4 MB\033[K"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    clock.now = Clock::time_point{} + step.after;
    progress.Update(step.files, step.bytes);
    EXPECT_EQ(terminal.Take(), step.shown);
  }
  // Erased once, before anything else is written.
  progress.Done();
  EXPECT_EQ(terminal.Take(), kErase);
  progress.Done();
  EXPECT_EQ(terminal.Take(), "");
}

TEST(Progress, ErasedWhenItGoesAndWithoutBytesWhenTheyAreUnknown) {
  Terminal terminal;
  if (!terminal.stream()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
  HandClock clock;
  {
    Progress progress(2, 0, terminal.stream(), clock.Function());
    clock.now += std::chrono::seconds(2);
    progress.Update(1, 0);
    EXPECT_EQ(terminal.Take(), "\rvormel: 1 of 2 files\033[K");
  }
  EXPECT_EQ(terminal.Take(), kErase);
  // Work that ends before a second leaves nothing to erase.
  {
    Progress progress(2, 0, terminal.stream(), clock.Function());
    progress.Update(1, 0);
  }
  EXPECT_EQ(terminal.Take(), "");
}

TEST(Progress, NothingWhenTheStreamIsNoTerminal) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  HandClock clock;
  {
    Progress progress(10, 1000, file, clock.Function());
    clock.now += std::chrono::seconds(5);
    progress.Update(5, 500);
    progress.Done();
  }
  EXPECT_EQ(std::ftell(file), 0L);
  std::fclose(file);
}

}  // namespace
}  // namespace vormel::cli
