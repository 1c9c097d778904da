// The held document and its file on disk, as a host meets them: another
// program changes the file between requests (the two ways editors do: in
// place, and a new file renamed over the old one, both of another size), a
// write-back fails, a file is only looked at. One table of scenarios, each
// run with both kinds of change, on every system.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "host.h"
#include "platform/files.h"
#include "xmldom/sizes.h"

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

constexpr int kLastChange = 2;

// A whole read of `file` as it stands on disk, by a module that holds
// nothing from before: every field's answer, and the file's bytes.
std::string FreshRead(const std::string& settings, const std::string& file, int fields) {
  Host fresh(settings);
  std::string bytes = fresh.ReadFile(file);
  std::string copy = fresh.WriteFile("copy.xml", bytes);
  std::string out = bytes;
  for (int field = 0; field < fields; ++field) {
    Host::Answer answer = fresh.Value(copy, field);
    out += "\n" + std::to_string(field) + ": " + std::to_string(answer.code) + " " + answer.text;
  }
  return out;
}
std::string HeldRead(Host& host, const std::string& file, int fields) {
  std::string out = host.ReadFile(file);
  for (int field = 0; field < fields; ++field) {
    Host::Answer answer = host.Value(file, field);
    out += "\n" + std::to_string(field) + ": " + std::to_string(answer.code) + " " + answer.text;
  }
  return out;
}

// Edits beside attributes that the document's DTD defaults (plain and
// #FIXED): each writes the file with the edit alone, and afterwards the
// module answers what a whole read of the written file answers.
TEST(FollowsItsFile, EditsBesideDefaultedAttributes) {
  const std::vector<FieldDef> fields = {
      {.xpath = "e/@n"}, {.xpath = "e/@d"}, {.xpath = "e/@a"}, {.xpath = "e/@xmlns"}};
  const std::string kDtd = "<!DOCTYPE r [<!ATTLIST e d CDATA \"dflt\" xmlns CDATA #FIXED ''>]>\r\n";
  struct Edit {
    int field;
    const char* value;
  };
  struct Case {
    const char* what;
    const char* root;  // the file's top element, after kDtd
    std::vector<Edit> edits;
    const char* written;  // the top element as written; null: the file stays as it was
  };
  const std::vector<Case> cases = {
      {"a new attribute", "<r><e a=\"1\"/></r>", {{0, "x"}}, "<r><e a=\"1\" n=\"x\"/></r>"},
      {"a plain default changed", "<r><e a=\"1\"/></r>", {{1, "x"}}, "<r><e a=\"1\" d=\"x\"/></r>"},
      {"a #FIXED default written", "<r><e a=\"1\"/></r>", {{3, ""}}, nullptr},
      {"a default removed: it stays", "<r><e a=\"1\"/></r>", {{1, ""}}, nullptr},
      {"a written attribute with a default removed: the default reads again",
       "<r><e a=\"1\" d=\"own\"/></r>",
       {{1, ""}},
       "<r><e a=\"1\"/></r>"},
      {"the written attribute removed", "<r><e a=\"1\"/></r>", {{2, ""}}, "<r><e/></r>"},
      {"added, changed and removed in one batch",
       "<r><e a=\"1\" d=\"own\"/></r>",
       {{0, "x"}, {2, "2"}, {1, ""}},
       "<r><e a=\"2\" n=\"x\"/></r>"},
  };
  const std::string settings = SettingsWith("r", fields);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(settings);
    const std::string original = kDtd + c.root + "\r\n";
    std::string a = host.WriteFile("a.xml", original);
    for (std::size_t i = 0; i < c.edits.size(); ++i)
      EXPECT_EQ(host.Set(a, c.edits[i].field, 0, c.edits[i].value, i + 1 == c.edits.size() ? kLastChange : 0),
                0);
    EXPECT_EQ(host.ReadFile(a), c.written ? kDtd + c.written + "\r\n" : original);
    EXPECT_EQ(HeldRead(host, a, 4), FreshRead(settings, a, 4));
  }
}

// Whatever a request asks or changes, every other request answers, and
// every edit writes, what it does with nothing asked before it: reading the
// text of an element without children leaves nothing behind that a count,
// the first child, or the removal of an item's last attribute could see.
// Both readings.
TEST(FollowsItsFile, AnswersDoNotDependOnTheOrderOfRequests) {
  const std::vector<FieldDef> fields = {
      {.xpath = "e"},
      {.xpath = "e", .special = "2"},
      {.xpath = "e", .special = "3"},
      {.xpath = "*i/@k"},
      {.xpath = "*i"},
      {.xpath = "t"},
  };
  const char kDoc[] = "<r>\n  <e/>\n  <i k=\"1\"/>\n  <i k=\"2\"></i>\n  <t>x</t>\n</r>\n";
  struct Request {
    const char* what;
    std::function<std::string(Host&, const std::string&)> run;  // what it answers, or the file it writes
  };
  std::vector<Request> requests;
  for (int field = 0; field < static_cast<int>(fields.size()); ++field)
    for (int unit : {0, 1, 2}) {
      if (unit > 0 && field != 3 && field != 4) continue;
      requests.push_back({"read", [field, unit](Host& host, const std::string& file) {
                            Host::Answer answer = host.Value(file, field, unit);
                            return std::to_string(answer.code) + " " + answer.text;
                          }});
    }
  auto edit = [](int field, int unit, const char* value) {
    return [=](Host& host, const std::string& file) {
      int answer = host.Set(file, field, unit, value, kLastChange);
      return std::to_string(answer) + "\n" + host.ReadFile(file);
    };
  };
  requests.push_back({"remove the first item's attribute", edit(3, 1, "")});
  requests.push_back({"remove the second item's attribute", edit(3, 2, "")});
  requests.push_back({"set e", edit(0, 0, "v")});
  requests.push_back({"set the first item's text", edit(4, 1, "w")});
  requests.push_back({"remove e", edit(0, 0, "")});
  for (const char* reading : {"whole", "as-needed"}) {
    const std::string settings = WithReading(SettingsWith("r", fields), reading);
    for (std::size_t before = 0; before < requests.size(); ++before) {
      for (std::size_t after = 0; after < requests.size(); ++after) {
        if (after == before) continue;
        SCOPED_TRACE(std::string(reading) + ": request " + std::to_string(after) + " (" +
                     requests[after].what + ") after request " + std::to_string(before) + " (" +
                     requests[before].what + ")");
        Host host(settings);
        std::string a = host.WriteFile("a.xml", kDoc);
        requests[before].run(host, a);
        // What the second request gives on the file as the first left it,
        // asked of a module that holds nothing from before.
        Host fresh(settings);
        std::string b = fresh.WriteFile("a.xml", host.ReadFile(a));
        EXPECT_EQ(requests[after].run(host, a), requests[after].run(fresh, b));
      }
    }
  }
}

// Waits for the file system's clock to move on, so that what another
// program does next shows in the status change time.
void NextTick() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// Another program rewrites the file with the same size and sets its
// modification time back (as copies and unpacked archives keep times): the
// module reads the new content, whole or as needed, and never writes over it.
TEST(FollowsItsFile, ASameSizeChangeWithItsTimeSetBackIsSeen) {
  // Past the size below which a file is read whole at once, so that read as
  // needed, the first field's answer leaves the second unread.
  const std::string filler = "<!--" + std::string(xmldom::sizes::kSmallFile + 20000, '.') + "-->";
  const std::string mine = "<r><a>old-A</a>" + filler + "<b>OLDB</b></r>";
  const std::string theirs = "<r><a>new-A</a>" + filler + "<b>NEWB</b></r>";
  ASSERT_EQ(mine.size(), theirs.size());
  auto rewrite = [&](Host& host, const std::string& file) {
    auto time = fs::last_write_time(file);
    NextTick();
    host.WriteFile("a.xml", theirs);
    fs::last_write_time(file, time);
  };
  for (const char* reading : {"whole", "as-needed"}) {
    SCOPED_TRACE(reading);
    const std::string settings = WithReading(SettingsWith("r", kFields), reading);
    {
      Host host(settings);
      std::string a = host.WriteFile("a.xml", mine);
      EXPECT_EQ(host.Value(a, 0), Text("old-A"));
      rewrite(host, a);
      EXPECT_EQ(host.Value(a, 0), Text("new-A"));
      EXPECT_EQ(host.Value(a, 1), Text("NEWB"));
    }
    {
      Host host(settings);
      std::string a = host.WriteFile("a.xml", mine);
      EXPECT_EQ(host.Set(a, 1, 0, "mine"), 0);
      rewrite(host, a);
      EXPECT_EQ(host.Set(a, 0, 0, "2", kLastChange), -2);
      EXPECT_EQ(host.ReadFile(a), theirs);
      EXPECT_EQ(host.Value(a, 1), Text("NEWB"));
    }
  }
}

// A change of the file's status alone (its rights, or on Windows an
// attribute) between two edits: the second is written too, and so is an
// edit held while the status changed.
TEST(FollowsItsFile, AStatusChangeBetweenEditsKeepsThem) {
  auto change_status = [](const std::string& file) {
    NextTick();
#ifdef _WIN32
    DWORD attributes = GetFileAttributesA(file.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), attributes ^ FILE_ATTRIBUTE_ARCHIVE));
#else
    fs::permissions(file, fs::perms::others_read, fs::perm_options::add);
    fs::permissions(file, fs::perms::others_read, fs::perm_options::remove);
#endif
  };
  Host host(SettingsWith("r", kFields));
  std::string a = host.WriteFile("a.xml", kFile);
  EXPECT_EQ(host.Set(a, 0, 0, "2", kLastChange), 0);
  change_status(a);
  EXPECT_EQ(host.Set(a, 1, 0, "y", kLastChange), 0);
  EXPECT_EQ(host.ReadFile(a), "<r>\r\n  <a>2</a>\r\n  <b>y</b>\r\n</r>\r\n");
  // Held with a change while the status changes.
  EXPECT_EQ(host.Set(a, 0, 0, "3"), 0);
  change_status(a);
  EXPECT_EQ(host.Set(a, 1, 0, "z", kLastChange), 0);
  EXPECT_EQ(host.ReadFile(a), "<r>\r\n  <a>3</a>\r\n  <b>z</b>\r\n</r>\r\n");
}

}  // namespace
}  // namespace vormel::testing
