// Faults while a changed document is written back, through the module and
// checked on disk. Whatever stops the write, the file keeps its old bytes, no
// temporary file is left behind, the request that asked for the write
// answers -2 (the change with the last-change flag, the edit of another file
// whose switch could not write, the end-of-batch call, which answers -2
// anyway), and the document is dropped: the next request reads the file as
// it is on disk.
//
// Each case runs in a child process of its own, so that it may give up root
// (permission bits do not stop root), mount a file system of its own, or
// lower its file size limit without touching the other tests.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "requests.h"
#include "xmldom/xmldom.h"

namespace vormel::testing {
namespace {

namespace fs = std::filesystem;

const char kSettings[] =
    "<wdx_Vormel><settings><RootNode>r</RootNode><fields>"
    "<field><name>Title</name><xpath>title</xpath></field>"
    "</fields></settings></wdx_Vormel>";

// LF line ends: any rewrite (CR LF) differs from these bytes.
const std::string kOriginal =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <title>old title</title>\n"
    "  <body>a body long enough that writing it back passes the file size limit set below</body>\n</r>\n";
const std::string kOther = "<r><title>other</title></r>\n";

// Where a case stands: the data folder (beside the module), the file being
// changed and another file.
struct Scene {
  std::string folder;
  std::string file;
  std::string other;
};

struct Fault {
  const char* name;
  bool unprivileged;                        // run as "nobody": the fault is a permission
  bool own_mount;                           // the data folder is a file system of its own
  std::function<std::string(Scene&)> make;  // sets the fault up; a message when it cannot
  std::function<void(Scene&)> clear;        // takes it away again
  std::function<bool(Scene&)> untouched;    // the fault's object is as it was
};

bool FileIsOriginal(Scene& s) { return ReadBytes(s.file) == kOriginal && fs::is_regular_file(s.file); }

// Collects failed checks of the child as text.
class Checks {
 public:
  void operator()(bool ok, const std::string& what) {
    if (!ok) out_ << what << "\n";
  }
  std::string str() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

std::string Title(const std::string& path) {
  try {
    auto document = xmldom::Document::FromFile(path);
    return std::string(document->RootElement()->FindChild("title")->Text());
  } catch (const std::exception& e) {
    return std::string("(does not load: ") + e.what() + ")";
  }
}

std::string RunFault(const Fault& fault) {
  // The host copies the module while still privileged: the checkout it comes
  // from need not be readable by "nobody" (a home folder of mode 700).
  Host host(kSettings);
  if (fault.unprivileged) {
    if (!GiveToNobody(host.folder()) || !DropPrivileges()) return "skip: cannot give up root";
  }
  Scene s{(host.folder() / "data").string(), "", ""};
  fs::create_directory(s.folder);
  if (fault.own_mount) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("vormel", s.folder.c_str(), "tmpfs", 0, "size=1m") != 0)
      return "skip: cannot mount a file system of its own here (needs root or a mount namespace)";
  }
  s.file = s.folder + "/doc.xml";
  s.other = s.folder + "/other.xml";
  WriteBytes(s.file, kOriginal);
  WriteBytes(s.other, kOther);
  const std::set<std::string> names = Listing(s.folder);

  Checks check;
  // A change held, then the fault: the write that follows must fail.
  auto change_then_fault = [&](const std::string& before) {
    check(SetValue(host, s.file, 0, 0, "new title") == 0, "the change before " + before + " was refused");
    return fault.make(s);
  };
  // Once the fault is gone, the folder is as it was and the next request
  // reads the file from disk.
  auto unchanged_on_disk = [&](const std::string& after) {
    check(fault.untouched(s), "the failed write of " + after + " changed the file");
    fault.clear(s);
    check(ReadBytes(s.other) == kOther, "the other file changed after " + after);
    check(Listing(s.folder) == names, "the folder's listing changed after " + after + " (a temporary file?)");
  };
  auto clear_and_read = [&](const std::string& after) {
    check(GetValue(host, s.file, 0).text == "old title", "the document of the failed " + after + " was kept");
  };

  if (std::string why = change_then_fault("the last change"); !why.empty()) return "skip: " + why;
  check(SetValue(host, s.file, 0, 0, "new title", 2) == -2, "a failed write of the last change answered 0");
  unchanged_on_disk("the last change");
  clear_and_read("write of the last change");

  change_then_fault("an edit of another file");
  check(SetValue(host, s.other, 0, 0, "x", 2) == -2,
        "an edit of another file was taken though the changes before it could not be written");
  unchanged_on_disk("the switch to another file");
  clear_and_read("switch to another file");

  change_then_fault("the end of the batch");
  check(EndBatch(host) == -2, "the end-of-batch call did not answer -2");
  unchanged_on_disk("the end-of-batch call");
  clear_and_read("end-of-batch call");

  // The fault gone, a change is written.
  check(SetValue(host, s.file, 0, 0, "new title", 2) == 0, "the change after the fault was refused");
  check(Title(s.file) == "new title", "the change after the fault was not written: " + Title(s.file));
  check(ReadBytes(s.other) == kOther, "the other file changed");
  check(Listing(s.folder) == names, "the folder's listing changed (a temporary file left behind?)");
  return check.str();
}

struct rlimit saved_limit;

const std::vector<Fault> kFaults = {
    {"read-only file", true, false,
     [](Scene& s) {
       chmod(s.file.c_str(), 0444);
       return access(s.file.c_str(), W_OK) == 0 ? std::string("the file stays writable") : std::string();
     },
     [](Scene& s) { chmod(s.file.c_str(), 0644); }, FileIsOriginal},
    // The file writable, but no copy of the new text can be kept anywhere
    // while it is written into: neither beside it nor in the temporary folder.
    {"read-only folder and temporary folder", true, false,
     [](Scene& s) {
       chmod(s.folder.c_str(), 0555);
       setenv("TMPDIR", s.folder.c_str(), 1);
       return access(s.folder.c_str(), W_OK) == 0 ? std::string("the folder stays writable") : std::string();
     },
     [](Scene& s) { chmod(s.folder.c_str(), 0755); }, FileIsOriginal},
    {"file replaced by a folder", false, false,
     [](Scene& s) {
       fs::remove(s.file);
       fs::create_directory(s.file);
       return std::string();
     },
     [](Scene& s) {
       fs::remove(s.file);
       WriteBytes(s.file, kOriginal);
     },
     [](Scene& s) { return fs::is_directory(s.file) && fs::is_empty(s.file); }},
    {"removed folder", false, false,
     [](Scene& s) {
       fs::remove_all(s.folder);
       return std::string();
     },
     [](Scene& s) {
       fs::create_directory(s.folder);
       WriteBytes(s.file, kOriginal);
       WriteBytes(s.other, kOther);
     },
     [](Scene& s) { return !fs::exists(s.folder); }},
    {"write failing half way (file size limit)", false, false,
     [](Scene&) {
       signal(SIGXFSZ, SIG_IGN);
       getrlimit(RLIMIT_FSIZE, &saved_limit);
       struct rlimit low = saved_limit;
       low.rlim_cur = 64;
       return setrlimit(RLIMIT_FSIZE, &low) == 0 ? std::string()
                                                 : std::string("cannot set a file size limit");
     },
     [](Scene&) { setrlimit(RLIMIT_FSIZE, &saved_limit); }, FileIsOriginal},
    {"full disk (a small file system filled up)", false, true,
     [](Scene& s) {
       // Filled to the last block: the temporary can be created, but no
       // block of it written.
       FILE* filler = fopen((s.folder + "/filler").c_str(), "wb");
       if (!filler) return std::string("cannot create a file to fill the file system");
       std::string block(4096, 'f');
       while (fwrite(block.data(), 1, block.size(), filler) == block.size()) {
       }
       fclose(filler);
       return std::string();
     },
     [](Scene& s) { fs::remove(s.folder + "/filler"); }, FileIsOriginal},
    {"name readable but not creatable (read-only file system)", false, true,
     [](Scene& s) {
       return mount(nullptr, s.folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0
                  ? std::string()
                  : std::string("cannot remount read-only");
     },
     [](Scene& s) { mount(nullptr, s.folder.c_str(), nullptr, MS_REMOUNT, "size=1m"); }, FileIsOriginal},
};

void PrintTo(const Fault& c, std::ostream* out) { *out << c.name; }

class WriteBackFault : public ::testing::TestWithParam<Fault> {};

TEST_P(WriteBackFault, IsAnsweredAndLeavesTheFileAsItWas) {
  ChildOutcome outcome = RunInChild([] { return RunFault(GetParam()); });
  if (outcome.message.starts_with("skip: ")) GTEST_SKIP() << outcome.message.substr(6);
  EXPECT_EQ(outcome.message, "");
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteBackFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                           std::string name;
                           for (char c : std::string(info.param.name))
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

// The file deleted while its document is held with a change: the change
// with the last-change flag answers -2 and the file stays deleted.
TEST(WriteBackFault, FileDeletedWhileHeldStaysDeleted) {
  Host host(kSettings);
  std::string file = host.WriteFile("doc.xml", kOriginal);
  ASSERT_EQ(SetValue(host, file, 0, 0, "new title"), 0);
  fs::remove(file);
  std::set<std::string> names = Listing(host.folder().string());
  EXPECT_EQ(SetValue(host, file, 0, 0, "newer title", 2), -2);
  EXPECT_EQ(EndBatch(host), -2);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Listing(host.folder().string()), names);
}

// A name so long that a temporary name beside it could not be longer.
TEST(WriteBackFault, NameAtTheLengthLimitIsWritten) {
  Host host(kSettings);
  std::string file = host.WriteFile(std::string(250, 'n') + ".xml", kOriginal);
  std::set<std::string> names = Listing(host.folder().string());
  ASSERT_EQ(SetValue(host, file, 0, 0, "new title", 2), 0);
  EXPECT_EQ(Title(file), "new title");
  EXPECT_EQ(Listing(host.folder().string()), names);
}

}  // namespace
}  // namespace vormel::testing
