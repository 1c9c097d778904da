// Changing field values through the built module: setting, creating and
// removing what a path names, repeated items, refused and failed changes,
// the last-change flag and the end-of-batch call, and the written file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host.h"

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace vormel::testing {
namespace {

// Each entry's position is its field number for Set and Value. Entries 4 to 7 and 12 to 14 are the
// refused cases. Entry 8 is a container, and entry 9 is a path whose elements are missing. Entries
// 10 and 11 are the starred item itself and its attribute. Entry 15 shares kT's path but has an
// empty special.
const std::vector<FieldDef> kFields = {
    {.xpath = "info/title"},                                            // 0 T
    {.xpath = "info/@lang"},                                            // 1 L
    {.xpath = "authors/*author/name"},                                  // 2 A
    {.xpath = "authors/author", .templ = "[name]/[role]", .div = ","},  // 3 the authors, for reading
    {.special = "1"},                                                   // 4
    {.xpath = "info/title", .special = "x"},                            // 5
    {.xpath = "info/title", .templ = "[]"},                             // 6
    {},                                                                 // 7 no xpath
    {.xpath = "info"},                                                  // 8
    {.xpath = "meta/source/@kind"},                                     // 9
    {.xpath = "authors/*author"},                                       // 10
    {.xpath = "authors/*author/@id"},                                   // 11
    {.xpath = "made/bad name"},                                         // 12
    {.xpath = "authors/*author/bad name"},                              // 13
    {.xpath = "<b>info/title</b>"},                                     // 14
    {.xpath = "info/title", .special = ""},                             // 15
};
// These name the entries above. kAuthors joins each author as name/role with ",", so the two
// authors of kCatalog read "Ann/,Bob/ed": Ann has no role, which leaves nothing after her slash.
constexpr int kT = 0, kL = 1, kA = 2, kAuthors = 3;

// The file has LF line ends. Tests compare what gets written against CrLf of an edited copy of
// this text, because a write uses CR LF.
const char kCatalog[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<catalog>\n"
    "  <info>\n"
    "    <title>Old</title>\n"
    "  </info>\n"
    "  <authors>\n"
    "    <author>\n"
    "      <name>Ann</name>\n"
    "    </author>\n"
    "    <author>\n"
    "      <name>Bob</name>\n"
    "      <role>ed</role>\n"
    "    </author>\n"
    "  </authors>\n"
    "</catalog>\n";
// kCatalog in the form ParsedTree gives: element names, attributes in brackets, children in braces
// and text in quotes. The indentation whitespace does not appear.
const char kCatalogTree[] =
    "catalog{info{title{\"Old\"}} authors{author{name{\"Ann\"}} author{name{\"Bob\"} role{\"ed\"}}}}";

// This builds a settings document with root element "catalog" and the kFields table. Each test
// gives it to a fresh Host, so no held document carries over between tests.
std::string Settings() { return SettingsWith("catalog", kFields); }

// Each search starts just after the inserted text, so a `to` that contains `from` is not scanned
// again. For example, "a\nb" with "\n" to "\r\n" gives "a\r\nb", found once, and the loop stops.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Each LF gains a CR in front. Input that already holds CR LF would come out as CR CR LF, so
// callers pass LF-only text.
std::string CrLf(const std::string& lf) { return Replace(lf, "\n", "\r\n"); }

// Every line of a written file ends in CR LF, the last one included.
void ExpectCrLfLines(const std::string& bytes) {
  // The loop below only checks pairs, so an empty file has to be caught here.
  ASSERT_FALSE(bytes.empty());
  EXPECT_TRUE(bytes.ends_with("\r\n"));
  // A lone LF and a lone CR are each reported at their byte offset. A CR LF pair passes both
  // checks.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "LF alone at " << i;
    }
    if (bytes[i] == '\r') {
      EXPECT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "CR alone at " << i;
    }
  }
}

// One file goes through nine changes. Only the last one carries flag 2, so the file on disk stays
// kCatalog until then, while each read of the authors comes from the held document.
TEST(EditExample, StepByStepThenWritten) {
  // `answer` is what Set must return. `authors` is what kAuthors must read after the step.
  struct Step {
    int field;
    int unit;
    const char* value;
    int flags;
    int answer;
    const char* authors;  // the authors read afterwards as name/role
  };
  // Step 3 uses unit -1 and inserts Cy before Ann. Step 4's unit 2 is then Bob, who becomes Rob.
  // Unit 5 is past the three items, so Dee is appended. The empty value in step 6 removes Cy's
  // only child, and Cy goes with it. Step 7 empties Rob, but his role keeps the item. Removing a
  // new item is refused with -2. Step 9 empties the title and writes the file.
  const std::vector<Step> steps = {
      {kT, 0, "New", 0, 0, "Ann/,Bob/ed"},          {kL, 0, "en", 1, 0, "Ann/,Bob/ed"},
      {kA, -1, "Cy", 0, 0, "Cy/,Ann/,Bob/ed"},      {kA, 2, "Rob", 1, 0, "Cy/,Ann/,Rob/ed"},
      {kA, 5, "Dee", 0, 0, "Cy/,Ann/,Rob/ed,Dee/"}, {kA, 0, "", 1, 0, "Ann/,Rob/ed,Dee/"},
      {kA, 1, "", 0, 0, "Ann/,/ed,Dee/"},           {kA, -1, "", 1, -2, "Ann/,/ed,Dee/"},
      {kT, 0, "", 2, 0, "Ann/,/ed,Dee/"},
  };
  Host host(Settings());
  std::string file = host.WriteFile("catalog.xml", kCatalog);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    // A successful change returns 0.
    EXPECT_EQ(host.Set(file, s.field, s.unit, s.value, s.flags), s.answer);
    // Answer is compared as a pair of a number and the read text. Every read here must give 8
    // along with the expected text.
    EXPECT_EQ(host.Value(file, kAuthors), (Host::Answer{8, s.authors}));
    // Flags 0 and 1 never write, so the file must match kCatalog byte for byte before the final
    // step.
    if (i + 1 < steps.size()) {
      EXPECT_EQ(host.ReadFile(file), kCatalog);
    }
  }
  // After step 9 removed the title, it reads with -3 and empty text.
  EXPECT_EQ(host.Value(file, kT), (Host::Answer{-3, ""}));
  EXPECT_EQ(host.Value(file, kL), (Host::Answer{8, "en"}));
  std::string written = host.ReadFile(file);
  // info keeps its lang attribute but has lost its title. Rob's author is left holding only the
  // role.
  EXPECT_EQ(
      ParsedTree(written),
      "catalog{info[lang=en] authors{author{name{\"Ann\"}} author{role{\"ed\"}} author{name{\"Dee\"}}}}");
  // The declaration is kept, and its line end becomes CR LF like every other line.
  EXPECT_TRUE(written.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << written;
  ExpectCrLfLines(written);
}

// Refused and failed changes answer -2 and write nothing, even with the
// last-change flag; the held document keeps none of their traces.
TEST(EditRefused, AnswerMinusTwoAndWriteNothing) {
  struct Case {
    const char* what;
    int field;
    int unit;
    const char* value;
  };
  // Each case must fail whether it names a missing field, a field that cannot be edited, a unit
  // below -1, a null value, or a path that cannot be created or filled.
  const std::vector<Case> cases = {
      {"special field", 4, 0, "x"},
      {"special text that is no special mode", 5, 0, "x"},
      {"template field", 6, 0, "x"},
      {"field without xpath", 7, 0, "x"},
      {"xpath holding an element", 14, 0, "x"},
      {"field index past the last", static_cast<int>(kFields.size()), 0, "x"},
      {"removal of a new item", kA, -1, ""},
      {"removal of an item past the last", kA, 2, ""},
      {"unit below -1 with a value", kA, -2, "x"},
      {"unit far below -1 with a removal", kA, -100, ""},
      {"unit below -1 on the item itself", 10, -5, "x"},
      {"null value", kT, 0, nullptr},
      {"null value on a starred field", kA, -1, nullptr},
      {"element holding elements", 8, 0, "x"},
      {"element name that cannot be", 12, 0, "x"},
      {"item subpath name that cannot be, new item", 13, -1, "x"},
      {"item subpath name that cannot be, existing item", 13, 1, "x"},
  };
  // A fresh host per case means a case that wrongly kept some change cannot hide behind an earlier
  // one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(Settings());
    std::string file = host.WriteFile("catalog.xml", kCatalog);
    EXPECT_EQ(host.Set(file, c.field, c.unit, c.value, 2), -2);
    EXPECT_EQ(host.ReadFile(file), kCatalog);
    // Flag 3 contains bit 2 as well, so it is the last-change form together with bit 1.
    EXPECT_EQ(host.Set(file, c.field, c.unit, c.value, 3), -2);
    EXPECT_EQ(host.ReadFile(file), kCatalog);
    // If any trace of the refused changes were held, the end-of-batch call would write it and the
    // tree below would differ.
    host.EndBatch();
    EXPECT_EQ(ParsedTree(host.ReadFile(file)), kCatalogTree);
  }
}

// A change that would give the file what the namespace rules forbid (a
// second spelling of an attribute's expanded name, the xml prefix bound
// elsewhere) is never written: the file would not read again.
TEST(EditRefused, ChangesThatBreakTheNamespaceRulesAreNotWritten) {
  // Prefixes a and b are bound to the same namespace. "@b:k" therefore names the same expanded
  // attribute as the existing a:k but spells it differently, and "@xmlns:xml" would bind the xml
  // prefix.
  const std::string xml = "<r xmlns:a=\"urn:u\" xmlns:b=\"urn:u\" a:k=\"1\"><t>x</t></r>";
  Host host(SettingsWith("r", {{.xpath = "@b:k"}, {.xpath = "@xmlns:xml"}, {.xpath = "@a:k"}}));
  std::string file = host.WriteFile("r.xml", xml);
  EXPECT_EQ(host.Value(file, 2), (Host::Answer{8, "1"}));
  // Both fields must answer -2 with the file untouched.
  for (int field : {0, 1}) {
    SCOPED_TRACE(field);
    EXPECT_EQ(host.Set(file, field, 0, "urn:v", 2), -2);
    EXPECT_EQ(host.ReadFile(file), xml);
  }
  // The same attribute can still be changed through the spelling already in the file.
  EXPECT_EQ(host.Set(file, 2, 0, "2", 2), 0);
  EXPECT_EQ(host.Value(file, 2), (Host::Answer{8, "2"}));
}

// A change that fails keeps the earlier changes of its batch, undoes its own,
// and the next trigger writes them.
TEST(EditRefused, FailureKeepsEarlierChangesOfTheBatch) {
  Host host(Settings());
  std::string file = host.WriteFile("catalog.xml", kCatalog);
  // Without a flag, this change is only held.
  EXPECT_EQ(host.Set(file, kL, 0, "en"), 0);
  EXPECT_EQ(host.Set(file, 8, 0, "x", 2), -2);  // info holds elements
  EXPECT_EQ(host.ReadFile(file), kCatalog);
  // These three calls get partway before failing. Each must undo its own steps but keep the held
  // lang change.
  EXPECT_EQ(host.Set(file, 12, 0, "x", 2), -2);   // creates "made", then fails
  EXPECT_EQ(host.Set(file, 13, -1, "x", 2), -2);  // inserts an author, then fails
  EXPECT_EQ(host.Set(file, 13, 0, "x", 2), -2);
  EXPECT_EQ(host.ReadFile(file), kCatalog);
  EXPECT_EQ(host.Value(file, kL), (Host::Answer{8, "en"}));
  EXPECT_EQ(host.Value(file, kAuthors), (Host::Answer{8, "Ann/,Bob/ed"}));
  // Flag 2 now writes the lang change together with the new title.
  EXPECT_EQ(host.Set(file, kT, 0, "New", 2), 0);
  EXPECT_EQ(
      ParsedTree(host.ReadFile(file)),
      "catalog{info[lang=en]{title{\"New\"}} authors{author{name{\"Ann\"}} author{name{\"Bob\"} role{\"ed\"}}}}");
}

// Without earlier changes a failed change drops the document: the next
// request reads the file afresh.
TEST(EditRefused, FailureWithoutEarlierChangesRereadsTheFile) {
  Host host(Settings());
  std::string file = host.WriteFile("catalog.xml", kCatalog);
  // This read makes the module hold the document.
  EXPECT_EQ(host.Value(file, kT), (Host::Answer{8, "Old"}));
  // The change fails with no earlier changes held, so the held document is dropped.
  EXPECT_EQ(host.Set(file, 12, 0, "x"), -2);
  // The file on disk changes behind the module's back. Only a fresh read can see "Other".
  host.WriteFile("catalog.xml", Replace(kCatalog, "Old", "Other"));
  EXPECT_EQ(host.Value(file, kT), (Host::Answer{8, "Other"}));
}

// A null value touches no document: not the held one, not another file's.
TEST(EditRefused, NullValueTouchesNoDocument) {
  // Two files are used, so a null value on one cannot be seen dropping or writing the other's held
  // document.
  Host host(Settings());
  std::string a = host.WriteFile("a.xml", kCatalog);
  std::string b = host.WriteFile("b.xml", kCatalog);
  EXPECT_EQ(host.Set(a, kT, 0, "New"), 0);
  // b is not the held file. Refusing this must leave a's pending change in place.
  EXPECT_EQ(host.Set(b, kT, 0, nullptr, 2), -2);
  EXPECT_EQ(host.Set(a, kT, 0, nullptr, 2), -2);
  EXPECT_EQ(host.ReadFile(a), kCatalog);
  EXPECT_EQ(host.ReadFile(b), kCatalog);
  // The end-of-batch call writes a's held title and still answers -2.
  EXPECT_EQ(host.EndBatch(), -2);
  EXPECT_EQ(host.ReadFile(a), CrLf(Replace(kCatalog, "Old", "New")));
  EXPECT_EQ(host.ReadFile(b), kCatalog);
}

TEST(EditFlags, OnlyBitTwoWrites) {
  // -1 has every bit set, and 6 is 4 plus 2. Both count as writes, while 4 and 8 alone do not.
  for (int flags : {0, 1, 4, 8, 2, 3, 6, -1}) {
    SCOPED_TRACE(flags);
    Host host(Settings());
    std::string file = host.WriteFile("catalog.xml", kCatalog);
    EXPECT_EQ(host.Set(file, kT, 0, "New", flags), 0);
    bool writes = (flags & 2) != 0;
    EXPECT_EQ(host.ReadFile(file), writes ? CrLf(Replace(kCatalog, "Old", "New")) : kCatalog);
    // Further changes without the flag stay in memory after a write.
    EXPECT_EQ(host.Set(file, kL, 0, "en", 0), 0);
    EXPECT_EQ(host.ReadFile(file), writes ? CrLf(Replace(kCatalog, "Old", "New")) : kCatalog);
  }
}

TEST(EditFlags, FieldTypeIsNotRead) {
  // Whatever number is passed as the field type, the value "12" is stored and read back as the
  // same text.
  for (int type : {0, 1, 8, -1, 99}) {
    SCOPED_TRACE(type);
    Host host(Settings());
    std::string file = host.WriteFile("catalog.xml", kCatalog);
    EXPECT_EQ(host.Set(file, kT, 0, "12", 2, type), 0);
    EXPECT_EQ(host.Value(file, kT), (Host::Answer{8, "12"}));
    EXPECT_EQ(ParsedTree(host.ReadFile(file)), Replace(kCatalogTree, "Old", "12"));
  }
}

// The end-of-batch call writes the held document when it holds changes,
// drops it and answers -2; with nothing held, or nothing changed, it writes
// nothing.
TEST(EditEndOfBatch, WritesTheHeldDocumentAndAnswersMinusTwo) {
  struct Case {
    const char* what;
    // The lambda below maps this to the path actually passed to set_value.
    const char* file;  // null: a null pointer; "*": the held file's name
    int field;
  };
  const std::vector<Case> cases = {
      {"field -1, no file name", nullptr, -1},    {"field -1 with the file's name", "*", -1},
      {"field -7 with the file's name", "*", -7}, {"field 0, empty file name", "", 0},
      {"field 0, null file name", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(Settings());
    std::string file = host.WriteFile("catalog.xml", kCatalog);
    // This calls set_value directly, so a null or empty file name and negative fields can be
    // passed. Flag 2 is always set.
    auto end_of_batch = [&] {
      std::string name = c.file && std::string(c.file) == "*" ? file : c.file ? c.file : "";
      char value[] = "x";
      // name lives until the call returns, so the pointer passed stays valid during the call.
      return host.set_value(c.file ? name.data() : nullptr, c.field, 0, 8, value, 2);
    };
    // Each case runs three states in turn: nothing held, held but unchanged, and held with a
    // change. All three must answer -2.
    EXPECT_EQ(end_of_batch(), -2);  // nothing held
    EXPECT_EQ(host.ReadFile(file), kCatalog);
    EXPECT_EQ(host.Value(file, kT), (Host::Answer{8, "Old"}));
    EXPECT_EQ(end_of_batch(), -2);  // held, unchanged: not written
    EXPECT_EQ(host.ReadFile(file), kCatalog);
    EXPECT_EQ(host.Set(file, kT, 0, "New"), 0);
    // Only the third call writes, and it writes the held title change in CR LF form.
    EXPECT_EQ(end_of_batch(), -2);
    EXPECT_EQ(host.ReadFile(file), CrLf(Replace(kCatalog, "Old", "New")));
  }
}

// Plain fields: the text is set as given; missing elements and attributes
// are created; an empty value removes what the path names.
TEST(EditPlain, SetCreateAndRemove) {
  struct Case {
    const char* what;
    int field;
    int unit;
    const char* value;
    std::string tree;  // the written tree
  };
  // This is the authors part of kCatalogTree, which none of these cases touches.
  const std::string authors = "authors{author{name{\"Ann\"}} author{name{\"Bob\"} role{\"ed\"}}}";
  // Plain fields ignore the unit, so -1 and 7 behave like 0. Field 9 with an empty value still
  // creates meta/source and then has no kind attribute to remove.
  const std::vector<Case> cases = {
      {"spaces kept", kT, 0, "  two  words  ", "catalog{info{title{\"  two  words  \"}} " + authors + "}"},
      {"markup characters stored as text", kT, 0, "<a & \"b\">",
       "catalog{info{title{\"<a & \"b\">\"}} " + authors + "}"},
      {"unit -1 on a plain field", kT, -1, "X", "catalog{info{title{\"X\"}} " + authors + "}"},
      {"unit 7 on a plain field", kT, 7, "X", "catalog{info{title{\"X\"}} " + authors + "}"},
      {"an empty special is no special mode", 15, 0, "X", "catalog{info{title{\"X\"}} " + authors + "}"},
      {"attribute created", kL, 0, "en", "catalog{info[lang=en]{title{\"Old\"}} " + authors + "}"},
      {"elements and attribute created", 9, 0, "k",
       "catalog{info{title{\"Old\"}} " + authors + " meta{source[kind=k]}}"},
      {"element removed, its parent stays", kT, 0, "", "catalog{info " + authors + "}"},
      {"missing parents of a removal are created and stay", 9, 0, "",
       "catalog{info{title{\"Old\"}} " + authors + " meta{source}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(Settings());
    std::string file = host.WriteFile("catalog.xml", kCatalog);
    EXPECT_EQ(host.Set(file, c.field, c.unit, c.value, 2), 0);
    EXPECT_EQ(ParsedTree(host.ReadFile(file)), c.tree);
    // Only non-empty values are read back. Field 15 shares kT's path, so its value is read through
    // kT.
    if (*c.value) {
      EXPECT_EQ(host.Value(file, c.field == 15 ? kT : c.field), (Host::Answer{8, c.value}));
    }
  }
}

TEST(EditPlain, AttributeRemovedAndCDataKept) {
  Host host(Settings());
  std::string file = host.WriteFile(
      "c.xml", "<catalog><info lang=\"de\" x=\"1\"><title><![CDATA[Old]]></title></info></catalog>");
  // Removing lang leaves x in place. The title is then set while its text is a CDATA section.
  EXPECT_EQ(host.Set(file, kL, 0, ""), 0);
  EXPECT_EQ(host.Set(file, kT, 0, "a<b", 2), 0);
  // The new text stays inside the CDATA section, so its "<" needs no escape.
  EXPECT_EQ(ParsedTree(host.ReadFile(file)), "catalog{info[x=1]{title{<![CDATA[a<b]]>}}}");
}

// Starred fields: the item chosen by the unit, new items, removals.
TEST(EditStarred, ChooseInsertAndRemoveItems) {
  // `authors` is placed inside <authors>. `tree` is the written authors element in ParsedTree
  // form.
  struct Case {
    const char* what;
    std::string authors;  // content of the authors element before
    int field;
    int unit;
    const char* value;
    std::string tree;  // the written authors element
  };
  // ab holds two items, A and B, and is reused by many cases.
  const std::string ab = "<author><name>A</name></author><author><name>B</name></author>";
  // Units count only children whose name matches the item name exactly. Notes, comments and
  // "Author" are skipped. An item emptied by a removal goes if it keeps no attribute other than a
  // namespace declaration.
  const std::vector<Case> cases = {
      {"the last child is found", ab, kA, 1, "X", "authors{author{name{\"A\"}} author{name{\"X\"}}}"},
      {"a unit past the items appends after the last item", "<author><name>A</name></author><note>n</note>",
       kA, 5, "X", "authors{author{name{\"A\"}} author{name{\"X\"}} note{\"n\"}}"},
      {"a new item goes before the first item", "<note>n</note>" + ab, kA, -1, "X",
       "authors{note{\"n\"} author{name{\"X\"}} author{name{\"A\"}} author{name{\"B\"}}}"},
      {"a new item in a container without items is its first child", "<note>n</note><!--c-->", kA, -1, "X",
       "authors{author{name{\"X\"}} note{\"n\"} <!--c-->}"},
      {"other children are not counted",
       "<author><name>A</name></author><x/><!--c--><author><name>B</name></author>", kA, 1, "X",
       "authors{author{name{\"A\"}} x <!--c--> author{name{\"X\"}}}"},
      {"items are matched by exact name", "<Author><name>A</name></Author>", kA, 0, "X",
       "authors{author{name{\"X\"}} Author{name{\"A\"}}}"},
      {"removing the only subfield removes the item", ab, kA, 0, "", "authors{author{name{\"B\"}}}"},
      {"an item that still holds an attribute stays", "<author id=\"1\"><name>A</name></author>" + ab, kA, 0,
       "", "authors{author[id=1] author{name{\"A\"}} author{name{\"B\"}}}"},
      {"an item that holds only a namespace declaration goes",
       "<author xmlns:p=\"urn:p\"><name>A</name></author>" + ab, kA, 0, "",
       "authors{author{name{\"A\"}} author{name{\"B\"}}}"},
      {"one of two attributes removed, the item stays", "<author id=\"1\" k=\"2\"/>" + ab, 11, 0, "",
       "authors{author[k=2] author{name{\"A\"}} author{name{\"B\"}}}"},
      {"the last attribute beside a namespace declaration removed, the item goes",
       "<author xmlns=\"\" id=\"1\"/>" + ab, 11, 0, "", "authors{author{name{\"A\"}} author{name{\"B\"}}}"},
      {"an item with other children stays", "<author><name>A</name><role>r</role></author>", kA, 0, "",
       "authors{author{role{\"r\"}}}"},
      {"removal of a subfield the item lacks keeps the item", "<author><role>r</role></author>", kA, 0, "",
       "authors{author{role{\"r\"}}}"},
      {"the item itself removed", ab, 10, 1, "", "authors{author{name{\"A\"}}}"},
      {"the item's own text set", "<author/>", 10, 0, "T", "authors{author{\"T\"}}"},
      {"an attribute of an item set", ab, 11, 1, "7",
       "authors{author{name{\"A\"}} author[id=7]{name{\"B\"}}}"},
      {"an item left with no child after its attribute goes is removed", "<author id=\"1\"/>" + ab, 11, 0, "",
       "authors{author{name{\"A\"}} author{name{\"B\"}}}"},
      {"a subpath created in a new item", "", 2, -1, "X", "authors{author{name{\"X\"}}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(Settings());
    // Every case wraps its items in the same catalog and authors elements, which are what kA's
    // path needs.
    std::string file = host.WriteFile("c.xml", "<catalog><authors>" + c.authors + "</authors></catalog>");
    EXPECT_EQ(host.Set(file, c.field, c.unit, c.value, 2), 0);
    EXPECT_EQ(ParsedTree(host.ReadFile(file)), "catalog{" + c.tree + "}");
  }
}

// An attribute the DTD only defaults is nothing the user wrote into the item.
TEST(EditStarred, AnItemWithOnlyDefaultedAttributesGoes) {
  Host host(Settings());
  // The internal DTD gives every author a kind attribute by default, so the parsed tree shows
  // kind=book on the remaining item.
  const std::string doctype = "<!DOCTYPE catalog [<!ATTLIST author kind CDATA \"book\">]>";
  std::string file = host.WriteFile(
      "c.xml", doctype +
                   "<catalog><authors><author><name>A</name></author><author><name>B</name></author>"
                   "</authors></catalog>");
  // Removing A's name still removes A, because its only attribute comes from the DTD.
  EXPECT_EQ(host.Set(file, kA, 0, "", 2), 0);
  // The DOCTYPE is written back unchanged at the start of the file.
  EXPECT_EQ(host.ReadFile(file).substr(0, doctype.size()), doctype);
  EXPECT_EQ(ParsedTree(host.ReadFile(file)), "catalog{authors{author[kind=book]{name{\"B\"}}}}");
}

TEST(EditStarred, MissingContainerIsCreated) {
  Host host(Settings());
  std::string file = host.WriteFile("c.xml", "<catalog/>");
  // Neither authors nor any item exists, so unit 3 is past the last item and the first item is
  // created inside a new container.
  EXPECT_EQ(host.Set(file, kA, 3, "X", 2), 0);
  EXPECT_EQ(ParsedTree(host.ReadFile(file)), "catalog{authors{author{name{\"X\"}}}}");
}

// The written file: CR LF line ends, untouched parts as they were, UTF-16
// turned into UTF-8, other encodings kept.
TEST(EditWrittenForm, LineEndsAndLayout) {
  // Tabs, indentation and the comment have to survive the write unchanged.
  const std::string body =
      "<catalog>\n"
      "  <info>\n"
      "\t<title>Old</title>\n"
      "  </info>\n"
      "  <!-- kept -->\n"
      "  <authors/>\n"
      "</catalog>";
  // Every input style below, including a file with no final line end, must come out as this one
  // text: CR LF everywhere, with one after the last line.
  const std::string expected = CrLf(Replace(body, "Old", "New")) + "\r\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"LF", body + "\n"},
      {"CR LF", CrLf(body) + "\r\n"},
      {"CR", Replace(body, "\n", "\r") + "\r"},
      {"no line end at the end", body},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    Host host(Settings());
    std::string file = host.WriteFile("c.xml", bytes);
    EXPECT_EQ(host.Set(file, kT, 0, "New", 2), 0);
    EXPECT_EQ(host.ReadFile(file), expected);
  }
}

// The settings' <lineends>: CR LF line ends by default, "crlf" or any text
// the module does not know; with "keep" the written file is the original
// with the edit alone, each line end as it was, and a line break that an
// edit adds takes the file's first line end.
TEST(EditWrittenForm, LineEndsKeptWhenTheSettingsSaySo) {
  // The lines end in LF, CR LF, CR, LF and LF in turn, and there is no line end after the last
  // line.
  const std::string mixed =
      "<catalog>\n  <info>\r\n\t<title>Old</title>\r  </info>\n  <authors/>\n</catalog>";
  // Every line end as CR LF, and one after the last line.
  auto all_crlf = [](const std::string& text) {
    // CR LF becomes LF first. If lone CRs were turned into LF first, each CR LF would become two
    // line ends.
    return CrLf(Replace(Replace(text, "\r\n", "\n"), "\r", "\n")) + "\r\n";
  };
  const std::string edited_crlf = all_crlf(Replace(mixed, "Old", "New"));
  struct Case {
    const char* lineends;  // null: no element
    std::string file;
    int field;
    const char* value;
    std::string written;
  };
  // A missing element, "crlf" and an unknown text all give CR LF everywhere. Both "keep" and "
  // keep\n" leave each line end as it was. The new author uses LF, the file's first line end, for
  // every line break it adds.
  const std::vector<Case> cases = {
      {nullptr, mixed, kT, "New", edited_crlf},
      {"crlf", mixed + "\n", kT, "New", edited_crlf},
      {"sometimes", mixed + "\n", kT, "New", edited_crlf},
      {"keep", mixed, kT, "New", Replace(mixed, "Old", "New")},
      {" keep\n", mixed + "\r\n", kT, "New", Replace(mixed, "Old", "New") + "\r\n"},
      {"keep", CrLf(mixed) + "\r\n", kL, "de", Replace(CrLf(mixed), "<info>", "<info lang=\"de\">") + "\r\n"},
      {"keep", mixed + "\n", kA, "Quell",
       Replace(mixed, "<authors/>",
               "<authors>\n    <author>\n      <name>Quell</name>\n    </author>\n  </authors>") +
           "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lineends ? c.lineends : "(none)") + ", field " + std::to_string(c.field));
    std::string settings = Settings();
    // The element is placed right after the opening settings tag. A settings text without that tag
    // would be left unchanged.
    if (c.lineends)
      settings =
          Replace(settings, "<settings>", std::string("<settings><lineends>") + c.lineends + "</lineends>");
    Host host(settings);
    std::string file = host.WriteFile("c.xml", c.file);
    EXPECT_EQ(host.Set(file, c.field, 0, c.value, 2), 0);
    EXPECT_EQ(host.ReadFile(file), c.written);
  }
}

// Latin-1 text as UTF-16, little or big endian, with a byte order mark.
std::string Utf16(const std::string& latin1, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : latin1) {
    if (big_endian) out += '\0';
    out += c;
    if (!big_endian) out += '\0';
  }
  return out;
}

// UTF-16 input is written as UTF-8. The declaration's encoding is changed to UTF-8, standalone is
// kept, and a declaration is added when there was none.
TEST(EditWrittenForm, Utf16IsWrittenAsUtf8) {
  struct Case {
    const char* what;
    std::string latin1;  // the document, written as UTF-16
    std::string written;
  };
  const std::vector<Case> cases = {
      {"with declaration",
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<catalog>\n  <info><title>\xE9</title></info>\n</catalog>\n",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<catalog>\r\n  <info><title>New \xC3\xA9</title></info>\r\n"
       "</catalog>\r\n"},
      {"standalone kept",
       "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?><catalog><info><title/></info></catalog>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><catalog><info><title>New \xC3\xA9</title>"
       "</info></catalog>\r\n"},
      {"without declaration", "<catalog><info><title>x</title></info></catalog>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<catalog><info><title>New \xC3\xA9</title></info></catalog>\r\n"},
  };
  for (const Case& c : cases) {
    for (bool big_endian : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (big_endian ? " BE" : " LE"));
      Host host(Settings());
      std::string file = host.WriteFile("c.xml", Utf16(c.latin1, big_endian));
      EXPECT_EQ(host.Set(file, kT, 0, "New \xC3\xA9", 2), 0);
      std::string written = host.ReadFile(file);
      // A byte order mark is allowed on output, so it is removed before the comparison.
      if (written.starts_with("\xEF\xBB\xBF")) written.erase(0, 3);  // a byte order mark may stay
      EXPECT_EQ(written, c.written);
      // A fresh module reads the written file.
      Host again(Settings());
      EXPECT_EQ(again.Value(file, kT), (Host::Answer{8, "New \xC3\xA9"}));
      // Field 4, the special "1" field, must now report UTF-8.
      EXPECT_EQ(again.Value(file, 4), (Host::Answer{8, "UTF-8"}));
    }
  }
}

TEST(EditWrittenForm, SingleByteEncodingsAreKept) {
  Host host(Settings());
  // The string is written with UTF-8 escapes. CanPass decides whether the host's code page can
  // carry it, and the test is skipped if it cannot.
  const std::string cyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // in UTF-8
  if (!Host::CanPass("\xC3\xA9 " + cyrillic)) GTEST_SKIP() << "the host's code page lacks these characters";
  std::string cp1251 = host.WriteFile(
      "a.xml",
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<catalog><info><title>\xCF</title></info></catalog>\n");
  // The value arrives as UTF-8 and must be written in the file's declared single-byte encoding,
  // which keeps its declaration.
  EXPECT_EQ(host.Set(cp1251, kT, 0, cyrillic.c_str(), 2), 0);
  EXPECT_EQ(
      host.ReadFile(cp1251),
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<catalog><info><title>\xCF\xF0\xE8\xE2\xE5\xF2"
      "</title></info></catalog>\r\n");
  // A character the encoding lacks still comes back.
  std::string latin1 = host.WriteFile(
      "b.xml",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<catalog><info><title>\xE9</title></info></catalog>\n");
  // Some of these characters lie outside ISO-8859-1. The file keeps that encoding, and both the
  // parse and a fresh host must still give back the whole text.
  EXPECT_EQ(host.Set(latin1, kT, 0, ("\xC3\xA9 " + cyrillic).c_str(), 2), 0);
  std::string written = host.ReadFile(latin1);
  EXPECT_TRUE(written.starts_with("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n")) << written;
  EXPECT_EQ(ParsedTree(written), "catalog{info{title{\"\xC3\xA9 " + cyrillic + "\"}}}");
  Host again(Settings());
  EXPECT_EQ(again.Value(latin1, kT), (Host::Answer{8, "\xC3\xA9 " + cyrillic}));
}

// An Ant build file that includes targets shared with other builds through
// an external entity. The entity is never read: the fields outside it read,
// the text around its reference reads with the reference as written, and an
// edit of one attribute writes only that attribute.
TEST(EditExternalEntity, AntBuildFileIncludingASharedPart) {
  // The internal DTD declares common as an external entity. The project uses it twice: inside the
  // description text and as a child of its own.
  const std::string doctype =
      "<?xml version=\"1.0\"?>\r\n"
      "<!DOCTYPE project [\r\n"
      "  <!ENTITY common SYSTEM \"common.xml\">\r\n"
      "]>\r\n";
  const std::string build = doctype +
                            "<project name=\"app\" default=\"build\" basedir=\".\">\r\n"
                            "  <description>App &common; shared</description>\r\n"
                            "  &common;\r\n"
                            "  <target name=\"build\" depends=\"init\"/>\r\n"
                            "</project>\r\n";
  // The entity's content carries a marker. Its file must come out byte for byte unchanged.
  const std::string secret = "<target name=\"init\"><echo>SHARED-PART-c41e</echo></target>";
  const std::vector<FieldDef> fields = {
      {.xpath = "@name"}, {.xpath = "@default"}, {.xpath = "description"}, {.xpath = "target/@name"}};
  // Both reading modes must leave the entity unread and the build file's bytes untouched apart
  // from the edit.
  for (const char* reading : {"whole", "as-needed"}) {
    SCOPED_TRACE(reading);
    Host host(WithReading(SettingsWith("project", fields), reading));
    const std::string common = host.WriteFile("common.xml", secret);
    const std::string file = host.WriteFile("build.xml", build);
#ifdef __linux__
    // Whether anything opens the shared part, as the system sees it.
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, common.c_str(), IN_OPEN | IN_ACCESS), 0);
#endif
    EXPECT_EQ(host.Value(file, 0), (Host::Answer{8, "app"}));
    EXPECT_EQ(host.Value(file, 1), (Host::Answer{8, "build"}));
    // The reference is returned as written, not expanded.
    EXPECT_EQ(host.Value(file, 2), (Host::Answer{8, "App &common; shared"}));
    EXPECT_EQ(host.Value(file, 3), (Host::Answer{8, "build"}));
    EXPECT_EQ(host.Set(file, 1, 0, "dist"), 0);
    // The end-of-batch call writes the held change and answers -2.
    EXPECT_EQ(host.EndBatch(), -2);
    std::string expected = build;
    // 15 is the length of default="build". Only that attribute text differs in the expected file,
    // and the CR LF lines and the DOCTYPE stay as they were.
    expected.replace(expected.find("default=\"build\""), 15, "default=\"dist\"");
    EXPECT_EQ(host.ReadFile(file), expected) << "only the attribute changed";
    EXPECT_EQ(host.Value(file, 1), (Host::Answer{8, "dist"}));
    EXPECT_EQ(host.Value(file, 2), (Host::Answer{8, "App &common; shared"}));
#ifdef __linux__
    char events[4096];
    // A read with no pending event returns -1, and one with events returns a positive count, so
    // any open or access of common.xml fails this check.
    EXPECT_LT(read(watch, events, sizeof events), 1) << "the shared part was opened";
    close(watch);
#endif
    EXPECT_EQ(host.ReadFile(common), secret);
    // The folder must hold nothing beyond the host's own files and the three named here. A
    // temporary or backup file left behind by the write would show up in this listing.
    std::set<std::string> listing;
    for (const auto& entry : std::filesystem::directory_iterator(host.folder()))
      listing.insert(entry.path().filename().string());
    const std::vector<std::string> host_files = host.HostFiles();
    std::set<std::string> own(host_files.begin(), host_files.end());
    own.insert({"Vormel.xml", "build.xml", "common.xml"});
    EXPECT_EQ(listing, own) << "the folder's listing changed";
  }
}

}  // namespace
}  // namespace vormel::testing
