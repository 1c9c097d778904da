// The module in a host that forks or exits at any moment, as file managers
// do: one row per moment (before any call, in the middle of a parse of a big
// file, in the middle of a write, just after a big file, while another
// thread waits for the lock) and per action. A fork's child calls the
// module, then exits; another child execs. Exiting, the host calls exit()
// with its other threads still inside calls. Every process must end within
// kLimit with status 0 (a sanitizer's report ends it otherwise), and a
// child's calls answer as they should: as usual when no call was in progress
// at the fork, and as when no settings are loaded otherwise. The module
// starts no thread: a host's thread count is the same before and after a
// big file. Run under AddressSanitizer and ThreadSanitizer by
// scripts/test-sanitizers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "requests.h"
#include "xmldom/xmldom.h"

namespace vormel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 5s;
// About 26 MB: its parse and its write last long enough for a row to meet
// them in progress.
constexpr int kBigItems = 1'000'000;

// A thread that vanished at a fork took what only its stack referred to; in
// such a child that cannot be told from a leak, so the check is skipped.
std::atomic<bool> g_thread_vanished{false};

int CountThreads() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

long ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

// Writes a line to the test through `fd` (lines starting with "@" are
// markers, the others problems).
void Tell(int fd, const std::string& line) {
  std::string text = line + "\n";
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Waits for `pid` up to kLimit, killing it after that. "" when it ended
// with status 0, else what went wrong.
std::string EndsWithin(pid_t pid, const std::string& who) {
  const auto until = Clock::now() + kLimit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return who + " did not end within 5 s";
    }
    std::this_thread::sleep_for(5ms);
  }
  if (WIFSIGNALED(status)) return who + " was killed by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) return who + " exited with status " + std::to_string(WEXITSTATUS(status));
  return "";
}

enum class Moment { kBeforeAnyCall, kMidParse, kMidWrite, kAfterBigFile, kWhileAnotherWaits };
enum class Action { kFork, kExit };

struct Row {
  const char* name;
  Moment moment;
  Action action;
};
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The big file's text, made once.
const std::string& BigText() {
  static const std::string text = [] {
    std::string text = "<r><title>big</title><items>";
    for (int i = 0; i < kBigItems; ++i) text += "<item><v>" + std::to_string(i) + "</v></item>";
    return text + "</items></r>";
  }();
  return text;
}

class HostForkAndExit : public ::testing::TestWithParam<Row> {};

// The host: the module is loaded in the test process (which makes no call),
// and each row runs in a child of it, which is the host that forks or exits.
TEST_P(HostForkAndExit, EveryProcessEndsAndAnswersAsItShould) {
  const Row row = GetParam();
  // f0: the title; f1: the number of items.
  Host host(SettingsWith("r", {FieldDef{"title"}, FieldDef{"items", "3"}}));
  const std::string big = host.WriteFile("big.xml", BigText());
  const std::string small = host.WriteFile("small.xml", "<r><title>small</title><items><item/></items></r>");

  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(channel[0]);
    const int out = channel[1];
    // Nothing may leave this block: the child must not go on with the tests.
    try {
      std::atomic<int> first_started{0}, first_done{0}, second_started{0}, second_done{0};
      std::atomic<int> first_code{0}, first_number{0}, second_code{0};
      std::thread first, second;
      auto wait_for = [](std::atomic<int>& flag) {
        while (!flag) std::this_thread::sleep_for(1ms);
      };
      // Until the module's memory has grown by `bytes`: the call is then
      // surely inside the parse or the write.
      auto wait_for_growth = [&](long from, long bytes) {
        while (ResidentBytes() - from < bytes && !first_done) std::this_thread::sleep_for(1ms);
      };
      const long resident = ResidentBytes();
      switch (row.moment) {
        case Moment::kBeforeAnyCall: break;
        case Moment::kMidParse:
        case Moment::kWhileAnotherWaits:
          first = std::thread([&] {
            first_started = 1;
            Reply count = GetValue(host, big, 1);
            first_code = count.code;
            first_number = count.number;
            first_done = 1;
          });
          wait_for(first_started);
          wait_for_growth(resident, 8 << 20);
          if (row.moment == Moment::kWhileAnotherWaits) {
            second = std::thread([&] {
              second_started = 1;
              second_code = GetValue(host, small, 0).code;
              second_done = 1;
            });
            wait_for(second_started);
            std::this_thread::sleep_for(20ms);
            if (second_done) Tell(out, "the second call did not wait for the first");
          }
          break;
        case Moment::kMidWrite: {
          Reply title = GetValue(host, big, 0);
          if (title.text != "big") Tell(out, "the big file's title before the write: " + title.text);
          const long loaded = ResidentBytes();
          first = std::thread([&] {
            first_started = 1;
            first_code = SetValue(host, big, 0, 0, "changed", 2);
            first_done = 1;
          });
          wait_for(first_started);
          wait_for_growth(loaded, 8 << 20);
          break;
        }
        case Moment::kAfterBigFile: {
          // The module starts no thread of its own.
          const int threads_before = CountThreads();
          Reply count = GetValue(host, big, 1);
          if (count.code != 1 || count.number != kBigItems)
            Tell(out, "the big file's item count: " + std::to_string(count.number));
          if (CountThreads() != threads_before)
            Tell(out, "threads before the big file " + std::to_string(threads_before) + ", after " +
                          std::to_string(CountThreads()));
          break;
        }
      }
      const bool in_call = first.joinable();
      if (in_call && first_done)
        Tell(out, "the call ended before the moment: the big file is too small here");

      if (row.action == Action::kExit) {
        // The host exits with its other threads still inside their calls.
        if (first.joinable()) first.detach();
        if (second.joinable()) second.detach();
        Tell(out, "@exit");
        std::exit(0);
      }

      pid_t child = fork();
      if (child == 0) {
        if (in_call) g_thread_vanished = true;
        // The child's calls: as usual, or as when no settings are loaded. The
        // big file's document, held, answers first (a near field: a walk over
        // all of it would take seconds under ThreadSanitizer, which copies its
        // records of the parent's memory as it reads).
        bool wrong = false;
        if (row.moment == Moment::kAfterBigFile) wrong = GetValue(host, big, 0).text != "big";
        Host::Field field = host.SupportedField(0);
        Reply title = GetValue(host, small, 0);
        wrong = wrong ||
                (in_call ? field.type != 0 || title.code != -1
                         : field.type != 8 || field.name != "f0" || title.code != 8 || title.text != "small");
        if (wrong)
          Tell(out, std::string("the forked child's answers are not those of a library ") +
                        (in_call ? "closed" : "at work") + ": field list " + std::to_string(field.type) +
                        ", title " + std::to_string(title.code) + " \"" + title.text + "\"");
        std::exit(0);
      }
      pid_t execs = fork();
      if (execs == 0) {
        execl("/bin/sh", "sh", "-c", "exit 0", static_cast<char*>(nullptr));
        _exit(127);
      }
      for (auto [who, id] :
           {std::pair{"the forked child that exits", child}, {"the forked child that execs", execs}})
        if (std::string problem = id > 0 ? EndsWithin(id, who) : "cannot fork"; !problem.empty())
          Tell(out, problem);

      // The host's own calls end as usual.
      if (first.joinable()) first.join();
      if (second.joinable()) second.join();
      if (row.moment == Moment::kMidParse || row.moment == Moment::kWhileAnotherWaits) {
        if (first_code != 1 || first_number != kBigItems)
          Tell(out, "the host's call on the big file answered " + std::to_string(first_code));
      }
      if (row.moment == Moment::kWhileAnotherWaits && second_code != 8)
        Tell(out, "the host's waiting call answered " + std::to_string(second_code));
      if (row.moment == Moment::kMidWrite && first_code != 0)
        Tell(out, "the host's write answered " + std::to_string(first_code));
      Tell(out, "@exit");
      std::exit(0);
    } catch (const std::exception& e) {
      Tell(out, std::string("the host raised: ") + e.what());
    }
    _exit(1);
  }

  close(channel[1]);
  fcntl(channel[0], F_SETFL, O_NONBLOCK);
  std::string lines;
  // No limit while the host works through its big file (slow under the
  // sanitizers); kLimit once it is about to end.
  std::optional<Clock::time_point> until;
  const auto cap = Clock::now() + 300s;
  int status = 0;
  bool ended = false;
  while (!ended) {
    char chunk[4096];
    for (ssize_t n; (n = read(channel[0], chunk, sizeof chunk)) > 0;)
      lines.append(chunk, static_cast<std::size_t>(n));
    if (!until && lines.find("@exit\n") != std::string::npos) until = Clock::now() + kLimit;
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended && (Clock::now() > cap || (until && Clock::now() > *until))) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the host did not end within 5 s of its exit";
      break;
    }
    if (!ended) {
      pollfd wait{channel[0], POLLIN, 0};
      poll(&wait, 1, 5);
    }
  }
  char rest[4096];
  for (ssize_t n; (n = read(channel[0], rest, sizeof rest)) > 0;)
    lines.append(rest, static_cast<std::size_t>(n));
  close(channel[0]);
  if (ended) {
    EXPECT_FALSE(WIFSIGNALED(status)) << "the host was killed by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the host exited with " << WEXITSTATUS(status);
  }
  std::string problems;
  for (std::size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
    if (lines[at] != '@') problems += lines.substr(at, end - at + 1);
  EXPECT_EQ(problems, "");
  EXPECT_NE(lines.find("@exit\n"), std::string::npos) << "the host ended before its exit";

  // A write cut short by the exit leaves the file as it was or as written,
  // whole.
  auto document = xmldom::Document::FromFile(big);
  std::string title(document->RootElement()->FindChild("title")->Text());
  EXPECT_TRUE(title == "big" || (row.moment == Moment::kMidWrite && title == "changed")) << title;
}

INSTANTIATE_TEST_SUITE_P(
    Moments, HostForkAndExit,
    ::testing::Values(Row{"ForkBeforeAnyCall", Moment::kBeforeAnyCall, Action::kFork},
                      Row{"ForkInTheMiddleOfAParse", Moment::kMidParse, Action::kFork},
                      Row{"ForkInTheMiddleOfAWrite", Moment::kMidWrite, Action::kFork},
                      Row{"ForkJustAfterABigFile", Moment::kAfterBigFile, Action::kFork},
                      Row{"ForkWhileAnotherThreadWaits", Moment::kWhileAnotherWaits, Action::kFork},
                      Row{"ExitBeforeAnyCall", Moment::kBeforeAnyCall, Action::kExit},
                      Row{"ExitInTheMiddleOfAParse", Moment::kMidParse, Action::kExit},
                      Row{"ExitInTheMiddleOfAWrite", Moment::kMidWrite, Action::kExit},
                      Row{"ExitJustAfterABigFile", Moment::kAfterBigFile, Action::kExit},
                      Row{"ExitWhileAnotherThreadWaits", Moment::kWhileAnotherWaits, Action::kExit}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Memory kept between documents goes back to the system at the end of a
// batch, and when a document larger than the cap goes: a host that only
// reads never ends a batch. Seen in the resident memory of a host process
// of its own.
TEST(HostMemory, KeptMemoryGoesBackAtEndOfBatchAndAfterALargeDocument) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP()
      << "AddressSanitizer holds freed memory back in quarantine: resident memory tells nothing here";
#endif
  constexpr long kMB = 1 << 20;
  ChildOutcome outcome = RunInChild([]() -> std::string {
    Host host(SettingsWith("r", {FieldDef{"title"}, FieldDef{"items", "3"}}));
    std::string text = "<r><title>t</title><items>";
    for (int i = 0; i < 40'000; ++i) text += "<item><v>" + std::to_string(i) + "</v></item>";
    text += "</items></r>";  // about 1 MB, a tree of about 6 MB, under the cap
    const std::string medium = host.WriteFile("medium.xml", text);
    const std::string big = host.WriteFile("big.xml", BigText());
    const std::string small = host.WriteFile("small.xml", "<r><title>small</title></r>");
    std::string problems;
    if (GetValue(host, small, 0).text != "small") problems += "the small file cannot be read\n";
    const long base = ResidentBytes();
    if (GetValue(host, medium, 1).number != 40'000) problems += "the medium file cannot be read\n";
    // The medium document's blocks are kept for the next document...
    GetValue(host, small, 0);
    const long kept = ResidentBytes();
    // ... and go back at the end of the batch.
    EndBatch(host);
    const long after_batch = ResidentBytes();
    if (kept - after_batch < 4 * kMB)
      problems += "end of batch gave back " + std::to_string((kept - after_batch) / kMB) + " MB of " +
                  std::to_string((kept - base) / kMB) + " MB\n";
    // A document larger than the cap gives back all it took, replaced by a
    // small one.
    if (GetValue(host, big, 1).number != kBigItems) problems += "the big file cannot be read\n";
    const long held = ResidentBytes();
    GetValue(host, small, 0);
    const long after_big = ResidentBytes();
    if (after_big - after_batch > 4 * kMB)
      problems += "after the big file (" + std::to_string((held - after_batch) / kMB) + " MB) " +
                  std::to_string((after_big - after_batch) / kMB) + " MB stay\n";
    return problems;
  });
  EXPECT_EQ(outcome.message, "");
}

}  // namespace
}  // namespace vormel::testing

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer asks this at its check (from its own library, hence seen).
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
  return vormel::testing::g_thread_vanished ? 1 : 0;
}
#endif
