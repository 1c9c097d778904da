#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/files_util.h"

namespace vormel::platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vormel-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string Write(const std::string& name, const std::string& content) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
};

TEST_F(FilesTest, ReadFileGivesTheExactBytes) {
  std::string big;
  for (int i = 0; big.size() < 1'000'000; ++i) big += "<item n=\"" + std::to_string(i) + "\"/>\r\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty.xml", ""},
      {"binary.xml", std::string("\xEF\xBB\xBF<a>\0\xFF\r\n</a>", 14)},
      {"big.xml", big},
      {"name with spaces и юникод.xml", "<a/>"},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    std::string path = Write(name, content);
    std::string read = ReadFile(path);
    EXPECT_EQ(read.size(), content.size());
    EXPECT_TRUE(read == content);
  }
}

TEST_F(FilesTest, ReadFileRefusesWhatIsNotARegularFile) {
  std::string fifo = (dir_ / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {(dir_ / "missing.xml").string(), "No such file"},
      {dir_.string(), "folder"},
      {fifo, "not a regular file"},  // and does not wait for a writer
      {"", "No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      ReadFile(c.path);
      ADD_FAILURE() << "no FileError";
    } catch (const FileError& e) {
      std::string message = e.what();
      EXPECT_NE(message.find("'" + c.path + "'"), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

TEST_F(FilesTest, ReadFileReportsAFileItMayNotRead) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string path = Write("secret.xml", "<a/>");
  fs::permissions(path, fs::perms::none);
  try {
    ReadFile(path);
    ADD_FAILURE() << "no FileError";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
  }
}

TEST_F(FilesTest, FileExistsOnlyForRegularFiles) {
  std::string file = Write("a.xml", "<a/>");
  std::string empty = Write("empty.xml", "");
  std::string link = (dir_ / "link.xml").string();
  fs::create_symlink(file, link);
  std::string dangling = (dir_ / "dangling.xml").string();
  fs::create_symlink(dir_ / "gone.xml", dangling);
  const std::vector<std::pair<std::string, bool>> cases = {
      {file, true},
      {empty, true},
      {link, true},
      {dir_.string(), false},
      {(dir_ / "missing.xml").string(), false},
      {dangling, false},
      {"", false},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(FileExists(path), expected);
  }
}

std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST_F(FilesTest, TemporaryPrefixLiesBesideTheTarget) {
  std::string file = Write("a.xml", "<a/>");
  EXPECT_EQ(TemporaryPrefix(file), (dir_ / ".a.xml.vormel-").string());
  // A symbolic link: the temporaries lie beside the file it points to, also
  // through a relative link and a chain of links.
  fs::create_directory(dir_ / "real");
  std::string real = Write("real/b.xml", "<b/>");
  fs::create_symlink(real, dir_ / "link.xml");
  fs::create_symlink("real/b.xml", dir_ / "relative.xml");
  fs::create_symlink("relative.xml", dir_ / "chain.xml");
  // The folder is named as the system names the files open in it, without
  // "..", "." or links on the way.
  fs::create_directory_symlink(dir_ / "real", dir_ / "folder-link");
  for (const char* link :
       {"link.xml", "relative.xml", "chain.xml", "real/../real/./b.xml", "folder-link/b.xml"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(TemporaryPrefix((dir_ / link).string()),
              (fs::canonical(dir_) / "real" / ".b.xml.vormel-").string());
  }
}

// Every name a write makes fits a folder entry, whatever the length of the
// target's name: the temporary of a rename and the copy of a write into the
// file itself (a file with a second name).
TEST_F(FilesTest, WrittenNamesFitAFolderEntryForEveryLength) {
  constexpr std::size_t kStem = temp_name::kMaxStem;
  for (std::size_t length : {kStem - 1, kStem, kStem + 1, temp_name::kMaxName}) {
    SCOPED_TRACE(length);
    std::string base(length, 'n');
    std::string prefix = fs::path(TemporaryPrefix((dir_ / base).string())).filename().string();
    EXPECT_EQ(prefix, "." + base.substr(0, std::min(length, kStem)) + ".vormel-");
    EXPECT_LE(prefix.size() + temp_name::kCopyMark.size() + temp_name::kRandomLength, temp_name::kMaxName);
    std::string path = Write(base, "<a/>");
    ReplaceFile(path, "<b/>");
    EXPECT_EQ(ReadFile(path), "<b/>");
    EXPECT_EQ(Listing(dir_), std::set<std::string>{base});
    fs::create_hard_link(path, dir_ / "second");
    ReplaceFile(path, "<c/>");
    EXPECT_EQ(ReadFile((dir_ / "second").string()), "<c/>");
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{base, "second"}));
    fs::remove(path);
    fs::remove(dir_ / "second");
  }
}

// Both ways of writing, for texts around the piece the written file is read
// back by: a file with one name is replaced, one with a second name written
// into; either holds the text exactly, and nothing is left beside it.
TEST_F(FilesTest, BothWaysWriteEveryLengthAroundTheReadBackPiece) {
  constexpr std::size_t kPiece = temp_name::kReadBackChunk;
  for (bool second_name : {false, true}) {
    for (std::size_t size : {std::size_t{0}, kPiece - 1, kPiece, kPiece + 1, 2 * kPiece + 1}) {
      SCOPED_TRACE(std::to_string(size) + (second_name ? " with a second name" : ""));
      std::string file = Write("a.xml", std::string(kPiece / 2, 'o'));
      if (second_name) fs::create_hard_link(file, dir_ / "b.xml");
      struct stat before;
      ASSERT_EQ(stat(file.c_str(), &before), 0);
      std::string text(size, 'x');
      for (std::size_t i = 0; i < size; i += 7) text[i] = static_cast<char>('a' + i % 26);
      FileStamp written = ReplaceFile(file, text);
      EXPECT_TRUE(ReadFile(file) == text);
      EXPECT_TRUE(SameFile(StampOf(file), written));
      struct stat after;
      ASSERT_EQ(stat(file.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino == before.st_ino, second_name);
      if (second_name) {
        EXPECT_TRUE(ReadFile((dir_ / "b.xml").string()) == text);
        fs::remove(dir_ / "b.xml");
      }
      EXPECT_EQ(Listing(dir_), std::set<std::string>{"a.xml"});
      fs::remove(file);
    }
  }
}

// A write removes the temporaries of its target that this user's writers
// abandoned more than an hour ago, and nothing else: not a young one, not
// one a writer holds, not a copy kept by a write into the file, not one of
// another target or of a name no writer makes.
TEST_F(FilesTest, ReplaceFileRemovesOnlyAbandonedTemporariesOfItsTarget) {
  std::string file = Write("a.xml", "<a/>");
  struct Entry {
    std::string name;
    bool old;
    bool kept;
  };
  const std::vector<Entry> entries = {
      {".a.xml.vormel-Ab12yZ", true, false},      // abandoned: removed
      {".a.xml.vormel-young1", false, true},      // less than an hour old
      {".a.xml.vormel-held01", true, true},       // held by a writer (below)
      {".a.xml.vormel-copy-Ab12yZ", true, true},  // a kept copy
      {".b.xml.vormel-Ab12yZ", true, true},       // another target's
      {".a.xml.vormel-Ab12y", true, true},        // not written so: too short
      {".a.xml.vormel-Ab12yZ9", true, true},      // too long
      {".a.xml.vormel-Ab1-yZ", true, true},       // not letters and digits
      {"a.xml.vormel-Ab12yZ", true, true},        // no leading dot
  };
  std::set<std::string> expected = {"a.xml"};
  const struct timespec two_hours_ago[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
  for (const auto& [name, old, kept] : entries) {
    std::string path = Write(name, "stale");
    if (old) {
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), two_hours_ago, 0), 0);
    }
    if (kept) expected.insert(name);
  }
  int held = open((dir_ / ".a.xml.vormel-held01").c_str(), O_RDWR);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
  ReplaceFile(file, "<new/>");
  close(held);
  EXPECT_EQ(ReadFile(file), "<new/>");
  EXPECT_EQ(Listing(dir_), expected);
}

// The sweep looks in the temporary folder too, where copies of a file whose
// folder cannot take them were made: an abandoned temporary of the target
// goes, a young one, a kept copy and another target's stay.
TEST_F(FilesTest, ReplaceFileRemovesAbandonedTemporariesInTheTemporaryFolder) {
  fs::create_directory(dir_ / "data");
  fs::create_directory(dir_ / "tmp");
  std::string file = Write("data/a.xml", "<a/>");
  const char* saved = std::getenv("TMPDIR");
  const std::string saved_tmp = saved ? saved : "";
  setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  const struct timespec two_hours_ago[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
  for (const char* name : {".a.xml.vormel-Ab12yZ", ".a.xml.vormel-copy-Ab12yZ", ".b.xml.vormel-Ab12yZ"})
    ASSERT_EQ(utimensat(AT_FDCWD, Write(std::string("tmp/") + name, "stale").c_str(), two_hours_ago, 0), 0);
  Write("tmp/.a.xml.vormel-young1", "young");
  ReplaceFile(file, "<b/>");
  if (saved) setenv("TMPDIR", saved_tmp.c_str(), 1);
  else unsetenv("TMPDIR");
  EXPECT_EQ(ReadFile(file), "<b/>");
  EXPECT_EQ(Listing(dir_ / "tmp"), (std::set<std::string>{".a.xml.vormel-copy-Ab12yZ", ".b.xml.vormel-Ab12yZ",
                                                          ".a.xml.vormel-young1"}));
  EXPECT_EQ(Listing(dir_ / "data"), std::set<std::string>{"a.xml"});
}

TEST_F(FilesTest, ReplaceFileLeavesNoTemporaryWhenItFails) {
  std::string file = Write("a.xml", "<a/>");
  std::string folder = (dir_ / "f.xml").string();
  fs::create_directory(folder);
  EXPECT_THROW(ReplaceFile(folder, "<b/>"), FileError);
  // The temporary is created, and the write into it fails half way: in a
  // child, under a file size limit below the text's size.
  pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit low = {64, 64};
    if (setrlimit(RLIMIT_FSIZE, &low) != 0) _exit(2);
    try {
      ReplaceFile(file, std::string(1000, 'x'));
    } catch (const FileError& e) {
      _exit(std::string(e.what()).find("File too large") != std::string::npos ? 0 : 3);
    }
    _exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(file), "<a/>");
  EXPECT_EQ(Listing(dir_), (std::set<std::string>{"a.xml", "f.xml"}));
}

// A file's stamp changes with every change another program makes the way
// editors do: in place (a new size), a new file renamed over it (a new
// identity, even of the same size and time), removal, a folder in its place.
TEST_F(FilesTest, StampTellsEveryWayAFileIsChanged) {
  std::string file = Write("a.xml", "<a>1</a>");
  const FileStamp read = StampOf(file);
  ASSERT_TRUE(read.exists);
  EXPECT_EQ(read.size, 8u);
  EXPECT_TRUE(read.has_identity);
  EXPECT_TRUE(SameFile(StampOf(file), read));
  {
    FileReader reader(file);
    EXPECT_TRUE(SameFile(reader.Stamp(), read));
  }
  struct timespec keep[2] = {{0, UTIME_OMIT}, {0, 0}};
  auto set_time = [&](const std::string& path, const FileStamp& as) {
    keep[1].tv_sec = static_cast<time_t>(as.modified / 1'000'000'000);
    keep[1].tv_nsec = static_cast<long>(as.modified % 1'000'000'000);
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), keep, 0), 0);
  };
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"written in place, longer, same time",
       [&] {
         Write("a.xml", "<a>12</a>");
         set_time(file, read);
       }},
      {"written in place, same size, one nanosecond later",
       [&] {
         Write("a.xml", "<a>2</a>");
         set_time(file, FileStamp{true, 8, read.modified + 1});
       }},
      {"renamed over, same size and time",
       [&] {
         std::string other = Write("b.xml", "<a>3</a>");
         set_time(other, read);
         fs::rename(other, file);
       }},
      {"removed", [&] { fs::remove(file); }},
      {"a folder in its place",
       [&] {
         fs::remove(file);
         fs::create_directory(file);
       }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    fs::remove_all(file);
    Write("a.xml", "<a>1</a>");
    set_time(file, read);
    FileStamp before = StampOf(file);
    change();
    EXPECT_FALSE(SameFile(StampOf(file), before));
  }
}

// With the stamp it was read with, ReplaceFile writes the file; after any
// change made since, it leaves the file as the other program left it.
TEST_F(FilesTest, ReplaceFileNeverWritesOverAChange) {
  std::string file = Write("a.xml", "<a/>");
  FileStamp read = StampOf(file);
  FileStamp written = ReplaceFile(file, "<b/>", &read);
  EXPECT_EQ(ReadFile(file), "<b/>");
  EXPECT_TRUE(SameFile(StampOf(file), written));
  EXPECT_FALSE(SameFile(written, read));
  // The stamp of the old file no longer fits.
  EXPECT_THROW(ReplaceFile(file, "<c/>", &read), FileChanged);
  EXPECT_EQ(ReadFile(file), "<b/>");
  // Removed since: not written again.
  fs::remove(file);
  EXPECT_THROW(ReplaceFile(file, "<c/>", &written), FileChanged);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Listing(dir_), std::set<std::string>{});
}

// The inode flags of `path`; false when the file system has none.
bool GetFlags(const std::string& path, int& flags) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

bool SetFlags(const std::string& path, int flags) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  bool ok = fd >= 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// The flags chattr sets go with the rename: the new file has the old one's,
// and none its folder gives new files that the old one lacked.
TEST_F(FilesTest, RenameCarriesTheInodeFlags) {
  constexpr int kSet = FS_NODUMP_FL | FS_NOATIME_FL;
  struct Case {
    const char* name;
    int file;    // flags the file has
    int folder;  // flags its folder has (some pass to new files)
  };
  const std::vector<Case> cases = {
      {"flags on the file", kSet, 0},
      {"flags on the folder only", 0, kSet},
      {"flags on both", kSet, kSet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = dir_ / "f";
    fs::create_directory(folder);
    int flags = 0;
    if (!GetFlags(folder.string(), flags) || !SetFlags(folder.string(), flags | c.folder))
      GTEST_SKIP() << "the file system here takes no inode flags";
    std::string file = Write("f/a.xml", "<a/>");
    ASSERT_TRUE(GetFlags(file, flags));
    ASSERT_TRUE(SetFlags(file, (flags & ~kSet) | c.file));
    struct stat before, after;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    ReplaceFile(file, "<b/>");
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "not renamed";
    ASSERT_TRUE(GetFlags(file, flags));
    EXPECT_EQ(flags & kSet, c.file);
    EXPECT_EQ(ReadFile(file), "<b/>");
    EXPECT_EQ(Listing(folder), std::set<std::string>{"a.xml"});
    ASSERT_TRUE(GetFlags(folder.string(), flags) && SetFlags(folder.string(), flags & ~kSet));
    fs::remove_all(folder);
  }
}

// A folder whose entries cannot be removed (append-only) gets neither a
// temporary nor a copy: the file is written into, with its copy in the
// temporary folder, and nothing is left in either; a new file there is
// refused, saying why.
TEST_F(FilesTest, AppendOnlyFolderGetsNothingLeftInIt) {
  fs::path folder = dir_ / "f";
  fs::path temporary = dir_ / "tmp";
  fs::create_directory(folder);
  fs::create_directory(temporary);
  std::string file = Write("f/a.xml", "<a/>");
  int flags = 0;
  if (!GetFlags(folder.string(), flags) || !SetFlags(folder.string(), flags | FS_APPEND_FL))
    GTEST_SKIP()
        << "the append-only flag cannot be set here (needs CAP_LINUX_IMMUTABLE and a file system with it)";
  const char* saved = std::getenv("TMPDIR");
  std::string saved_tmp = saved ? saved : "";
  setenv("TMPDIR", temporary.c_str(), 1);
  struct stat before, after;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  EXPECT_NO_THROW(ReplaceFile(file, "<b>new</b>"));
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(file), "<b>new</b>");
  EXPECT_EQ(Listing(folder), std::set<std::string>{"a.xml"});
  EXPECT_EQ(Listing(temporary), std::set<std::string>{});
  try {
    ReplaceFile((folder / "new.xml").string(), "<c/>");
    ADD_FAILURE() << "a new file was made";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("append-only"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Listing(folder), std::set<std::string>{"a.xml"});
  SetFlags(folder.string(), flags);
  if (saved) setenv("TMPDIR", saved_tmp.c_str(), 1);
  else unsetenv("TMPDIR");
}

}  // namespace
}  // namespace vormel::platform
