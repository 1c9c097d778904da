// Cutting field paths into steps once, and walking the steps with a trace of
// each step: from where, which name, what it found.
#ifdef _WIN32
#include <windows.h>

#include "thread_locale_win.h"
#endif

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "test_util.h"
#include "xmlpath/XMLShared.h"

namespace vormel::test {
namespace {

// "text" for an element step, "@text" as written for an attribute step.
std::vector<std::string> StepTexts(std::string_view path, const PathSteps& steps) {
  std::vector<std::string> texts;
  for (const PathStep& step : steps) {
    std::string text(step.TextIn(path));
    EXPECT_EQ(step.attribute, !text.empty() && text.front() == '@') << text;
    texts.push_back(text);
  }
  return texts;
}

TEST(SplitPathTest, CutsAtEverySlashByte) {
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::string> steps;  // each as written
  };
  const std::vector<Case> cases = {
      {"empty path: no step", "", {}},
      {"one step", "a", {"a"}},
      {"nested", "a/b/c", {"a", "b", "c"}},
      {"trailing slash adds no step", "a/b/", {"a", "b"}},
      {"only a slash: one empty step", "/", {""}},
      {"leading slash: an empty first step", "/a", {"", "a"}},
      {"double slash: an empty step", "a//b", {"a", "", "b"}},
      {"ending in double slash: an empty last step", "a//", {"a", ""}},
      {"attribute step", "a/@b", {"a", "@b"}},
      {"attribute step ended by slash", "@x/", {"@x"}},
      {"a step after an attribute step", "@x/y", {"@x", "y"}},
      {"a lone @: attribute of the empty name", "@", {"@"}},
      {"@ inside a step is part of its name", "a@b/c", {"a@b", "c"}},
      {"* and brackets are plain bytes", "a*b/[c]", {"a*b", "[c]"}},
      // Double-byte code pages (932: lead bytes 0x81-0x9F, 0xE0-0xFC) are cut
      // as bytes: "@" as a second byte starts no attribute step, and a "/"
      // after a lead byte ends the step all the same.
      {"@ as second byte of a double-byte character", "\x83\x40/b", {"\x83\x40", "b"}},
      {"a lead byte before a slash", "\x83/@x", {"\x83", "@x"}},
      {"a lead byte ending the path", "a/\x83", {"a", "\x83"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": \"" + c.path + "\"");
    PathSteps steps = SplitPath(c.path);
    EXPECT_EQ(StepTexts(c.path, steps), c.steps);
    for (const PathStep& step : steps) {
      std::string_view text = step.TextIn(c.path);
      // The name looked up: the step without its "@", converted once.
      EXPECT_EQ(step.name, platform::ThreadAnsiToUtf8(step.attribute ? text.substr(1) : text));
    }
  }
}

TEST(SplitPathTest, NamesAreConvertedAndLoseTheirAt) {
  // "ä" in the thread's code page (UTF-8 on POSIX, 1252 and others on Windows).
  PathSteps steps = SplitPath("info/" + platform::Utf8ToThreadAnsi("\xc3\xa4") + "/@by");
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].name, "info");
  EXPECT_EQ(steps[1].name, "\xc3\xa4");
  EXPECT_EQ(steps[2].name, "by");
  EXPECT_TRUE(steps[2].attribute);
}

// Paths around the number of steps a split makes room for at once: every
// step is kept, in order, and the walk reaches the deepest element.
TEST(SplitPathTest, StepsAroundTheReservedRoom) {
  for (std::size_t steps_in_path : {kPathStepsReserved - 1, kPathStepsReserved, kPathStepsReserved + 1}) {
    SCOPED_TRACE(steps_in_path);
    const std::size_t count = steps_in_path - 1;  // elements, then one attribute
    std::string path, xml, close;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = "e" + std::to_string(i);
      path += (i ? "/" : "") + name;
      expected.push_back(name);
      xml += "<" + name + ">";
      close = "</" + name + ">" + close;
    }
    path += "/@a";
    expected.push_back("@a");
    xml = "<r>" + xml.substr(0, xml.size() - 1) + " a='deep'>" + close + "</r>";
    PathSteps steps = SplitPath(path);
    EXPECT_EQ(StepTexts(path, steps), expected);
    auto doc = Parse(xml, false);
    WalkTrace trace;
    EXPECT_EQ(Describe(Walk(doc->RootElement(), steps, WalkMode::kLookup, &trace)), "@a=deep");
    EXPECT_EQ(trace.size(), count + 1);
  }
}

// The walk as "from / step -> found" for each step taken.
std::string Traced(std::string_view path, const PathSteps& steps, const WalkTrace& trace) {
  std::string out;
  for (const WalkedStep& went : trace) {
    if (!out.empty()) out += "; ";
    out += Describe(went.from) + " / " + std::string(steps[went.step].TextIn(path)) + " -> " +
           Describe(went.found);
  }
  return out;
}

TEST(WalkTest, TracesEachStep) {
  struct Case {
    const char* what;
    const char* path;
    WalkMode mode;
    const char* result;   // Describe() of the node the walk ends on
    const char* trace;    // Traced()
    const char* created;  // the tree afterwards; nullptr: unchanged
  };
  const char* xml = "<r><a x='1'><b/></a><c/></r>";
  const std::vector<Case> cases = {
      {"no step: the start node", "", WalkMode::kLookup, "r", "", nullptr},
      {"two steps", "a/b", WalkMode::kLookup, "b", "r / a -> a x=1; a x=1 / b -> b", nullptr},
      {"attribute", "a/@x", WalkMode::kLookup, "@x=1", "r / a -> a x=1; a x=1 / @x -> @x=1", nullptr},
      {"stops at the step that matches nothing", "a/z/b", WalkMode::kLookup, "null",
       "r / a -> a x=1; a x=1 / z -> null", nullptr},
      {"missing attribute", "c/@y", WalkMode::kLookup, "null", "r / c -> c; c / @y -> null", nullptr},
      {"a name below an attribute", "a/@x/b", WalkMode::kLookup, "null",
       "r / a -> a x=1; a x=1 / @x -> @x=1; @x=1 / b -> null", nullptr},
      {"empty step", "/a", WalkMode::kLookup, "null", "r /  -> null", nullptr},
      {"creation: what is found is not created again", "a/b", WalkMode::kCreate, "b",
       "r / a -> a x=1; a x=1 / b -> b", nullptr},
      {"creation: missing element and attribute", "c/d/@y", WalkMode::kCreate,
       "@y=", "r / c -> c; c / d -> d y=; d y= / @y -> @y=", "<r><a x='1'><b/></a><c><d y=''/></c></r>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.path);
    auto doc = Parse(xml, false);
    PathSteps steps = SplitPath(c.path);
    WalkTrace trace;
    EXPECT_EQ(Describe(Walk(doc->RootElement(), steps, c.mode, &trace)), c.result);
    EXPECT_EQ(Traced(c.path, steps, trace), c.trace);
    EXPECT_EQ(doc->Xml(), Normal(c.created ? c.created : xml));
    // Without a trace the walk ends on the same node.
    auto again = Parse(xml, false);
    EXPECT_EQ(Describe(Walk(again->RootElement(), steps, c.mode)), c.result);
  }
}

TEST(WalkTest, NullStartTouchesNothing) {
  WalkTrace trace;
  EXPECT_EQ(Walk(nullptr, SplitPath("a/@b"), WalkMode::kCreate, &trace), nullptr);
  EXPECT_TRUE(trace.empty());
}

// The mode is the caller's: a walk in lookup mode creates nothing even in a
// document whose options ask for creation, which ResolvePath follows.
TEST(WalkTest, ModeIsTheCallersNotTheDocuments) {
  auto doc = Parse("<r/>", true);
  EXPECT_EQ(Walk(doc->RootElement(), SplitPath("a/@b"), WalkMode::kLookup), nullptr);
  EXPECT_EQ(doc->Xml(), Normal("<r/>"));
  EXPECT_EQ(Describe(ResolvePath(doc->RootElement(), "a/@b")), "@b=");
}

// Paths in code page 932 (Shift_JIS) on a thread whose code page it is: each
// step converted once, and the path cut as bytes, so that "@" as the second
// byte of a character counts where the byte is looked for.
TEST(WalkTest, CodePage932) {
#ifndef _WIN32
  GTEST_SKIP() << "hosts here pass UTF-8: the thread's code page is never 932 on this system";
#else
  vormel::testing::ThreadLocale japanese(MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN));
  if (platform::ThreadAnsiToUtf8("\x96\x7B") != "\xe6\x9c\xac")
    GTEST_SKIP() << "the system cannot set the thread's code page to 932";
  // Hon (\x96\x7B), namae (\x96\xBC\x91\x4F) and the small katakana a
  // (\x83\x40, whose second byte is "@"), in UTF-8 in the document.
  const char* xml =
      "<r><\xe6\x9c\xac \xe5\x90\x8d\xe5\x89\x8d='v'><\xe3\x82\xa1>t</\xe3\x82\xa1></\xe6\x9c\xac></r>";
  const std::string hon = "\x96\x7B", namae = "\x96\xBC\x91\x4F", small_a = "\x83\x40";

  PathSteps steps = SplitPath(hon + "/" + small_a);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].name, "\xe6\x9c\xac");
  EXPECT_EQ(steps[1].name, "\xe3\x82\xa1");
  EXPECT_FALSE(steps[1].attribute);

  auto doc = Parse(xml, false);
  WalkTrace trace;
  EXPECT_EQ(Describe(Walk(doc->RootElement(), steps, WalkMode::kLookup, &trace)), "\xe3\x82\xa1");
  EXPECT_EQ(trace.size(), 2u);
  EXPECT_EQ(Describe(ResolvePath(doc->RootElement(), hon + "/@" + namae)), "@\xe5\x90\x8d\xe5\x89\x8d=v");
  EXPECT_EQ(ReadPathValue(doc->RootElement(), hon + "/" + small_a), "t");

  // A removal looks for the first "@" byte: here the second byte of the
  // small a, so the path names attribute "" of an element named by the lone
  // lead byte, which no node bears, and nothing is removed.
  DeletePathTarget(doc->RootElement(), hon + "/" + small_a);
  EXPECT_EQ(doc->Xml(), Normal(xml));
#endif
}

}  // namespace
}  // namespace vormel::test
