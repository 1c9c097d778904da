#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace vormel::platform
