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
#else
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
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

// A new element carries the attributes its DTD defaults as soon as it is
// made, as a fresh read of the written file gives them: read before the
// write, they answer what they answer after it; they are never written; and
// a defaulted namespace declaration puts the element, and what is made
// below it, where a fresh read puts them.
TEST(FollowsItsFile, NewElementsCarryTheirDefaults) {
  const std::vector<FieldDef> fields = {
      {.xpath = "list/*item/name"},  // 0: a new item
      {.xpath = "n"},                // 1: one new element
      {.xpath = "a/b/c"},            // 2: several
      {.xpath = "delegate"},         // 3: defaulted out of the top element's namespace
      {.xpath = "p:x/@p:k"},         // 4: a prefix only the DTD binds
      {.xpath = "list/item", .templ = "[@kind]", .div = ","},
      {.xpath = "n/@z"},
      {.xpath = "a/@z"},
      {.xpath = "a/b/c/@z"},
      {.xpath = "delegate/@xmlns"},
      {.xpath = "p:x/@xmlns:p"},
  };
  const int kReads = static_cast<int>(fields.size());
  const std::string kDtd =
      "<!DOCTYPE r [<!ATTLIST item kind CDATA \"book\"><!ATTLIST n z CDATA \"zz\">"
      "<!ATTLIST a z CDATA \"az\"><!ATTLIST c z CDATA \"cz\" y CDATA #FIXED \"cy\">"
      "<!ATTLIST delegate xmlns CDATA #FIXED ''><!ATTLIST p:x xmlns:p CDATA #FIXED 'urn:p'>]>\n";
  struct Case {
    const char* what;
    const char* root;  // the file's top element, after kDtd
    int field;
    int unit;
    const char* value;
    const char* written;  // the top element as written
  };
  const std::vector<Case> cases = {
      {"a new first item", "<r><list><item><name>A</name></item></list></r>", 0, -1, "X",
       "<r><list><item><name>X</name></item><item><name>A</name></item></list></r>"},
      {"a new item past the last", "<r><list><item><name>A</name></item></list></r>", 0, 3, "X",
       "<r><list><item><name>A</name></item><item><name>X</name></item></list></r>"},
      {"the first item of an empty list", "<r><list/></r>", 0, 0, "X",
       "<r><list><item><name>X</name></item></list></r>"},
      {"one element", "<r><t a=\"1\">old</t></r>", 1, 0, "v", "<r><t a=\"1\">old</t><n>v</n></r>"},
      {"several elements", "<r/>", 2, 0, "v", "<r>\n  <a>\n    <b>\n      <c>v</c>\n    </b>\n  </a>\n</r>"},
      {"a default that is a namespace declaration", "<r xmlns=\"urn:r\"/>", 3, 0, "v",
       "<r xmlns=\"urn:r\">\n  <delegate>v</delegate>\n</r>"},
      {"a prefix the DTD binds", "<r/>", 4, 0, "v", "<r>\n  <p:x p:k=\"v\"/>\n</r>"},
  };
  // Written with the file's own line ends, to be compared byte for byte.
  std::string settings = SettingsWith("r", fields);
  settings.replace(settings.find("<settings>"), 10, "<settings><lineends>keep</lineends>");
  auto answers = [&](Host& host, const std::string& file) {
    std::string out = HeldRead(host, file, kReads);
    return out.substr(out.find("\n0: "));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(settings);
    std::string a = host.WriteFile("a.xml", kDtd + c.root);
    EXPECT_EQ(host.Set(a, c.field, c.unit, c.value, 0), 0);
    const std::string before_the_write = answers(host, a);
    EXPECT_EQ(host.EndBatch(), -2);
    EXPECT_EQ(host.ReadFile(a), kDtd + c.written);
    const std::string fresh = FreshRead(settings, a, kReads);
    EXPECT_EQ(before_the_write, fresh.substr(fresh.find("\n0: ")));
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

// What makes a file the file it is, besides its text: its identity and
// every name it has, owner and group, mode, ACLs and extended attributes.
// Each case sets one such thing up, edits the file through the module with
// the last-change flag, and checks that the edit went in and the thing
// stayed; or, where the module cannot write safely, that it answered -2 and
// left the file as it was. Either way no stray file is left.
const char kEdited[] = "<r>\r\n  <a>1</a>\r\n  <b>mine</b>\r\n</r>\r\n";

// How many names the file has (std::filesystem's count is always 1 on
// Windows).
std::uint64_t LinkCount(const std::string& file) {
#ifdef _WIN32
  HANDLE h = CreateFileA(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return ok ? info.nNumberOfLinks : 0;
#else
  return fs::hard_link_count(file);
#endif
}

struct Identity {
  const char* name;
  // Sets the case up in `host`'s folder, edits and checks; a reason when the
  // case cannot be set up here.
  std::function<std::string(Host&)> run;
};

void PrintTo(const Identity& c, std::ostream* out) { *out << c.name; }

#ifndef _WIN32
struct Status {
  ino_t inode = 0;
  nlink_t links = 0;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  bool operator==(const Status&) const = default;
};
Status StatusOf(const std::string& file) {
  struct stat st {};
  stat(file.c_str(), &st);
  return {st.st_ino, st.st_nlink, st.st_uid, st.st_gid, st.st_mode};
}
std::ostream& operator<<(std::ostream& out, const Status& s) {
  return out << "{inode " << s.inode << ", links " << s.links << ", owner " << s.owner << ":" << s.group
             << ", mode " << std::oct << s.mode << std::dec << "}";
}

// Users and a group that no one else uses, for the cases of a file shared
// by a group: the file's owner and another member of its group.
constexpr uid_t kOwner = 61001;
constexpr uid_t kMember = 61002;
constexpr gid_t kSharedGroup = 62000;

// Runs `request` in a child process as `user`, with primary group `user`
// and the one supplementary group `group`, and `temporary_folder` as its
// TMPDIR; gives its answer, or 100 when the child could not become that user.
int AsUser(uid_t user, gid_t group, const std::string& temporary_folder,
           const std::function<int()>& request) {
  std::cout.flush();
  pid_t child = fork();
  if (child == 0) {
    gid_t groups[] = {group};
    if (setgroups(1, groups) != 0 || setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0)
      _exit(100);
    setenv("TMPDIR", temporary_folder.c_str(), 1);
    _exit(10 + request());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) - 10 : 100;
}

// A group-shared file, owned by kOwner and kSharedGroup with mode 664 in a
// folder "shared" of the same owner and group, edited by kMember. The
// folder is writable by the group (and hands its group down) or only by its
// owner; the member's temporary folder is writable by everyone or by root
// alone. Where the member can keep a copy of the new text somewhere, the
// edit is written into the file, which stays the owner's; else -2 and the
// file as it was. Either way nothing is left in either folder.
std::string EditSharedFile(Host& host, bool folder_writable, bool temporary_writable) {
  if (geteuid() != 0) return "needs root to act as two users other than root";
  fs::permissions(host.folder(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::path temporary = host.folder() / "tmp";
  fs::create_directory(temporary);
  fs::permissions(temporary, temporary_writable ? fs::perms::all | fs::perms::sticky_bit
                                                : fs::perms::owner_all | fs::perms::others_exec);
  fs::path folder = host.folder() / "shared";
  fs::create_directory(folder);
  std::string a = host.WriteFile("shared/a.xml", kFile);
  EXPECT_EQ(chown(folder.c_str(), kOwner, kSharedGroup), 0);
  EXPECT_EQ(chown(a.c_str(), kOwner, kSharedGroup), 0);
  fs::permissions(folder, folder_writable ? fs::perms::owner_all | fs::perms::group_all |
                                                fs::perms::others_exec | fs::perms::set_gid
                                          : fs::perms::owner_all | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_exec);
  chmod(a.c_str(), 0664);
  Status before = StatusOf(a);
  const bool written = folder_writable || temporary_writable;
  EXPECT_EQ(AsUser(kMember, kSharedGroup, temporary.string(), [&] { return host.Set(a, 1, 0, "mine", 2); }),
            written ? 0 : -2);
  EXPECT_EQ(host.ReadFile(a), written ? kEdited : kFile);
  EXPECT_EQ(StatusOf(a), before);
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"a.xml"});
  EXPECT_TRUE(fs::is_empty(temporary));
  return "";
}

// An old temporary of the file a.xml in the host's folder, as a writer that
// is gone (or another user's) leaves it.
std::string OldTemporary(Host& host, const std::string& random_part) {
  std::string temporary = host.WriteFile(".a.xml.vormel-" + random_part, "a write in progress");
  const struct timespec two_hours_ago[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
  utimensat(AT_FDCWD, temporary.c_str(), two_hours_ago, 0);
  return temporary;
}

// An access ACL that also gives the user 12345 read and write access.
std::string AclWithNamedUser() {
  std::string acl;
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<char>(value >> (8 * i)));
  };
  put(2, 4);  // version
  const std::uint32_t kAnyone = 0xFFFFFFFF;
  const std::uint32_t entries[][3] = {
      {0x01, 6, kAnyone}, {0x02, 6, 12345}, {0x04, 4, kAnyone}, {0x10, 6, kAnyone}, {0x20, 4, kAnyone}};
  for (const auto& [tag, permissions, id] : entries) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return acl;
}

// The value of the extended attribute `name` of `file`, or nothing.
std::optional<std::string> Attribute(const std::string& file, const char* name) {
  std::string value(4096, '\0');
  ssize_t size = getxattr(file.c_str(), name, value.data(), value.size());
  if (size < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(size));
  return value;
}

// The whole text that the big file below holds, with `b` and line ends `eol`.
std::string BigFile(const char* b, const char* eol) {
  std::string text = std::string("<r>") + eol + "  <a>1</a>" + eol + "  <b>" + b + "</b>" + eol + "  <!--";
  text.append(std::size_t{8} << 20, 'c');
  return text + "-->" + eol + "</r>" + eol;
}

// The inode flags of what is at `path` (file or folder), read or set; false
// where the file system has none or refuses them.
bool InodeFlags(const std::string& path, int& flags, bool set) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  bool ok = fd >= 0 && ioctl(fd, set ? FS_IOC_SETFLAGS : FS_IOC_GETFLAGS, &flags) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// Runs `request` in a child process with `temporary_folder` as its TMPDIR,
// after `prepare` (a reason when it cannot); a thread of the child ends it
// (SIGKILL) as soon as `moment` holds, when one is given. The answer, 100
// when the child was killed, or 101 and the reason in `why` when it could
// not be prepared.
int InChild(const std::string& temporary_folder, const std::function<std::string()>& prepare,
            const std::function<int()>& request, const std::function<bool()>& moment, std::string& why) {
  std::cout.flush();
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return 102;
  pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    setenv("TMPDIR", temporary_folder.c_str(), 1);
    std::string reason = prepare ? prepare() : std::string();
    if (!reason.empty()) {
      ssize_t written = write(pipe_ends[1], reason.data(), reason.size());
      _exit(written >= 0 ? 101 + 10 : 102 + 10);
    }
    std::atomic<bool> answered = false;
    std::thread watcher([&] {
      while (moment && !answered) {
        if (moment()) kill(getpid(), SIGKILL);
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    });
    int answer = request();
    answered = true;
    watcher.join();
    _exit(10 + answer);
  }
  close(pipe_ends[1]);
  char buffer[512];
  ssize_t size = read(pipe_ends[0], buffer, sizeof buffer);
  close(pipe_ends[0]);
  if (size > 0) why.assign(buffer, static_cast<std::size_t>(size));
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return 100;
  return WIFEXITED(status) ? WEXITSTATUS(status) - 10 : 102;
}

// Whether this process holds open a temporary or copy of a.xml in `folder`
// that is not yet kept: one without a name (it goes with the process), or
// one with a temporary's name where the file system cannot make those.
bool HoldsTemporaryIn(const fs::path& folder) {
  const std::string prefix = fs::canonical(folder).string() + "/";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::string target = fs::read_symlink(entry.path(), error).string();
    if (error || !target.starts_with(prefix)) continue;
    std::string name = target.substr(prefix.size());
    if ((name.starts_with("#") && name.ends_with(" (deleted)")) ||
        (name.starts_with(".a.xml.vormel-") && !name.starts_with(".a.xml.vormel-copy-")))
      return true;
  }
  return false;
}

// The kept copies of a.xml in `folder`.
std::vector<std::string> CopiesIn(const fs::path& folder) {
  std::vector<std::string> copies;
  for (const std::string& name : Entries(folder))
    if (name.starts_with(".a.xml.vormel-copy-")) copies.push_back(name);
  return copies;
}

// A host killed while it writes a.xml (with a second name, so written into)
// once `moment` holds: the file whole and nothing left, or, once the write
// into the file has begun, the copy kept whole beside it.
std::string KilledWhileWriting(Host& host, bool into_the_file) {
  const std::string old_text = BigFile("x", "\n");
  const std::string new_text = BigFile("mine", "\r\n");
  const fs::path temporary = host.folder() / "tmp";
  fs::create_directory(temporary);
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string a = host.WriteFile("a.xml", old_text);
    fs::create_hard_link(a, host.folder() / "twin.xml");
    const std::vector<std::string> before = Entries(host.folder());
    std::string why;
    auto moment = [&] {
      if (!into_the_file) return HoldsTemporaryIn(host.folder());
      for (const std::string& copy : CopiesIn(host.folder())) {
        std::error_code error;
        if (fs::file_size(host.folder() / copy, error) == new_text.size()) return true;
      }
      return false;
    };
    int answer = InChild(
        temporary.string(), nullptr, [&] { return host.Set(a, 1, 0, "mine", 2); }, moment, why);
    if (answer == 100) {
      const std::vector<std::string> copies = CopiesIn(host.folder());
      const std::string text = host.ReadFile(a);
      if (into_the_file) {
        EXPECT_EQ(copies.size(), 1u);
        if (copies.size() == 1) {
          EXPECT_TRUE(host.ReadFile((host.folder() / copies[0]).string()) == new_text);
        }
        EXPECT_EQ(Entries(host.folder()).size(), before.size() + copies.size());
      } else {
        EXPECT_TRUE(text == old_text) << "the file changed though the host was killed before its write";
        EXPECT_EQ(Entries(host.folder()), before);
      }
      EXPECT_TRUE(fs::is_empty(temporary));
      return std::string();
    }
    // The write was over before the moment came: the file whole, no copy.
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(CopiesIn(host.folder()).empty());
    fs::remove(host.folder() / "twin.xml");
    fs::remove(a);
  }
  return std::string("the host's write was over before it could be killed (5 runs)");
}
#endif

const std::vector<Identity> kIdentities = {
    {"a file with a second name (hard link): both names read the edit",
     [](Host& host) {
       std::string a = host.WriteFile("a.xml", kFile);
       std::error_code error;
       fs::create_hard_link(a, host.folder() / "twin.xml", error);
       if (error) return "no hard links here: " + error.message();
       std::vector<std::string> before = Entries(host.folder());
       EXPECT_EQ(host.Set(a, 1, 0, "mine", 2), 0);
       EXPECT_EQ(host.ReadFile(a), kEdited);
       EXPECT_EQ(host.ReadFile((host.folder() / "twin.xml").string()), kEdited);
       EXPECT_EQ(LinkCount(a), 2u);
       EXPECT_EQ(Entries(host.folder()), before);
       return std::string();
     }},
#ifdef _WIN32
    {"a file another program holds open sharing all but its removal (the replace fails): written into",
     [](Host& host) {
       std::string a = host.WriteFile("a.xml", kFile);
       HANDLE holder = CreateFileA(a.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
       if (holder == INVALID_HANDLE_VALUE) return std::string("the file cannot be held open");
       std::vector<std::string> before = Entries(host.folder());
       EXPECT_EQ(host.Set(a, 1, 0, "mine", 2), 0);
       // The holder reads the edit: the file it holds is the file written.
       std::string seen(sizeof kEdited + 16, '\0');
       DWORD got = 0;
       EXPECT_TRUE(ReadFile(holder, seen.data(), static_cast<DWORD>(seen.size()), &got, nullptr));
       CloseHandle(holder);
       seen.resize(got);
       EXPECT_EQ(seen, kEdited);
       EXPECT_EQ(host.ReadFile(a), kEdited);
       EXPECT_EQ(Entries(host.folder()), before);
       return std::string();
     }},
    {"the longest name that reads: written too",
     [](Host& host) {
       // The base name fills the full name up to MAX_PATH - 1 characters:
       // the temporary's name beside it is longer.
       const std::size_t folder = (host.folder() / "x").string().size() - 1;
       if (folder + 4 + 1 >= MAX_PATH) return std::string("the test folder's name is too long");
       std::string a = host.WriteFile(std::string(MAX_PATH - 1 - folder - 4, 'n') + ".xml", kFile);
       EXPECT_EQ(a.size(), static_cast<std::size_t>(MAX_PATH - 1));
       EXPECT_EQ(host.Value(a, 1), Text("x"));
       EXPECT_EQ(host.Set(a, 1, 0, "mine", 2), 0);
       EXPECT_EQ(host.ReadFile(a), kEdited);
       return std::string();
     }},
#else
    {"an extended attribute: kept",
     [](Host& host) {
       std::string a = host.WriteFile("a.xml", kFile);
       if (setxattr(a.c_str(), "user.comment", "kept", 4, 0) != 0)
         return "no user extended attributes on this file system: " + std::string(strerror(errno));
       Status before = StatusOf(a);
       EXPECT_EQ(host.Set(a, 1, 0, "mine", 2), 0);
       EXPECT_EQ(host.ReadFile(a), kEdited);
       EXPECT_EQ(Attribute(a, "user.comment"), "kept");
       EXPECT_EQ(StatusOf(a).mode, before.mode);
       return std::string();
     }},
    {"an ACL that gives another user access: kept",
     [](Host& host) {
       std::string a = host.WriteFile("a.xml", kFile);
       chmod(a.c_str(), 0640);
       const std::string acl = AclWithNamedUser();
       if (setxattr(a.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
         return "no POSIX ACLs on this file system: " + std::string(strerror(errno));
       Status before = StatusOf(a);
       EXPECT_EQ(host.Set(a, 1, 0, "mine", 2), 0);
       EXPECT_EQ(host.ReadFile(a), kEdited);
       EXPECT_EQ(Attribute(a, "system.posix_acl_access"), acl);
       EXPECT_EQ(StatusOf(a).mode, before.mode);
       return std::string();
     }},
    {"a group-shared file edited by another member: the owner's file still",
     [](Host& host) { return EditSharedFile(host, true, true); }},
    {"a shared file in a folder only its owner may write: the copy kept in the temporary folder meanwhile",
     [](Host& host) { return EditSharedFile(host, false, true); }},
    {"a shared file where no copy can be kept, neither beside it nor in the temporary folder: -2",
     [](Host& host) { return EditSharedFile(host, false, false); }},
    {"old temporaries of another user and one a writer holds: neither removed",
     [](Host& host) {
       std::string a = host.WriteFile("a.xml", kFile);
       std::string held = OldTemporary(host, "held01");
       int holder = open(held.c_str(), O_RDWR | O_CLOEXEC);
       struct flock lock {};
       lock.l_type = F_WRLCK;
       lock.l_whence = SEEK_SET;
       if (fcntl(holder, F_OFD_SETLK, &lock) != 0) {
         close(holder);
         return "no file locks on this file system: " + std::string(strerror(errno));
       }
       // Root can give a file away; another user's temporary is there only then.
       if (geteuid() == 0) {
         EXPECT_EQ(chown(OldTemporary(host, "other1").c_str(), kOwner, kOwner), 0);
       }
       std::vector<std::string> before = Entries(host.folder());
       EXPECT_EQ(host.Set(a, 1, 0, "mine", 2), 0);
       close(holder);
       EXPECT_EQ(host.ReadFile(a), kEdited);
       EXPECT_EQ(Entries(host.folder()), before);
       return std::string();
     }},
    {"the longest name that reads: written too",
     [](Host& host) {
       // Folders of 200 bytes, then one of what is left, so that the file's
       // full name is PATH_MAX - 1 bytes long.
       const std::string leaf = "/a.xml";
       const std::size_t folder_size = PATH_MAX - 1 - leaf.size();
       std::string folder = host.folder().string();
       while (folder_size - folder.size() > 256) {
         folder += "/" + std::string(200, 'd');
         fs::create_directory(folder);
       }
       folder += "/" + std::string(folder_size - folder.size() - 1, 'e');
       fs::create_directory(folder);
       std::string a = folder + leaf;
       EXPECT_EQ(a.size(), static_cast<std::size_t>(PATH_MAX - 1));
       std::ofstream(a, std::ios::binary) << kFile;
       EXPECT_EQ(host.Value(a, 1), Text("x"));
       EXPECT_EQ(host.Set(a, 1, 0, "mine", 2), 0);
       EXPECT_EQ(host.ReadFile(a), kEdited);
       // Written into the file too, with a second name of the same length.
       fs::create_hard_link(a, folder + "/b.xml");
       EXPECT_EQ(host.Set(a, 1, 0, "again", 2), 0);
       EXPECT_EQ(host.Value(folder + "/b.xml", 1), Text("again"));
       EXPECT_EQ(Entries(folder), (std::vector<std::string>{"a.xml", "b.xml"}));
       return std::string();
     }},
    {"a file bind-mounted over another (a rename fails with EBUSY): written into",
     [](Host& host) {
       std::string a = host.WriteFile("a.xml", kFile);
       std::string source = host.WriteFile("source.xml", kFile);
       const std::vector<std::string> before = Entries(host.folder());
       std::string why;
       // In a mount namespace of the child's own, which goes with it.
       int answer = InChild((host.folder() / "..").string(),
                            [&] {
                              if (unshare(CLONE_NEWNS) != 0 ||
                                  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                                  mount(source.c_str(), a.c_str(), nullptr, MS_BIND, nullptr) != 0)
                                return "cannot mount here (needs root or a mount namespace): " +
                                       std::string(strerror(errno));
                              return std::string();
                            },
                            [&] { return host.Set(a, 1, 0, "mine", 2); }, nullptr, why);
       if (answer == 101) return why;
       EXPECT_EQ(answer, 0);
       EXPECT_EQ(host.ReadFile(source), kEdited);
       EXPECT_EQ(host.ReadFile(a), kFile) << "the file under the mount was written";
       EXPECT_EQ(Entries(host.folder()), before);
       return std::string();
     }},
    {"a folder that keeps its entries (append-only): written into, the copy in the temporary folder, nothing "
     "left",
     [](Host& host) {
       fs::path folder = host.folder() / "kept";
       fs::create_directory(folder);
       std::string a = host.WriteFile("kept/a.xml", kFile);
       fs::path temporary = host.folder() / "tmp";
       fs::create_directory(temporary);
       int flags = 0;
       if (!InodeFlags(folder.string(), flags, false))
         return std::string("no inode flags on this file system");
       int appending = flags | FS_APPEND_FL;
       if (!InodeFlags(folder.string(), appending, true))
         return "the append-only flag cannot be set here: " + std::string(strerror(errno));
       Status before = StatusOf(a);
       std::string why;
       int answer = InChild(
           temporary.string(), nullptr, [&] { return host.Set(a, 1, 0, "mine", 2); }, nullptr, why);
       InodeFlags(folder.string(), flags, true);
       EXPECT_EQ(answer, 0);
       EXPECT_EQ(host.ReadFile(a), kEdited);
       EXPECT_EQ(StatusOf(a), before);
       EXPECT_EQ(Entries(folder), std::vector<std::string>{"a.xml"});
       EXPECT_TRUE(fs::is_empty(temporary));
       return std::string();
     }},
    {"an inode flag (chattr +d) on the rename path: kept",
     [](Host& host) {
       std::string a = host.WriteFile("a.xml", kFile);
       int flags = 0;
       if (!InodeFlags(a, flags, false)) return std::string("no inode flags on this file system");
       flags |= FS_NODUMP_FL;
       if (!InodeFlags(a, flags, true))
         return "the no-dump flag cannot be set here: " + std::string(strerror(errno));
       const ino_t inode = StatusOf(a).inode;
       EXPECT_EQ(host.Set(a, 1, 0, "mine", 2), 0);
       EXPECT_EQ(host.ReadFile(a), kEdited);
       EXPECT_NE(StatusOf(a).inode, inode) << "not renamed";
       int now = 0;
       EXPECT_TRUE(InodeFlags(a, now, false));
       EXPECT_TRUE(now & FS_NODUMP_FL);
       return std::string();
     }},
    {"a host killed while the copy is written: the file as it was, nothing left",
     [](Host& host) { return KilledWhileWriting(host, false); }},
    {"a host killed while the file itself is written: the copy kept whole and named",
     [](Host& host) { return KilledWhileWriting(host, true); }},
    {"a write into the file stopped part-way (a file size limit): the copy kept whole, -2",
     [](Host& host) {
       const std::string old_text = BigFile("x", "\n");
       const std::string new_text = BigFile("mine", "\r\n");
       for (int attempt = 0; attempt < 5; ++attempt) {
         std::string a = host.WriteFile("a.xml", old_text);
         fs::create_hard_link(a, host.folder() / "twin.xml");
         std::cout.flush();
         pid_t child = fork();
         if (child == 0) {
           // Once the copy is complete, the limit drops below the text's
           // size: the write into the file itself then stops half-way.
           signal(SIGXFSZ, SIG_IGN);
           std::atomic<bool> answered = false;
           std::thread watcher([&] {
             while (!answered) {
               for (const std::string& name : Entries(host.folder())) {
                 std::error_code error;
                 if (name.starts_with(".a.xml.vormel-copy-") &&
                     fs::file_size(host.folder() / name, error) == new_text.size()) {
                   struct rlimit low = {new_text.size() / 2, RLIM_INFINITY};
                   setrlimit(RLIMIT_FSIZE, &low);
                   return;
                 }
               }
               std::this_thread::sleep_for(std::chrono::microseconds(50));
             }
           });
           int answer = host.Set(a, 1, 0, "mine", 2);
           answered = true;
           watcher.join();
           _exit(10 + answer);
         }
         int status = 0;
         waitpid(child, &status, 0);
         int answer = WIFEXITED(status) ? WEXITSTATUS(status) - 10 : 100;
         std::vector<std::string> copies;
         for (const std::string& name : Entries(host.folder()))
           if (name.starts_with(".a.xml.vormel-copy-")) copies.push_back(name);
         if (answer == -2) {
           EXPECT_EQ(copies.size(), 1u);
           if (copies.size() == 1) {
             EXPECT_TRUE(host.ReadFile((host.folder() / copies[0]).string()) == new_text);
           }
           std::string damaged = host.ReadFile(a);
           EXPECT_TRUE(damaged != old_text && damaged != new_text);
           EXPECT_EQ(Entries(host.folder()).size(), 2 + copies.size() + host.HostFiles().size() + 1);
           return std::string();
         }
         // The limit came too late (the write was over) or too early (the
         // copy could not be written): then the file is whole, and no copy is left.
         EXPECT_TRUE(answer == 0 || answer == -2) << answer;
         EXPECT_TRUE(copies.empty());
         std::string text = host.ReadFile(a);
         EXPECT_TRUE(text == old_text || text == new_text);
         fs::remove(host.folder() / "twin.xml");
         fs::remove(a);
       }
       return std::string("the file size limit never came while the file itself was written (5 runs)");
     }},
#endif
};

class KeepsTheFile : public ::testing::TestWithParam<Identity> {};

TEST_P(KeepsTheFile, AnEditChangesOnlyTheText) {
  Host host(SettingsWith("r", kFields));
  std::string why = GetParam().run(host);
  if (!why.empty()) GTEST_SKIP() << why;
}

INSTANTIATE_TEST_SUITE_P(Identities, KeepsTheFile, ::testing::ValuesIn(kIdentities),
                         [](const ::testing::TestParamInfo<Identity>& info) {
                           std::string name;
                           for (char c : std::string(info.param.name)) {
                             if (c == ':') break;
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace vormel::testing
