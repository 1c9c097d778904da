// The module as a host sees it: load and unload, settings, the field list,
// and the answers to requests for fields that do not exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host.h"

namespace vormel::testing {
namespace {

// Six children of fields with a five-entry positions list. Only Chapter's xpath contains a star,
// so only Chapter is expected to report units.
const char kExampleSettings[] = R"(<wdx_Vormel>
  <settings>
    <RootNode>catalog</RootNode>
    <positions>1|2|3|4|5</positions>
    <fields>
      <field>
        <name>Title</name>
        <xpath>book/title</xpath>
      </field>
      <field>
        <name>Author</name>
        <xpath>book/author/@name</xpath>
      </field>
      <field>
        <name>Chapter</name>
        <xpath>book/chapters*chapter/title</xpath>
      </field>
      <field>
        <name>Contents</name>
        <xpath>book/chapters/chapter</xpath>
        <template>[title], pages [@pages]</template>
        <div>;</div>
      </field>
      <field>
        <name>Encoding</name>
        <special>1</special>
      </field>
      <field>
        <name>Chapters</name>
        <xpath>book/chapters</xpath>
        <special>3</special>
      </field>
    </fields>
  </settings>
</wdx_Vormel>
)";

// Builds a minimal settings document with RootNode r around the given field definitions. Passing
// an empty extra drops the positions list altogether.
std::string Settings(const std::string& fields, const std::string& extra = "<positions>1|2|3</positions>") {
  return "<wdx_Vormel><settings><RootNode>r</RootNode>" + extra + "<fields>" + fields +
         "</fields></settings></wdx_Vormel>";
}

TEST(ModuleDetectString, IsCutToTheBuffer) {
  Host host(Host::Options{});
  struct Case {
    int maxlen;
    std::string expected;  // the buffer's first 12 bytes afterwards
  };
  // The module writes at most maxlen bytes, the last of them a terminator. With 12 or 10, the 9
  // characters and their NUL fit. With 4, the result is "ext" plus NUL, and bytes 4 to 11 stay
  // '#'. With 1, only the NUL is written. With 0 or a negative length, nothing is written.
  const std::vector<Case> cases = {
      {12, std::string("ext=\"XML\"\0##", 12)}, {10, std::string("ext=\"XML\"\0##", 12)},
      {4, std::string("ext\0########", 12)},    {1, std::string("\0###########", 12)},
      {0, std::string("############", 12)},     {-5, std::string("############", 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxlen);
    char buffer[12];
    std::memset(buffer, '#', sizeof buffer);
    host.detect_string(buffer, c.maxlen);
    EXPECT_EQ(std::string(buffer, sizeof buffer), c.expected);
  }
}

TEST(ModuleFieldFlags, AreEditableForEveryIndex) {
  Host host(kExampleSettings);
  // Indexes 0 and 5 exist in the example; 6, 1000000 and -1 do not. All of them answer flag 1.
  for (int index : {0, 5, 6, 1000000, -1}) EXPECT_EQ(host.supported_field_flags(index), 1) << index;
}

TEST(ModuleFields, ExampleSettingsGiveSixFieldsAndOneUnitList) {
  Host host(kExampleSettings);
  EXPECT_EQ(host.load_messages(), "");
  // All six fields report type 8, whatever their special value. Only Chapter, the one whose xpath
  // has a star, carries the positions list as units.
  const std::vector<Host::Field> expected = {
      {8, "Title", ""},    {8, "Author", ""},   {8, "Chapter", "1|2|3|4|5"},
      {8, "Contents", ""}, {8, "Encoding", ""}, {8, "Chapters", ""},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    Host::Field f = host.SupportedField(static_cast<int>(i));
    EXPECT_EQ(f.type, expected[i].type);
    EXPECT_EQ(f.name, expected[i].name);
    EXPECT_EQ(f.units, expected[i].units);
  }
  // Index 6, one past the last field, answers type 0, which ends the field list.
  EXPECT_EQ(host.SupportedField(6).type, 0);
}

TEST(ModuleFields, NoMoreFieldsLeavesBothBuffersUntouched) {
  Host host(kExampleSettings);
  for (int index : {6, 100, -1}) {
    SCOPED_TRACE(index);
    char name[8], units[8];
    std::memset(name, '#', sizeof name);
    std::memset(units, '#', sizeof units);
    // An index with no field answers 0 and writes neither buffer, not even a terminator.
    EXPECT_EQ(host.supported_field(index, name, units, sizeof name), 0);
    EXPECT_EQ(std::string(name, sizeof name), "########");
    EXPECT_EQ(std::string(units, sizeof units), "########");
  }
}

TEST(ModuleFields, NameAndUnitsAreCutIndependently) {
  Host host(kExampleSettings);
  struct Case {
    int maxlen;
    const char* name;
    const char* units;
  };
  // Each string is cut to maxlen-1 characters plus a NUL, on its own. With maxlen 4, "Chapter"
  // becomes "Cha" and the units become "1|2". With maxlen 8, the 7-character name fits whole and
  // the units keep 7 characters.
  for (const Case& c : std::vector<Case>{{4, "Cha", "1|2"}, {1, "", ""}, {8, "Chapter", "1|2|3|4"}}) {
    SCOPED_TRACE(c.maxlen);
    char name[16], units[16];
    std::memset(name, '#', sizeof name);
    std::memset(units, '#', sizeof units);
    EXPECT_EQ(host.supported_field(2, name, units, c.maxlen), 8);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(units, c.units);
    // The byte at index maxlen shows that the write stayed within the given length.
    EXPECT_EQ(name[c.maxlen], '#');  // nothing written past maxlen
    EXPECT_EQ(units[c.maxlen], '#');
  }
}

TEST(ModuleFields, UnitListsFollowStarAndSpecial) {
  struct Case {
    const char* what;
    std::string settings;
    Host::Field expected;
  };
  // Units appear only when the xpath has at least one star, positions are given, and special is
  // missing or empty. Any special text, even "no", clears them. A name that is missing, empty or
  // holds an element reads as empty. A comment inside the xpath also clears the name and the
  // units.
  const std::vector<Case> cases = {
      {"star, no special", Settings("<f><name>a</name><xpath>x*y</xpath></f>"), {8, "a", "1|2|3"}},
      {"star, empty special",
       Settings("<f><name>a</name><xpath>x*y</xpath><special/></f>"),
       {8, "a", "1|2|3"}},
      {"star, special 1",
       Settings("<f><name>a</name><xpath>x*y</xpath><special>1</special></f>"),
       {8, "a", ""}},
      {"star, special other text",
       Settings("<f><name>a</name><xpath>x*y</xpath><special>no</special></f>"),
       {8, "a", ""}},
      {"no star", Settings("<f><name>a</name><xpath>x/y</xpath></f>"), {8, "a", ""}},
      {"several stars", Settings("<f><name>a</name><xpath>*x*y*</xpath></f>"), {8, "a", "1|2|3"}},
      {"no xpath", Settings("<f><name>a</name></f>"), {8, "a", ""}},
      {"no positions", Settings("<f><name>a</name><xpath>x*y</xpath></f>", ""), {8, "a", ""}},
      {"template with star",
       Settings("<f><name>a</name><xpath>x*y</xpath><template>[b]</template></f>"),
       {8, "a", "1|2|3"}},
      // A name that cannot be read still lists the field, with an empty name.
      {"no name", Settings("<f><xpath>x*y</xpath></f>"), {8, "", "1|2|3"}},
      {"empty name", Settings("<f><name/><xpath>x</xpath></f>"), {8, "", ""}},
      {"name holding an element",
       Settings("<f><name><b>a</b></name><xpath>x*y</xpath></f>"),
       {8, "", "1|2|3"}},
      {"xpath holding a comment", Settings("<f><name>a</name><xpath>x*<!--c-->y</xpath></f>"), {8, "", ""}},
      {"a comment as definition", Settings("<!-- a comment -->"), {8, "", ""}},
      {"a processing instruction as definition", Settings("<?pi data?>"), {8, "", ""}},
      {"CDATA name", Settings("<f><name><![CDATA[a<b]]></name></f>"), {8, "a<b", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(c.settings);
    Host::Field f = host.SupportedField(0);
    EXPECT_EQ(f.type, c.expected.type);
    EXPECT_EQ(f.name, c.expected.name);
    EXPECT_EQ(f.units, c.expected.units);
    // Each case defines exactly one child of fields, so index 1 must end the list.
    EXPECT_EQ(host.SupportedField(1).type, 0);
  }
}

TEST(ModuleFields, EveryChildOfFieldsTakesANumber) {
  Host host(Settings(R"(
      <field><name>first</name></field>
      <!-- between -->
      <item><name>second</name></item>
      <?pi?>
      <x><name>third</name></x>)"));
  // A comment and a processing instruction also take indexes, with empty names, so "second" is
  // field 2 and "third" is field 4.
  const std::vector<std::string> names = {"first", "", "second", "", "third"};
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(host.SupportedField(static_cast<int>(i)).name, names[i]) << i;
  EXPECT_EQ(host.SupportedField(5).type, 0);
}

// Settings that load without fields, and settings that cannot be loaded.
TEST(ModuleSettings, UnusableOrBrokenFilesLeaveNoFields) {
  struct Case {
    const char* what;
    Host::Options options;
    // True when the case expects the module to report a load failure. parse_error is false only
    // where the message is not expected to carry a line.
    bool message;             // a load failure is reported
    bool parse_error = true;  // and it carries the parser's line
  };
  const std::vector<Case> cases = {
      {"no file", {std::nullopt, false}, false},
      {"a folder named Vormel.xml", {std::nullopt, true}, false},
      {"another top-level element",
       {std::string("<settings_root><settings/></settings_root>"), false},
       false},
      {"letter case differs",
       {std::string("<WDX_Vormel><settings><fields><f/></fields></settings></WDX_Vormel>"), false},
       false},
      {"unclosed element", {std::string("<wdx_Vormel><settings>"), false}, true},
      {"empty file", {std::string(""), false}, true},
      {"binary bytes", {std::string("\x00\x01\xFF\xFE\x80garbage", 12), false}, true},
      {"RootNode holding a comment",
       {std::string(
            "<wdx_Vormel><settings><RootNode><!--c--></RootNode><fields><f/></fields></settings></wdx_Vormel>"),
        false},
       true,
       false},
      {"RootNode holding an element",
       {std::string(
            "<wdx_Vormel><settings><RootNode><a/></RootNode><fields><f/></fields></settings></wdx_Vormel>"),
        false},
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(c.options);
    // A Windows loader takes the module's refusal: then there is nothing to ask.
    bool refused = c.message && Host::kBrokenSettingsRefuseTheLoad;
    EXPECT_EQ(host.loaded(), !refused);
    if (!refused) {
      EXPECT_EQ(host.SupportedField(0).type, 0);
      char value[8];
      std::memset(value, '#', sizeof value);
      char file[] = "/nonexistent.xml";
      // With no fields, get_value answers -1 and zero-fills all 8 bytes of the buffer, and
      // set_value answers -2.
      EXPECT_EQ(host.get_value(file, 0, 0, value, sizeof value, 0), -1);
      EXPECT_EQ(std::string(value, sizeof value), std::string(8, '\0'));
      char text[] = "v";
      EXPECT_EQ(host.set_value(file, 0, 0, 8, text, 2), -2);
    }
    if (c.message) {
      // One line naming the kind of error, the module file and the parser's message.
      EXPECT_NE(host.load_messages().find("XML document error"), std::string::npos) << host.load_messages();
      // The message must name the module file, so a user can tell which module's settings failed.
      EXPECT_NE(host.load_messages().find(host.module_file()), std::string::npos) << host.load_messages();
      if (c.parse_error) {
        EXPECT_NE(host.load_messages().find("line"), std::string::npos);
      }
    } else {
      EXPECT_EQ(host.load_messages(), "");
    }
  }
}

TEST(ModuleSettings, OddButUsableFilesLoad) {
  struct Case {
    const char* what;
    std::string settings;
    std::vector<std::string> names;
  };
  // Each case loads without any message. Of two settings elements, only the first is read. A
  // UTF-16 file's name comes back as UTF-8.
  const std::vector<Case> cases = {
      {"a document type named after the settings element",
       "<!DOCTYPE wdx_Vormel><wdx_Vormel><settings><fields><f><name>a</name></f></fields></settings></wdx_Vormel>",
       {"a"}},
      {"settings not the first child, a second one ignored",
       "<wdx_Vormel><other/><settings><fields><f><name>a</name></f></fields></settings>"
       "<settings><fields><f><name>b</name></f><f/></fields></settings></wdx_Vormel>",
       {"a"}},
      {"no RootNode, empty RootNode",
       "<wdx_Vormel><settings><RootNode/><fields><f><name>a</name></f></fields></settings></wdx_Vormel>",
       {"a"}},
      {"no settings element", "<wdx_Vormel/>", {}},
      {"empty fields", "<wdx_Vormel><settings><fields/></settings></wdx_Vormel>", {}},
      {"white space and comments everywhere",
       "<?xml version=\"1.0\"?>\n<!-- c -->\n<wdx_Vormel>\n <settings>\n  <fields>\n   <f>\n    <name>a</name>\n   </f>\n  </fields>\n </settings>\n</wdx_Vormel>\n",
       {"a"}},
      {"UTF-16 with byte order mark",
       Utf16Le("<wdx_Vormel><settings><fields><f><name>\xE9</name></f></fields></settings></wdx_Vormel>"),
       {"\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(c.settings);
    EXPECT_EQ(host.load_messages(), "");
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      Host::Field f = host.SupportedField(static_cast<int>(i));
      EXPECT_EQ(f.type, 8);
      EXPECT_EQ(f.name, c.names[i]);
    }
    // The index right after the last expected name ends the list; for the cases without fields,
    // that is index 0.
    EXPECT_EQ(host.SupportedField(static_cast<int>(c.names.size())).type, 0);
  }
}

TEST(ModuleSettings, AreReadFromTheModuleFolderNotTheWorkingFolder) {
  // This host's folder holds a settings file. The working folder is then moved there, and a host
  // without settings must still see no fields.
  Host elsewhere(kExampleSettings);  // a folder that holds a Vormel.xml
  std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.folder());
  {
    Host host(Host::Options{});
    EXPECT_EQ(host.SupportedField(0).type, 0);
  }
  // The working folder is restored so later tests run where they started.
  std::filesystem::current_path(saved);
}

TEST(ModuleSettings, ChangesOnDiskWaitForTheNextLoad) {
  Host host(kExampleSettings);
  // The settings file is rewritten after the load. The module keeps answering from the file it
  // read at load time.
  host.WriteFile("Vormel.xml",
                 Settings("<f><name>changed</name><xpath>*</xpath></f>", "<positions>9</positions>"));
  EXPECT_EQ(host.SupportedField(0).name, "Title");
  EXPECT_EQ(host.SupportedField(2).units, "1|2|3|4|5");
}

TEST(ModuleRequests, FieldsThatDoNotExistAnswerTheirCodes) {
  Host host(kExampleSettings);
  std::string file = host.WriteFile("a.xml", "<catalog/>");
  for (int index : {-1, 6, 1000}) {
    for (int flags : {0, 1, 2, -1}) {
      SCOPED_TRACE(std::to_string(index) + " flags " + std::to_string(flags));
      char value[16];
      std::memset(value, '#', sizeof value);
      // Every missing index answers -1 and zero-fills the full 16 bytes, with any flags value,
      // including -1.
      EXPECT_EQ(host.get_value(file.data(), index, 0, value, sizeof value, flags), -1);
      EXPECT_EQ(std::string(value, sizeof value), std::string(16, '\0'));
    }
  }
  char text[] = "x";
  EXPECT_EQ(host.set_value(file.data(), 6, 0, 8, text, 2), -2);
  // The end-of-batch call: negative index, or no file name.
  EXPECT_EQ(host.set_value(nullptr, -1, 0, 8, nullptr, 0), -2);
  char empty[] = "";
  EXPECT_EQ(host.set_value(empty, 0, 0, 8, text, 0), -2);
  EXPECT_EQ(host.set_value(nullptr, 0, 0, 8, text, 0), -2);
  // None of the calls above changed the data file.
  EXPECT_EQ(host.ReadFile(file), "<catalog/>");
}

TEST(ModuleLifecycle, UnloadRightAfterLoadWritesNothing) {
  for (bool with_settings : {false, true}) {
    SCOPED_TRACE(with_settings);
    // Loading and then unloading at once must leave the folder holding only the host's own files,
    // plus the settings file when one was given. So the module writes nothing on its own.
    Host host(with_settings ? Host::Options{std::string(kExampleSettings)} : Host::Options{});
    host.Unload();
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(host.folder()))
      files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected = host.HostFiles();
    if (with_settings) expected.push_back("Vormel.xml");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    if (with_settings) {
      // The settings file is compared byte for byte, so the module did not rewrite it either.
      EXPECT_EQ(host.ReadFile((host.folder() / "Vormel.xml").string()), kExampleSettings);
    }
  }
}

}  // namespace
}  // namespace vormel::testing
