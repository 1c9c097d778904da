// The hints that check and explain share: which paths and element names are
// taken for a habit, and which are left alone.
#include "habits.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>

#include "plugin/field.h"

namespace {

using vormel::ReadingNamed;
using vormel::cli::EncodingMismatch;
using vormel::cli::NearestName;
using vormel::cli::PathHint;
using vormel::cli::ReadingHint;
using vormel::xmldom::Reading;

TEST(Habits, PathsWrittenWellGetNoHint) {
  for (const char* path : {"", "book/title", "@type", "book/author/@name", "a/*b/c", "dc:title", "a/b/",
                           "FictionBookish/a", "text", "a.b/c"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(PathHint(path, "FictionBook"), std::nullopt) << *PathHint(path, "FictionBook");
  }
}

TEST(Habits, EachHabitGetsItsFix) {
  struct Case {
    const char* path;
    const char* fix;  // the end of the hint
  };
  const Case cases[] = {
      {"/FictionBook/description/year", "write 'description/year'"},
      {"/description/year", "write 'description/year'"},
      {"FictionBook/description", "paths start below RootNode: write 'description'"},
      {"/FictionBook", "write ''"},
      {"//year", "write every step of the path, starting below RootNode"},
      {"a//year", "write every step of the path, starting below RootNode"},
      {"year[1]", "write '*year'"},
      {"a/*year[2]/b", "write 'a/*year/b'"},
      {"a/year/text()", "write 'a/year'"},
      {"count(a)", "special 3 the number of children)"},
      {"./@type", "write '@type'"},
      {"a/../b", "a path leads only down from RootNode"},
      {"a\\b", "write 'a/b'"},
      {" a/b", "write 'a/b'"},
      {"a/b\t", "write 'a/b'"},
      {"action/@id/x", "as in 'action/@id' or 'action/x/@id'"},
      {"@id/x/y", "as in '@id' or 'x/y/@id'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<std::string> hint = PathHint(c.path, " FictionBook ");
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->ends_with(c.fix)) << *hint;
  }
}

// A byte order mark (or UTF-16 without one) against the declaration's
// encoding: said only where they disagree, whatever the declaration's length.
TEST(Habits, EncodingMismatch) {
  auto utf16 = [](const std::string& ascii, bool big_endian) {
    std::string wide;
    for (char c : ascii) wide += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    return wide;
  };
  const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>";
  const std::string long_utf8 = "<?xml version=\"1.0\"" + std::string(300, ' ') + "encoding='utf-8'?><a/>";
  struct Case {
    const char* name;
    std::string bytes;
    const char* said;  // the start of what is said; nullptr: nothing
  };
  const Case cases[] = {
      {"UTF-8 without a mark", utf8, nullptr},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8, nullptr},
      {"UTF-16 named so", "\xFF\xFE" + utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", false),
       nullptr},
      {"UTF-16LE named so, big-endian mark ignored in the name",
       "\xFE\xFF" + utf16("<?xml version=\"1.0\" encoding=\"utf-16le\"?><a/>", true), nullptr},
      {"no declaration", "\xFF\xFE" + utf16("<a/>", false), nullptr},
      {"a declaration that names no encoding", "\xFF\xFE" + utf16("<?xml version=\"1.0\"?><a/>", false),
       nullptr},
      {"UTF-16 with its mark, named UTF-8", "\xFF\xFE" + utf16(utf8, false),
       "the file is saved in UTF-16 (its byte order mark says so), but its declaration names the encoding 'UTF-8'"},
      {"UTF-16 big-endian without a mark", utf16(utf8, true), "the file is saved in UTF-16, but"},
      {"a long declaration", "\xFF\xFE" + utf16(long_utf8, false), "the file is saved in UTF-16 (its"},
      {"a UTF-8 mark, named windows-1251",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1251\"?><a/>",
       "the file is saved in UTF-8 (its byte order mark says so), but its declaration names the encoding "
       "'windows-1251': save it in windows-1251, or write encoding=\"UTF-8\" in the declaration"},
      {"a declaration never closed", "\xFF\xFE" + utf16("<?xml version=\"1.0\" encoding=\"UTF-8\"", false),
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> said = EncodingMismatch(c.bytes);
    if (!c.said) {
      EXPECT_EQ(said, std::nullopt) << *said;
      continue;
    }
    ASSERT_TRUE(said);
    EXPECT_TRUE(said->starts_with(c.said)) << *said;
  }
}

// The one distance between names that check and explain measure by: a
// letter added, removed or changed, or two neighbours swapped, is one edit;
// ASCII letter case does not count, and no other byte is folded.
TEST(Habits, EditDistance) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  };
  const Case cases[] = {
      {"", "", 0},
      {"", "div", 3},
      {"div", "div", 0},
      {"XPath", "xpath", 0},
      {"titel", "title", 1},
      {"tempalte", "template", 1},
      {"autor", "author", 1},
      {"kitten", "sitting", 3},
      {"ca", "abc", 3},
      {"\xC3\xA9", "\xC3\x89", 1},  // é and É in UTF-8: one byte differs
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(vormel::cli::EditDistance(c.a, c.b), c.distance);
    EXPECT_EQ(vormel::cli::EditDistance(c.b, c.a), c.distance);
  }
}

// Letter case is ASCII's alone, whatever locale the host set: in a
// single-byte locale the C library lowers "\xC9" (É in Latin-1) to "\xE9",
// and the command must not take the two for one letter.
TEST(Habits, LetterCaseIgnoresTheLocale) {
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  const char* chosen = nullptr;
  for (const char* name : {"de_DE.ISO-8859-1", "en_US.ISO-8859-1", "fr_FR.ISO-8859-1", "de_DE", "en_US"}) {
    if (std::setlocale(LC_CTYPE, name) && std::tolower(0xC9) == 0xE9) {
      chosen = name;
      break;
    }
  }
  if (!chosen) {
    std::setlocale(LC_CTYPE, before.c_str());
    GTEST_SKIP() << "no single-byte locale that lowers 0xC9 is installed";
  }
  SCOPED_TRACE(chosen);
  EXPECT_EQ(vormel::cli::EditDistance("\xC9\xC9\xC9", "\xE9\xE9\xE9"), 3u);
  std::setlocale(LC_CTYPE, before.c_str());
}

// A name is taken for a known one up to two edits away (a swap of two
// neighbours is one), fewer for short names; letter case does not count.
TEST(Habits, NearestName) {
  const std::vector<std::string> field = {"name", "xpath", "template", "div", "special"};
  struct Case {
    const char* name;
    const char* meant;
  };
  const Case cases[] = {
      {"temlpate", "template"},
      {"tempalte", "template"},
      {"templat", "template"},
      {"tmplat", "template"},
      {"tmpl", ""},
      {"tmpla", ""},
      {"sepcial", "special"},
      {"Special", "special"},
      {"separator", "div"},
      {"Delimiter", "div"},
      {"dvi", "div"},
      {"xpaht", "xpath"},
      {"path", "xpath"},
      {"Name", "name"},
      {"description", ""},
      {"reading", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NearestName(c.name, field), c.meant);
  }
  EXPECT_EQ(NearestName("Rootnode", {"RootNode", "positions", "fields"}), "RootNode");
  const std::vector<std::string> settings = {"RootNode", "positions", "fields", "reading"};
  EXPECT_EQ(NearestName("Reading", settings), "reading");
  EXPECT_EQ(NearestName("reeding", settings), "reading");
  EXPECT_EQ(NearestName("readin", settings), "reading");
  EXPECT_EQ(NearestName("read", settings), "");
  EXPECT_EQ(NearestName("separator", {"settings"}), "");  // only a field has a <div>
}

// The reading mode of a <reading> text as the module takes it, and the fix
// check gives for a text it does not know (which reads files whole).
TEST(Habits, ReadingModes) {
  struct Case {
    const char* text;
    Reading mode;
    const char* fix;  // the end of the hint; "": none
  };
  const Case cases[] = {
      {"", Reading::kWhole, ""},
      {"whole", Reading::kWhole, ""},
      {"as-needed", Reading::kAsNeeded, ""},
      {" \t\r\nas-needed\n  ", Reading::kAsNeeded, ""},
      {"\nwhole ", Reading::kWhole, ""},
      // White space other than ASCII's is part of the text.
      {"\xC2\xA0"
       "as-needed",
       Reading::kWhole, "write 'as-needed'"},
      {"As-Needed", Reading::kWhole, "write 'as-needed' (letter case counts)"},
      {"WHOLE", Reading::kWhole, "write 'whole' (letter case counts)"},
      {"as needed", Reading::kWhole, "write 'as-needed'"},
      {"as_needed", Reading::kWhole, "write 'as-needed'"},
      {"asneeded", Reading::kWhole, "write 'as-needed'"},
      {"needed", Reading::kWhole, "write 'as-needed'"},
      {"lazy", Reading::kWhole, "write 'as-needed'"},
      {"partial", Reading::kWhole, "write 'as-needed'"},
      {"full", Reading::kWhole, "write 'whole'"},
      {"all", Reading::kWhole, "write 'whole'"},
      {"hole", Reading::kWhole, "write 'whole'"},
      {"as-needed as-needed", Reading::kWhole, "write 'as-needed'"},
      {"fast", Reading::kWhole, "write 'whole' (the default) or 'as-needed'"},
      {"1", Reading::kWhole, "write 'whole' (the default) or 'as-needed'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadingNamed(c.text), c.mode);
    std::optional<std::string> hint = ReadingHint(c.text);
    if (*c.fix == '\0') {
      EXPECT_EQ(hint, std::nullopt) << *hint;
      continue;
    }
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->starts_with("<reading> '")) << *hint;
    EXPECT_NE(hint->find("is no reading mode, so files are read whole: "), std::string::npos) << *hint;
    EXPECT_TRUE(hint->ends_with(c.fix)) << *hint;
  }
}

}  // namespace
