// A fault at every step of a write: a layer between the write protocol and
// the system's steps makes each step of a write fail in turn (and, on POSIX
// systems, ends a child process at each). After every one the file holds its
// old text or its new text whole, or the copy the reason names holds the new
// text, and nothing else is left beside the file or in the temporary folder.
// Both ways: the rename (a file with one name) and the write into the file
// (a file with a second name).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/files_write.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vormel::platform::write {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr Error kInjected = ERROR_WRITE_FAULT;
#else
constexpr Error kInjected = EIO;
#endif

// How the step picked fails.
enum class Fault { kNone, kFails, kEndsTheProcess };

// The system's steps, counted; the `at`-th fails (a write after writing half
// of its bytes) or ends the process right there.
class Faulty final : public Steps {
 public:
  Faulty(bool unnamed, int at, Fault fault, bool removal_fails = false)
      : real_(SystemSteps(unnamed)), at_(at), fault_(fault), removal_fails_(removal_fails) {}
  int calls() const { return calls_; }

  Error Open(const std::string& name, Target& target) override {
    return Hit() ? kInjected : real_->Open(name, target);
  }
  bool Removable(Where where) override { return Hit() ? false : real_->Removable(where); }
  void Sweep() override {
    if (!Hit()) real_->Sweep();
  }
  Error Create(Role role, Where where) override { return Hit() ? kInjected : real_->Create(role, where); }
  Error Flags() override { return Hit() ? kCannotCarry : real_->Flags(); }
  Error Write(Role role, std::string_view bytes) override {
    if (!Hit(true)) return real_->Write(role, bytes);
    real_->Write(role, bytes.substr(0, bytes.size() / 2));
    End();
    return kInjected;
  }
  Error Reserve(Role role, std::uint64_t size) override {
    return Hit() ? kInjected : real_->Reserve(role, size);
  }
  Error Cut(Role role, std::uint64_t size) override { return Hit() ? kInjected : real_->Cut(role, size); }
  Error Sync(Role role) override { return Hit() ? kInjected : real_->Sync(role); }
  Error ReadBack(Role role, std::string_view bytes) override {
    return Hit() ? kInjected : real_->ReadBack(role, bytes);
  }
  Error CarryOver(bool exists) override { return Hit() ? kCannotCarry : real_->CarryOver(exists); }
  Error SwapIn(bool exists) override { return Hit() ? kInjected : real_->SwapIn(exists); }
  Error Keep() override { return Hit() ? kInjected : real_->Keep(); }
  Error Remove(Role role) override { return Hit() || removal_fails_ ? kInjected : real_->Remove(role); }
  Error Stamp(Role role, FileStamp& stamp) override { return Hit() ? kInjected : real_->Stamp(role, stamp); }
  FileStamp StampAtName() override { return Hit() ? FileStamp() : real_->StampAtName(); }
  std::string Message(Error error) override { return real_->Message(error); }
  bool NoRights(Error error) override { return real_->NoRights(error); }
  std::string Shown(Role role) override { return real_->Shown(role); }

 private:
  // Whether this call is the one to fail; the process ends here unless
  // `later` (a write ends it once half is written).
  bool Hit(bool later = false) {
    if (++calls_ != at_ || fault_ == Fault::kNone) return false;
    if (!later) End();
    return true;
  }
  void End() {
#ifndef _WIN32
    if (fault_ == Fault::kEndsTheProcess) kill(getpid(), SIGKILL);
#endif
  }

  std::unique_ptr<Steps> real_;
  int calls_ = 0;
  int at_;
  Fault fault_;
  bool removal_fails_;
};

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

void SetTemporaryFolder(const fs::path& folder) {
#ifdef _WIN32
  _putenv_s("TMP", folder.string().c_str());
  _putenv_s("TEMP", folder.string().c_str());
#else
  setenv("TMPDIR", folder.c_str(), 1);
#endif
}

const std::string kOld = "<r><t>old</t></r>\n";
const std::string kNew = "<r><t>the new text, longer than the old one</t><u>and more</u></r>\n";

class WriteSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    // A name no other test process picks at the same moment.
    std::random_device random;
    root_ =
        fs::temp_directory_path() / ("vormel-steps-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "tmp");
    saved_tmp_ = fs::temp_directory_path();
    SetTemporaryFolder(root_ / "tmp");
  }
  void TearDown() override {
    SetTemporaryFolder(saved_tmp_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A fresh file of the old text (with a second name for the write into
  // the file), and its stamp.
  FileStamp Scene(bool second_name) {
    fs::remove_all(root_ / "data");
    fs::remove_all(root_ / "tmp");
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "tmp");
    Write(file(), kOld);
    if (second_name) fs::create_hard_link(file(), root_ / "data" / "second.xml");
    return StampOf(file().string());
  }

  // What a write with a fault left: the file old or new, or the copy the
  // reason names (the only thing beside the file or in the temporary folder
  // then) holds the new text; nothing else anywhere.
  std::string Check(bool second_name, bool returned, const std::string& reason) {
    std::ostringstream out;
    const std::string text = Read(file());
    if (returned && text != kNew) out << "returned, but the file does not hold the new text\n";
    std::set<std::string> expected = {"a.xml"};
    if (second_name) expected.insert("second.xml");
    if (second_name && Read(root_ / "data" / "second.xml") != text)
      out << "the second name holds another text\n";
    std::vector<fs::path> left;
    for (const char* folder : {"data", "tmp"})
      for (const std::string& name : Listing(root_ / folder))
        if (!expected.count(name) || std::string(folder) == "tmp") left.push_back(root_ / folder / name);
    if (left.empty()) {
      if (text != kOld && text != kNew) out << "the file holds neither text, and no copy is kept\n";
      return out.str();
    }
    const std::string copy = left.front().filename().string();
    if (left.size() > 1 || copy.rfind(".a.xml.vormel-copy-", 0) != 0) {
      out << "left behind:";
      for (const auto& path : left) out << " " << path.filename().string();
      out << "\n";
    } else if (Read(left.front()) != kNew) {
      out << "the kept copy does not hold the new text\n";
    } else if (!reason.empty() && reason.find(copy) == std::string::npos) {
      out << "the reason does not name the kept copy: " << reason << "\n";
    }
    return out.str();
  }

  fs::path file() const { return root_ / "data" / "a.xml"; }

  // The number of steps a write without a fault takes.
  int Steps(bool second_name, bool unnamed) {
    FileStamp stamp = Scene(second_name);
    Faulty counted(unnamed, 0, Fault::kNone);
    Replace(counted, file().string(), kNew, &stamp);
    EXPECT_EQ(Read(file()), kNew);
    return counted.calls();
  }

  fs::path root_;
  fs::path saved_tmp_;
};

struct Way {
  const char* name;
  bool second_name;  // written into the file, not renamed
  bool unnamed;      // new files without a name where the file system can
};

const Way kWays[] = {
    {"rename", false, true},
    {"rename, named temporaries", false, false},
    {"into the file", true, true},
    {"into the file, named copy", true, false},
};

TEST_F(WriteSteps, AFailureAtEveryStepLeavesOneWholeText) {
  for (const Way& way : kWays) {
    const int steps = Steps(way.second_name, way.unnamed);
    ASSERT_GT(steps, 5) << way.name;
    for (int at = 1; at <= steps; ++at) {
      SCOPED_TRACE(std::string(way.name) + ", step " + std::to_string(at) + " of " + std::to_string(steps));
      FileStamp stamp = Scene(way.second_name);
      Faulty faulty(way.unnamed, at, Fault::kFails);
      bool returned = false;
      std::string reason;
      try {
        Replace(faulty, file().string(), kNew, &stamp);
        returned = true;
      } catch (const FileError& e) {
        reason = e.what();
      }
      EXPECT_EQ(Check(way.second_name, returned, reason), "");
    }
  }
}

// A temporary or copy that cannot be removed after a failure is named in
// the reason, and is the only thing left.
TEST_F(WriteSteps, WhatCannotBeRemovedIsNamed) {
  for (const Way& way : kWays) {
    const int steps = Steps(way.second_name, way.unnamed);
    for (int at = 1; at <= steps; ++at) {
      SCOPED_TRACE(std::string(way.name) + ", step " + std::to_string(at) + " of " + std::to_string(steps));
      FileStamp stamp = Scene(way.second_name);
      Faulty faulty(way.unnamed, at, Fault::kFails, true);
      std::string reason;
      try {
        Replace(faulty, file().string(), kNew, &stamp);
      } catch (const FileError& e) {
        reason = e.what();
      }
      const std::string text = Read(file());
      for (const char* folder : {"data", "tmp"})
        for (const std::string& name : Listing(root_ / folder)) {
          if (name == "a.xml" || name == "second.xml") continue;
          // A copy kept after the write into the file succeeded holds the
          // new text, as the file does.
          if (reason.empty() && text == kNew && Read(root_ / folder / name) == kNew) continue;
          EXPECT_NE(reason.find(name), std::string::npos) << name << " is not named in: " << reason;
        }
    }
  }
}

#ifndef _WIN32
// The process killed at each step. Nothing is left but a copy that holds
// the only whole new text; where files were made with names, what a killed
// writer left is taken by the next write once it is an hour old.
TEST_F(WriteSteps, AProcessEndedAtEveryStepLeavesOneWholeText) {
  for (const Way& way : kWays) {
    const int steps = Steps(way.second_name, way.unnamed);
    for (int at = 1; at <= steps; ++at) {
      SCOPED_TRACE(std::string(way.name) + ", step " + std::to_string(at) + " of " + std::to_string(steps));
      FileStamp stamp = Scene(way.second_name);
      pid_t child = fork();
      if (child == 0) {
        Faulty faulty(way.unnamed, at, Fault::kEndsTheProcess);
        try {
          Replace(faulty, file().string(), kNew, &stamp);
        } catch (...) {
          _exit(1);
        }
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      if (!way.unnamed) {
        // A named temporary may be left: a write an hour later takes it.
        for (const char* folder : {"data", "tmp"})
          for (const std::string& name : Listing(root_ / folder))
            if (name.rfind(".a.xml.vormel-", 0) == 0 && name.rfind(".a.xml.vormel-copy-", 0) != 0) {
              const struct timespec old[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
              utimensat(AT_FDCWD, (root_ / folder / name).c_str(), old, 0);
            }
        const std::string text = Read(file());
        ReplaceFile(file().string(), text);
      }
      EXPECT_EQ(Check(way.second_name, false, ""), "");
    }
  }
}
#endif

}  // namespace
}  // namespace vormel::platform::write
