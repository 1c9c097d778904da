// The held document and its file on disk, as a host meets them: another
// program changes the file between requests (the two ways editors do: in
// place, and a new file renamed over the old one, both of another size), a
// write-back fails, a file is only looked at. One table of scenarios, each
// run with both kinds of change, on every system.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "host.h"
#include "platform/files.h"

namespace vormel::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<FieldDef> kFields = {{.xpath = "a"}, {.xpath = "b"}};
const char kFile[] = "<r>\n  <a>1</a>\n  <b>x</b>\n</r>\n";
// What the other program writes: another size than kFile.
const char kTheirs[] = "<r>\n  <a>theirs</a>\n  <b>x</b>\n  <extra/>\n</r>\n";
const char kTheirsEdited[] = "<r>\r\n  <a>theirs</a>\r\n  <b>mine</b>\r\n  <extra/>\r\n</r>\r\n";

Host::Answer Text(const std::string& text) { return {8, text}; }

// The file's stamp with its identity, as the module takes it when it reads.
platform::FileStamp Stamp(const std::string& file) { return platform::FileReader(file).Stamp(); }

// How another program changes a file.
struct DiskChange {
  const char* name;
  std::function<void(Host&, const std::string& file, const std::string& bytes)> apply;
};
const std::vector<DiskChange> kDiskChanges = {
    {"written in place",
     [](Host& host, const std::string& file, const std::string& bytes) {
       host.WriteFile(fs::path(file).filename().string(), bytes);
     }},
    {"new file renamed over it",
     [](Host& host, const std::string& file, const std::string& bytes) {
       std::string temp = host.WriteFile("editor.tmp", bytes);
       fs::rename(temp, file);
     }},
};

struct Scenario {
  const char* name;
  std::function<void(Host&, const DiskChange&)> run;
};

// Blocks every write-back of `file` (sub/a.xml) in its own way; the write must fail,
// answer -2, and leave the disk as it is.
struct Blocker {
  const char* name;
  // Sets the fault up; false when it cannot block here (the test user may
  // write anyway).
  std::function<bool(Host&, const std::string& file)> make;
  std::function<void(Host&, const std::string& file)> clear;
};

#ifdef _WIN32
HANDLE held_open = INVALID_HANDLE_VALUE;
#endif

const std::vector<Blocker> kBlockers = {
    {"read-only file",
     [](Host&, const std::string& file) {
       fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                       fs::perm_options::remove);
       return !Host::CanWrite(file);
     },
     [](Host&, const std::string& file) {
       fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
     }},
    {"file replaced by a folder",
     [](Host&, const std::string& file) {
       fs::remove(file);
       fs::create_directory(file);
       return true;
     },
     [](Host& host, const std::string& file) {
       fs::remove(file);
       host.WriteFile("sub/a.xml", kFile);
     }},
    {"folder removed",
     [](Host&, const std::string& file) {
       fs::remove_all(fs::path(file).parent_path());
       return true;
     },
     [](Host& host, const std::string& file) {
       fs::create_directory(fs::path(file).parent_path());
       host.WriteFile("sub/a.xml", kFile);
     }},
#ifdef _WIN32
    {"file held open without sharing by another program",
     [](Host&, const std::string& file) {
       held_open = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
       return held_open != INVALID_HANDLE_VALUE;
     },
     [](Host&, const std::string&) {
       CloseHandle(held_open);
       held_open = INVALID_HANDLE_VALUE;
     }},
#endif
};

const std::vector<Scenario> kScenarios = {
    {"read, change on disk, read: the new content",
     [](Host& host, const DiskChange& change) {
       std::string a = host.WriteFile("a.xml", kFile);
       EXPECT_EQ(host.Value(a, 0), Text("1"));
       change.apply(host, a, kTheirs);
       EXPECT_EQ(host.Value(a, 0), Text("theirs"));
       EXPECT_EQ(host.ReadFile(a), kTheirs);
     }},
    {"read, change on disk, edit with the flag: the edit goes into the new content",
     [](Host& host, const DiskChange& change) {
       std::string a = host.WriteFile("a.xml", kFile);
       EXPECT_EQ(host.Value(a, 1), Text("x"));
       change.apply(host, a, kTheirs);
       EXPECT_EQ(host.Set(a, 1, 0, "mine", 2), 0);
       EXPECT_EQ(host.ReadFile(a), kTheirsEdited);
     }},
    {"edit, change on disk, edit with the flag: -2, the other program's content kept",
     [](Host& host, const DiskChange& change) {
       std::string a = host.WriteFile("a.xml", kFile);
       EXPECT_EQ(host.Set(a, 1, 0, "mine"), 0);
       change.apply(host, a, kTheirs);
       EXPECT_EQ(host.Value(a, 1), Text("mine"));  // held with its change, answered as it is
       EXPECT_EQ(host.Set(a, 0, 0, "2", 2), -2);
       EXPECT_EQ(host.ReadFile(a), kTheirs);
       EXPECT_EQ(host.EndBatch(), -2);
       EXPECT_EQ(host.ReadFile(a), kTheirs);
       // Dropped: the next request reads the disk.
       EXPECT_EQ(host.Value(a, 0), Text("theirs"));
     }},
    {"edit, change on disk, end of batch: nothing written",
     [](Host& host, const DiskChange& change) {
       std::string a = host.WriteFile("a.xml", kFile);
       EXPECT_EQ(host.Set(a, 1, 0, "mine"), 0);
       change.apply(host, a, kTheirs);
       EXPECT_EQ(host.EndBatch(), -2);
       EXPECT_EQ(host.ReadFile(a), kTheirs);
     }},
    {"edit A, change A on disk, edit B: -2, both files as they were",
     [](Host& host, const DiskChange& change) {
       std::string a = host.WriteFile("a.xml", kFile);
       std::string b = host.WriteFile("b.xml", kFile);
       EXPECT_EQ(host.Set(a, 1, 0, "mine"), 0);
       change.apply(host, a, kTheirs);
       EXPECT_EQ(host.Set(b, 1, 0, "mine", 2), -2);
       EXPECT_EQ(host.ReadFile(a), kTheirs);
       EXPECT_EQ(host.ReadFile(b), kFile);
       // Refused, not lost for good: the same edit of B now goes through.
       EXPECT_EQ(host.Set(b, 1, 0, "mine", 2), 0);
       EXPECT_EQ(host.Value(a, 0), Text("theirs"));
     }},
    {"read A, edit B: A byte for byte, never written",
     [](Host& host, const DiskChange& change) {
       std::string a = host.WriteFile("a.xml", kFile);
       std::string b = host.WriteFile("b.xml", kFile);
       change.apply(host, a, kTheirs);  // and LF line ends, which a write would make CR LF
       platform::FileStamp before = Stamp(a);
       EXPECT_EQ(host.Value(a, 0), Text("theirs"));
       EXPECT_EQ(host.Set(b, 1, 0, "mine"), 0);
       EXPECT_EQ(host.Value(a, 1), Text("x"));
       EXPECT_EQ(host.Set(b, 0, 0, "2"), 0);
       EXPECT_EQ(host.EndBatch(), -2);
       EXPECT_EQ(host.ReadFile(a), kTheirs);
       EXPECT_TRUE(platform::SameFile(Stamp(a), before));
     }},
    {"edit with the flag, then end of batch: written once",
     [](Host& host, const DiskChange&) {
       std::string a = host.WriteFile("a.xml", kFile);
       EXPECT_EQ(host.Set(a, 1, 0, "mine", 2), 0);
       platform::FileStamp written = Stamp(a);
       EXPECT_EQ(host.Value(a, 1), Text("mine"));
       EXPECT_EQ(host.EndBatch(), -2);
       EXPECT_TRUE(platform::SameFile(Stamp(a), written));
       EXPECT_EQ(host.Value(a, 1), Text("mine"));
     }},
    {"edit with the flag, change on disk, edit with the flag: the written stamp is the one compared",
     [](Host& host, const DiskChange& change) {
       std::string a = host.WriteFile("a.xml", kFile);
       EXPECT_EQ(host.Set(a, 1, 0, "first", 2), 0);
       EXPECT_EQ(host.Set(a, 1, 0, "mine", 2), 0);  // the module's own write is no change by another
       change.apply(host, a, kTheirs);
       EXPECT_EQ(host.Set(a, 1, 0, "mine", 2), 0);  // not held with changes: read again
       EXPECT_EQ(host.ReadFile(a), kTheirsEdited);
     }},
};

TEST(FollowsItsFile, EveryScenarioWithBothKindsOfChange) {
  for (const Scenario& scenario : kScenarios) {
    for (const DiskChange& change : kDiskChanges) {
      SCOPED_TRACE(std::string(scenario.name) + "; " + change.name);
      Host host(SettingsWith("r", kFields));
      std::vector<std::string> before = Entries(host.folder());
      scenario.run(host, change);
      // No temporary file or other stray file is left.
      std::vector<std::string> after = Entries(host.folder());
      std::erase_if(after, [](const std::string& n) { return n == "a.xml" || n == "b.xml"; });
      EXPECT_EQ(after, before);
    }
  }
}

// Each kind of failed write, asked for each way: the change with the
// last-change flag, the edit of another file whose switch must write, the
// end-of-batch call. Each answers -2, leaves the disk as it was with no
// temporary file, and drops the document.
TEST(FollowsItsFile, EveryFailedWriteIsAnsweredAndLeavesTheDisk) {
  enum class Trigger { kLastChange, kEditOfAnotherFile, kEndOfBatch };
  for (const Blocker& blocker : kBlockers) {
    for (Trigger trigger : {Trigger::kLastChange, Trigger::kEditOfAnotherFile, Trigger::kEndOfBatch}) {
      SCOPED_TRACE(std::string(blocker.name) + ", trigger " + std::to_string(static_cast<int>(trigger)));
      Host host(SettingsWith("r", kFields));
      fs::create_directory(host.folder() / "sub");
      std::string a = host.WriteFile("sub/a.xml", kFile);
      std::string b = host.WriteFile("b.xml", kFile);
      EXPECT_EQ(host.Set(a, 1, 0, "mine"), 0);
      std::vector<std::string> folder = Entries(host.folder());
      std::vector<std::string> sub = Entries(host.folder() / "sub");
      if (!blocker.make(host, a)) {
        blocker.clear(host, a);
        std::cout << "not blocked here (this user may write anyway): " << blocker.name << "\n";
        continue;
      }
      std::vector<std::string> blocked_sub =
          fs::exists(host.folder() / "sub") ? Entries(host.folder() / "sub") : std::vector<std::string>{};
      switch (trigger) {
        case Trigger::kLastChange: EXPECT_EQ(host.Set(a, 0, 0, "2", 2), -2); break;
        case Trigger::kEditOfAnotherFile: EXPECT_EQ(host.Set(b, 0, 0, "2", 2), -2); break;
        case Trigger::kEndOfBatch: EXPECT_EQ(host.EndBatch(), -2); break;
      }
      EXPECT_EQ(
          fs::exists(host.folder() / "sub") ? Entries(host.folder() / "sub") : std::vector<std::string>{},
          blocked_sub);
      blocker.clear(host, a);
      EXPECT_EQ(host.ReadFile(a), kFile);
      EXPECT_EQ(host.ReadFile(b), kFile);
      EXPECT_EQ(Entries(host.folder()), folder);
      EXPECT_EQ(Entries(host.folder() / "sub"), sub);
      // The document was dropped with its change: the disk is read.
      EXPECT_EQ(host.Value(a, 1), Text("x"));
      EXPECT_EQ(host.EndBatch(), -2);
      EXPECT_EQ(host.ReadFile(a), kFile);
    }
  }
}

// A file is never replaced by a text the module cannot read back as the tree
// it holds. UTF-16 that expat recognises without a byte order mark (white
// space first) is written as UTF-8; a UTF-16 file whose names hold µ,
// which names may not hold in UTF-8, is refused with its bytes left as they
// were (it would be written as UTF-8, which no longer loads).
TEST(FollowsItsFile, WrittenTextReadsBack) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string written;  // empty: the change is refused
  };
  const std::vector<Case> cases = {
      {"UTF-16LE without BOM, white space first", Utf16Le(" <r><a>1</a></r>", false),
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n <r><a>2</a></r>\r\n"},
      {"UTF-16LE with BOM, a name with \xb5", Utf16Le("<r><a>1</a><\xb5/></r>"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(SettingsWith("r", kFields));
    std::string a = host.WriteFile("a.xml", c.bytes);
    std::vector<std::string> before = Entries(host.folder());
    int answer = host.Set(a, 0, 0, "2", 2);
    if (!c.written.empty()) {
      EXPECT_EQ(answer, 0);
      EXPECT_EQ(host.ReadFile(a), c.written);
    } else {
      EXPECT_EQ(answer, -2);
      EXPECT_EQ(host.ReadFile(a), c.bytes);
    }
    EXPECT_EQ(Entries(host.folder()), before);
    EXPECT_EQ(host.EndBatch(), -2);
  }
}

}  // namespace
}  // namespace vormel::testing
