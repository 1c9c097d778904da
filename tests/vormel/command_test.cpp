// The vormel command as a user runs it: on copies of the examples in a
// temporary folder, with its own temporary folder watched for leftovers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diff.h"
#include "format.h"
#include "plugin/schema.h"
#include "reasons.h"
#include "walk.h"
#include "xmldom/sizes.h"

namespace {

namespace fs = std::filesystem;
using vormel::cli::Progress;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

// ASCII text in UTF-16, little-endian, without a byte order mark.
std::string Utf16Le(const std::string& ascii) {
  std::string utf16;
  for (char c : ascii) utf16 += std::string{c, '\0'};
  return utf16;
}

std::string Quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    files[fs::relative(entry.path(), folder).string()] =
        entry.is_regular_file() ? ReadFile(entry.path()) : "<dir>";
  return files;
}

struct Result {
  int status;
  std::string out;
  std::string err;
};

class VormelCommand : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vormel-command-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "tmp");
    fs::copy(fs::path(VORMEL_EXAMPLES) / "ebooks", root_ / "ebooks", fs::copy_options::recursive);
    fs::copy(fs::path(VORMEL_EXAMPLES) / "catalog", root_ / "catalog", fs::copy_options::recursive);
    fs::copy(fs::path(VORMEL_EXAMPLES) / "explain", root_ / "explain", fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The command line that runs vormel in `folder` with its output in out and err.
  const fs::path& root() const { return root_; }

  std::string CommandLine(const std::vector<std::string>& args, const std::string& folder) {
    std::string command = "cd " + Quote((root_ / folder).string()) +
                          " && TMPDIR=" + Quote((root_ / "tmp").string()) + " exec " + as_ +
                          Quote(VORMEL_COMMAND);
    for (const auto& arg : args) command += " " + Quote(arg);
    return command + " >" + Quote((root_ / "out").string()) + " 2>" + Quote((root_ / "err").string()) +
           " </dev/null";
  }

  // From now on vormel runs as a user other than root, when the test runs as
  // root (root may write anywhere); the folders become that user's. False
  // when that cannot be done here.
  bool RunAsAnotherUser() {
    if (geteuid() != 0) return true;
    if (std::system("command -v setpriv >/dev/null") != 0) return false;
    const uid_t nobody = 65534;
    if (chown(root_.c_str(), nobody, nobody) != 0) return false;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      if (lchown(entry.path().c_str(), nobody, nobody) != 0) return false;
    as_ = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    return true;
  }

  // Runs vormel in the ebooks folder; afterwards its temporary folder must be gone.
  Result Vormel(const std::vector<std::string>& args, const std::string& folder = "ebooks") {
    std::string command = "cd " + Quote((root_ / folder).string()) +
                          " && TMPDIR=" + Quote(tmpdir_.empty() ? (root_ / "tmp").string() : tmpdir_) + " " +
                          as_ + Quote(VORMEL_COMMAND);
    for (const auto& arg : args) command += " " + Quote(arg);
    command +=
        " >" + Quote((root_ / "out").string()) + " 2>" + Quote((root_ / "err").string()) + " </dev/null";
    int raw = std::system(command.c_str());
    Result run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(root_ / "out"), ReadFile(root_ / "err")};
    EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "temporary files left behind";
    return run;
  }

  // One run of show --settings Vormel.xml --fields Title with `args` after
  // it: its exit status, and lines that must and must not be in stdout.
  struct ShowCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;
    std::vector<std::string> absent;
  };
  void ExpectShows(const std::vector<ShowCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<std::string> args = {"show", "--settings", "Vormel.xml", "--fields", "Title"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      Result run = Vormel(args);
      EXPECT_EQ(run.status, c.status) << run.out << run.err;
      for (const auto& line : c.lines)
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
      for (const auto& line : c.absent)
        EXPECT_EQ(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
    }
  }

  fs::path root_;
  std::string as_;      // what runs vormel as another user, or nothing
  std::string tmpdir_;  // TMPDIR for vormel; "": a folder of the test's own
};

const std::string kBooksTsv =
    "File\tTitle\tAuthor[1]\tAuthor[2]\tAuthor[3]\tGenres\tSeries\tYear\tEncoding\tParts\n"
    "books/FIELD_NOTES.XML\tField Notes on Moss\tQuell\t\t\tsci_biology\t\t\t\t1\n"
    "books/glass_city.xml\tThe Glass City\tOkafor\t\t\tsf, sf_social\tLattice\t2023\tUTF-16\t1\n"
    "books/lighthouse_keepers.xml\tThe Lighthouse Keepers' Almanac\tHolt\tFinch\t\tadventure, prose_contemporary\t"
    "Coastal Tales\t2019\tUTF-8\t4\n"
    "books/salt_road.xml\tСоляная дорога\tВетрова\t\t\tprose_history, adventure\tСеверные хроники\t2016\twindows-1251\t5\n"
    "books/winter_garden.xml\tЗимний сад\tОрешин\tЛыкова\tЗотов\tpoetry\t\t2021\twindows-1251\t2\n";

// Whole outputs on the examples: every format, field choice, units, the
// walk; explain on the awkward feeds, with the file's own reason once, above,
// with the line it stands on.
TEST_F(VormelCommand, OutputsOnTheExamples) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    const char* folder = "ebooks";
  };
  const std::vector<Case> cases = {
      {"tsv of a folder: only XML files, any letter case, no subfolders",
       {"show", "--settings", "Vormel.xml", "--format", "tsv", "books"},
       0,
       kBooksTsv},
      {"table: numbers right-aligned, empty cells, a cut cell, the summary",
       {"show", "--settings", "Vormel.xml", "--fields", "Title,Year,Parts", "--max-width", "12",
        "books/glass_city.xml", "books/lighthouse_keepers.xml", "books/FIELD_NOTES.XML"},
       0,
       "File                          Title         Year  Parts\n"
       "----------------------------  ------------  ----  -----\n"
       "books/glass_city.xml          The Glass C\u2026  2023      1\n"
       "books/lighthouse_keepers.xml  The Lightho\u2026  2019      4\n"
       "books/FIELD_NOTES.XML         Field Notes\u2026            1\n"
       "\n"
       "3 files\n"},
      {"recursive walk: a broken file is marked, its reason given under the table, and counted",
       {"show", "--settings", "Vormel.xml", "-r", "--fields", "1[1],Genres", "books"},
       1,
       "File                          Author[1]  Genres\n"
       "----------------------------  ---------  -----------------------------\n"
       "books/FIELD_NOTES.XML         Quell      sci_biology\n"
       "books/drafts/night_ferry.xml  Brandt\n"
       "books/drafts/unfinished.xml   <error>    <error>\n"
       "books/glass_city.xml          Okafor     sf, sf_social\n"
       "books/lighthouse_keepers.xml  Holt       adventure, prose_contemporary\n"
       "books/salt_road.xml           Ветрова    prose_history, adventure\n"
       "books/winter_garden.xml       Орешин     poetry\n"
       "\n"
       "books/drafts/unfinished.xml: the file is not well-formed: mismatched tag at line 15, column 3\n"
       "books: 1 file skipped (reading-list.txt): the module is offered only files ending in .xml (any letter case)\n"
       "\n"
       "7 files, 1 with a file error\n"},
      {"--unit picks one unit of a starred field; json with numbers, nulls and errors",
       {"show", "--settings", "Vormel.xml", "--format", "json", "--unit", "2", "--fields", "Author,Parts",
        "books/winter_garden.xml", "books/drafts/unfinished.xml"},
       1,
       "{\n"
       "  \"columns\": [\n"
       "    {\"name\": \"Author[2]\", \"field\": 1, \"field_name\": \"Author\", \"unit\": \"2\"},\n"
       "    {\"name\": \"Parts\", \"field\": 6, \"field_name\": \"Parts\", \"unit\": null}\n"
       "  ],\n"
       "  \"files\": [\n"
       "    {\"file\": \"books/winter_garden.xml\", \"values\": {\"Author[2]\": \"Лыкова\", \"Parts\": 2}, \"errors\": [], "
       "\"error\": null},\n"
       "    {\"file\": \"books/drafts/unfinished.xml\", \"values\": {\"Author[2]\": null, \"Parts\": null}, "
       "\"errors\": [\"Author[2]\", \"Parts\"], "
       "\"error\": \"the file is not well-formed: mismatched tag at line 15, column 3\", \"unread\": true}\n"
       "  ],\n"
       "  \"skipped\": [],\n"
       "  \"summary\": {\"files\": 2, \"files_of_another_kind\": 0, \"files_with_errors\": 1, "
       "\"files_not_read\": 1, \"files_with_field_errors\": 0, \"paths_not_found\": 0, \"paths_not_read\": 0, "
       "\"folders_not_read\": 0}\n"
       "}\n"},
      {"the field list",
       {"fields", "--settings", "Vormel.xml"},
       0,
       "Index  Name      Units\n"
       "-----  --------  -----\n"
       "    0  Title\n"
       "    1  Author    1|2|3\n"
       "    2  Genres\n"
       "    3  Series\n"
       "    4  Year\n"
       "    5  Encoding\n"
       "    6  Parts\n"},
      {"the catalog example: template, special fields, a second settings file",
       {"show", "--settings", "Vormel.xml", "--format", "tsv", "--fields", "Title,Book[3],Contents,Entries",
        "catalog.xml"},
       0,
       "File\tTitle\tBook[3]\tContents\tEntries\n"
       "catalog.xml\tSpring list\tLanterns\tRiver Maps by Hale; Salt Roads by Ivers; Lanterns by Kemp\t5\n"},
      {"fields and units chosen, values cut, reasons for empty cells and errors; fields in error on a file "
       "that reads are no failure",
       {"explain", "--settings", "Vormel.xml", "--max-width", "12", "feeds/markup.xml", "Title", "Item[2]",
        "Summary", "8"},
       0,
       "Field    Value        Why\n"
       "-------  -----------  " +
           std::string(102, '-') +
           "\n"
           "Title    Market Days\n"
           "Item[2]               unit 2 is past the last item: 'rss/channel' holds 1 item named 'item'\n"
           "Summary  <error>      'rss/channel/description' holds 3 child nodes (#text, b, #text), not a single text, "
           "so it has no value\n"
           "Picture  <error>      special field 2 asks for the first child of 'rss/channel/image', which has no "
           "children\n"
           "\n"
           "feeds/markup.xml: the file reads; 2 fields answered an error (the Why column says why)\n",
       "explain"},
      {"a file that is not well-formed: its reason once, with the line and a caret",
       {"explain", "--settings", "Vormel.xml", "feeds/truncated.xml", "Title", "Item"},
       1,
       "feeds/truncated.xml: the file is not well-formed: no element found at line 9, column 25\n"
       "  9 |       <title>Last connec\n"
       "    |                         ^\n"
       "\n"
       "Field    Value    Why\n"
       "-------  -------  ----------------\n"
       "Title    <error>  the file (above)\n"
       "Item[1]  <error>  the file (above)\n"
       "Item[2]  <error>  the file (above)\n"
       "Item[3]  <error>  the file (above)\n",
       "explain"},
      {"a file without errors",
       {"explain", "--settings", "Vormel.xml", "feeds/harbour.xml", "Title", "Copyright", "Entries"},
       0,
       "Field      Value          Why\n"
       "---------  -------------  " +
           std::string(55, '-') +
           "\n"
           "Title      Harbour Notes\n"
           "Copyright                 'rss/channel/copyright' is there, and its text is empty\n"
           "Entries                7\n",
       "explain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result run = Vormel(c.args, c.out.find("catalog.xml") != std::string::npos ? "catalog" : c.folder);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
}

// show gives each file's reason under its table, and on stderr beside tsv.
TEST_F(VormelCommand, ShowGivesTheReasons) {
  Result table = Vormel({"show", "--settings", "Vormel.xml", "--fields", "Title", "feeds"}, "explain");
  Result tsv = Vormel({"show", "--settings", "Vormel.xml", "--fields", "Title", "--format", "tsv", "feeds"},
                      "explain");
  const std::vector<std::string> reasons = {
      "feeds/empty.xml: the file is empty\n",
      "feeds/entity.xml: the file refers to entity 'laquo', which is not declared (the document names an external "
      "DTD, which is never read) at line 5, column 19\n",
      "feeds/truncated.xml: the file is not well-formed: no element found at line 9, column 25\n",
      "feeds/unknown-encoding.xml: the file names the encoding 'x-legacy-cyrillic', which is not known\n",
  };
  for (const auto& reason : reasons) {
    EXPECT_NE(table.out.find("\n" + reason), std::string::npos) << reason << table.out;
    EXPECT_NE(tsv.err.find("vormel: " + reason), std::string::npos) << reason << tsv.err;
    EXPECT_EQ(tsv.out.find(reason), std::string::npos) << "tsv output holds only the cells";
  }
  EXPECT_EQ(table.out.find("feeds/harbour.xml: "), std::string::npos)
      << "a file without errors has no reason";
  // A file of another kind found in a folder is no error: its row stays
  // empty, without a reason, and it is counted apart.
  EXPECT_NE(table.out.find("\nfeeds/atom.xml\n"), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find("feeds/atom.xml: "), std::string::npos) << table.out;
  EXPECT_NE(
      table.out.find("\n7 files, 1 of another kind (the top element is not 'rss'), 4 with a file error\n"),
      std::string::npos)
      << table.out;
}

// A field that answers an error on a file that reads (special field 2 on an
// element without children) is told from a file that could not be read: in
// the summary, in json, and in the status, which only the latter makes 1.
TEST_F(VormelCommand, FieldErrorIsNoFileError) {
  const std::vector<std::string> show = {"show", "--settings", "Vormel.xml", "--fields", "Title,Picture"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = show;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  Result reads = Vormel(with({"feeds/markup.xml", "feeds/harbour.xml"}), "explain");
  EXPECT_EQ(reads.status, 0) << reads.err;
  EXPECT_NE(
      reads.out.find("\nfeeds/markup.xml: Picture: special field 2 asks for the first child of "
                     "'rss/channel/image', which has no children\n\n2 files, 1 with a field error (the file "
                     "reads)\n"),
      std::string::npos)
      << reads.out;
  Result both = Vormel(with({"feeds/markup.xml", "feeds/empty.xml"}), "explain");
  EXPECT_EQ(both.status, 1);
  EXPECT_NE(both.out.find("\n2 files, 1 with a file error, 1 with a field error (the file reads)\n"),
            std::string::npos)
      << both.out;
  Result json = Vormel(with({"--format", "json", "feeds/markup.xml", "feeds/empty.xml"}), "explain");
  EXPECT_EQ(json.status, 1);
  for (const char* part :
       {"\"errors\": [\"Picture\"], \"error\": \"Picture: special field 2 asks for the first child of "
        "'rss/channel/image', which has no children\"}",
        "\"error\": \"the file is empty\", \"unread\": true}",
        "\"files_with_errors\": 2, \"files_not_read\": 1, \"files_with_field_errors\": 1"})
    EXPECT_NE(json.out.find(part), std::string::npos) << part << "\nin:\n" << json.out;
  Result tsv = Vormel(with({"--format", "tsv", "feeds/markup.xml"}), "explain");
  EXPECT_EQ(tsv.status, 0);
  EXPECT_NE(tsv.err.find("vormel: 1 file, 1 with a field error (the file reads)\n"), std::string::npos)
      << tsv.err;
  // explain: the same file reads, and so exits 0; one that does not, 1.
  Result explain = Vormel({"explain", "--settings", "Vormel.xml", "feeds/markup.xml", "Picture"}, "explain");
  EXPECT_EQ(explain.status, 0);
  EXPECT_NE(
      explain.out.find("\nfeeds/markup.xml: the file reads; 1 field answered an error (the Why column says "
                       "why)\n"),
      std::string::npos)
      << explain.out;
  Result empty = Vormel({"explain", "--settings", "Vormel.xml", "feeds/empty.xml", "Picture"}, "explain");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out.find("the file reads"), std::string::npos) << empty.out;
}

// Exit statuses, with a message that says what was wrong.
TEST_F(VormelCommand, ExitStatusesAndMessages) {
  WriteFile(root_ / "ebooks" / "broken.xml", "<wdx_Vormel>\n<settings>\n</wdx_Vormel>\n");
  WriteFile(root_ / "ebooks" / "latin1.xml",
            "<wdx_Vormel>\n<settings><RootNode>caf\xE9</RootNode></settings></wdx_Vormel>\n");
  WriteFile(root_ / "ebooks" / "no-fields.xml",
            "<wdx_Vormel><settings><RootNode>FictionBook</RootNode><fields/></settings></wdx_Vormel>\n");
  WriteFile(root_ / "ebooks" / "warned.xml",
            "<wdx_Vormel><settings><RootNode>FictionBook</RootNode><fields><f><xpath>a</xpath></f></fields>"
            "</settings></wdx_Vormel>\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of what goes to stderr; "": nothing goes there
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, ""},
      {{"show", "--help"}, 0, ""},
      {{}, 2, "no command given"},
      {{"list"}, 2, "unknown command 'list'"},
      {{"show", "--settings", "Vormel.xml"}, 2, "show needs a file or folder"},
      {{"show", "--colour", "books"}, 2, "unknown option --colour"},
      {{"show", "--format", "xml", "books"}, 2, "--format must be table, tsv or json"},
      {{"show", "--settings", "Vormel.xml", "--fields", "Publisher", "books"}, 2, "no field 'Publisher'"},
      {{"show", "--settings", "Vormel.xml", "--fields", "Author[first]", "books"},
       2,
       "no unit 'first' for field Author"},
      {{"show", "--settings", "missing.xml", "books"}, 2, "settings file missing.xml: no such file"},
      {{"show", "--module", "nowhere/Vormel.wdx", "books"}, 2, "no module at nowhere/Vormel.wdx"},
      {{"set", "--settings", "Vormel.xml", "books/salt_road.xml", "Title"},
       2,
       "set needs a file, a field and a value"},
      {{"set", "--settings", "Vormel.xml", "books/salt_road.xml", "Publisher=x"}, 2, "no field 'Publisher'"},
      {{"fields", "--new"}, 2, "fields does not take --new"},
      {{"explain", "--settings", "Vormel.xml"}, 2, "explain needs a file"},
      {{"explain", "--settings", "Vormel.xml", "books/salt_road.xml", "Publisher"},
       2,
       "no field 'Publisher'"},
      {{"explain", "--settings", "Vormel.xml", "-r", "books/salt_road.xml"}, 2, "explain does not take -r"},
      {{"show", "--settings", "Vormel.xml", "books", "nothing-here"},
       1,
       "nothing-here: no such file or folder"},
      // The table counts the broken draft in its summary; stderr stays clean.
      {{"show", "--settings", "Vormel.xml", "-r", "books"}, 1, ""},
      // Settings that are missing or broken are the settings' fault, with the line.
      {{"show", "--settings", "broken.xml", "books"},
       2,
       "the settings file broken.xml cannot be used: line 3, column 3: mismatched tag"},
      {{"fields", "--settings", "broken.xml"}, 2, "broken.xml cannot be used: line 3"},
      {{"set", "--settings", "broken.xml", "books/salt_road.xml", "Title", "x"},
       2,
       "broken.xml cannot be used"},
      {{"fields"}, 2, "no settings: the module reads"},
      {{"show", "books"}, 2, "no settings: the module reads"},
      {{"fields", "--settings", "latin1.xml"},
       2,
       "latin1.xml cannot be used: line 2, column 24: the file names no encoding, so it is read as UTF-8, but "
       "byte 0xE9 is not UTF-8"},
      {{"explain", "--settings", "Vormel.xml", "books/salt_road.xml", "books/glass_city.xml"},
       2,
       "explain takes one file, and books/glass_city.xml is a second one"},
      {{"explain", "--settings", "Vormel.xml", "books/salt_road.xml", "books/GONE.XML"},
       2,
       "explain takes one file, and books/GONE.XML is a second one"},
      {{"set", "--settings", "Vormel.xml", "books/none.xml", "Title", "x"},
       1,
       "books/none.xml: no such file"},
      // One meaning per status, for every command.
      {{"help"}, 0, ""},
      {{"help", "settings"}, 0, ""},
      {{"help", "foo"}, 2, "no help on 'foo' (topics: fields, show, explain, set, check, settings"},
      {{"show", "--settings", "Vormel.xml", "--unit", "4", "books"},
       2,
       "unit 4 is past the units of field Author (units: 1|2|3)"},
      {{"show", "--settings", "Vormel.xml", "--unit", "3", "books/salt_road.xml"}, 0, ""},
      {{"show", "--settings", "Vormel.xml", "--fields", "Title[2]", "books"},
       2,
       "unit 2 is past the units of field Title (it has no units)"},
      {{"explain", "--settings", "Vormel.xml", "books/salt_road.xml", "Author[4]"},
       2,
       "unit 4 is past the units of field Author"},
      {{"show", "--settings", "no-fields.xml", "books"},
       2,
       "no-fields.xml:1: no field definitions in <fields>: the module offers no fields"},
      {{"explain", "--settings", "no-fields.xml", "books/salt_road.xml"}, 2, "the module offers no fields"},
      {{"fields", "--settings", "no-fields.xml"}, 2, "the module offers no fields"},
      {{"set", "--settings", "Vormel.xml", "books/salt_road.xml", "Title",
        "bad\xFF"
        "byte"},
       2,
       "the value for Title is not UTF-8: byte 4 of it, 0xFF, starts no character; give the value in UTF-8"},
      {{"set", "--settings", "Vormel.xml", "books/salt_road.xml", "Year=20\xC3"}, 2, "byte 3 of it, 0xC3"},
      {{"check"}, 2, "no settings file beside the module: it reads "},
      {{"check", "nonexist.xml"}, 2, "settings file nonexist.xml: no such file"},
      {{"check", "books"}, 2, "settings file books: not a regular file"},
      {{"check", "--settings", "Vormel.xml", "x.xml"},
       2,
       "give the settings file either as FILE or with --settings"},
      // A field without units takes no unit and no --new, as show refuses them.
      {{"set", "--settings", "Vormel.xml", "books/salt_road.xml", "Title[2]=x"},
       2,
       "unit 2 is past the units of field Title (it has no units)"},
      {{"set", "--settings", "Vormel.xml", "--unit", "2", "books/salt_road.xml", "Title", "x"},
       2,
       "unit 2 is past the units of field Title (it has no units)"},
      {{"set", "--settings", "Vormel.xml", "--new", "books/salt_road.xml", "Title", "x"},
       2,
       "--new adds an item of a field with units, and field Title has none"},
      {{"set", "--settings", "Vormel.xml", "--diff", "--dry-run", "books/salt_road.xml", "Title", "x"},
       2,
       "give either --diff or --dry-run, not both"},
      {{"set", "--settings", "Vormel.xml", "--diff", "books/salt_road.xml", "Encoding=x"},
       1,
       "books/salt_road.xml: the module would refuse to set Encoding: it is a special field (the file's "
       "encoding), which cannot be changed; nothing is written"},
      {{"set", "--settings", "Vormel.xml", "--dry-run", "books/salt_road.xml", "Author[9]="},
       1,
       "the module would refuse to remove Author[9]: unit 9 is past the last item"},
      {{"check", "--strict", "Vormel.xml"}, 0, ""},
      {{"check", "warned.xml"}, 0, ""},
      {{"check", "--strict", "warned.xml"}, 1, ""},
      {{"check", "broken.xml"}, 1, ""},
      {{"check", "no-fields.xml"}, 1, ""},
      {{"check", "Vormel.xml"}, 0, ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    Result run = Vormel(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
    if (c.status == 2) {
      EXPECT_EQ(run.out, "");
    }
  }
}

// An unusable temporary folder is the environment's fault: a command that
// needs it (a settings file given, which a private copy of the module reads
// there) exits 2 naming the folder and what to set, check included, which
// never blames the settings for it; a command that does not need it never
// touches it.
TEST_F(VormelCommand, UnusableTemporaryFolder) {
  const fs::path own = root_ / "ebooks" / "own";
  fs::create_directories(own);
  fs::copy_file(fs::path(VORMEL_COMMAND).parent_path() / "Vormel.wdx", own / "Vormel.wdx");
  fs::copy_file(root_ / "ebooks" / "Vormel.xml", own / "Vormel.xml");
  WriteFile(root_ / "ebooks" / "plain-file", "");
  const std::string reason =
      " cannot be used: No such file or directory; a settings file given to vormel is read by a private copy "
      "of the module made there; set TMPDIR to a folder you can write to\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // a part of stdout; "": nothing goes there
  };
  const std::vector<Case> cases = {
      {{"fields", "--module", "own/Vormel.wdx"}, 0, "Author    1|2|3"},
      {{"show", "--module", "own/Vormel.wdx", "--fields", "Title", "books/salt_road.xml"},
       0,
       "Соляная дорога"},
      {{"explain", "--module", "own/Vormel.wdx", "books/salt_road.xml", "Title"}, 0, "Соляная дорога"},
      {{"set", "--module", "own/Vormel.wdx", "books/salt_road.xml", "Year", "2017"}, 0, "Year: 2017"},
      {{"check", "--module", "own/Vormel.wdx"}, 0, "field 0"},
      {{"fields", "--settings", "Vormel.xml"}, 2, ""},
      {{"show", "--settings", "Vormel.xml", "books"}, 2, ""},
      {{"explain", "--settings", "Vormel.xml", "books/salt_road.xml"}, 2, ""},
      {{"set", "--settings", "Vormel.xml", "books/salt_road.xml", "Year", "2018"}, 2, ""},
      {{"check", "Vormel.xml"}, 2, ""},
  };
  tmpdir_ = "/nonexistent/vormel-tmp";
  for (const auto& c : cases) {
    std::string line;
    for (const auto& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    Result run = Vormel(c.args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (c.status == 2) {
      EXPECT_EQ(run.err, "vormel: the temporary folder /nonexistent/vormel-tmp (TMPDIR)" + reason);
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
      EXPECT_EQ(run.err.find("temporary"), std::string::npos) << run.err;
    }
  }
  // A file where the folder should be.
  tmpdir_ = (root_ / "ebooks" / "plain-file").string();
  Result file = Vormel({"check", "Vormel.xml"});
  EXPECT_EQ(file.status, 2);
  EXPECT_NE(file.err.find("plain-file (TMPDIR) cannot be used: Not a directory;"), std::string::npos)
      << file.err;
  tmpdir_.clear();
}

// Where no copy of the new text can be kept, neither beside the file (a
// folder that keeps every entry made in it) nor in the temporary folder,
// set says why and names both folders; the file stays as it was.
TEST_F(VormelCommand, SetNamesBothFoldersWhereNoCopyCanBeKept) {
  const fs::path own = root_ / "ebooks" / "own";
  fs::create_directories(own);
  fs::copy_file(fs::path(VORMEL_COMMAND).parent_path() / "Vormel.wdx", own / "Vormel.wdx");
  fs::copy_file(root_ / "ebooks" / "Vormel.xml", own / "Vormel.xml");
  const fs::path folder = root_ / "ebooks" / "kept";
  fs::create_directories(folder);
  const fs::path file = folder / "f.xml";
  fs::copy_file(root_ / "ebooks" / "books" / "salt_road.xml", file);
  const std::string before = ReadFile(file);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  bool appending = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags |= FS_APPEND_FL;
  appending = appending && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  const std::string why = appending ? "" : std::strerror(errno);
  if (fd >= 0) close(fd);
  if (!appending) GTEST_SKIP() << "the append-only flag cannot be set here: " << why;
  tmpdir_ = "/nonexistent/vormel-tmp";
  Result run = Vormel({"set", "--module", "own/Vormel.wdx", "kept/f.xml", "Year", "2019"});
  tmpdir_.clear();
  fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  flags &= ~FS_APPEND_FL;
  if (fd >= 0) {
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    close(fd);
  }
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(
      run.err.find("cannot be written to (it keeps every entry made in it: append-only), and neither can "
                   "the temporary folder /nonexistent/vormel-tmp (TMPDIR) ("),
      std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFile(file), before);
}

// Settings the module loads but that give no fields, or that it cannot load
// for an element's text: show, fields and check give one reason, with the
// place of the element that says it.
TEST_F(VormelCommand, SettingsMessagesNameTheElement) {
  struct Case {
    const char* name;
    std::string settings;
    std::string reason;  // as show and fields say it, after "vormel: "
    std::string check;   // check's line
  };
  const std::vector<Case> cases = {
      {"a top element in other letter case",
       "<?xml version=\"1.0\"?>\n<wdx_vormel>\n<settings><fields><f><xpath>a</xpath></f></fields></settings>\n"
       "</wdx_vormel>\n",
       "s.xml:2: the top element is \"wdx_vormel\", not \"wdx_Vormel\" (letter case counts): the module offers "
       "no fields",
       "s.xml:2: error: the top element is \"wdx_vormel\", not \"wdx_Vormel\" (letter case counts): the module "
       "offers no fields"},
      {"no <fields>",
       "<wdx_Vormel>\n  <settings>\n    <RootNode>r</RootNode>\n  </settings>\n</wdx_Vormel>\n",
       "s.xml:2: no <fields> in <settings>: the module offers no fields",
       "s.xml:2: error: no <fields> in <settings>: the module offers no fields"},
      {"RootNode holding an element",
       "<wdx_Vormel>\n <settings>\n  <RootNode><b>busconfig</b></RootNode>\n </settings>\n</wdx_Vormel>\n",
       "line 3, column 3: Element does not contain a single text node",
       "s.xml:3:3: error: the module cannot load these settings: Element does not contain a single text node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(root_ / "ebooks" / "s.xml", c.settings);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"show", "--settings", "s.xml", "books"},
          {"fields", "--settings", "s.xml"}}) {
      SCOPED_TRACE(args[0]);
      Result run = Vormel(args);
      EXPECT_EQ(run.status, 2) << run.err;
      EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
    Result run = Vormel({"check", "s.xml"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(c.check + "\n"), std::string::npos) << run.out;
  }
}

// check reports its findings in the order of the settings' lines, whatever
// order it looks at them in, and says what files get without <lineends>.
TEST_F(VormelCommand, CheckFindingsInLineOrder) {
  WriteFile(root_ / "ebooks" / "s.xml",
            "<wdx_Vormel>\n"                              // 1
            "<settings>\n"                                // 2
            "<RootNode>r</RootNode>\n"                    // 3
            "<fields>\n"                                  // 4
            "<f>\n"                                       // 5
            "<xpath>/r/a</xpath>\n"                       // 6
            "</f>\n"                                      // 7
            "<f><name>B</name><xpath>b\\c</xpath></f>\n"  // 8
            "</fields>\n"                                 // 9
            "<reading>lazy</reading>\n"                   // 10
            "<postions>1|2</postions>\n"                  // 11
            "</settings>\n"                               // 12
            "</wdx_Vormel>\n");
  Result run = Vormel({"check", "s.xml"});
  EXPECT_EQ(run.status, 0) << run.out;
  long last = 0;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("s.xml:")) continue;
    const long number = std::stol(line.substr(6));
    EXPECT_GE(number, last) << run.out;
    last = number;
  }
  EXPECT_EQ(last, 11) << run.out;
  for (const char* said :
       {"s.xml:5: warning: field 0 has no name", "s.xml:6:8: warning: field 0: paths start", "s.xml:8:",
        "s.xml:10:10: warning: <reading> 'lazy'", "s.xml:11:1: warning: unknown element <postions>",
        "s.xml:2: written files get CR LF line ends, the default without <lineends>: a file "
        "with LF line ends has every line changed when it is written; "
        "<lineends>keep</lineends> keeps each file's own"})
    EXPECT_NE(run.out.find(said), std::string::npos) << said << "\n" << run.out;
}

// show on folders says what it left out and why, and counts files of
// another kind (another top element) apart from files in error: found in a
// folder they are no error, named on the command line they are.
TEST_F(VormelCommand, ShowSaysWhatItLeftOut) {
  const fs::path walk = root_ / "ebooks" / "walk";
  for (const char* folder : {"policies", "nested/deeper", "mixed"}) fs::create_directories(walk / folder);
  WriteFile(walk / "policies" / "a.policy", "<policyconfig/>");
  WriteFile(walk / "policies" / "b.policy", "<policyconfig/>");
  WriteFile(walk / "nested" / "deeper" / "book.xml", ReadFile(root_ / "ebooks" / "books" / "salt_road.xml"));
  WriteFile(walk / "mixed" / "book.xml", ReadFile(root_ / "ebooks" / "books" / "salt_road.xml"));
  WriteFile(walk / "mixed" / "feed.xml", "<rss><channel/></rss>");
  const std::string other =
      "the file holds no top-level element named 'FictionBook' as the settings' RootNode "
      "says (it holds 'rss')";
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::string> more;  // options after the paths
    int status;
    std::vector<std::string> lines;   // each must appear in stdout
    std::vector<std::string> absent;  // none may
  };
  const std::vector<Case> cases = {
      {"files of another extension are skipped, and said to be",
       {"walk/policies"},
       {},
       0,
       {"walk/policies: 2 files skipped (a.policy, b.policy): the module is offered only files ending in .xml (any letter case)\n",
        "\n0 files\n"},
       {}},
      {"subfolders are not walked without -r, and said not to be",
       {"walk/nested"},
       {},
       0,
       {"walk/nested: 1 subfolder not walked (deeper): -r walks subfolders\n", "\n0 files\n"},
       {}},
      {"with -r they are",
       {"walk/nested"},
       {"-r"},
       0,
       {"walk/nested/deeper/book.xml  Соляная дорога", "\n1 file\n"},
       {"not walked"}},
      {"a file of another kind found in a folder: an empty row, counted apart, no error",
       {"walk/mixed"},
       {},
       0,
       {"walk/mixed/book.xml  Соляная дорога", "\nwalk/mixed/feed.xml\n",
        "\n2 files, 1 of another kind (the top element is not 'FictionBook')\n"},
       {"<error>", "feed.xml: "}},
      {"the same file named: its reason, and exit status 1",
       {"walk/mixed/feed.xml", "walk/mixed/book.xml"},
       {},
       1,
       {"\nwalk/mixed/feed.xml: " + other + "\n",
        "\n2 files, 1 of another kind (the top element is not 'FictionBook')\n"},
       {"<error>", "with a file error"}},
      {"json counts them apart, and lists what was skipped",
       {"walk/mixed", "walk/policies"},
       {"--format", "json"},
       0,
       {"{\"file\": \"walk/mixed/feed.xml\", \"values\": {\"Title\": null}, \"errors\": [], \"error\": null, "
        "\"another_kind\": true}",
        "\"skipped\": [\"walk/policies: 2 files skipped (a.policy, b.policy): the module is offered only files ending in .xml (any "
        "letter case)\"]",
        "\"summary\": {\"files\": 2, \"files_of_another_kind\": 1, \"files_with_errors\": 0, "
        "\"files_not_read\": 0, \"files_with_field_errors\": 0, \"paths_not_found\": 0, \"paths_not_read\": 0, "
        "\"folders_not_read\": 0}"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"show", "--settings", "Vormel.xml", "--fields", "Title"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    args.insert(args.end(), c.more.begin(), c.more.end());
    Result run = Vormel(args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const auto& line : c.lines)
      EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
    for (const auto& line : c.absent)
      EXPECT_EQ(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
  }
  // Beside tsv, what was left out goes to stderr.
  Result tsv = Vormel({"show", "--settings", "Vormel.xml", "--format", "tsv", "walk/policies"});
  EXPECT_EQ(tsv.status, 0);
  EXPECT_EQ(tsv.out, kBooksTsv.substr(0, kBooksTsv.find('\n') + 1));
  EXPECT_NE(tsv.err.find("vormel: walk/policies: 2 files skipped"), std::string::npos) << tsv.err;
}

// A walk names every entry it shows no row for, one line per kind with the
// first names: links to folders (followed with -L, each folder once), entries
// that are no regular file (never opened: a FIFO would hold the command),
// links to nothing; with and without -r.
TEST_F(VormelCommand, WalkNamesWhatItDoesNotShow) {
  const fs::path walk = root_ / "ebooks" / "walk";
  const std::string book = ReadFile(root_ / "ebooks" / "books" / "salt_road.xml");
  fs::create_directories(walk / "sub");
  fs::create_directories(root_ / "ebooks" / "other");
  WriteFile(walk / "book.xml", book);
  WriteFile(walk / "notes.txt", "not offered");
  WriteFile(walk / "sub" / "inner.xml", book);
  WriteFile(root_ / "ebooks" / "other" / "far.xml", book);
  ASSERT_EQ(mkfifo((walk / "pipe.xml").c_str(), 0600), 0);
  fs::create_symlink("missing.xml", walk / "dangling.xml");
  fs::create_directory_symlink("..", walk / "sub" / "up");
  fs::create_directory_symlink("../other", walk / "linked");
  const std::string fifo = "1 entry not read, as no regular file: walk/pipe.xml (a FIFO)\n";
  const std::string dangling = "1 link to nothing (dangling): walk/dangling.xml\n";
  const std::string skipped =
      "walk: 1 file skipped (notes.txt): the module is offered only files ending in .xml (any letter case)";
  const std::vector<ShowCase> cases = {
      {"without -r: folders and links to them are subfolders not walked; the FIFO and the dangling link named",
       {"walk"},
       0,
       {"\nwalk/book.xml  Соляная дорога\n\n",
        skipped + "; 2 subfolders not walked (linked, sub): -r walks subfolders\n", fifo, dangling,
        "\n1 file\n"},
       {"walk/sub/inner.xml", "walk/linked/"}},
      {"with -r: links to folders are named, not followed",
       {"-r", "walk"},
       0,
       {"walk/sub/inner.xml", skipped + "\n",
        "2 links to folders not followed (-L follows them): walk/linked, walk/sub/up\n", fifo, dangling,
        "\n2 files\n"},
       {"far.xml", "not walked: -r"}},
      {"with -r -L: links followed, a loop walked once and named",
       {"-r", "-L", "walk"},
       0,
       {"walk/linked/far.xml", "walk/sub/inner.xml",
        "1 folder reached again through a link, not walked again (a loop, or a second way in): walk/sub/up\n",
        fifo, dangling, "\n3 files\n"},
       {"walk/sub/up/", "not followed"}},
      {"json lists them under skipped",
       {"--format", "json", "walk"},
       0,
       {"\"1 entry not read, as no regular file: walk/pipe.xml (a FIFO)\"",
        "\"1 link to nothing (dangling): walk/dangling.xml\"", "\"paths_not_read\": 0"},
       {"{\"file\": \"walk/pipe.xml\"", "{\"file\": \"walk/dangling.xml\""}},
      {"a FIFO named on the command line is not opened either, and is no file shown",
       {"walk/pipe.xml", "walk/book.xml"},
       1,
       {"\n1 file, 1 path not read (no regular file)\n"},
       {"walk/pipe.xml  "}},
  };
  ExpectShows(cases);
  Result named = Vormel({"show", "--settings", "Vormel.xml", "walk/pipe.xml"});
  EXPECT_EQ(named.err, "vormel: walk/pipe.xml: a FIFO, not a regular file: not read\n");
  // Beside tsv the lines go to stderr.
  Result tsv = Vormel({"show", "--settings", "Vormel.xml", "--format", "tsv", "walk"});
  EXPECT_EQ(tsv.status, 0);
  EXPECT_NE(tsv.err.find("vormel: " + fifo), std::string::npos) << tsv.err;
  EXPECT_EQ(tsv.out.find("pipe"), std::string::npos) << tsv.out;
  Result alone = Vormel({"show", "--settings", "Vormel.xml", "-L", "walk"});
  EXPECT_EQ(alone.status, 2);
  EXPECT_NE(alone.err.find("-L follows links to folders in a walk of subfolders: give -r too"),
            std::string::npos)
      << alone.err;
}

// --ext walks files of other names too; a file named is read whatever its
// name, with or without it.
TEST_F(VormelCommand, WalkOtherNamesWithExt) {
  const fs::path walk = root_ / "ebooks" / "named";
  fs::create_directories(walk);
  const std::string book = ReadFile(root_ / "ebooks" / "books" / "salt_road.xml");
  for (const char* name : {"a.xml", "b.FB2", "c.conf", "d.txt"}) WriteFile(walk / name, book);
  const std::vector<ShowCase> cases = {
      {"without --ext, only .xml",
       {"named"},
       0,
       {"named/a.xml",
        "named: 3 files skipped (b.FB2, c.conf, d.txt): the module is offered only files ending in .xml (any letter case)\n",
        "\n1 file\n"},
       {"named/b.FB2", "named/c.conf"}},
      {"--ext adds extensions, any letter case, a leading dot allowed",
       {"--ext", "fb2,.CONF", "named"},
       0,
       {"named/a.xml", "named/b.FB2", "named/c.conf",
        "named: 1 file skipped (d.txt): the module is offered only files ending in .xml, and --ext those ending in .fb2 "
        "or .conf (any letter case)\n",
        "\n3 files\n"},
       {"named/d.txt"}},
      {"a file named is read whatever its name",
       {"named/d.txt"},
       0,
       {"named/d.txt  Соляная дорога", "\n1 file\n"},
       {}},
  };
  ExpectShows(cases);
  // explain reads its file whatever the name; with --ext, a second name of
  // such an extension is taken for a second file.
  Result explain = Vormel({"explain", "--settings", "Vormel.xml", "named/c.conf", "Title"});
  EXPECT_EQ(explain.status, 0) << explain.err;
  EXPECT_NE(explain.out.find("Соляная дорога"), std::string::npos) << explain.out;
  Result second = Vormel({"explain", "--settings", "Vormel.xml", "--ext", "svg", "named/c.conf", "x.svg"});
  EXPECT_EQ(second.status, 2);
  EXPECT_NE(second.err.find("explain takes one file, and x.svg is a second one"), std::string::npos)
      << second.err;
  for (const char* bad : {",", "*", "a/b"}) {
    SCOPED_TRACE(bad);
    Result run = Vormel({"show", "--settings", "Vormel.xml", "--ext", bad, "named"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--ext needs extensions separated by commas"), std::string::npos) << run.err;
  }
}

// A line about left-out entries lists the first few names, and counts the rest.
TEST_F(VormelCommand, WalkListsTheFirstNamesOfAKind) {
  const std::size_t shown = vormel::cli::kPassedNamesShown;
  for (std::size_t count : {shown - 1, shown, shown + 1}) {
    SCOPED_TRACE(count);
    const fs::path many = root_ / "ebooks" / ("many" + std::to_string(count));
    fs::create_directories(many);
    std::string links;  // named by their path as shown
    std::string files;  // named within the folder's line
    for (std::size_t i = 0; i < count; ++i) {
      const std::string stem(1, static_cast<char>('a' + i));
      fs::create_symlink("nowhere", many / (stem + ".xml"));
      WriteFile(many / (stem + ".txt"), "");
      if (i < shown) {
        links += (i ? ", " : "") + many.filename().string() + "/" + stem + ".xml";
        files += (i ? ", " : "") + stem + ".txt";
      }
    }
    const std::string more = count > shown ? ", and " + std::to_string(count - shown) + " more" : "";
    Result run = Vormel({"show", "--settings", "Vormel.xml", many.filename().string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(
        run.out.find("\n" + std::to_string(count) + " links to nothing (dangling): " + links + more + "\n"),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\n" + many.filename().string() + ": " + std::to_string(count) +
                           " files skipped (" + files + more + "): "),
              std::string::npos)
        << run.out;
  }
}

// A folder the walk may not read is named, and counts as a file that could
// not be read: the status is 1. The rest is walked.
TEST_F(VormelCommand, WalkNamesAFolderItCannotRead) {
  const fs::path walk = root_ / "ebooks" / "walk";
  fs::create_directories(walk / "secret");
  WriteFile(walk / "book.xml", ReadFile(root_ / "ebooks" / "books" / "salt_road.xml"));
  WriteFile(walk / "secret" / "hidden.xml", "<FictionBook/>");
  if (!RunAsAnotherUser()) GTEST_SKIP() << "cannot run the command as a user other than root";
  fs::permissions(walk / "secret", fs::perms::none);
  for (const bool recursive : {true, false}) {
    SCOPED_TRACE(recursive ? "-r" : "the folder named");
    Result run = recursive ? Vormel({"show", "--settings", "Vormel.xml", "--fields", "Title", "-r", "walk"})
                           : Vormel({"show", "--settings", "Vormel.xml", "--fields", "Title", "walk/secret"});
    fs::permissions(walk / "secret", fs::perms::owner_all);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("1 folder could not be read: walk/secret (Permission denied)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(recursive ? "\n1 file, 1 folder could not be read\n"
                                     : "\n0 files, 1 folder could not be read\n"),
              std::string::npos)
        << run.out;
    fs::permissions(walk / "secret", fs::perms::none);
  }
  fs::permissions(walk / "secret", fs::perms::owner_all);
}

// A column that the settings cannot fill (a comment among the field
// definitions is a field of its own) is no file's error: its cells stay
// empty, one line on stderr names the settings line, and the status stays 0.
TEST_F(VormelCommand, ColumnTheSettingsCannotFill) {
  WriteFile(root_ / "ebooks" / "s.xml",
            "<wdx_Vormel><settings><RootNode>FictionBook</RootNode><fields>\n"
            "<f><name>Title</name><xpath>description/title-info/book-title</xpath></f>\n"
            "<!-- the year -->\n"
            "<f><name>Year</name><xpath>description/publish-info/year</xpath></f>\n"
            "<f><name>Odd</name><xpath>description<!-- x -->/year</xpath></f>\n"
            "</fields></settings></wdx_Vormel>\n");
  const std::string comment =
      "s.xml:3: column #1 stays empty: field 1 is a comment, not an element: it takes a "
      "field number, but no value\n";
  // The module offers a field whose path it cannot read without a name.
  const std::string xpath =
      "s.xml:5: column #3 stays empty: field 3: its <xpath> holds more than a text, which "
      "the module cannot read\n";
  Result table = Vormel({"show", "--settings", "s.xml", "books/salt_road.xml", "books/glass_city.xml"});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out,
            "File                  Title           #1  Year  #3\n"
            "--------------------  --------------  --  ----  --\n"
            "books/salt_road.xml   Соляная дорога      2016\n"
            "books/glass_city.xml  The Glass City      2023\n"
            "\n"
            "2 files\n");
  EXPECT_EQ(table.err, "vormel: " + comment + "vormel: " + xpath);

  Result json = Vormel(
      {"show", "--settings", "s.xml", "--format", "json", "--fields", "1,Year", "books/salt_road.xml"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"values\": {\"#1\": null, \"Year\": \"2016\"}, \"errors\": [], \"error\": null"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"settings_fault\": \"field 1 is a comment"), std::string::npos) << json.out;

  // A file in error is one still, beside such a column, and when no column
  // can be filled at all.
  for (const char* fields : {"Title,1", "1"}) {
    SCOPED_TRACE(fields);
    Result broken =
        Vormel({"show", "--settings", "s.xml", "--fields", fields, "books/drafts/unfinished.xml"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.out.find("books/drafts/unfinished.xml: the file is not well-formed"), std::string::npos)
        << broken.out;
    EXPECT_NE(broken.out.find("1 file, 1 with a file error"), std::string::npos) << broken.out;
  }

  Result explain = Vormel({"explain", "--settings", "s.xml", "books/salt_road.xml", "1", "Year"});
  EXPECT_EQ(explain.status, 0) << explain.out;
  EXPECT_EQ(explain.out.find("<error>"), std::string::npos) << explain.out;
  EXPECT_NE(explain.out.find("the settings cannot fill it: s.xml:3: field 1 is a comment, not an element"),
            std::string::npos)
      << explain.out;
}

// The exit statuses are said once, alike in the overview help and in the README.
TEST_F(VormelCommand, ExitStatusTableInHelpAndReadme) {
  const std::string help = Vormel({"--help"}).out;
  const std::size_t from = help.find("Exit status, the same for every command:\n");
  ASSERT_NE(from, std::string::npos) << help;
  const std::string table = help.substr(from, help.find("\n\n", from) + 1 - from);
  for (const char* status : {"\n  0  ", "\n  1  ", "\n  2  ", "and for check"})
    EXPECT_NE(table.find(status), std::string::npos) << status;
  const std::string readme = ReadFile(fs::path(VORMEL_SOURCE) / "README.md");
  EXPECT_NE(readme.find("```\n" + table + "```\n"), std::string::npos) << "README.md lacks:\n" << table;
}

// Help reads for every subcommand and names its options.
TEST_F(VormelCommand, HelpForEachCommand) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"fields", "--format"},
                                                                  {"show", "--recursive"},
                                                                  {"explain", "caret"},
                                                                  {"set", "--remove"},
                                                                  {"check", "compiler"}};
  for (const auto& [command, option] : cases) {
    SCOPED_TRACE(command);
    Result run = Vormel({command, "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("Usage: vormel " + command, 0), 0u) << run.out;
    EXPECT_NE(run.out.find(option), std::string::npos);
    EXPECT_EQ(Vormel({"help", command}).out, run.out);
  }
  Result version = Vormel({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("vormel ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find_first_of("0123456789"), std::string::npos) << version.out;
  // JSON keeps the empty encoding of a file without a declaration, and the help says so.
  EXPECT_NE(Vormel({"show", "--help"}).out.find("stays \"\""), std::string::npos);
  Result json = Vormel({"show", "--settings", "Vormel.xml", "--format", "json", "--fields", "Encoding",
                        "books/FIELD_NOTES.XML"});
  EXPECT_NE(json.out.find("\"Encoding\": \"\""), std::string::npos) << json.out;
  // set says what the written file looks like.
  std::string set = Vormel({"set", "--help"}).out;
  for (const char* said : {"<lineends>keep</lineends>", "UTF-16 is written as UTF-8", ".NAME.vormel-XXXXXX",
                           "--diff", "--dry-run", "cannot foresee a write that fails"})
    EXPECT_NE(set.find(said), std::string::npos) << said << "\n" << set;
  EXPECT_EQ(set.find("every line ends in CR LF"), std::string::npos) << set;
  EXPECT_NE(Vormel({"check", "--help"}).out.find("--strict"), std::string::npos);
}

// A listing never writes: the folder is byte for byte what it was.
TEST_F(VormelCommand, ShowLeavesTheFilesAlone) {
  auto before = Snapshot(root_ / "ebooks");
  for (const char* format : {"table", "tsv", "json"})
    Vormel({"show", "--settings", "Vormel.xml", "-r", "--format", format, "."});
  Vormel({"check", "Vormel.xml"});
  EXPECT_EQ(Snapshot(root_ / "ebooks"), before);
}

// A value longer than a file manager's buffer is shown cut as the file
// manager shows it: 2048 bytes.
TEST_F(VormelCommand, LongValueCutAsAFileManagerCutsIt) {
  const std::string title(3000, 'x');
  WriteFile(root_ / "catalog" / "long.xml", "<catalog><info><title>" + title + "</title></info></catalog>");
  Result run = Vormel(
      {"show", "--settings", "Vormel.xml", "--format", "tsv", "--fields", "Title", "long.xml"}, "catalog");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "File\tTitle\nlong.xml\t" + title.substr(0, 2048) + "\n");
}

// Files that name an external DTD, which is never read: an RSS 0.91 feed
// shows the HTML entities its DTD declares as characters, and an edit of a
// file whose internal subset defaults attributes changes its line alone.
TEST_F(VormelCommand, FilesNamingADtd) {
  fs::create_directory(root_ / "dtd");
  WriteFile(root_ / "dtd" / "feed.settings.xml",
            "<wdx_Vormel><settings><RootNode>rss</RootNode><fields>"
            "<field><name>Channel</name><xpath>channel/title</xpath></field>"
            "<field><name>Item</name><xpath>channel/item/title</xpath></field>"
            "</fields></settings></wdx_Vormel>");
  WriteFile(root_ / "dtd" / "delegates.settings.xml",
            "<wdx_Vormel><settings><RootNode>delegatemap</RootNode><fields>"
            "<field><name>Decode</name><xpath>*delegate/@decode</xpath></field>"
            "</fields></settings></wdx_Vormel>");
  WriteFile(root_ / "dtd" / "feed.xml",
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<!DOCTYPE rss PUBLIC \"-//Netscape Communications//DTD RSS 0.91//EN\"\n"
            "  \"http://my.netscape.com/publish/formats/rss-0.91.dtd\">\n"
            "<rss version=\"0.91\"><channel><title>News &laquo;today&raquo; &amp; &foo;</title>\n"
            "<item><title>&laquo;First&raquo; &eacute;t&eacute;</title></item>\n"
            "<item><title>Second</title></item></channel></rss>\n");
  const std::string delegates =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<!DOCTYPE delegatemap [\r\n"
      "<!ELEMENT delegatemap (delegate)+>\r\n"
      "<!ATTLIST delegatemap xmlns CDATA #FIXED ''>\r\n"
      "<!ELEMENT delegate (#PCDATA)>\r\n"
      "<!ATTLIST delegate xmlns CDATA #FIXED '' decode CDATA #IMPLIED stealth CDATA \"False\">\r\n"
      "]>\r\n"
      "<delegatemap>\r\n"
      "  <delegate decode=\"bpg\" command=\"&quot;bpgdec&quot; -o &quot;%o.png&quot; &quot;%i&quot;\"/>\r\n"
      "  <delegate decode=\"dot\" command=\"&quot;dot&quot; -Tsvg &quot;%i&quot; -o &quot;%o&quot;\"/>\r\n"
      "</delegatemap>\r\n";
  WriteFile(root_ / "dtd" / "delegates.xml", delegates);

  Result show = Vormel({"show", "--settings", "feed.settings.xml", "--format", "tsv", "feed.xml"}, "dtd");
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(
      show.out,
      "File\tChannel\tItem\nfeed.xml\tNews \u00ABtoday\u00BB & &foo;\t\u00ABFirst\u00BB \u00E9t\u00E9\n");

  Result set =
      Vormel({"set", "--settings", "delegates.settings.xml", "delegates.xml", "Decode", "svg", "--unit", "2"},
             "dtd");
  EXPECT_EQ(set.status, 0) << set.err;
  std::string expected = delegates;
  expected.replace(expected.find("decode=\"dot\""), 12, "decode=\"svg\"");
  EXPECT_EQ(ReadFile(root_ / "dtd" / "delegates.xml"), expected);
}

// Changes go through the module and are read back by a later run.
TEST_F(VormelCommand, SetThenShow) {
  const std::vector<std::string> show = {"show",
                                         "--settings",
                                         "Vormel.xml",
                                         "--format",
                                         "tsv",
                                         "--fields",
                                         "Title,Author,Series,Year",
                                         "books/salt_road.xml"};
  struct Step {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string row_after;  // the file's tsv row afterwards, without the file name
  };
  const std::vector<Step> steps = {
      {"plain field, Cyrillic value into a windows-1251 file",
       {"books/salt_road.xml", "Title", "Белая дорога"},
       0,
       "Title: Белая дорога\n",
       "Белая дорога\tВетрова\t\t\tСеверные хроники\t2016"},
      {"--new puts a new author before the first",
       {"books/salt_road.xml", "Author", "Кедров", "--new"},
       0,
       "Author[1]: Кедров\n",
       "Белая дорога\tКедров\tВетрова\t\tСеверные хроники\t2016"},
      {"--unit past the last item adds one after it",
       {"books/salt_road.xml", "Author", "Frost", "--unit", "3"},
       0,
       "Author[3]: Frost\n",
       "Белая дорога\tКедров\tВетрова\tFrost\tСеверные хроники\t2016"},
      {"a batch of pairs: a unit in brackets, an attribute removed, a value changed",
       {"books/salt_road.xml", "Author[2]=Ветрова-Лис", "Series=", "Year=2017"},
       0,
       "Author[2]: Ветрова-Лис\nSeries: (field empty)\nYear: 2017\n",
       "Белая дорога\tКедров\tВетрова-Лис\tFrost\t\t2017"},
      {"--remove of an item that keeps no other content drops it",
       {"books/salt_road.xml", "Author", "--remove", "--unit", "1"},
       0,
       "Author[1]: Ветрова-Лис\n",
       "Белая дорога\tВетрова-Лис\tFrost\t\t\t2017"},
      {"a single pair",
       {"books/salt_road.xml", "Year=2018"},
       0,
       "Year: 2018\n",
       "Белая дорога\tВетрова-Лис\tFrost\t\t\t2018"},
      {"a unit past the last item says where the item went, counting the items the batch adds before it",
       {"books/salt_road.xml", "Author[5]=Lind", "Author[5]=Moss"},
       0,
       "Author[3]: Lind (Author[5] is past the last item: added as Author[3])\n"
       "Author[4]: Moss (Author[5] is past the last item: added as Author[4])\n",
       "Белая дорога\tВетрова-Лис\tFrost\tLind\t\t2018"},
  };
  const fs::path file = root_ / "ebooks/books/salt_road.xml";
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    std::vector<std::string> args = {"set", "--settings", "Vormel.xml"};
    args.insert(args.end(), step.args.begin(), step.args.end());
    // Previews first: each leaves the file as it is, --dry-run says what set
    // says, and --diff shows what set then writes.
    const std::string before = ReadFile(file);
    std::vector<std::string> dry_run = args;
    dry_run.push_back("--dry-run");
    Result dry = Vormel(dry_run);
    EXPECT_EQ(dry.status, step.status) << dry.err;
    EXPECT_EQ(dry.out, step.out);
    EXPECT_EQ(ReadFile(file), before);
    std::vector<std::string> diff_args = args;
    diff_args.insert(diff_args.begin() + 1, "--diff");
    Result diff = Vormel(diff_args);
    EXPECT_EQ(diff.status, step.status) << diff.err;
    EXPECT_EQ(ReadFile(file), before);
    Result run = Vormel(args);
    EXPECT_EQ(run.status, step.status) << run.err;
    EXPECT_EQ(run.out, step.out);
    EXPECT_EQ(diff.out, vormel::cli::UnifiedDiff(vormel::cli::ShownAsUtf8(before, "windows-1251"),
                                                 vormel::cli::ShownAsUtf8(ReadFile(file), "windows-1251"),
                                                 "books/salt_road.xml",
                                                 "books/salt_road.xml (as vormel set would write it)"));
    // Each says once what the write changes beyond the values: the file's
    // LF line ends become CR LF with the first write, and stay so.
    bool lf = false;
    for (std::size_t i = 0; i < before.size(); ++i)
      lf = lf || (before[i] == '\n' && (i == 0 || before[i - 1] != '\r'));
    for (const Result* said : {&dry, &diff, &run}) {
      const std::size_t at = said->err.find("every line end");
      EXPECT_EQ(at != std::string::npos, lf) << said->err;
      if (at != std::string::npos) {
        EXPECT_NE(said->err.find("<lineends>keep</lineends>"), std::string::npos) << said->err;
        EXPECT_EQ(said->err.find("every line end", at + 1), std::string::npos) << said->err;
      }
    }
    Result after = Vormel(show);
    EXPECT_EQ(after.out, "File\tTitle\tAuthor[1]\tAuthor[2]\tAuthor[3]\tSeries\tYear\nbooks/salt_road.xml\t" +
                             step.row_after + "\n");
  }
  // The file stays in its encoding.
  std::string bytes = ReadFile(root_ / "ebooks/books/salt_road.xml");
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"windows-1251\"?>", 0), 0u);
  EXPECT_NE(bytes.find("\xC1\xE5\xEB\xE0\xFF"), std::string::npos);  // "Белая" in windows-1251
}

// set says once, on stderr, what its write changed beyond the values: LF
// line ends made CR LF (unless the settings keep them), UTF-16 made UTF-8.
TEST_F(VormelCommand, SetSaysWhatItsWriteChanged) {
  const std::string settings = ReadFile(root_ / "ebooks" / "Vormel.xml");
  const std::size_t at = settings.find("<settings>") + 10;
  WriteFile(root_ / "ebooks" / "keep.xml",
            settings.substr(0, at) + "<lineends>keep</lineends>" + settings.substr(at));
  std::string crlf = ReadFile(root_ / "ebooks" / "books" / "lighthouse_keepers.xml");
  for (std::size_t i = crlf.find('\n'); i != std::string::npos; i = crlf.find('\n', i + 2))
    crlf.insert(i, "\r");
  WriteFile(root_ / "ebooks" / "books" / "crlf.xml", crlf);
  struct Case {
    const char* name;
    const char* settings;
    const char* file;
    std::string said;  // "": nothing on stderr
  };
  const Case cases[] = {
      {"LF made CR LF", "Vormel.xml", "books/lighthouse_keepers.xml",
       "vormel: books/lighthouse_keepers.xml: every line end was written as CR LF, also where the file had LF: "
       "the settings have no <lineends>keep</lineends>, which keeps each file's own\n"},
      {"LF kept", "keep.xml", "books/winter_garden.xml", ""},
      {"CR LF stays CR LF", "Vormel.xml", "books/crlf.xml", ""},
      {"UTF-16 made UTF-8", "keep.xml", "books/glass_city.xml",
       "vormel: books/glass_city.xml: the file was written in UTF-8, not in UTF-16 as it was saved (its "
       "declaration says so; no setting keeps UTF-16)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result run = Vormel({"set", "--settings", c.settings, c.file, "Year=1999"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Year: 1999\n");
    EXPECT_EQ(run.err, c.said);
  }
}

// A refused change anywhere in a batch writes nothing, not even the changes
// before it, and neither does a write that fails; the command says why.
TEST_F(VormelCommand, RefusedChangeWritesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // what stderr says after "vormel: FILE: "
  };
  const std::vector<Case> cases = {
      {"removing a new item",
       {"books/lighthouse_keepers.xml", "Author", "--new", "--remove"},
       "the module refused to remove a new item of Author: --new makes a new item, so there is nothing to "
       "remove; the file was not changed"},
      {"removing an item past the last",
       {"books/salt_road.xml", "Author", "--remove", "--unit", "3"},
       "the module refused to remove Author[3]: unit 3 is past the last item: "
       "'FictionBook/description/title-info' holds 1 item named 'author', so there is nothing to remove; the "
       "file was not changed"},
      {"a template field cannot be edited, after a change that would succeed",
       {"books/lighthouse_keepers.xml", "Title=Changed", "Genres=sf"},
       "the module refused to set Genres: it is a template field: its value is put together from the items of "
       "'description/title-info/genre', so it cannot be changed; the file was not changed"},
      {"a special field cannot be edited",
       {"books/lighthouse_keepers.xml", "Year=1999", "Parts=3"},
       "the module refused to set Parts: it is a special field (the number of children of 'body'), which cannot "
       "be changed; the file was not changed"},
      {"a value with a control character, which XML cannot carry",
       {"books/salt_road.xml", "Title",
        "a\x01"
        "b"},
       "the module refused to set Title: the change cannot be made in "
       "'FictionBook/description/title-info/book-title': the text holds a control character that XML cannot "
       "carry; the file was not changed"},
      {"a file that is not well-formed",
       {"books/drafts/unfinished.xml", "Title", "x"},
       "the module refused to set Title: the file is not well-formed: mismatched tag at line 15, column 3; the "
       "file was not changed"},
      {"a file of another top element",
       {"../explain/feeds/atom.xml", "Title=x"},
       "the module refused to set Title: the file holds no top-level element named 'FictionBook' as the "
       "settings' RootNode says (it holds 'feed'); the file was not changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = Snapshot(root_ / "ebooks");
    auto feeds = Snapshot(root_ / "explain");
    std::vector<std::string> args = {"set", "--settings", "Vormel.xml"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result run = Vormel(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vormel: " + c.args[0] + ": " + c.err + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Snapshot(root_ / "ebooks"), before);
    EXPECT_EQ(Snapshot(root_ / "explain"), feeds);
  }
  // A file the user may not write: the system's reason.
  if (as_.empty() && geteuid() == 0) return;  // root writes every file
  const fs::path books = root_ / "ebooks" / "books";
  fs::permissions(books / "salt_road.xml", fs::perms::owner_write, fs::perm_options::remove);
  Result run = Vormel({"set", "--settings", "Vormel.xml", "books/salt_road.xml", "Title", "x"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "vormel: books/salt_road.xml: the file cannot be written (Permission denied)\n");
}

// A change whose text would not read back as the changed document is not
// written, and set says so: a namespace declaration changed under an
// element that uses it.
TEST_F(VormelCommand, SetNamesAChangeThatWouldNotReadBack) {
  const fs::path folder = root_ / "ebooks";
  {
    std::ofstream(folder / "ns.xml")
        << "<wdx_Vormel><settings><RootNode>r</RootNode><positions>1</positions><fields>"
           "<field><name>P</name><xpath>@xmlns:p</xpath></field></fields></settings></wdx_Vormel>";
    std::ofstream(folder / "books" / "ns-doc.xml") << "<r xmlns:p=\"urn:a\"><p:x/></r>\n";
  }
  Result run = Vormel({"set", "--settings", "ns.xml", "books/ns-doc.xml", "P", "urn:b"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      run.err,
      "vormel: books/ns-doc.xml: the change could not be written: the text the changes give would not read "
      "back as the changed document, so the module does not write it (the whole batch is dropped); vormel "
      "did not change the file\n");
  EXPECT_EQ(ReadFile(folder / "books" / "ns-doc.xml"), "<r xmlns:p=\"urn:a\"><p:x/></r>\n");
}

// A file the user may write in a folder they may not: the file itself is
// written into (it stays the same file), with the copy of the new text kept
// in the temporary folder meanwhile and removed afterwards.
TEST_F(VormelCommand, SetWritesIntoAFileWhoseFolderIsReadOnly) {
  if (!RunAsAnotherUser()) GTEST_SKIP() << "cannot run the command as a user other than root";
  const fs::path books = root_ / "ebooks" / "books";
  const fs::path file = books / "glass_city.xml";
  struct stat before;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  fs::permissions(books, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  Result run = Vormel({"set", "--settings", "Vormel.xml", "books/glass_city.xml", "Title", "Changed"});
  fs::permissions(books, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Title: Changed\n");
  struct stat after;
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// A file large enough that its write takes a moment.
std::string BigBook() {
  std::string big =
      "<FictionBook><description><title-info><book-title>Big</book-title></title-info>"
      "</description><body>\n";
  const std::string paragraph = "<p>" + std::string(200, 'x') + "</p>\n";
  while (big.size() < (24u << 20)) big += paragraph;
  return big + "</body></FictionBook>\n";
}

// How a run of vormel went that was acted on while the module wrote.
struct Raced {
  bool acted;  // the action ran while the temporary file was open
  int status;  // as waitpid gives it
};

// Runs `vormel set` on ebooks/big.xml and calls `act` with the command's
// process id as soon as the module's temporary file for it appears.
Raced RunWhileWriting(VormelCommand& test, const std::vector<std::string>& args,
                      const std::function<void(pid_t)>& act);

// An interrupt while the module writes the file (SIGINT as from Ctrl-C,
// SIGTERM, SIGHUP) waits until the write is over: the file holds the change,
// nothing of the write is left, and set says so and exits 0. The signal goes
// out as soon as the write has begun; a run whose write was over before it
// came is tried again.
TEST_F(VormelCommand, InterruptWhileWritingWaitsForTheWrite) {
  const std::string big = BigBook();
  const fs::path file = root_ / "ebooks" / "big.xml";
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    bool hit = false;
    for (int attempt = 0; attempt < 5 && !hit; ++attempt) {
      WriteFile(file, big);
      const auto listing = Snapshot(root_ / "ebooks");
      Raced run = RunWhileWriting(*this, {"set", "--settings", "Vormel.xml", "big.xml", "Title=Interrupted"},
                                  [&](pid_t pid) { kill(pid, signal_number); });
      for (const auto& [name, bytes] : Snapshot(root_ / "ebooks"))
        EXPECT_EQ(name.find(".big.xml.vormel-"), std::string::npos) << name;
      if (!run.acted) continue;
      hit = true;
      ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
      EXPECT_EQ(WEXITSTATUS(run.status), 0);
      EXPECT_EQ(ReadFile(root_ / "err"), "vormel: big.xml: interrupted after the change was written\n");
      EXPECT_NE(ReadFile(file).find("<book-title>Interrupted</book-title>"), std::string::npos);
      auto now = Snapshot(root_ / "ebooks");
      now.erase("big.xml");
      auto before = listing;
      before.erase("big.xml");
      EXPECT_EQ(now, before) << "a file appeared or changed";
    }
    if (!hit) GTEST_SKIP() << "the interrupt never came while the file was written (5 runs)";
  }
  EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "the module's private copy was left behind";
}

// An interrupt during a write that then writes nothing (another program
// changed the file meanwhile) ends the command as the signal ends a process,
// with the file as the other program left it and nothing of the write left.
TEST_F(VormelCommand, InterruptWhenNothingWasWrittenEndsTheCommand) {
  const std::string big = BigBook();
  const std::string edit = "<!-- another program's edit -->\n";
  const fs::path file = root_ / "ebooks" / "big.xml";
  for (int attempt = 0; attempt < 5; ++attempt) {
    WriteFile(file, big);
    Raced run =
        RunWhileWriting(*this, {"set", "--settings", "Vormel.xml", "big.xml", "Title=Mine"}, [&](pid_t pid) {
          std::ofstream(file, std::ios::binary | std::ios::app) << edit;
          kill(pid, SIGINT);
        });
    if (!run.acted || (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)) continue;  // written already
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
    EXPECT_EQ(WTERMSIG(run.status), SIGINT);
    EXPECT_EQ(ReadFile(root_ / "err"), "");
    EXPECT_EQ(ReadFile(file), big + edit);
    for (const auto& [name, bytes] : Snapshot(root_ / "ebooks"))
      EXPECT_EQ(name.find(".big.xml.vormel-"), std::string::npos) << name;
    EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "the module's private copy was left behind";
    return;
  }
  GTEST_SKIP() << "the interrupt never came while the file was written (5 runs)";
}

// Another program that changes the file while set runs keeps its change:
// the command exits 1 and says so.
TEST_F(VormelCommand, ChangeOnDiskWhileSetRunsIsKept) {
  const std::string big = BigBook();
  const std::string edit = "<!-- another program's edit -->\n";
  const fs::path file = root_ / "ebooks" / "big.xml";
  for (int attempt = 0; attempt < 5; ++attempt) {
    WriteFile(file, big);
    Raced run =
        RunWhileWriting(*this, {"set", "--settings", "Vormel.xml", "big.xml", "Title=Mine"}, [&](pid_t) {
          std::ofstream out(file, std::ios::binary | std::ios::app);
          out << edit;
        });
    if (!run.acted || !WIFEXITED(run.status) || WEXITSTATUS(run.status) == 0) continue;  // the write was over
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_EQ(ReadFile(root_ / "err"),
              "vormel: big.xml: the change could not be written: the file changed on disk while vormel ran "
              "(another program wrote it), and the module does not write over another program's change; "
              "vormel did not change the file\n");
    EXPECT_EQ(ReadFile(file), big + edit);
    for (const auto& [name, bytes] : Snapshot(root_ / "ebooks"))
      EXPECT_EQ(name.find(".big.xml.vormel-"), std::string::npos) << name;
    return;
  }
  GTEST_SKIP() << "the change never came while the file was written (5 runs)";
}

// A write into the file itself that stops part-way leaves the file damaged
// and the copy of the new text whole: set exits 1 and names the copy. The
// file has a second name, so it is written into; once the copy is complete,
// the command's file size limit drops below the text's size.
TEST_F(VormelCommand, SetNamesTheCopyOfAWriteThatStoppedPartWay) {
  const std::string big = BigBook();
  const fs::path folder = root_ / "ebooks";
  const fs::path file = folder / "big.xml";
  // What the module writes: the title changed, every line ended with CR LF.
  std::string edited = big;
  edited.replace(edited.find("<book-title>Big<"), sizeof "<book-title>Big<" - 1, "<book-title>Mine<");
  std::string text;
  for (char c : edited) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string copy_prefix = ".big.xml.vormel-copy-";
  for (int attempt = 0; attempt < 5; ++attempt) {
    fs::remove(folder / "twin.xml");
    WriteFile(file, big);
    fs::create_hard_link(file, folder / "twin.xml");
    pid_t pid = fork();
    if (pid == 0) {
      // The signal of a passed limit ignored: the write then fails instead.
      std::string command =
          "trap '' XFSZ; " +
          CommandLine({"set", "--settings", "Vormel.xml", "big.xml", "Title=Mine"}, "ebooks");
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    bool limited = false, ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!limited && std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().filename().string().starts_with(copy_prefix) &&
            fs::file_size(entry.path(), error) == text.size()) {
          struct rlimit low = {text.size() / 2, RLIM_INFINITY};
          limited = prlimit(pid, RLIMIT_FSIZE, &low, nullptr) == 0;
        }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!ended) {
      if (!limited) kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    // The limit came too late (the write was over): again.
    if (!limited || !WIFEXITED(status) || WEXITSTATUS(status) != 1) continue;
    std::string err = ReadFile(root_ / "err");
    const std::string start =
        "vormel: big.xml: the change was written only in part, so the file is damaged; its new text is kept "
        "whole in ";
    ASSERT_TRUE(err.starts_with(start)) << err;
    const fs::path copy = err.substr(start.size(), err.size() - start.size() - 1);
    EXPECT_EQ(copy.parent_path(), fs::canonical(folder));
    EXPECT_TRUE(copy.filename().string().starts_with(copy_prefix)) << copy;
    EXPECT_TRUE(ReadFile(copy) == text);
    EXPECT_TRUE(ReadFile(file) != big && ReadFile(file) != text);
    return;
  }
  GTEST_SKIP() << "the file size limit never came while the file itself was written (5 runs)";
}

Raced RunWhileWriting(VormelCommand& test, const std::vector<std::string>& args,
                      const std::function<void(pid_t)>& act) {
  Raced raced{false, 0};
  pid_t pid = fork();
  if (pid < 0) return raced;
  if (pid == 0) {
    std::string command = test.CommandLine(args, "ebooks");
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The module's temporary file for this target, open in the command (which
  // the shell became): one without a name in the folder ("#" and its inode
  // number, deleted), or ".big.xml.vormel-" and six random letters and
  // digits where the file system cannot make one.
  const std::string folder = fs::canonical(test.root() / "ebooks").string() + "/";
  const fs::path open_files = "/proc/" + std::to_string(pid) + "/fd";
  auto temporary_there = [&] {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(open_files, error)) {
      std::string target = fs::read_symlink(entry.path(), error).string();
      if (error || !target.starts_with(folder)) continue;
      std::string name = target.substr(folder.size());
      if ((name.starts_with("#") && name.ends_with(" (deleted)")) ||
          (name.starts_with(".big.xml.vormel-") && name.size() == sizeof ".big.xml.vormel-" - 1 + 6))
        return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &raced.status, WNOHANG) == pid) return raced;
    if (temporary_there()) {
      raced.acted = true;
      act(pid);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!raced.acted) kill(pid, SIGKILL);
  waitpid(pid, &raced.status, 0);
  return raced;
}

// Another program that truncates the file and writes it anew, over and
// over, while set runs: the module may meet the file empty, and the command
// then says that the file changed on disk, never that the file is empty or
// that the module refused the change for what it met.
TEST_F(VormelCommand, FileRewrittenWhileSetRunsIsSaidToHaveChanged) {
  const fs::path file = root_ / "ebooks" / "books" / "salt_road.xml";
  const std::string book = ReadFile(file);
  std::atomic<bool> stop{false};
  std::atomic<int> rewrites{0};
  // The file stays whole longer than the coarse clock of file times (a
  // tick of up to 10 ms), so that every rewrite shows in its times; it is
  // empty for a moment only, so that the command seldom starts on an empty
  // file, which it rightly calls empty.
  std::thread other([&] {
    while (!stop) {
      { std::ofstream truncated(file, std::ios::binary | std::ios::trunc); }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      WriteFile(file, book);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++rewrites;
    }
  });
  int refused = 0;
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const int before = rewrites;
    Result result = Vormel({"set", "--settings", "Vormel.xml", "books/salt_road.xml", "Title", "Mine"});
    if (rewrites == before) continue;  // the other program did not get to run meanwhile
    // A run that read the file in its empty moment rightly says so (more
    // often on a loaded machine, or under a sanitizer); the file then holds
    // what the other program wrote.
    if (result.err.find("the module refused to set Title: the file is empty; the file was not changed") !=
        std::string::npos) {
      EXPECT_EQ(result.status, 1);
      continue;
    }
    EXPECT_EQ(result.err.find("refused"), std::string::npos) << result.err;
    // What set says of a write's line ends is no refusal.
    std::string said;
    std::istringstream lines(result.err);
    for (std::string line; std::getline(lines, line);)
      if (line.find("every line end was written as CR LF") == std::string::npos) said += line + "\n";
    if (result.status == 1 && !said.empty()) {
      ++refused;
      EXPECT_NE(result.err.find("the file changed on disk while vormel ran"), std::string::npos)
          << result.err;
    }
  }
  stop = true;
  other.join();
  if (refused == 0) GTEST_SKIP() << "no run met the file while it changed (10 runs)";
}

// How a run of vormel went with its stderr on a pseudo-terminal.
struct OnTerminal {
  bool ran = false;     // a pseudo-terminal could be opened
  int status = -1;      // as waitpid gives it
  std::string written;  // what the terminal received
};

// Runs vormel in `folder` with stdout to root/out and stderr on a
// pseudo-terminal; `pause`, when not zero, stops the command that long
// after its start for a little over a second, as a slow disk would.
OnTerminal RunOnTerminal(VormelCommand& test, const std::vector<std::string>& args, const std::string& folder,
                         std::chrono::milliseconds pause) {
  OnTerminal run;
  std::string command = "cd " + Quote((test.root() / folder).string()) +
                        " && TMPDIR=" + Quote((test.root() / "tmp").string()) + " exec " +
                        Quote(VORMEL_COMMAND);
  for (const auto& arg : args) command += " " + Quote(arg);
  command += " >" + Quote((test.root() / "out").string()) + " </dev/null";
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  run.ran = true;
  if (pause.count() > 0) {
    std::this_thread::sleep_for(pause);
    kill(pid, SIGSTOP);
    std::this_thread::sleep_for(Progress::kProgressAfter + std::chrono::milliseconds(200));
    kill(pid, SIGCONT);
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the command has ended
    run.written.append(buffer, static_cast<std::size_t>(n));
  }
  waitpid(pid, &run.status, 0);
  close(master);
  return run;
}

// Long work shows its progress on a terminal, rewritten in place and erased
// before anything else is written; short work, and work whose stderr is no
// terminal, show none.
TEST_F(VormelCommand, ProgressOnATerminal) {
  OnTerminal quick = RunOnTerminal(*this, {"show", "--settings", "Vormel.xml", "books"}, "ebooks", {});
  if (!quick.ran) GTEST_SKIP() << "no pseudo-terminal can be opened here";
  EXPECT_EQ(quick.written, "");
  EXPECT_NE(ReadFile(root_ / "out").find("\n5 files\n"), std::string::npos);

  // A dozen books of 3 MB, and one in error, whose reason goes to stderr
  // after the work.
  fs::create_directory(root_ / "ebooks" / "big");
  std::string body;
  while (body.size() < (3u << 20)) body += "<p>" + std::string(200, 'x') + "</p>\n";
  for (int i = 0; i < 12; ++i)
    WriteFile(root_ / "ebooks" / "big" / ("b" + std::to_string(10 + i) + ".xml"),
              "<FictionBook><description><title-info><book-title>Big</book-title></title-info></description>"
              "<body>\n" +
                  body + "</body></FictionBook>\n");
  WriteFile(root_ / "ebooks" / "big" / "z.xml", "<FictionBook>");
  const std::vector<std::string> args = {"show", "--settings", "Vormel.xml", "--format",
                                         "tsv",  "--fields",   "Title",      "big"};
  const std::string reason = "vormel: big/z.xml: the file is not well-formed";
  for (int attempt = 0; attempt < 5; ++attempt) {
    OnTerminal slow = RunOnTerminal(*this, args, "ebooks", std::chrono::milliseconds(60 + 40 * attempt));
    ASSERT_TRUE(WIFEXITED(slow.status));
    EXPECT_EQ(WEXITSTATUS(slow.status), 1);
    const std::size_t line = slow.written.find("\rvormel: ");
    if (line == std::string::npos) continue;  // stopped before the work began, or after it ended
    const std::size_t erased = slow.written.find("\r\033[K", line);
    const std::size_t said = slow.written.find(reason);
    ASSERT_NE(erased, std::string::npos) << slow.written;
    EXPECT_NE(said, std::string::npos) << slow.written;
    EXPECT_EQ(erased + 4, said) << "erased right before the reason:\n" << slow.written;
    EXPECT_NE(slow.written.find(" of 13 files, "), std::string::npos) << slow.written;
    EXPECT_NE(slow.written.find(" MB\033[K"), std::string::npos) << slow.written;
    EXPECT_EQ(slow.written.substr(0, said).find('\n'), std::string::npos)
        << "the progress is one line, rewritten in place:\n"
        << slow.written;
    // Without a terminal, the same work shows none.
    Result plain = Vormel(args);
    EXPECT_EQ(plain.err.find("\r"), std::string::npos) << plain.err;
    return;
  }
  GTEST_SKIP() << "the pause never fell within the work (5 runs)";
}

// check on good and broken settings: the lines a user reads, and the status.
TEST_F(VormelCommand, CheckReportsLikeACompiler) {
  struct Case {
    const char* name;
    std::string settings;
    int status;
    std::vector<std::string> lines;  // each must appear in stdout
  };
  const std::vector<Case> cases = {
      {"every kind of field",
       "<wdx_Vormel>\n<settings>\n<RootNode>catalog</RootNode>\n<positions>a|b</positions>\n<fields>\n"
       "<f><name>T</name><xpath>info/title</xpath></f>\n"
       "<f><name>B</name><xpath>books/*book/name</xpath></f>\n"
       "<f><name>C</name><xpath>books/book</xpath><template>[name]</template><div>;</div></f>\n"
       "<f><name>E</name><special>1</special></f>\n"
       "<f><name>F</name><xpath>books</xpath><special>2</special></f>\n"
       "<f><name>N</name><xpath>books</xpath><special>3</special></f>\n"
       "</fields>\n</settings>\n</wdx_Vormel>\n",
       0,
       {"s.xml:3: files whose top element is \"catalog\"", "s.xml:6: field 0 \"T\": plain, info/title",
        "s.xml:7: field 1 \"B\": starred, books/*book/name, units a|b",
        "s.xml:8: field 2 \"C\": template, \"[name]\" for each books/book, separated by \";\"",
        "s.xml:9: field 3 \"E\": special 1", "s.xml:10: field 4 \"F\": special 2",
        "s.xml:11: field 5 \"N\": special 3", "6 fields, 0 warnings"}},
      {"what never gives a value",
       "<wdx_Vormel><settings>\n<RootNode/>\n<fields>\n"
       "<f><xpath>a</xpath></f>\n"
       "<f><name>Tpl</name><template>[x]</template></f>\n"
       "<f><name>Sp</name><xpath>a</xpath>\n<special>4</special></f>\n"
       "<!-- spare -->\n"
       "<f><name>Star</name><xpath>a/*b/*c</xpath></f>\n"
       "</fields></settings></wdx_Vormel>\n",
       0,
       {"s.xml:2: warning: <RootNode> is empty", "s.xml:4: warning: field 0 has no name",
        "s.xml:5: warning: field 1: a template without <xpath> never gives a value",
        "s.xml:7: warning: field 2: special \"4\" is none of 1, 2, 3",
        "s.xml:8: warning: field 3 is a comment, not an element",
        "s.xml:9: warning: field 4: only the first \"*\" marks repeated items",
        "s.xml:9: warning: field 4: there is no <positions> in <settings>", "5 fields, 7 warnings"}},
      {"names a column of Double Commander cannot address",
       "<wdx_Vormel><settings>\n<RootNode>catalog</RootNode>\n<fields>\n"
       "<f><name>Title</name><xpath>info/title</xpath></f>\n"
       "<f><name>TITLE</name><xpath>info/title</xpath></f>\n"
       "<f><name>Автор</name><xpath>a</xpath></f>\n"
       "<f><name>АВТОР</name><xpath>b</xpath></f>\n"
       "<f><name>Size{KB}</name><xpath>c</xpath></f>\n"
       "<f><name>Tags[1]</name><xpath>d</xpath></f>\n"
       "<f><name>a]b</name><xpath>e</xpath></f>\n"
       "<f><name>Title</name><xpath>f</xpath></f>\n"
       "<f><name>Year</name><xpath>g</xpath></f>\n"
       "</fields></settings></wdx_Vormel>\n",
       0,
       {"s.xml:5: warning: field 1 \"TITLE\" differs from field 0 \"Title\" only in letter case",
        "s.xml:7: warning: field 3 \"АВТОР\" differs from field 2 \"Автор\" only in letter case",
        "s.xml:8: warning: field 4: the name holds \"{\", so Double Commander cannot show it in a column",
        "s.xml:9: warning: field 5: the name holds \"[\"", "s.xml:10: warning: field 6: the name holds \"]\"",
        "s.xml:11: warning: field 7: another field is named \"Title\" too", "9 fields, 6 warnings"}},
      {"not well-formed: the parser's reason with its line and column",
       "<wdx_Vormel>\n<settings>\n<fields>\n</settings>\n</wdx_Vormel>\n",
       1,
       {"s.xml:4:3: error: the module cannot load these settings: mismatched tag"}},
      {"RootNode holding more than a text",
       "<wdx_Vormel><settings><RootNode>a<!--b--></RootNode></settings></wdx_Vormel>",
       1,
       {"s.xml:1:23: error: the module cannot load these settings: Element does not contain a single text node"}},
      // Lines are counted in the settings' own encoding and line ends.
      {"UTF-16 settings",
       "\xFF\xFE" + Utf16Le("<wdx_Vormel>\n<settings>\n<RootNode>r</RootNode>\n<fields>\n\n"
                            "<f><name>X</name><xpath>a</xpath></f>\n</fields>\n</settings>\n</wdx_Vormel>\n"),
       0,
       {"s.xml:3: files whose top element is \"r\"", "s.xml:6: field 0 \"X\": plain, a"}},
      {"windows-1251 settings with CR LF",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<wdx_Vormel>\r\n<settings>\r\n"
       "<RootNode>\xEA\xED\xE8\xE3\xE0</RootNode>\r\n<fields>\r\n\r\n<!-- \xEF\xF3\xF1\xF2\xEE -->\r\n"
       "<f><name>\xC0\xE2\xF2\xEE\xF0</name><xpath>a</xpath></f>\r\n</fields>\r\n</settings>\r\n</wdx_Vormel>\r\n",
       0,
       {"s.xml:4: files whose top element is \"книга\"", "s.xml:7: warning: field 0 is a comment",
        "s.xml:8: field 1 \"Автор\": plain, a"}},
      {"another top element",
       "<Wdx_vormel><settings/></Wdx_vormel>",
       1,
       {"s.xml:1: error: the top element is \"Wdx_vormel\", not \"wdx_Vormel\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(root_ / "ebooks" / "s.xml", c.settings);
    Result run = Vormel({"check", "s.xml"});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const auto& line : c.lines)
      EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
  }
  // The e-book settings are clean, and --settings names the file the same way.
  Result good = Vormel({"check", "--settings", "Vormel.xml"});
  EXPECT_EQ(good.status, 0);
  EXPECT_NE(good.out.find("7 fields, 0 warnings"), std::string::npos) << good.out;
}

// Each usual mistake in a settings file, as check names it: its line and
// column, what is wrong, the fix; a warning (exit 0) unless the module
// cannot use the settings at all.
TEST_F(VormelCommand, CheckNamesTheUsualMistakes) {
  auto settings = [](const std::string& inside_settings) {
    return "<wdx_Vormel>\n<settings>\n<RootNode>FictionBook</RootNode>\n" + inside_settings +
           "\n</settings>\n</wdx_Vormel>\n";
  };
  auto field = [&](const std::string& inside_field) {
    return settings("<fields>\n<field><name>F</name>" + inside_field + "</field>\n</fields>");
  };
  struct Case {
    std::string settings;
    int status;
    std::string line;  // must appear in stdout
  };
  const std::vector<Case> cases = {
      {field("<xpath>a</xpath><temlpate>[x]</temlpate>"), 0,
       "s.xml:5:38: warning: unknown element <temlpate> in <field>: did you mean <template>?"},
      {field("<xpath>a</xpath><sepcial>1</sepcial>"), 0,
       "s.xml:5:38: warning: unknown element <sepcial> in <field>: did you mean <special>?"},
      {field("<xpath>a</xpath><template>[x]</template><separator>,</separator>"), 0,
       "s.xml:5:62: warning: unknown element <separator> in <field>: did you mean <div>?"},
      {field("<xpath>/FictionBook/description/year</xpath>"), 0,
       "s.xml:5:29: warning: field 0: paths start below RootNode: write 'description/year'"},
      {field("<xpath>//year</xpath>"), 0,
       "s.xml:5:29: warning: field 0: '//' (at any depth) is not supported"},
      {field("<xpath>description/year[1]</xpath>"), 0,
       "s.xml:5:29: warning: field 0: predicates such as '[1]' are not supported: mark the repeated item with "
       "'*' and choose it by unit: write 'description/*year'"},
      {field("<xpath>description/year/text()</xpath>"), 0,
       "s.xml:5:29: warning: field 0: functions such as 'text()' are not supported: a path gives the text of "
       "what it names, so write 'description/year'"},
      {field("<xpath>./@type</xpath>"), 0,
       "s.xml:5:29: warning: field 0: '.' steps are not supported: write '@type'"},
      {field("<xpath>description\\year</xpath>"), 0,
       "s.xml:5:29: warning: field 0: paths separate steps with '/', not '\\': write 'description/year'"},
      {field("<xpath> description/year</xpath>"), 0,
       "s.xml:5:29: warning: field 0: spaces around the path are part of it, so it matches nothing: write "
       "'description/year'"},
      {settings("<positions>1,2,3</positions>\n<fields><f><name>A</name><xpath>x/*a</xpath></f></fields>"), 0,
       "s.xml:4:12: warning: <positions> separates units with '|': write '1|2|3'"},
      // Missing is not empty; a name that differs entirely is not one of letter case.
      {"<wdx_Vormel>\n<settings>\n<fields><f><name>A</name><xpath>x</xpath></f></fields>\n</settings>\n"
       "</wdx_Vormel>\n",
       0, "s.xml:2: warning: no <RootNode> in <settings>, so no file matches and no field gives a value"},
      {settings("<fields><f><name>A</name><xpath>x/*a</xpath></f></fields>"), 0,
       "s.xml:4: warning: field 0: there is no <positions> in <settings>, so the file manager offers no units"},
      {"<mime-info><settings/></mime-info>", 1,
       "s.xml:1: error: the top element is \"mime-info\", not \"wdx_Vormel\": this is no settings file of the "
       "module: the module offers no fields"},
      {"\xFF\xFE" + Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-8\"?><wdx_Vormel/>"), 1,
       "s.xml:1:1: error: the module cannot load these settings: the file is saved in UTF-16 (its byte order "
       "mark says so), but its declaration names the encoding 'UTF-8': save it in UTF-8, or write "
       "encoding=\"UTF-16\" in the declaration"},
      // Paths that can never match.
      {field("<xpath>a/*b</xpath><template>[x]</template>"), 0,
       "s.xml:5:29: warning: field 0: '*' marks repeated items only in plain fields: in a template's <xpath>, "
       "which names the items already, it is part of the name '*b', which matches nothing: write 'a/b'"},
      {field("<xpath>*a/b</xpath><special>3</special>"), 0,
       "s.xml:5:29: warning: field 0: '*' marks repeated items only in plain fields: in a special field's path "
       "it is part of the name '*a', which matches nothing: write 'a/b'"},
      {field("<xpath>action/@id/x</xpath>"), 0,
       "s.xml:5:29: warning: field 0: an attribute has no children, so nothing after '@id' matches: an "
       "attribute step is the last, as in 'action/@id' or 'action/x/@id'"},
      {field("<xpath>a/b</xpath><template>[c/@d/e]</template>"), 0,
       "s.xml:5:50: warning: field 0: placeholder '[c/@d/e]': an attribute has no children"},
      {field("<xpath>a/b</xpath><template>[c], [d</template>"), 0,
       "s.xml:5:55: warning: field 0: '[' without ']' in <template>: close the placeholder"},
      {field("<xpath>a/b</xpath><template>[./c]</template>"), 0,
       "s.xml:5:50: warning: field 0: placeholder '[./c]': '.' steps are not supported: write 'c'"},
      {field("<xpath>a/b/@type</xpath><template>[]</template>"), 0,
       "s.xml:5:29: warning: field 0: a template's <xpath> names the repeated elements, not an attribute: write "
       "'a/b' and read the attribute in the template as '[@type]'"},
      {field("<xpath>a/b</xpath><template>[c]</template><div> </div>"), 0,
       "s.xml:5:64: warning: field 0: <div> holds only white space, which the module drops"},
      {"<wdx_Vormel>\n<settings>\n<RootNode> FictionBook </RootNode>\n<fields><f><name>A</name><xpath>x</xpath>"
       "</f></fields>\n</settings>\n</wdx_Vormel>\n",
       0,
       "s.xml:3:11: warning: spaces around <RootNode> are part of the name, so no file matches: write "
       "'FictionBook'"},
      {"<wdx_Vormel>\n<settings>\n<Rootnode>FictionBook</Rootnode>\n<fields><f><name>A</name><xpath>x</xpath>"
       "</f></fields>\n</settings>\n</wdx_Vormel>\n",
       0, "s.xml:3:1: warning: unknown element <Rootnode> in <settings>: did you mean <RootNode>?"},
      {settings("<fields><f><name>A</name><xpath>x</xpath></f></fields>") + "", 0, "1 field, 0 warnings"},
      {"<wdx_Vormel>\n<settings>\n<RootNode>F</RootNode>\n<fields><f><name>A</name><xpath>x</xpath></f></fields>"
       "\n</settings>\n<settings><positions>1|2</positions></settings>\n</wdx_Vormel>\n",
       0,
       "s.xml:6:1: warning: a second <settings> in <wdx_Vormel> is ignored: the module reads only the first, "
       "on line 2"},
      // How files are read: the mode, a note; a text the module does not
      // know, the fix; the element misspelt or misplaced, as any other.
      {settings("<reading>as-needed</reading>\n<fields><f><name>A</name><xpath>x</xpath></f></fields>"), 0,
       "s.xml:4: files are read as needed: values come from the part of a file parsed up to the answer, so a "
       "fault in that part fails the field and a fault after it does not show; a field the file lacks needs "
       "the file read to its end; files under " +
           std::to_string(vormel::xmldom::sizes::kSmallFile / 1024) + " KB and changes read the whole file"},
      {settings("<reading>\n  as-needed\n</reading>\n<fields><f><name>A</name><xpath>x</xpath></f></fields>"),
       0, "s.xml:4: files are read as needed"},
      {settings("<reading>whole</reading>\n<fields><f><name>A</name><xpath>x</xpath></f></fields>"), 0,
       "s.xml:4: files are read whole: a file with a fault anywhere shows no values"},
      {settings("<reading/>\n<fields><f><name>A</name><xpath>x</xpath></f></fields>"), 0,
       "s.xml:4: files are read whole"},
      {settings("<reading>as_needed</reading>\n<fields><f><name>A</name><xpath>x</xpath></f></fields>"), 0,
       "s.xml:4:10: warning: <reading> 'as_needed' is no reading mode, so files are read whole: write "
       "'as-needed'"},
      {settings("<fields><f><name>A</name><xpath>x</xpath></f></fields>\n  <reading> Whole</reading>"), 0,
       "s.xml:5:12: warning: <reading> 'Whole' is no reading mode, so files are read whole: write 'whole' "
       "(letter case counts)"},
      // How changed files end their lines, the same way.
      {settings("<lineends>keep</lineends>\n<fields><f><name>A</name><xpath>x</xpath></f></fields>"), 0,
       "s.xml:4: written files keep each line end as the file has it; a line break an edit adds takes the "
       "file's first line end"},
      {settings("<lineends> crlf </lineends>\n<fields><f><name>A</name><xpath>x</xpath></f></fields>"), 0,
       "s.xml:4: written files get CR LF line ends"},
      {settings("<lineends>lf</lineends>\n<fields><f><name>A</name><xpath>x</xpath></f></fields>"), 0,
       "s.xml:4:11: warning: <lineends> 'lf' is no line-end setting, so written files get CR LF line ends: "
       "write 'keep'"},
      {settings("<lineends>CRLF</lineends>\n<fields><f><name>A</name><xpath>x</xpath></f></fields>"), 0,
       "s.xml:4:11: warning: <lineends> 'CRLF' is no line-end setting, so written files get CR LF line ends: "
       "write 'crlf' (letter case counts)"},
      {settings("<lineend>keep</lineend>\n<fields><f><name>A</name><xpath>x</xpath></f></fields>"), 0,
       "s.xml:4:1: warning: unknown element <lineend> in <settings>: did you mean <lineends>? (the line ends of "
       "a changed file)"},
      {settings("<reeding>as-needed</reeding>\n<fields><f><name>A</name><xpath>x</xpath></f></fields>"), 0,
       "s.xml:4:1: warning: unknown element <reeding> in <settings>: did you mean <reading>?"},
      {settings(
           "<reading>as-needed</reading>\n<reading>whole</reading>\n<fields><f><name>A</name><xpath>x</xpath>"
           "</f></fields>"),
       0,
       "s.xml:5:1: warning: a second <reading> in <settings> is ignored: the module reads only the first, on "
       "line 4"},
      {"<wdx_Vormel>\n<settings>\n<RootNode>F</RootNode>\n<fields><f><name>A</name><xpath>x</xpath></f></fields>"
       "\n</settings>\n<reading>as-needed</reading>\n</wdx_Vormel>\n",
       0,
       "s.xml:6:1: warning: <reading> stands outside <settings>, where the module never looks: move it into "
       "<settings>"},
      // What stops the module from offering fields is an error.
      {"<wdx_Vormel>\n<settings>\n<RootNode>F</RootNode>\n</settings>\n<fields><f><name>A</name></f></fields>\n"
       "</wdx_Vormel>\n",
       1,
       "s.xml:5:1: warning: <fields> stands outside <settings>, where the module never looks: move it into "
       "<settings>"},
      {"<wdx_Vormel>\n<settings>\n<RootNode>F</RootNode>\n</settings>\n<fields><f><name>A</name></f></fields>\n"
       "</wdx_Vormel>\n",
       1, "s.xml:2: error: no <fields> in <settings>: the module offers no fields"},
      {"<wdx_Vormel>\n<RootNode>F</RootNode>\n<fields><f><name>A</name></f></fields>\n</wdx_Vormel>\n", 1,
       "s.xml:1: error: no <settings> in <wdx_Vormel>: the module offers no fields"},
      {"<wdx_Vormel>\n<settings>\n<RootNode>caf\xE9</RootNode>\n</settings>\n</wdx_Vormel>\n", 1,
       "s.xml:3:14: error: the module cannot load these settings: the file names no encoding, so it is read as "
       "UTF-8, but byte 0xE9 is not UTF-8: save it as UTF-8, or name the encoding it is saved in with a first "
       "line such as <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"},
      // The same bytes with their declaration are fine.
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<wdx_Vormel>\n<settings>\n<RootNode>caf\xE9</RootNode>\n"
       "<fields><f><name>A</name><xpath>x</xpath></f></fields>\n</settings>\n</wdx_Vormel>\n",
       0, "s.xml:4: files whose top element is \"caf\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WriteFile(root_ / "ebooks" / "s.xml", c.settings);
    Result run = Vormel({"check", "s.xml"});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << c.line << "\nin:\n" << run.out;
  }
}

// explain gives the hint of check, in the same words, where such a path
// matched nothing.
TEST_F(VormelCommand, ExplainGivesTheHintOfCheck) {
  const std::string hint = "paths start below RootNode: write 'description/title-info/book-title'";
  WriteFile(root_ / "ebooks" / "s.xml",
            "<wdx_Vormel><settings><RootNode>FictionBook</RootNode><fields>\n"
            "<f><name>Title</name><xpath>/FictionBook/description/title-info/book-title</xpath></f>\n"
            "<f><name>Year</name><xpath>description/publish-info/year</xpath></f>\n"
            "</fields></settings></wdx_Vormel>\n");
  Result check = Vormel({"check", "s.xml"});
  EXPECT_NE(check.out.find("s.xml:2:29: warning: field 0: " + hint), std::string::npos) << check.out;
  Result explain = Vormel({"explain", "--settings", "s.xml", "--max-width", "0", "books/salt_road.xml"});
  EXPECT_EQ(explain.status, 0) << explain.err;
  EXPECT_NE(explain.out.find("matched nothing"), std::string::npos) << explain.out;
  EXPECT_NE(explain.out.find("; " + hint), std::string::npos) << explain.out;
  // A path that is written well gets no hint.
  EXPECT_EQ(explain.out.find("write '"), explain.out.rfind("write '")) << explain.out;

  // A misspelt element of the field: named as the reason.
  WriteFile(root_ / "ebooks" / "s.xml",
            "<wdx_Vormel><settings><RootNode>FictionBook</RootNode><fields>\n"
            "<f><name>G</name><xpath>description/title-info</xpath><temlpate>[genre]</temlpate></f>\n"
            "</fields></settings></wdx_Vormel>\n");
  explain = Vormel({"explain", "--settings", "s.xml", "--max-width", "0", "books/salt_road.xml"});
  EXPECT_NE(
      explain.out.find("not a single text, so it has no value; the field's <temlpate> is no element the "
                       "module knows, so the field is read without it: did you mean <template>?"),
      std::string::npos)
      << explain.out;

  // A '*' in a special field's path: the same words as check's.
  WriteFile(root_ / "ebooks" / "s.xml",
            "<wdx_Vormel><settings><RootNode>FictionBook</RootNode><fields>\n"
            "<f><name>N</name><xpath>description/*title-info</xpath><special>3</special></f>\n"
            "</fields></settings></wdx_Vormel>\n");
  const std::string star =
      "in a special field's path it is part of the name '*title-info', which matches "
      "nothing: write 'description/title-info'";
  EXPECT_NE(Vormel({"check", "s.xml"}).out.find(star), std::string::npos);
  explain = Vormel({"explain", "--settings", "s.xml", "--max-width", "0", "books/salt_road.xml"});
  EXPECT_NE(
      explain.out.find("matched nothing below 'FictionBook/description' (its child elements: title-info, "
                       "document-info, publish-info); '*' marks repeated items only in plain fields: " +
                       star),
      std::string::npos)
      << explain.out;

  // A RootNode with a space: the file's reason, with check's words.
  const std::string root_hint =
      "spaces around <RootNode> are part of the name, so no file matches: write 'FictionBook'";
  WriteFile(root_ / "ebooks" / "s.xml",
            "<wdx_Vormel><settings><RootNode>FictionBook </RootNode><fields>\n"
            "<f><name>Year</name><xpath>description/publish-info/year</xpath></f>\n"
            "</fields></settings></wdx_Vormel>\n");
  EXPECT_NE(Vormel({"check", "s.xml"}).out.find("s.xml:1:33: warning: " + root_hint), std::string::npos);
  explain = Vormel({"explain", "--settings", "s.xml", "books/salt_road.xml"});
  EXPECT_EQ(explain.status, 1);
  EXPECT_NE(explain.out.find("as the settings' RootNode says (it holds 'FictionBook'); " + root_hint),
            std::string::npos)
      << explain.out;
}

// Read as needed, explain says how far a file was read: a fault after the
// part the fields need does not show, and explain says it would not; a fault
// within it is the file's reason, as when the file is read whole. The same
// files read whole fail, and show no such note.
TEST_F(VormelCommand, ExplainSaysWhenAFileWasReadInPart) {
  const std::string settings = ReadFile(root_ / "ebooks" / "Vormel.xml");
  const std::size_t at = settings.find("<positions>");
  ASSERT_NE(at, std::string::npos);
  WriteFile(root_ / "ebooks" / "as-needed.xml",
            settings.substr(0, at) + "<reading>as-needed</reading>\n    " + settings.substr(at));
  // A book with a megabyte of image after its body, and `fault` in it or in
  // the description.
  const std::string book = ReadFile(root_ / "ebooks" / "books" / "lighthouse_keepers.xml");
  const std::size_t end = book.rfind("</FictionBook>");
  const std::size_t description = book.find("<description>");
  ASSERT_NE(end, std::string::npos);
  ASSERT_NE(description, std::string::npos);
  const std::string image =
      "<binary id=\"cover.jpg\" content-type=\"image/jpeg\">" + std::string(1 << 20, 'A');
  auto grouped = [](std::size_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
    return digits;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* settings;
    int status;
    std::vector<std::string> lines;   // each must appear in stdout (table columns two spaces apart)
    std::vector<std::string> absent;  // none may appear
  };
  const std::string late = book.substr(0, end) + image + " & </binary>\n</FictionBook>\n";
  const std::string early = book.substr(0, description) + "<description a=\"1\" a=\"2\">" +
                            book.substr(description + 13, end - description - 13) + image +
                            "</binary>\n</FictionBook>\n";
  const std::string good = book.substr(0, end) + image + "</binary>\n</FictionBook>\n";
  const std::size_t publish = book.find("<publish-info>");
  ASSERT_NE(publish, std::string::npos);
  // The fault a piece after the fields before it: not met in a step that settles them.
  const std::string between =
      book.substr(0, publish) + "<!--" + std::string(vormel::xmldom::sizes::kFirstPieceAsNeeded, 'p') +
      "-->" + "<publish-info a=\"1\" a=\"2\">" + book.substr(publish + 14, end - publish - 14) + image +
      "</binary>\n</FictionBook>\n";
  const std::string part = "big.xml: read as needed: checked up to line ";
  const std::string stopped = "big.xml: read as needed: reading stopped at the fault, line ";
  const std::vector<Case> cases = {
      {"a fault after what the fields need, read as needed",
       late,
       "as-needed.xml",
       0,
       {"The Lighthouse Keepers' Almanac", "Coastal Tales", part,
        " of " + grouped(late.size()) + " bytes read; a fault after that point would not show"},
       {"differs", "(above)"}},
      {"the same, read whole",
       late,
       "Vormel.xml",
       1,
       {"big.xml: the file is not well-formed", "the file (above)"},
       {"read as needed", "Almanac"}},
      {"a fault before every field",
       early,
       "as-needed.xml",
       1,
       {"big.xml: the file is not well-formed", "the file (above)", stopped},
       {part, "differs", "Almanac"}},
      // The fields before the fault have their values; those after it fail.
      {"a fault between the fields, read as needed",
       between,
       "as-needed.xml",
       1,
       {"Coastal Tales", "big.xml: the file is not well-formed", "Year  <error>  the file (above)",
        "Parts  <error>  the file (above)", stopped},
       {"differs", part}},
      {"the same, read whole",
       between,
       "Vormel.xml",
       1,
       {"Title  <error>  the file (above)"},
       {"differs", "read as needed", "Coastal Tales"}},
      {"a well-formed book, read as needed",
       good,
       "as-needed.xml",
       0,
       {"Coastal Tales", part, " of " + grouped(good.size()) + " bytes read"},
       {"differs"}},
      {"the same, read whole", good, "Vormel.xml", 0, {"Coastal Tales"}, {"read as needed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(root_ / "ebooks" / "big.xml", c.bytes);
    Result run = Vormel({"explain", "--settings", c.settings, "--max-width", "0", "big.xml"});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    std::string squeezed;  // the output with the columns of its table two spaces apart
    for (std::size_t i = 0; i < run.out.size(); ++i)
      if (run.out.compare(i, 3, "   ") != 0) squeezed += run.out[i];
    for (const auto& line : c.lines)
      EXPECT_NE(squeezed.find(line), std::string::npos) << line << "\nin:\n" << run.out;
    for (const auto& line : c.absent)
      EXPECT_EQ(squeezed.find(line), std::string::npos) << line << "\nin:\n" << run.out;
    // Fewer bytes read than the file holds, and more than its description.
    if (std::size_t note = run.out.find(part); note != std::string::npos) {
      const std::size_t from = run.out.find(", with ", note) + 7;
      std::string digits;
      for (char ch : run.out.substr(from, run.out.find(' ', from) - from))
        if (ch != ',') digits += ch;
      EXPECT_GT(std::stoull(digits), book.size() / 2) << run.out;
      EXPECT_LT(std::stoull(digits), c.bytes.size()) << run.out;
    }
  }
  // show gives the file's reason once, not once per field that reached the fault.
  WriteFile(root_ / "ebooks" / "big.xml", between);
  Result show = Vormel({"show", "--settings", "as-needed.xml", "big.xml"});
  EXPECT_EQ(show.status, 1) << show.err;
  EXPECT_NE(show.out.find("Coastal Tales"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("\nbig.xml: the file is not well-formed: "), std::string::npos) << show.out;
  EXPECT_EQ(show.out.find("Year: "), std::string::npos) << show.out;
  // show counts once the files whose values came from a part of the file:
  // the big book, not the small one read whole, nor a file in error.
  fs::create_directories(root_ / "ebooks" / "mixed");
  WriteFile(root_ / "ebooks" / "mixed" / "big.xml", good);
  WriteFile(root_ / "ebooks" / "mixed" / "small.xml", book);
  WriteFile(root_ / "ebooks" / "mixed" / "broken.xml", early);
  for (const char* format : {"table", "json"}) {
    SCOPED_TRACE(format);
    Result mixed = Vormel({"show", "--settings", "as-needed.xml", "--format", format, "mixed"});
    EXPECT_EQ(mixed.status, 1) << mixed.err;
    const std::string counted = std::string(format) == "json"
                                    ? "\"files_not_checked_to_their_end\": 1"
                                    : "3 files, 1 with a file error, 1 read as needed and not checked to "
                                      "their end (vormel explain FILE says how far)";
    EXPECT_NE(mixed.out.find(counted), std::string::npos) << mixed.out;
  }
  Result whole = Vormel({"show", "--settings", "Vormel.xml", "--format", "json", "mixed"});
  EXPECT_EQ(whole.out.find("files_not_checked_to_their_end"), std::string::npos) << whole.out;

  // A reading mode the module does not know: explain says so in check's words.
  WriteFile(root_ / "ebooks" / "unknown.xml",
            settings.substr(0, at) + "<reading>as_needed</reading>\n    " + settings.substr(at));
  Result run = Vormel({"explain", "--settings", "unknown.xml", "books/lighthouse_keepers.xml"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(
      run.out.find("unknown.xml: <reading> 'as_needed' is no reading mode, so files are read whole: write "
                   "'as-needed'"),
      std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("read as needed"), std::string::npos) << run.out;
}

// The settings reference: one source (docs/settings.md) for the README
// section and for `vormel help settings`, and every example in it a settings
// file that check passes without a warning.
TEST_F(VormelCommand, SettingsReference) {
  const fs::path source = VORMEL_SOURCE;
  const std::string reference = ReadFile(source / "docs" / "settings.md");
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(Vormel({"help", "settings"}).out, reference);

  const std::string readme = ReadFile(source / "README.md");
  const std::string begin =
      "<!-- settings reference: docs/settings.md, copied by scripts/sync-settings-reference -->\n";
  const std::size_t from = readme.find(begin);
  const std::size_t to = readme.find("<!-- end of settings reference -->\n");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), reference)
      << "README.md differs from docs/settings.md: run scripts/sync-settings-reference";

  // Every element the module reads has its row in the reference's table,
  // which says what a missing one means as the module's own table does, and
  // names the words it knows.
  for (const vormel::schema::Element& element : vormel::schema::kElements) {
    SCOPED_TRACE(element.name);
    const std::size_t row = reference.find("\n| `" + std::string(element.name) + "` |");
    ASSERT_NE(row, std::string::npos);
    const std::string line = reference.substr(row + 1, reference.find('\n', row + 1) - row - 1);
    EXPECT_TRUE(line.ends_with("| " + std::string(element.when_missing) + " |")) << line;
    // An element the module needs for any field says so where it is missing.
    EXPECT_EQ(element.required, std::string(element.when_missing).find("no fields") != std::string::npos);
    EXPECT_EQ(vormel::schema::Find(element.name), &element);
    for (std::string_view word : element.words) {
      if (word.empty()) continue;
      EXPECT_NE(line.find("`" + std::string(word) + "`"), std::string::npos) << line;
    }
  }

  // What a user asks of the reference and must find there.
  for (const char* said :
       {"Fields are numbered from 0", "units are counted\nfrom 1", "`*` is part of a\nstep's name",
        "a step after it (`action/@id/x`) matches\n  nothing",
        "to the end of the template, as the placeholder's path",
        "An\nempty value removes that element or attribute", "a field without `<xpath>`, cannot be\nchanged",
        "written as a character\nreference", "A byte order mark and the declaration must agree"})
    EXPECT_NE(reference.find(said), std::string::npos) << said;

  int examples = 0;
  for (std::size_t at = reference.find("```xml\n"); at != std::string::npos;
       at = reference.find("```xml\n", at + 1)) {
    const std::size_t start = at + 7;
    const std::size_t end = reference.find("```\n", start);
    ASSERT_NE(end, std::string::npos);
    ++examples;
    SCOPED_TRACE("example " + std::to_string(examples));
    WriteFile(root_ / "ebooks" / "example.xml", reference.substr(start, end - start));
    Result run = Vormel({"check", "example.xml"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(", 0 warnings"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("warning:"), std::string::npos) << run.out;
  }
  EXPECT_GE(examples, 3);
}

}  // namespace
