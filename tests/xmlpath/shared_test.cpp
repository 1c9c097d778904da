// Cutting tokens off host strings at a one-byte delimiter.
#include "xmlpath/shared.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vormel {
namespace {

TEST(SharedTest, TextBefore) {
  struct Case {
    std::string text;
    char delimiter;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"abc", '/', "abc"},         // delimiter absent
      {"/abc", '/', ""},           // delimiter first
      {"ab/cd/ef", '/', "ab"},     // several: before the first
      {"", '/', ""},               // empty text
      {"abc/", '/', "abc"},        // delimiter last
      {"a*b/c*d", '*', "a"},       // other delimiters are plain bytes
      {"\x81/\x82", '/', "\x81"},  // bytes above 0x7F are no delimiter
      {"\x83\x5b"
       "x",
       '[', "\x83"},  // found also as the second byte of a pair
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\" at '" + c.delimiter + "'");
    EXPECT_EQ(TextBefore(c.text, c.delimiter), c.expected);
  }
}

TEST(SharedTest, TakeToken) {
  struct Case {
    std::string text;
    char delimiter;
    std::string token;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"ab/cd", '/', "ab", "cd"},    // delimiter in the middle
      {"abc", '/', "abc", ""},       // delimiter absent
      {"abc/", '/', "abc", ""},      // delimiter last
      {"/abc", '/', "", "abc"},      // delimiter first
      {"ab//cd", '/', "ab", "/cd"},  // two in a row: the second stays
      {"", '/', "", ""},             // empty text
      {"/", '/', "", ""},            // only the delimiter
      {"a*b*c", '*', "a", "b*c"},    // only the first delimiter is taken
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\" at '" + c.delimiter + "'");
    std::string text = c.text;
    EXPECT_EQ(TakeToken(text, c.delimiter), c.token);
    EXPECT_EQ(text, c.rest);
  }
}

// A template is cut at "[" and then at "]": the literal, the placeholder's
// path, and the text after it.
TEST(SharedTest, TemplateSplit) {
  std::string text = "Name: [person/@name] (age [age])";
  EXPECT_EQ(TakeToken(text, '['), "Name: ");
  EXPECT_EQ(TakeToken(text, ']'), "person/@name");
  EXPECT_EQ(text, " (age [age])");
  EXPECT_EQ(TakeToken(text, '['), " (age ");
  EXPECT_EQ(TakeToken(text, ']'), "age");
  EXPECT_EQ(text, ")");
}

}  // namespace
}  // namespace vormel
