// What set tells of a file's written form: the line ends it finds other
// than CR LF, also where a CR LF stands across two of the pieces it reads,
// and in UTF-16.
#include "form.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using vormel::cli::EncodingOf;
using vormel::cli::HasOtherLineEnds;
using vormel::cli::kLineEndPiece;
using vormel::cli::Utf16Form;

class Form : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vormel-form-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string Write(const std::string& bytes) {
    const fs::path file = root_ / "f.xml";
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }
  fs::path root_;
};

// `ascii` in UTF-16, little-endian.
std::string Utf16Le(const std::string& ascii) {
  std::string wide;
  for (char c : ascii) wide += std::string{c, '\0'};
  return wide;
}

TEST_F(Form, LineEndsOtherThanCrLf) {
  struct Case {
    const char* name;
    std::string bytes;
    bool other;
  };
  // A CR LF whose CR is the last byte of a piece, the first of the next, or
  // the one before the last.
  auto across = [](std::size_t cr_at) { return "<r>" + std::string(cr_at - 3, 'x') + "\r\n</r>\r\n"; };
  const Case cases[] = {
      {"CR LF only", "<r>\r\n</r>\r\n", false},
      {"no line end at all", "<r/>", false},
      {"one LF", "<r>\r\n</r>\n", true},
      {"a CR alone", "<r>\r</r>\r\n", true},
      {"a CR at the very end", "<r/>\r", true},
      {"CR LF across pieces: CR just below the end of a piece", across(kLineEndPiece - 2), false},
      {"CR LF across pieces: CR the last byte of a piece", across(kLineEndPiece - 1), false},
      {"CR LF across pieces: CR the first byte of the next", across(kLineEndPiece), false},
      {"LF the first byte of a piece", "<r>" + std::string(kLineEndPiece - 3, 'x') + "\n</r>", true},
      {"UTF-16, CR LF only", "\xFF\xFE" + Utf16Le("<r>\r\n</r>\r\n"), false},
      {"UTF-16, one LF", "\xFF\xFE" + Utf16Le("<r>\r\n</r>\n"), true},
      // U+0A0D and U+0D0A hold the bytes of CR and LF, and are no line ends.
      {"UTF-16, characters that hold the bytes of line ends",
       "\xFF\xFE" + Utf16Le("<r>") + "\x0D\x0A\x0A\x0D", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Write(c.bytes);
    EXPECT_EQ(HasOtherLineEnds(file, Utf16Form(c.bytes)), c.other);
  }
}

TEST(FormOfText, Encodings) {
  EXPECT_EQ(EncodingOf("\xFF\xFE<\0"), "UTF-16LE");
  EXPECT_EQ(EncodingOf(std::string("\0<\0?", 4)), "UTF-16BE");
  EXPECT_EQ(EncodingOf("<?xml version=\"1.0\" encoding='windows-1251'?><r/>"), "windows-1251");
  EXPECT_EQ(EncodingOf("\xEF\xBB\xBF<?xml version=\"1.0\"?><r/>"), "UTF-8");
  EXPECT_EQ(EncodingOf("<r/>"), "UTF-8");
}

}  // namespace
