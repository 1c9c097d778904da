// The hints that check and explain share: which paths and element names are
// taken for a habit, and which are left alone.
#include "habits.h"

#include <gtest/gtest.h>

namespace {

using vormel::cli::NearestName;
using vormel::cli::PathHint;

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<std::string> hint = PathHint(c.path, " FictionBook ");
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->ends_with(c.fix)) << *hint;
  }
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
  EXPECT_EQ(NearestName("separator", {"settings"}), "");  // only a field has a <div>
}

}  // namespace
