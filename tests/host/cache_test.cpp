// The one held target document, seen on disk: when a file is written back,
// when it is read afresh, and that no change answered 0 is ever lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host.h"

namespace vormel::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<FieldDef> kFields = {
    {.xpath = "a"},                                // 0
    {.xpath = "b"},                                // 1
    {.xpath = ""},                                 // 2 the top element, which holds elements
    {.xpath = "l/*i/n"},                           // 3
    {.xpath = "l/i", .templ = "[n]", .div = ","},  // 4
    {.xpath = "l", .special = "3"},                // 5
};

const char kFile[] = "<r>\n  <a>1</a>\n  <b>x</b>\n</r>\n";

std::string With(const std::string& a, const std::string& b) {
  return "<r>\n  <a>" + a + "</a>\n  <b>" + b + "</b>\n</r>\n";
}
std::string Written(const std::string& a, const std::string& b) {
  return "<r>\r\n  <a>" + a + "</a>\r\n  <b>" + b + "</b>\r\n</r>\r\n";
}

Host::Answer Text(const std::string& text) { return {8, text}; }
const Host::Answer kFileError{-2, ""};

std::string Settings() { return SettingsWith("r", kFields); }

// A read of another file first writes back the changes not yet written, so
// that a host refreshing its columns during an edit batch loses nothing.
TEST(CacheSwitch, ReadOfAnotherFileBetweenEditsWritesTheChangesFirst) {
  Host host(Settings());
  std::string a = host.WriteFile("a.xml", kFile);
  std::string b = host.WriteFile("b.xml", With("2", "y"));
  EXPECT_EQ(host.Set(a, 0, 0, "5"), 0);
  EXPECT_EQ(host.ReadFile(a), kFile);
  EXPECT_EQ(host.Value(b, 0), Text("2"));
  EXPECT_EQ(host.ReadFile(a), Written("5", "x"));
  EXPECT_EQ(host.ReadFile(b), With("2", "y"));
  // The edit of A after the read of B leaves B, which was only read, as it is.
  EXPECT_EQ(host.Set(a, 1, 0, "z", 2), 0);
  EXPECT_EQ(host.ReadFile(a), Written("5", "z"));
  EXPECT_EQ(host.ReadFile(b), With("2", "y"));
}

// Reads alone never write: not the read file, not the one read before it.
TEST(CacheSwitch, ReadsWriteNothing) {
  Host host(Settings());
  std::string a = host.WriteFile("a.xml", kFile);
  std::string b = host.WriteFile("b.xml", With("2", "y"));
  EXPECT_EQ(host.Value(a, 0), Text("1"));
  EXPECT_EQ(host.Value(b, 0), Text("2"));
  EXPECT_EQ(host.Value(a, 1), Text("x"));
  EXPECT_EQ(host.ReadFile(a), kFile);
  EXPECT_EQ(host.ReadFile(b), With("2", "y"));
  // Written changes are not written again by a later read of another file.
  EXPECT_EQ(host.Set(a, 0, 0, "5", 2), 0);
  host.WriteFile("a.xml", With("changed", "outside"));
  EXPECT_EQ(host.Value(b, 0), Text("2"));
  EXPECT_EQ(host.ReadFile(a), With("changed", "outside"));
}

// An edit of another file writes the held document back only when it holds
// changes: a file only read stays byte for byte.
TEST(CacheSwitch, EditOfAnotherFileWritesOnlyAChangedDocument) {
  Host host(Settings());
  std::string a = host.WriteFile("a.xml", kFile);
  std::string b = host.WriteFile("b.xml", With("2", "y"));
  EXPECT_EQ(host.Value(a, 0), Text("1"));
  EXPECT_EQ(host.Set(b, 0, 0, "3"), 0);
  EXPECT_EQ(host.ReadFile(a), kFile);
  EXPECT_EQ(host.ReadFile(b), With("2", "y"));
  EXPECT_EQ(host.Set(a, 1, 0, "q"), 0);
  EXPECT_EQ(host.ReadFile(b), Written("3", "y"));
  EXPECT_EQ(host.EndBatch(), -2);
  EXPECT_EQ(host.ReadFile(a), Written("1", "q"));
}

// Another spelling of the held file opens it afresh; either spelling sees
// the file as it is on disk.
TEST(CacheSwitch, TwoSpellingsOfOneFileReopenIt) {
  Host host(Settings());
  std::string one = host.WriteFile("a.xml", kFile);
  std::string two = (host.folder() / "." / "a.xml").string();
  EXPECT_EQ(host.Value(one, 0), Text("1"));
  host.WriteFile("a.xml", With("22", "x"));
  EXPECT_EQ(host.Value(one, 0), Text("22"));  // held, and read again
  EXPECT_EQ(host.Value(two, 0), Text("22"));
  host.WriteFile("a.xml", With("3", "x"));
  EXPECT_EQ(host.Value(two, 0), Text("3"));
  EXPECT_EQ(host.Value(one, 0), Text("3"));
  // Edits through both spellings: each switch writes the other's changes first.
  EXPECT_EQ(host.Set(one, 0, 0, "4"), 0);
  EXPECT_EQ(host.Set(two, 1, 0, "y"), 0);
  EXPECT_EQ(host.ReadFile(one), Written("4", "x"));
  EXPECT_EQ(host.Set(one, 1, 0, "z"), 0);  // re-opens the file as written
  EXPECT_EQ(host.EndBatch(), -2);
  EXPECT_EQ(host.ReadFile(one), Written("4", "z"));
}

// After the end-of-batch call the document is no longer held: the next read
// opens the file again and sees what is on disk.
TEST(CacheEndOfBatch, NextReadSeesTheFile) {
  Host host(Settings());
  std::string a = host.WriteFile("a.xml", kFile);
  EXPECT_EQ(host.Set(a, 0, 0, "5"), 0);
  EXPECT_EQ(host.EndBatch(), -2);
  EXPECT_EQ(host.ReadFile(a), Written("5", "x"));
  EXPECT_EQ(host.Value(a, 0), Text("5"));
  EXPECT_EQ(host.EndBatch(), -2);
  host.WriteFile("a.xml", With("6", "x"));
  EXPECT_EQ(host.Value(a, 0), Text("6"));
}

TEST(CacheUnload, WritesNothing) {
  Host host(Settings());
  std::string a = host.WriteFile("a.xml", kFile);
  EXPECT_EQ(host.Set(a, 0, 0, "5", 1), 0);
  host.Unload();
  EXPECT_EQ(host.ReadFile(a), kFile);
}

// A failed read drops the document only when it has no changes to write.
TEST(CacheFailure, FailedReadKeepsUnwrittenChanges) {
  Host host(Settings());
  std::string a = host.WriteFile("a.xml", kFile);
  EXPECT_EQ(host.Set(a, 0, 0, "5"), 0);
  EXPECT_EQ(host.Value(a, 2), kFileError);
  EXPECT_EQ(host.Value(a, 0), Text("5"));
  EXPECT_EQ(host.EndBatch(), -2);
  EXPECT_EQ(host.ReadFile(a), Written("5", "x"));
  // Without changes the document is dropped and the next read opens the file.
  EXPECT_EQ(host.Value(a, 0), Text("5"));
  host.WriteFile("a.xml", With("7", "x"));
  EXPECT_EQ(host.Value(a, 2), kFileError);
  EXPECT_EQ(host.Value(a, 0), Text("7"));
}

// Files that cannot be loaded answer -2 to every request, each request trying
// again, and are never written.
TEST(CacheBadFiles, AnswerMinusTwoAndAreNeverWritten) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not well-formed", "<r><a>1</a><b>x</r>"},
      {"empty", ""},
      {"white space only", "\n  \n"},
      {"binary", std::string("\x00\x01\xFF\xFE\x80<r>", 8)},
      {"truncated", "<r>\n  <a>1</a>\n  <b>x</"},
      {"undefined entity", "<r><a>&nope;</a></r>"},
      {"duplicate attributes", "<r><a v=\"1\" v=\"2\">1</a></r>"},
      {"two top-level elements", "<r><a>1</a></r><r/>"},
      {"entity expansion bomb",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n <!ENTITY a \"aaaaaaaaaa\">\n"
       " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
       " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
       " <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n <!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n"
       " <!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">\n <!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">\n"
       "]>\n<r><a>&i;</a></r>\n"},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    Host host(SettingsWith("r", {{.xpath = "a"}, {.special = "1"}, {.xpath = "l/i", .templ = "[]"}}));
    std::string bad = host.WriteFile("bad.xml", bytes);
    std::string good = host.WriteFile("good.xml", kFile);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(host.Value(bad, 0), kFileError);
      EXPECT_EQ(host.Value(bad, 1), kFileError);
      EXPECT_EQ(host.Value(bad, 2), kFileError);
      EXPECT_EQ(host.Set(bad, 0, 0, "v", 0), -2);
      EXPECT_EQ(host.Set(good, 0, 0, "v", 0), 0);  // a switch away
      EXPECT_EQ(host.Set(bad, 0, 0, "v", 2), -2);
      EXPECT_EQ(host.Set(bad, 0, 0, "", 2), -2);
      EXPECT_EQ(host.EndBatch(), -2);
      EXPECT_EQ(host.ReadFile(bad), bytes);
    }
    EXPECT_EQ(host.ReadFile(good), Written("v", "x"));
    // Mended, the file reads normally.
    host.WriteFile("bad.xml", "<r><a>ok</a></r>");
    EXPECT_EQ(host.Value(bad, 0), Text("ok"));
  }
}

// A folder or a missing file as the file name: -2, and nothing is created.
TEST(CacheBadFiles, FolderOrMissingFile) {
  Host host(Settings());
  fs::create_directory(host.folder() / "dir.xml");
  const std::vector<std::string> names = {(host.folder() / "dir.xml").string(),
                                          (host.folder() / "missing.xml").string(),
                                          (host.folder() / "no" / "such.xml").string()};
  std::vector<std::string> before = Entries(host.folder());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(host.Value(name, 0), kFileError);
    EXPECT_EQ(host.Set(name, 0, 0, "v", 2), -2);
    EXPECT_EQ(host.Set(name, 0, 0, "v", 0), -2);
    EXPECT_EQ(host.EndBatch(), -2);
  }
  EXPECT_EQ(Entries(host.folder()), before);
  EXPECT_TRUE(fs::is_empty(host.folder() / "dir.xml"));
}

// A write that cannot be made is answered -2 by the change that asked for
// it, leaves what is on disk as it is, with no temporary file, and drops the
// document: the next request sees the disk.
TEST(CacheWriteBack, DeletedFileStaysDeleted) {
  Host host(Settings());
  std::string a = host.WriteFile("a.xml", kFile);
  std::vector<std::string> before = Entries(host.folder());
  EXPECT_EQ(host.Set(a, 0, 0, "5"), 0);
  fs::remove(a);
  EXPECT_EQ(host.Set(a, 1, 0, "y", 2), -2);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(host.Value(a, 0), kFileError);
  EXPECT_EQ(host.EndBatch(), -2);
  EXPECT_FALSE(fs::exists(a));
  before.erase(std::find(before.begin(), before.end(), "a.xml"));
  EXPECT_EQ(Entries(host.folder()), before);
}

TEST(CacheWriteBack, FileReplacedByAFolderStays) {
  Host host(Settings());
  std::string a = host.WriteFile("a.xml", kFile);
  EXPECT_EQ(host.Set(a, 0, 0, "5"), 0);
  fs::remove(a);
  fs::create_directory(a);
  std::vector<std::string> before = Entries(host.folder());
  EXPECT_EQ(host.Set(a, 1, 0, "y", 2), -2);
  EXPECT_TRUE(fs::is_directory(a));
  EXPECT_TRUE(fs::is_empty(a));
  EXPECT_EQ(Entries(host.folder()), before);  // no temporary file left
  EXPECT_EQ(host.Value(a, 0), kFileError);
  fs::remove(a);
  EXPECT_EQ(host.EndBatch(), -2);
  EXPECT_FALSE(fs::exists(a));
}

TEST(CacheWriteBack, ReadOnlyFolderOrFileIsKept) {
  constexpr auto kWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  for (bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "read-only folder" : "read-only file");
    Host host(Settings());
    fs::create_directory(host.folder() / "sub");
    fs::path a = host.folder() / "sub" / "a.xml";
    host.WriteFile("sub/a.xml", kFile);
    EXPECT_EQ(host.Set(a.string(), 0, 0, "5"), 0);
    fs::path blocked_path = folder ? a.parent_path() : a;
    fs::permissions(blocked_path, kWrite, fs::perm_options::remove);
    // Whoever may write there anyway (the super-user; anyone in a Windows
    // folder marked read-only) gets the whole file.
    bool blocked = !Host::CanWrite(blocked_path);
    EXPECT_EQ(host.Set(a.string(), 1, 0, "y", 2), blocked ? -2 : 0);
    EXPECT_EQ(host.ReadFile(a.string()), blocked ? kFile : Written("5", "y"));
    EXPECT_EQ(Entries(a.parent_path()), std::vector<std::string>{"a.xml"});
    if (blocked) {
      EXPECT_EQ(fs::status(blocked_path).permissions() & fs::perms::owner_write, fs::perms::none);
    }
    // The document was dropped with its changes: nothing is left to write.
    fs::permissions(blocked_path, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(host.EndBatch(), -2);
    EXPECT_EQ(host.ReadFile(a.string()), blocked ? kFile : Written("5", "y"));
  }
}

// The write-back replaces the file: its permission bits stay, and a symbolic
// link stays a link to the replaced file.
TEST(CacheWriteBack, KeepsPermissionsAndLinks) {
  if (!Host::kFilesHavePermissionBits) GTEST_SKIP() << "Windows files keep attributes (windows_test.cpp)";
  Host host(Settings());
  std::string a = host.WriteFile("a.xml", kFile);
  fs::permissions(a, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::string link = (host.folder() / "link.xml").string();
  fs::create_symlink("a.xml", link);
  EXPECT_EQ(host.Set(link, 0, 0, "5", 2), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(host.ReadFile(a), Written("5", "x"));
  EXPECT_EQ(fs::status(a).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Entries(host.folder()),
            (std::vector<std::string>{"Vormel.wdx", "Vormel.xml", "a.xml", "link.xml", "stderr.txt"}));
}

// A container of 100,000 items: the last item, a template over all of them,
// the count, and an edit of the last one.
TEST(CacheLargeFile, HundredThousandItems) {
  constexpr int kItems = 100000;
  std::string bytes = "<r>\n<l>\n";
  std::string all;
  for (int i = 0; i < kItems; ++i) {
    bytes += "<i><n>" + std::to_string(i) + "</n></i>\n";
    all += (i ? "," : "") + std::to_string(i);
  }
  bytes += "</l>\n</r>\n";
  Host host(Settings());
  std::string file = host.WriteFile("big.xml", bytes);
  EXPECT_EQ(host.Value(file, 3, kItems - 1), Text(std::to_string(kItems - 1)));
  EXPECT_EQ(host.Value(file, 3, kItems), (Host::Answer{-3, ""}));
  EXPECT_EQ(host.Value(file, 4, 0, static_cast<int>(all.size()) + 1), Text(all));
  EXPECT_EQ(host.Value(file, 5), (Host::Answer{1, "", kItems}));
  EXPECT_EQ(host.Set(file, 3, kItems - 1, "last", 0), 0);
  EXPECT_EQ(host.Set(file, 3, kItems + 5, "new", 2), 0);
  EXPECT_EQ(host.Value(file, 5), (Host::Answer{1, "", kItems + 1}));
  Host again(Settings());
  EXPECT_EQ(again.Value(file, 3, kItems - 2), Text(std::to_string(kItems - 2)));
  EXPECT_EQ(again.Value(file, 3, kItems - 1), Text("last"));
  EXPECT_EQ(again.Value(file, 3, kItems), Text("new"));
  EXPECT_EQ(again.Value(file, 5), (Host::Answer{1, "", kItems + 1}));
}

}  // namespace
}  // namespace vormel::testing
