// Target files read only as far as the fields need: the settings' "reading"
// set to "as-needed".
//
// Every answer then equals the answer of whole-file reading, for every file
// that comes with settings: the example folders, the module's fuzz seeds,
// the folder the file manager test shows with the catalogue settings,
// generated e-books, and documents whose answers are settled late (a name
// matched by its local name before one matched by its full name, counts,
// units past the last item, a text that turns out to be more than one).
// Beyond that, a file broken after what the fields need answers them and
// refuses every change, a fault met before the answer is the answer, a
// small file is read whole; the held document follows its file on disk and
// holds no handle on it between requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "ebook.h"
#include "host.h"
#include "xmldom/sizes.h"

namespace vormel::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kNoSuchField = -1;
constexpr int kFileError = -2;
constexpr int kFieldEmpty = -3;
constexpr int kSetFlagLastChange = 2;

fs::path Source(const std::string& relative) { return fs::path(VORMEL_SOURCE_DIR) / relative; }

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

struct TargetFile {
  std::string name;  // relative, with "/"
  std::string bytes;
};

// A settings text and the files read with it.
struct Folder {
  std::string name;
  std::string settings;
  std::vector<TargetFile> files;
};

// Every file below `folder` (subfolders too) but its settings.
std::vector<TargetFile> FilesBelow(const fs::path& folder) {
  std::vector<TargetFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().filename() == "Vormel.xml") continue;
    files.push_back({fs::relative(entry.path(), folder).generic_string(), ReadBytes(entry.path())});
  }
  std::sort(files.begin(), files.end(),
            [](const TargetFile& a, const TargetFile& b) { return a.name < b.name; });
  return files;
}

// Filler of about `bytes` bytes: short elements, a long text, a CDATA
// section, a comment; none of it is asked for.
std::string Filler(std::size_t bytes) {
  std::string out = "<filler>";
  for (int i = 0; out.size() < bytes / 2; ++i) out += "<f n=\"" + std::to_string(i) + "\">filler text</f>\n";
  out += "<long>" + std::string(bytes / 4, 'L') + "</long>";
  out += "<![CDATA[" + std::string(bytes / 8, 'C') + "]]><!--" + std::string(bytes / 8, '.') + "-->";
  return out + "</filler>\n";
}

// Documents whose answers are settled late, with settings that ask for them.
Folder LateAnswers() {
  const std::vector<FieldDef> fields = {
      {.xpath = "p:t"},                                     // 0: a full-name match after a local-name one
      {.xpath = "t"},                                       // 1: a full-name match after prefixed ones
      {.xpath = "list", .special = "3"},                    // 2: a count
      {.xpath = "list", .special = "2"},                    // 3: the first child
      {.xpath = "list/*i"},                                 // 4: units
      {.xpath = "list/*i/@n"},                              // 5
      {.xpath = "list/i", .templ = "[]=[@n]", .div = ","},  // 6
      {.special = "1"},                                     // 7: the encoding
      {.xpath = "mixed"},                                   // 8: more than a single text, late
      {.xpath = "late"},                                    // 9: after the filler
      {.xpath = "absent"},                                  // 10: nothing, known at the end
      {.xpath = "list/i"},                                  // 11: the first of several
  };
  const std::string filler = Filler(100 * 1024);
  const std::string body = "<x:t>local</x:t>\n<list><i n=\"1\">one</i>" + filler + "<i n=\"2\">two</i>" +
                           filler + "</list>\n" + filler + "<p:t>full</p:t><t>plain</t><mixed>a" + filler +
                           "<!--c-->b</mixed><late>end</late>\n";
  const std::string ns = " xmlns:p=\"urn:p\" xmlns:x=\"urn:p\"";
  Folder folder{"late answers", SettingsWith("r", fields), {}};
  folder.files = {
      {"declared.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r" + ns + ">\n" + body + "</r>\n"},
      {"undeclared.xml", "<r" + ns + ">" + body + "</r>"},
      {"cp1251.xml", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<r" + ns +
                         "><t>\xcf\xf0\xe8\xe2\xe5\xf2</t><list><i n=\"\xe0\">\xe1</i></list>" + filler +
                         "</r>\n"},
      {"utf16.xml", Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<r" + ns + ">" + body + "</r>")},
      {"full-name-first.xml",
       "<r" + ns + "><p:t>full</p:t>" + filler + "<x:t>local</x:t><t>plain</t>" + filler + "<list/></r>"},
      {"empty-list.xml", "<r><list>" + filler + "</list>" + filler + "</r>"},
      {"other-top.xml", "<q>" + filler + "<t>x</t></q>"},
      {"empty.xml", ""},
  };
  return folder;
}

using xmldom::sizes::kSmallFile;

// The first seams between pieces of a document read as needed in pieces,
// one that is not a small file: each piece is as large as all read before
// it, from the first on.
constexpr std::size_t FirstSeamFromSmallFile() {
  std::size_t seam = xmldom::sizes::kFirstPieceAsNeeded;
  while (seam < kSmallFile) seam *= 2;
  return seam;
}
constexpr std::size_t kSeams[] = {FirstSeamFromSmallFile(), 2 * FirstSeamFromSmallFile(),
                                  4 * FirstSeamFromSmallFile()};

// Documents whose fields end just before, at and just after a seam, or hold
// a character whose bytes the seam splits.
Folder AroundTheSeams() {
  const std::vector<FieldDef> fields = {
      {.xpath = "title"}, {.xpath = "*i"}, {.xpath = "end"}, {.special = "1"}, {.xpath = "", .special = "3"},
  };
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r><title>";
  Folder folder{"around the seams between pieces", SettingsWith("r", fields), {}};
  for (std::size_t seam : kSeams) {
    for (int delta : {-1, 0, 1}) {
      // "</title>" ends at byte seam + delta; an item's end tag is split by
      // the next seam.
      std::size_t end = seam + static_cast<std::size_t>(static_cast<long>(delta));
      std::string xml = head + std::string(end - head.size() - std::strlen("</title>"), 'T') + "</title><i>";
      xml += std::string(2 * seam - xml.size() - 2, 'x') + "</i><i>2</i><end>E</end></r>";
      folder.files.push_back({"seam" + std::to_string(seam) +
                                  (delta < 0   ? "-1"
                                   : delta > 0 ? "+1"
                                               : "") +
                                  ".xml",
                              xml});
    }
    std::string split = head + std::string(seam - 1 - head.size(), 'a') +
                        "\xc3\xa9"
                        "b</title><end>E</end></r>";
    folder.files.push_back({"split" + std::to_string(seam) + ".xml", split});
  }
  return folder;
}

// Six generated e-books, read with the example e-book settings.
Folder GeneratedEbooks() {
  Folder folder{"generated e-books", ReadBytes(Source("examples/ebooks/Vormel.xml")), {}};
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    bench::EbookAnswers answers;
    folder.files.push_back({"book" + std::to_string(seed) + ".fb2", bench::BuildEbook(seed, answers)});
  }
  return folder;
}

// Every folder the equality test reads.
std::vector<Folder> EveryFolder() {
  std::vector<Folder> folders;
  std::vector<fs::path> examples;
  for (const auto& entry : fs::directory_iterator(Source("examples")))
    if (fs::exists(entry.path() / "Vormel.xml")) examples.push_back(entry.path());
  std::sort(examples.begin(), examples.end());
  for (const fs::path& example : examples)
    folders.push_back(
        {"examples/" + example.filename().string(), ReadBytes(example / "Vormel.xml"), FilesBelow(example)});
  folders.push_back({"tests/dc/mixed with the catalogue settings",
                     ReadBytes(Source("examples/catalog/Vormel.xml")), FilesBelow(Source("tests/dc/mixed"))});
  // Each seed of the module's fuzz target: settings, "%%", a target document, "%%", requests.
  std::vector<fs::path> seeds;
  for (const auto& entry : fs::directory_iterator(Source("tests/fuzz/corpus/module")))
    seeds.push_back(entry.path());
  std::sort(seeds.begin(), seeds.end());
  for (const fs::path& seed : seeds) {
    std::string bytes = ReadBytes(seed);
    std::size_t first = bytes.find("\n%%\n");
    std::size_t second = bytes.find("\n%%\n", first + 4);
    folders.push_back({"tests/fuzz/corpus/module/" + seed.filename().string(),
                       bytes.substr(0, first),
                       {{"a.xml", bytes.substr(first + 4, second - first - 4)}}});
  }
  folders.push_back(GeneratedEbooks());
  folders.push_back(LateAnswers());
  folders.push_back(AroundTheSeams());
  return folders;
}

// One value request, and everything it left in the host's buffer (allocated
// 8 bytes longer than maxlen, so that a write past it shows too).
struct Request {
  std::string file;
  int field;
  int unit;
  int maxlen;
};
struct Raw {
  int code;
  std::string buffer;
  bool operator==(const Raw&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Raw& r) {
  return out << r.code << " \"" << r.buffer.c_str() << "\"";
}
Raw Ask(Host& host, const Request& r) {
  std::string name = r.file;
  std::string buffer(static_cast<std::size_t>(std::max(r.maxlen, 0)) + 8, '\x7F');
  int code = host.get_value(name.data(), r.field, r.unit, buffer.data(), r.maxlen, 0);
  return {code, buffer};
}
std::string Describe(const Request& r) {
  return fs::path(r.file).filename().string() + " field " + std::to_string(r.field) + " unit " +
         std::to_string(r.unit) + " maxlen " + std::to_string(r.maxlen);
}

// The buffer sizes of the backward pass: none, less than a number, a number,
// a few characters, and the host's field-name buffer.
constexpr int kSmallBuffers[] = {0, 1, 2, 3, 4, 5, 16, Host::kNameBuffer};

// Every request of the three passes over `folder`, read as `reading` says,
// with their answers, in order: (1) each file's fields and units in order,
// the document held from one request to the next; (2) backwards, with small
// buffers; (3) each request on a document read afresh (another file asked
// for in between).
struct FolderRun {
  bool loaded = false;  // false: the system refused the module with these settings (Windows)
  std::vector<Host::Field> fields;
  std::vector<std::string> labels;
  std::vector<Raw> answers;
  std::vector<std::size_t> file_of;  // each answer's file, by its place in the folder
};
FolderRun RunFolder(const Folder& folder, const char* reading) {
  Host host(WithReading(folder.settings, reading));
  FolderRun run;
  run.loaded = host.loaded();
  if (!run.loaded) return run;
  for (int i = 0;; ++i) {
    Host::Field field = host.SupportedField(i);
    if (field.type <= 0) break;
    run.fields.push_back(field);
  }
  // Each unit the settings list, -1 and one past the last; 0, -1 and 1 for
  // a field without units.
  std::vector<std::pair<int, int>> asked;
  for (int f = 0; f < static_cast<int>(run.fields.size()); ++f) {
    const std::string& units = run.fields[static_cast<std::size_t>(f)].units;
    int count = units.empty() ? 1 : static_cast<int>(std::count(units.begin(), units.end(), '|')) + 1;
    for (int unit = -1; unit <= count; ++unit) asked.emplace_back(f, unit);
  }
  std::vector<std::string> files;
  for (const TargetFile& file : folder.files) {
    fs::create_directories((host.folder() / "t" / file.name).parent_path());
    files.push_back(host.WriteFile("t/" + file.name, file.bytes));
  }
  std::string other = host.WriteFile("other.xml", "<other/>");
  auto ask = [&](std::size_t f, int field, int unit, int maxlen, const char* pass) {
    Request r{files[f], field, unit, maxlen};
    run.labels.push_back(std::string(pass) + ": " + Describe(r));
    run.answers.push_back(Ask(host, r));
    run.file_of.push_back(f);
  };
  for (std::size_t f = 0; f < files.size(); ++f)
    for (const auto& [field, unit] : asked) ask(f, field, unit, Host::kValueBuffer, "held, in order");
  for (std::size_t f = 0; f < files.size(); ++f) {
    std::size_t n = 0;
    for (auto it = asked.rbegin(); it != asked.rend(); ++it, ++n)
      ask(f, it->first, it->second, kSmallBuffers[n % std::size(kSmallBuffers)], "held, backwards");
  }
  for (std::size_t f = 0; f < files.size(); ++f) {
    for (const auto& [field, unit] : asked) {
      Ask(host, {other, 0, 0, Host::kValueBuffer});
      ask(f, field, unit, Host::kValueBuffer, "read afresh");
    }
  }
  return run;
}

TEST(ReadingAsNeeded, EveryAnswerEqualsWholeFileReading) {
  for (const Folder& folder : EveryFolder()) {
    SCOPED_TRACE(folder.name);
    FolderRun whole = RunFolder(folder, nullptr);
    // "whole" spelt out reads as no setting does; asked of the small folders,
    // as reading large files whole three times over takes long under Wine.
    std::size_t bytes = 0;
    for (const TargetFile& file : folder.files) bytes += file.bytes.size();
    FolderRun whole_named = bytes < 1024 * 1024 ? RunFolder(folder, "whole") : whole;
    FolderRun as_needed = RunFolder(folder, "as-needed");
    ASSERT_EQ(as_needed.loaded, whole.loaded);
    EXPECT_EQ(whole_named.loaded, whole.loaded);
    ASSERT_EQ(as_needed.fields.size(), whole.fields.size());
    for (std::size_t i = 0; i < whole.fields.size(); ++i) {
      EXPECT_EQ(as_needed.fields[i].name, whole.fields[i].name);
      EXPECT_EQ(as_needed.fields[i].units, whole.fields[i].units);
    }
    ASSERT_EQ(as_needed.answers.size(), whole.answers.size());
    EXPECT_EQ(whole_named.answers, whole.answers);
    // A file is well-formed when an independent parser reads it, or when a
    // whole read answered anything but a file error (that parser knows no
    // single-byte code pages). Only those must answer alike throughout; a
    // file broken somewhere may answer, read as needed, the fields that lie
    // before its fault, where a whole read answers a file error.
    std::vector<bool> well_formed(folder.files.size());
    for (std::size_t f = 0; f < folder.files.size(); ++f)
      well_formed[f] = !ParsedTree(folder.files[f].bytes).starts_with("error: ");
    for (std::size_t i = 0; i < whole.answers.size(); ++i)
      if (whole.answers[i].code != kFileError && whole.answers[i].code != kNoSuchField)
        well_formed[whole.file_of[i]] = true;
    int differences = 0;
    for (std::size_t i = 0; i < whole.answers.size(); ++i) {
      const Raw& w = whole.answers[i];
      const Raw& a = as_needed.answers[i];
      if (a == w) continue;
      if (!well_formed[whole.file_of[i]] && w.code == kFileError &&
          (a.code == 8 || a.code == 1 || a.code == kFieldEmpty))
        continue;
      if (++differences > 20) continue;
      ADD_FAILURE() << whole.labels[i] << ": as-needed " << a.code << " \"" << a.buffer.c_str()
                    << "\", whole " << w.code << " \"" << w.buffer.c_str() << "\"";
    }
    EXPECT_EQ(differences, 0);
    // The folder has values to compare, not only errors (a folder without
    // usable settings has no fields at all, and a folder of broken small
    // files is read whole in both readings).
    if (!whole.fields.empty() &&
        std::find(well_formed.begin(), well_formed.end(), true) != well_formed.end()) {
      EXPECT_TRUE(std::any_of(whole.answers.begin(), whole.answers.end(),
                              [](const Raw& r) { return r.code == 8 || r.code == 1; }));
    }
  }
}

// The generated e-books answer what the generator wrote, in both readings:
// the equality above compares real values.
TEST(ReadingAsNeeded, GeneratedEbooksAnswerTheGeneratorsValues) {
  const std::string settings = ReadBytes(Source("examples/ebooks/Vormel.xml"));
  for (const char* reading : {"whole", "as-needed"}) {
    SCOPED_TRACE(reading);
    Host host(WithReading(settings, reading));
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(seed);
      bench::EbookAnswers answers;
      std::string file = host.WriteFile("book.fb2", bench::BuildEbook(seed, answers));
      const std::optional<std::string>* expected[] = {&answers.title, &answers.author, &answers.genres,
                                                      &answers.series, &answers.year};
      for (int field = 0; field < 5; ++field) {
        Host::Answer answer = host.Value(file, field);
        if (*expected[field])
          EXPECT_EQ(answer, (Host::Answer{8, Host::FromHost(Host::ToHost(**expected[field]))})) << field;
        else EXPECT_EQ(answer.code, kFieldEmpty) << field;
      }
      host.EndBatch();
    }
  }
}

// The files of the as-needed cases: a head with the fields, filler larger
// than any piece a reader takes at once, and a tail with one more field.
const std::vector<FieldDef> kFields = {
    {.xpath = "title"},                 // 0
    {.xpath = "list/*i"},               // 1
    {.xpath = "list", .special = "3"},  // 2
    {.xpath = "end"},                   // 3
    {.special = "1"},                   // 4
    {.xpath = "none"},                  // 5: in no file
};
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <title>Head</title>\n  <list><i>1</i><i>2</i></list>\n";
const std::string kFill = Filler(512 * 1024);
const std::string kTail = "  <end>Tail</end>\n</r>\n";
const std::string kGood = kHead + kFill + kTail;

std::string Settings(const char* reading) { return WithReading(SettingsWith("r", kFields), reading); }

Host::Answer Text(const std::string& text) { return {8, text}; }
Host::Answer Code(int code) { return {code, ""}; }
Host::Answer Number(int number) { return {1, "", number}; }

// Files well-formed up to past the fields and broken after them.
struct Broken {
  const char* name;
  std::string bytes;
  Host::Answer end;  // the field in the tail, as-needed
};
const std::vector<Broken> kTailBroken = {
    {"cut off in the filler", kHead + kFill.substr(0, kFill.size() / 2), Code(kFileError)},
    // The fault lies in the step that holds the tail's end: met, it is the answer.
    {"a wrong end tag last", kHead + kFill + "  <end>Tail</end>\n</wrong>\n", Code(kFileError)},
    {"an undeclared entity in the tail", kHead + kFill + "  <end>&nope;</end>\n</r>\n", Code(kFileError)},
    {"a byte UTF-8 lacks in the filler",
     kHead + kFill.substr(0, kFill.size() / 2) + "\xff" + kFill.substr(kFill.size() / 2) + kTail,
     Code(kFileError)},
    {"a second top-level element", kGood + "<r/>\n", Code(kFileError)},
    {"a second top-level element a piece after the end",
     kGood + "<!--" + std::string(kSmallFile, ' ') + "-->\n<r/>\n", Text("Tail")},
    // (Cut off a byte before the first seam, the file is small: read whole.)
    {"cut off at the first seam", kGood.substr(0, kSeams[0]), Code(kFileError)},
    {"cut off just after the first seam", kGood.substr(0, kSeams[0] + 1), Code(kFileError)},
    {"cut off just before the second seam", kGood.substr(0, kSeams[1] - 1), Code(kFileError)},
    {"cut off at the second seam", kGood.substr(0, kSeams[1]), Code(kFileError)},
};

TEST(ReadingAsNeeded, FileBrokenAfterTheFieldsAnswersThem) {
  for (const Broken& c : kTailBroken) {
    SCOPED_TRACE(c.name);
    for (const char* reading : {"whole", "as-needed"}) {
      SCOPED_TRACE(reading);
      bool as_needed = std::strcmp(reading, "as-needed") == 0;
      Host host(Settings(reading));
      std::string file = host.WriteFile("a.xml", c.bytes);
      auto expect = [&](Host::Answer answer) { return as_needed ? answer : Code(kFileError); };
      EXPECT_EQ(host.Value(file, 0), expect(Text("Head")));
      EXPECT_EQ(host.Value(file, 1, 0), expect(Text("1")));
      EXPECT_EQ(host.Value(file, 1, 1), expect(Text("2")));
      EXPECT_EQ(host.Value(file, 1, 2), expect(Code(kFieldEmpty)));
      EXPECT_EQ(host.Value(file, 2), expect(Number(2)));
      EXPECT_EQ(host.Value(file, 4), expect(Text("UTF-8")));
      EXPECT_EQ(host.Value(file, 3), expect(c.end));
      // Asked again after the tail was needed: the same.
      EXPECT_EQ(host.Value(file, 0), expect(Text("Head")));
      EXPECT_EQ(host.ReadFile(file), c.bytes);
    }
  }
}

// A fault inside what a field needs is the field's error in both readings;
// what comes before it still answers as needed.
TEST(ReadingAsNeeded, FaultInsideWhatAFieldNeedsIsAnError) {
  struct Case {
    const char* name;
    std::string bytes;
    int field;
    int unit;
    Host::Answer as_needed;
  };
  const std::string head = "<r>\n  <title>Head</title>\n";
  // A comment as long as the first piece read as needed.
  const std::string piece = "<!--" + std::string(xmldom::sizes::kFirstPieceAsNeeded, 'c') + "-->";
  const std::vector<Case> cases = {
      {"title not closed", "<r><title>Head<b></title>" + kFill + "</r>", 0, 0, Code(kFileError)},
      {"second item broken: its unit", head + "<list><i>1</i><i>2</j></list>" + kFill + "</r>", 1, 1,
       Code(kFileError)},
      {"second item broken: the count", head + "<list><i>1</i><i>2</j></list>" + kFill + "</r>", 2, 0,
       Code(kFileError)},
      // A fault in the step that settled the answer is met, and is the answer.
      {"second item broken: the first unit is settled in the fault's step",
       head + "<list><i>1</i><i>2</j></list>" + kFill + "</r>", 1, 0, Code(kFileError)},
      {"second item broken: the title is settled in the fault's step",
       head + "<list><i>1</i><i>2</j></list>" + kFill + "</r>", 0, 0, Code(kFileError)},
      {"second item broken a piece later: the first unit is settled",
       head + "<list><i>1</i>" + piece + "<i>2</j></list>" + kFill + "</r>", 1, 0, Text("1")},
      {"second item broken a piece later: the title is settled",
       head + "<list><i>1</i>" + piece + "<i>2</j></list>" + kFill + "</r>", 0, 0, Text("Head")},
      {"a small file broken after its title is read whole", "<r><title>Head</title></wrong>", 0, 0,
       Code(kFileError)},
      {"the list's end missing: a unit past the last", head + "<list><i>1</i>" + kFill, 1, 1,
       Code(kFileError)},
      {"an element the path does not find, file cut off", head + kFill, 3, 0, Code(kFileError)},
      {"a declaration broken", "<?xml version=\"1.0\" encoding=\"UTF-8\"\n<r><title>Head</title></r>", 4, 0,
       Code(kFileError)},
      // A rule of Namespaces in XML broken in what the field needs, or before it.
      {"two attributes of the title with one expanded name",
       "<r xmlns:a=\"urn:u\" xmlns:b=\"urn:u\">\n  <title a:k=\"1\" b:k=\"2\">Head</title>\n" + kFill +
           "</r>",
       0, 0, Code(kFileError)},
      {"the xml prefix rebound on the title",
       head.substr(0, 6) + "<title xmlns:xml=\"urn:u\">Head</title>\n" + kFill + "</r>", 0, 0,
       Code(kFileError)},
      {"another prefix bound to the xml namespace on the root",
       "<r xmlns:p=\"http://www.w3.org/XML/1998/namespace\">\n  <title>Head</title>\n" + kFill + "</r>", 0, 0,
       Code(kFileError)},
      {"the xmlns prefix declared on the root",
       "<r xmlns:xmlns=\"urn:u\">\n  <title>Head</title>\n" + kFill + "</r>", 0, 0, Code(kFileError)},
      {"the xml namespace as the title's default",
       "<r>\n  <title xmlns=\"http://www.w3.org/XML/1998/namespace\">Head</title>\n" + kFill + "</r>", 0, 0,
       Code(kFileError)},
      {"no prefix after the colon", "<r xmlns:=\"urn:u\">\n  <title>Head</title>\n" + kFill + "</r>", 0, 0,
       Code(kFileError)},
      {"a colon in a processing instruction's target before the root", "<?a:b?>\n" + head + kFill + "</r>", 0,
       0, Code(kFileError)},
      {"a colon in an entity's name", "<!DOCTYPE r [<!ENTITY a:b \"v\">]>\n" + head + kFill + "</r>", 0, 0,
       Code(kFileError)},
      {"a UTF-8 byte order mark before a declaration of another encoding",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n" + head + kFill + "</r>", 0, 0,
       Code(kFileError)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* reading : {"whole", "as-needed"}) {
      SCOPED_TRACE(reading);
      Host host(Settings(reading));
      std::string file = host.WriteFile("a.xml", c.bytes);
      Host::Answer expected = std::strcmp(reading, "as-needed") == 0 ? c.as_needed : Code(kFileError);
      EXPECT_EQ(host.Value(file, c.field, c.unit), expected);
    }
  }
}

// A change reads the whole file first: a file broken anywhere refuses it,
// however the change was asked for, and is left byte for byte.
TEST(ReadingAsNeeded, ChangeToATailBrokenFileIsRefused) {
  struct Way {
    const char* name;
    std::function<void(Host&, const std::string&)> run;
  };
  const std::vector<Way> ways = {
      {"with the flag, nothing read before",
       [](Host& host, const std::string& file) {
         EXPECT_EQ(host.Set(file, 0, 0, "New", kSetFlagLastChange), -2);
       }},
      {"with the flag, after a read of the head",
       [](Host& host, const std::string& file) {
         EXPECT_EQ(host.Value(file, 0), Text("Head"));
         EXPECT_EQ(host.Set(file, 0, 0, "New", kSetFlagLastChange), -2);
       }},
      {"without the flag, then the end of the batch",
       [](Host& host, const std::string& file) {
         EXPECT_EQ(host.Value(file, 1, 0), Text("1"));
         EXPECT_EQ(host.Set(file, 1, 2, "3"), -2);
         EXPECT_EQ(host.EndBatch(), -2);
       }},
      {"a removal",
       [](Host& host, const std::string& file) {
         EXPECT_EQ(host.Set(file, 1, 0, "", kSetFlagLastChange), -2);
       }},
      // Nothing in the tree changes, so only the reading of the whole file
      // first finds the fault.
      {"a removal of what is not there, after a read of the head",
       [](Host& host, const std::string& file) {
         EXPECT_EQ(host.Value(file, 0), Text("Head"));
         EXPECT_EQ(host.Set(file, 5, 0, ""), -2);
         EXPECT_EQ(host.Set(file, 5, 0, "", kSetFlagLastChange), -2);
       }},
  };
  for (const Broken& c : kTailBroken) {
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(c.name) + "; " + way.name);
      Host host(Settings("as-needed"));
      std::string file = host.WriteFile("a.xml", c.bytes);
      std::vector<std::string> before = Entries(host.folder());
      way.run(host, file);
      EXPECT_EQ(host.ReadFile(file), c.bytes);
      EXPECT_EQ(Entries(host.folder()), before);
      // The refusal dropped nothing the next read needs.
      EXPECT_EQ(host.Value(file, 0), Text("Head"));
    }
  }
}

// A change to a good file writes the bytes whole-file reading writes,
// whatever was read before it.
TEST(ReadingAsNeeded, ChangeToAGoodFileWritesWhatWholeReadingWrites) {
  struct Batch {
    const char* name;
    std::function<void(Host&, const std::string&)> run;
  };
  const std::vector<Batch> batches = {
      {"the title, nothing read before",
       [](Host& host, const std::string& file) {
         EXPECT_EQ(host.Set(file, 0, 0, "New", kSetFlagLastChange), 0);
       }},
      {"the title after a read of the head",
       [](Host& host, const std::string& file) {
         EXPECT_EQ(host.Value(file, 0), Text("Head"));
         EXPECT_EQ(host.Set(file, 0, 0, "New", kSetFlagLastChange), 0);
       }},
      {"the tail's field after a read of the head",
       [](Host& host, const std::string& file) {
         EXPECT_EQ(host.Value(file, 0), Text("Head"));
         EXPECT_EQ(host.Set(file, 3, 0, "New tail", kSetFlagLastChange), 0);
       }},
      {"a new item and a removal, written at the end of the batch",
       [](Host& host, const std::string& file) {
         EXPECT_EQ(host.Value(file, 1, 0), Text("1"));
         EXPECT_EQ(host.Set(file, 1, 2, "3"), 0);
         EXPECT_EQ(host.Set(file, 1, 0, ""), 0);
         EXPECT_EQ(host.Value(file, 2), Number(2));
         EXPECT_EQ(host.EndBatch(), -2);
       }},
      {"the tail's field removed after a read of the head",
       [](Host& host, const std::string& file) {
         EXPECT_EQ(host.Value(file, 1, 0), Text("1"));
         EXPECT_EQ(host.Set(file, 3, 0, "", kSetFlagLastChange), 0);
         EXPECT_EQ(host.Value(file, 3), Code(kFieldEmpty));
       }},
  };
  for (const Batch& batch : batches) {
    SCOPED_TRACE(batch.name);
    std::string written[2];
    int i = 0;
    for (const char* reading : {"whole", "as-needed"}) {
      Host host(Settings(reading));
      std::string file = host.WriteFile("a.xml", kGood);
      batch.run(host, file);
      written[i++] = host.ReadFile(file);
    }
    EXPECT_NE(written[0], kGood);
    EXPECT_EQ(written[1].size(), written[0].size());
    EXPECT_TRUE(written[1] == written[0]);
  }
}

// Another program changes the file between two requests, in place or by
// renaming a new file over it: the next request answers from the new file,
// its head or its tail, never a mix of both.
TEST(ReadingAsNeeded, FileChangedOnDiskBetweenRequestsGivesTheNewValues) {
  struct Change {
    const char* name;
    std::function<void(Host&, const std::string&, const std::string&)> apply;
  };
  const std::vector<Change> changes = {
      {"written in place",
       [](Host& host, const std::string&, const std::string& bytes) { host.WriteFile("a.xml", bytes); }},
      {"new file renamed over it",
       [](Host& host, const std::string& file, const std::string& bytes) {
         fs::rename(host.WriteFile("editor.tmp", bytes), file);
       }},
  };
  struct Case {
    const char* name;
    int first_field;  // asked before the change
    std::string changed;
    std::vector<std::pair<int, Host::Answer>> after;  // field, answer
  };
  std::string tail_shifted = kHead + kFill + "  <extra/>\n  <end>Changed tail</end>\n</r>\n";
  std::string head_changed = kHead;
  head_changed.replace(head_changed.find("Head"), 4, "New longer head");
  const std::vector<Case> cases = {
      {"the head", 0, head_changed + kFill + kTail, {{0, Text("New longer head")}, {3, Text("Tail")}}},
      {"the tail, after a read of the head", 0, tail_shifted, {{3, Text("Changed tail")}, {0, Text("Head")}}},
      {"the tail, after a read of the tail", 3, tail_shifted, {{3, Text("Changed tail")}, {0, Text("Head")}}},
      {"the head, after a read of the head: the tail then read from the new file",
       0,
       head_changed + kFill + "  <end>Changed tail</end>\n</r>\n",
       {{3, Text("Changed tail")}, {0, Text("New longer head")}}},
      {"the tail broken after a read of the head",
       0,
       kHead + kFill.substr(0, kSmallFile),
       {{3, Code(kFileError)}, {0, Text("Head")}}},
      {"the items, after a read of the first",
       1,
       "<r><title>Head</title><list><i>one</i><i>two</i><i>three</i></list></r>",
       {{1, Text("one")}, {2, Number(3)}}},
  };
  for (const Case& c : cases) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(c.name) + "; " + change.name);
      Host host(Settings("as-needed"));
      std::string file = host.WriteFile("a.xml", kGood);
      EXPECT_EQ(host.Value(file, c.first_field).code, 8);
      change.apply(host, file, c.changed);
      for (const auto& [field, answer] : c.after) EXPECT_EQ(host.Value(file, field), answer) << field;
    }
  }
}

// Between requests the module holds no handle on the file it read in part:
// Linux lists none among the process's descriptors; Windows lets another
// program rename and delete the file right after a value was answered.
#ifdef _WIN32
bool HoldsNoHandle(Host&, const std::string& file) {
  std::string moved = file + ".moved";
  if (!MoveFileExA(file.c_str(), moved.c_str(), 0)) return false;
  return DeleteFileA(moved.c_str()) != 0;
}
#else
bool HoldsNoHandle(Host&, const std::string& file) {
  const fs::path target = fs::canonical(file);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    fs::path points_at = fs::read_symlink(entry.path(), error);
    if (!error && points_at == target) return false;
  }
  return true;
}
#endif

TEST(ReadingAsNeeded, NoHandleIsHeldOnTheFileBetweenRequests) {
#ifndef _WIN32
  if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd to list the open files with";
#endif
  for (const char* reading : {"whole", "as-needed"}) {
    for (int field : {0, 1, 3}) {
      SCOPED_TRACE(std::string(reading) + ", field " + std::to_string(field));
      Host host(Settings(reading));
      std::string file = host.WriteFile("a.xml", kGood);
      EXPECT_EQ(host.Value(file, field).code, 8);
      EXPECT_TRUE(HoldsNoHandle(host, file));
      // The document read in part cannot read on: its file is gone.
      if (!fs::exists(file)) {
        EXPECT_EQ(host.Value(file, 3), Code(kFileError));
      }
    }
  }
  // The check sees a handle when there is one.
  Host host(Settings("as-needed"));
  std::string file = host.WriteFile("a.xml", kGood);
#ifdef _WIN32
  HANDLE open = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(HoldsNoHandle(host, file));
  CloseHandle(open);
#else
  std::ifstream open(file);
  EXPECT_FALSE(HoldsNoHandle(host, file));
#endif
}

// The setting: "as-needed" with ASCII white space around it; every other
// text, and no setting at all, reads whole files. Told apart by a file
// broken after its title. A "reading" that cannot be read leaves the
// settings usable.
TEST(ReadingSetting, OnlyAsNeededReadsInPart) {
  struct Case {
    const char* reading;  // null: no element
    bool as_needed;
  };
  const std::vector<Case> cases = {
      {nullptr, false},
      {"", false},
      {"whole", false},
      {"as-needed", true},
      {" \t\r\nas-needed \n\t ", true},
      {"<![CDATA[as-needed]]>", true},
      {"As-Needed", false},
      {"asneeded", false},
      {"as-needed whole", false},
      {"\xc2\xa0"
       "as-needed",
       false},                      // no-break space: not ASCII white space
      {"as-<!---->needed", false},  // more than a single text
      {"<as-needed/>", false},
  };
  const std::string broken = kHead + kFill.substr(0, kSmallFile);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reading ? c.reading : "(none)");
    Host host(WithReading(SettingsWith("r", kFields), c.reading));
    EXPECT_EQ(host.SupportedField(0).name, "f0");
    std::string file = host.WriteFile("a.xml", broken);
    EXPECT_EQ(host.Value(file, 0), c.as_needed ? Text("Head") : Code(kFileError));
  }
  // An unknown field number answers as it does without the setting.
  Host host(Settings("as-needed"));
  EXPECT_EQ(host.Value(host.WriteFile("a.xml", kGood), 99).code, kNoSuchField);
}

}  // namespace
}  // namespace vormel::testing
