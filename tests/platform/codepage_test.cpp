// The host code page of a POSIX host is UTF-8: valid text passes unchanged,
// every byte that starts no valid sequence becomes U+FFFD.
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace vormel::platform {
namespace {

TEST(CodePagePosix, KeepsValidTextAndReplacesEveryBadByte) {
  const std::string kBad = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii/@path", "plain ascii/@path"},
      {"\xc3\xa4\xe6\x9c\xac\xf0\x9f\x98\x80", "\xc3\xa4\xe6\x9c\xac\xf0\x9f\x98\x80"},
      {"a\xff"
       "b",
       "a" + kBad + "b"},
      {"\xc3", kBad},                               // cut short at the end
      {"x\xe6\x9c", "x" + kBad + kBad},             // two bytes of three
      {"\xc0\xaf", kBad + kBad},                    // overlong
      {"\xed\xa0\x80z", kBad + kBad + kBad + "z"},  // a surrogate
      {"\x80\x80", kBad + kBad},                    // continuation bytes alone
      {"ok\xc3\xa4\xff\xc3\xa4ok", "ok\xc3\xa4" + kBad + "\xc3\xa4ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThreadAnsiToUtf8(c.in), c.out);
    EXPECT_EQ(Utf8ToThreadAnsi(c.in), c.out);
    EXPECT_EQ(SystemAnsiToUtf8(c.in), c.out);
  }
}

}  // namespace
}  // namespace vormel::platform
