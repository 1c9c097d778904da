// Reading field values through the built module: the four kinds of field,
// the answers for files and fields that do not work, and what reaches the
// host's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

namespace vormel::testing {
namespace {

using Answer = Host::Answer;

// Builds the answer expected for a string field: code 8, with the text the host's buffer should
// hold after the call.
Answer Str(const std::string& text) { return {8, text}; }
// Builds the answer expected for a count: code 1, empty text, and the number in the third member.
// ValueCount below shows that the count reaches the buffer as four raw bytes.
Answer Num(int number) { return {1, "", number}; }
// Builds a bare code with empty text. The tests use -1 when the field index is out of range or
// there are no settings, -2 for file errors and fields that cannot be read, and -3 when a path
// leads nowhere.
Answer Code(int code) { return {code, ""}; }

// A catalog in windows-1251 with a comment and a note among its books.
const char kCatalog[] =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
    "<catalog>\n"
    "  <info>\n"
    "    <title>Spring list</title>\n"
    "    <updated by=\"desk\">2024-03-01</updated>\n"
    "  </info>\n"
    "  <books>\n"
    "    <!-- in shelf order -->\n"
    "    <book id=\"b1\">\n"
    "      <author>Hale</author>\n"
    "      <name>River Maps</name>\n"
    "    </book>\n"
    "    <book id=\"b2\">\n"
    "      <author>Ivers</author>\n"
    "      <name>Salt Roads</name>\n"
    "    </book>\n"
    "    <note>reprints follow</note>\n"
    "    <book id=\"b3\">\n"
    "      <author>Kemp</author>\n"
    "      <name>Lanterns</name>\n"
    "    </book>\n"
    "  </books>\n"
    "  <tags>\n"
    "    <tag>history</tag>\n"
    "    <tag>maps</tag>\n"
    "    <tag>sea</tag>\n"
    "  </tags>\n"
    "</catalog>\n";

// The trailing numbers are the field indices the rows below refer to. Special "1" answers the
// declared encoding and ignores the path. Special "2" names the first child node of the path's
// element. Special "3" counts that element's children without blank text. Starred steps pick one
// item by unit. Fields with a template expand it per item and join the results with div.
const std::vector<FieldDef> kCatalogFields = {
    {.special = "1"},                                                     // 0
    {.xpath = "books", .special = "2"},                                   // 1
    {.xpath = "books/book", .special = "2"},                              // 2
    {.xpath = "info/title", .special = "2"},                              // 3
    {.xpath = "books", .special = "3"},                                   // 4
    {.xpath = "info/title", .special = "3"},                              // 5
    {.xpath = "shelves", .special = "3"},                                 // 6
    {.xpath = "info/title"},                                              // 7
    {.xpath = "info/updated"},                                            // 8
    {.xpath = "info/updated/@by"},                                        // 9
    {.xpath = "info/updated/@at"},                                        // 10
    {.xpath = "info"},                                                    // 11
    {.xpath = "books/*book/name"},                                        // 12
    {.xpath = "books/*book/@id"},                                         // 13
    {.xpath = "books/*book"},                                             // 14
    {.xpath = "tags/*tag"},                                               // 15
    {.xpath = "shelves/*book/name"},                                      // 16
    {.xpath = "books/book", .templ = "[name] by [author]", .div = "; "},  // 17
    {.xpath = "tags/tag", .templ = "#[]", .div = ", "},                   // 18
    {.xpath = "books/book", .templ = "[@id]=[isbn]", .div = ","},         // 19
    {.xpath = "books/volume", .templ = "[name]"},                         // 20
    {.xpath = "shelves/book", .templ = "[name]"},                         // 21
};

// A marker kept only in the row table. It is never passed to the module: such a row is asked at
// units 0, 2, -1 and 7 in turn, and each must give the same answer.
constexpr int kAnyUnit = INT_MIN;  // the unit does not matter: asked with several

// Field 19 shows an empty expansion. No book has an isbn child, so "[isbn]" gives nothing and each
// turn ends after "=", which yields "b1=,b2=,b3=".
TEST(ValueExample, EveryRowOfTheCatalog) {
  struct Row {
    int field;
    int unit;
    Answer expected;
  };
  // Field 4 counts 5 because the comment and the note count as children while the whitespace
  // between them does not. Field 11 answers -2 because info holds elements rather than text. Field
  // 14 answers -2 because each book holds elements.
  const std::vector<Row> rows = {
      {0, kAnyUnit, Str("windows-1251")},
      {1, kAnyUnit, Str("#comment")},
      {2, kAnyUnit, Str("author")},
      {3, kAnyUnit, Str("#text")},
      {4, kAnyUnit, Num(5)},  // comment, three books, note
      {5, kAnyUnit, Num(1)},
      {6, kAnyUnit, Code(-3)},
      {7, kAnyUnit, Str("Spring list")},
      {8, kAnyUnit, Str("2024-03-01")},
      {9, kAnyUnit, Str("desk")},
      {10, kAnyUnit, Code(-3)},
      {11, kAnyUnit, Code(-2)},
      {12, 0, Str("River Maps")},
      {12, 2, Str("Lanterns")},  // the note is not counted
      {12, 3, Code(-3)},
      {12, -1, Str("River Maps")},
      {13, 1, Str("b2")},
      {14, 0, Code(-2)},
      {15, 1, Str("maps")},
      {16, 0, Code(-3)},
      {17, kAnyUnit, Str("River Maps by Hale; Salt Roads by Ivers; Lanterns by Kemp")},
      {18, kAnyUnit, Str("#history, #maps, #sea")},
      {19, kAnyUnit, Str("b1=,b2=,b3=")},
      {20, kAnyUnit, Str("")},
      {21, kAnyUnit, Code(-3)},
  };
  // The same settings string, with "1|2|3|4" as the third argument, is used again by the
  // broken-file and flags tests, so field indices mean the same thing in all of them.
  Host host(SettingsWith("catalog", kCatalogFields, "1|2|3|4"));
  // WriteFile returns the path string that is then handed to the module as its file name.
  std::string file = host.WriteFile("catalog.xml", kCatalog);
  for (const Row& row : rows) {
    std::vector<int> units = {row.unit};
    // Replaces a kAnyUnit row's own unit with the four units it must answer alike for, so the
    // marker itself is never asked.
    if (row.unit == kAnyUnit) units = {0, 2, -1, 7};
    for (int unit : units) {
      // The trace names both field and unit, because one row can fail at only some of its units.
      SCOPED_TRACE("field " + std::to_string(row.field) + " unit " + std::to_string(unit));
      // Value passes the unit, and everything else the test does not name is left to Host's
      // defaults.
      EXPECT_EQ(host.Value(file, row.field, unit), row.expected);
    }
  }
  // Reading never writes, not even at unload.
  host.Unload();
  // The bytes are compared whole, declaration and windows-1251 encoding included. Any rewrite
  // would fail here, even one that kept the content the same.
  EXPECT_EQ(host.ReadFile(file), kCatalog);
}

// The top-level name is matched exactly against the settings' RootNode. A different name, the same
// name in other letter case, or the same name with a prefix all make every path field a file
// error. Special 1 still answers the declared encoding in those cases; only a document that is not
// well-formed makes special 1 fail too.
TEST(ValueExample, OtherTopLevelElementOrBrokenFile) {
  struct Case {
    const char* what;
    std::string bytes;
    Answer encoding;  // special 1; every other field answers -2
  };
  // The third case declares ISO-8859-1, so its encoding answer differs from the others and shows
  // that special 1 reads this document's own declaration.
  const std::vector<Case> cases = {
      {"another top-level element",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<shelf><info><title>x</title></info></shelf>\n",
       Str("windows-1251")},
      {"the top-level name in other letter case",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<Catalog><info><title>x</title></info></Catalog>\n",
       Str("windows-1251")},
      {"the top-level name with a prefix",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<c:catalog xmlns:c=\"urn:c\"><info/></c:catalog>\n",
       Str("ISO-8859-1")},
      {"not well-formed", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<catalog><info></catalog>\n",
       Code(-2)},
  };
  // Each case builds a fresh Host, so no document the module has already read can carry over from
  // one case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(SettingsWith("catalog", kCatalogFields, "1|2|3|4"));
    std::string file = host.WriteFile("catalog.xml", c.bytes);
    // Special 1 is asked both before and after the failing fields, to show that those failures do
    // not change its answer.
    EXPECT_EQ(host.Value(file, 0), c.encoding);
    // Starts at 1, skipping the encoding field, and runs to the last catalog field.
    for (int field = 1; field < static_cast<int>(kCatalogFields.size()); ++field) {
      SCOPED_TRACE(field);
      EXPECT_EQ(host.Value(file, field), Code(-2));
    }
    EXPECT_EQ(host.Value(file, 0), c.encoding);
  }
}

// Only top-level elements count when the top-level node is looked for: a
// document type, comments and processing instructions before it hide nothing.
TEST(ValueTopLevel, NodesBeforeTheTopElementHideNothing) {
  // Each document puts a document type, comments or a processing instruction before the top
  // element. Those named "catalog" must not be taken for the top-level node.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"document type named after the top element",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE catalog>\n<catalog><info><title>T</title></info></catalog>\n"},
      {"document type with an internal subset",
       "<!DOCTYPE catalog [\n  <!ELEMENT catalog ANY>\n  <!ENTITY t \"T\">\n]>\n"
       "<catalog><info><title>&t;</title></info></catalog>"},
      {"document type with a system identifier",
       "<!DOCTYPE catalog SYSTEM \"catalog.dtd\">\n<catalog><info><title>T</title></info></catalog>"},
      {"comment and processing instruction",
       "<!-- catalog -->\n<?catalog data?>\n<catalog><info><title>T</title></info></catalog>"},
  };
  // Each case uses a new Host with no unit list, and only fields 5 and 7 are asked.
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    Host host(SettingsWith("catalog", kCatalogFields));
    std::string file = host.WriteFile("c.xml", bytes);
    // Field 7 is info/title. In the internal-subset case the title is the entity reference &t;,
    // which must expand to "T".
    EXPECT_EQ(host.Value(file, 7), Str("T"));
    // Field 5 is special 3 on info/title. Its single text child counts 1.
    EXPECT_EQ(host.Value(file, 5), Num(1));
  }
}

// Every answer but 8 and 1 leaves the buffer all zero, and nothing is
// written past maxlen.
TEST(ValueFailures, AnswerTheirCodeWithAClearedBuffer) {
  // Each of fields 3 to 6 places an element or a comment in the template, special, xpath or div
  // text. Each of these must make the read fail with -2.
  const std::string settings =
      SettingsWith("r", {
                            {.xpath = "a"},                                           // 0
                            {.xpath = "empty", .special = "2"},                       // 1
                            {.xpath = "list/i", .templ = "[@n]:[x]", .div = ","},     // 2 x holds elements
                            {.xpath = "list/i", .templ = "<b>[x]</b>"},               // 3
                            {.xpath = "a", .special = "<!--c-->"},                    // 4
                            {.xpath = "<b>a</b>"},                                    // 5
                            {.xpath = "list/i", .templ = "[@n]", .div = "<b>,</b>"},  // 6
                            {.xpath = "mixed"},                                       // 7
                            {.xpath = "list/*i/x"},                                   // 8
                            {.xpath = "a/b"},                                         // 9
                            {.xpath = "list/*i/n"},                                   // 10
                        });
  // The list's second i holds <x><y/></x>. For field 2 the first item expands fine, and the second
  // must still fail the whole answer.
  const std::string good =
      "<r><a>1</a><empty/><mixed>text<!--c--></mixed>"
      "<list><i n=\"1\"><x>t</x></i><i n=\"2\"><x><y/></x></i></list></r>";
  // expected holds only the code; the buffer is checked separately for every case.
  struct Case {
    const char* what;
    const char* file;  // name in the host's folder; "" the empty name, null a null pointer
    std::string bytes;
    int field;
    int expected;
  };
  // Field index 11 is one past the last of the eleven fields defined above.
  const std::vector<Case> cases = {
      {"field index -1", "t.xml", good, -1, -1},
      {"field index past the last", "t.xml", good, 11, -1},
      {"missing file", "missing.xml", "", 0, -2},
      {"a folder", "folder", "", 0, -2},
      {"empty file name", "", "", 0, -2},
      {"null file name", nullptr, "", 0, -2},
      {"not well-formed", "t.xml", "<r><a>1</a>", 0, -2},
      {"another top-level element", "t.xml", "<s><a>1</a></s>", 0, -2},
      {"special 2 on an element without child nodes", "t.xml", good, 1, -2},
      {"placeholder on an element holding elements, after a good item", "t.xml", good, 2, -2},
      {"template holding an element", "t.xml", good, 3, -2},
      {"special holding a comment", "t.xml", good, 4, -2},
      {"xpath holding an element", "t.xml", good, 5, -2},
      {"div holding an element", "t.xml", good, 6, -2},
      {"element holding text and a comment", "t.xml", good, 7, -2},
      {"starred subpath at an element holding elements", "t.xml",
       "<r><list><i><x>t</x></i><i><x><y/></x></i></list></r>", 8, -2},
      {"path leads nowhere", "t.xml", good, 9, -3},
      {"starred subpath leads nowhere", "t.xml", good, 10, -3},
  };
  // A fresh Host per case, so the module holds no earlier document.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(settings);
    std::string name;
    // With a null or empty name, nothing is created on disk and name stays empty, which also skips
    // the file check at the end.
    if (c.file && *c.file) {
      // "folder" becomes a real directory and "missing.xml" a path that is never written. Both are
      // passed as full paths, and both must answer -2.
      if (std::string(c.file) == "folder") {
        std::filesystem::create_directory(host.folder() / c.file);
        name = (host.folder() / c.file).string();
      } else if (std::string(c.file) == "missing.xml") {
        name = (host.folder() / c.file).string();
      } else {
        name = host.WriteFile(c.file, c.bytes);
      }
    }
    // 24 bytes filled with '#' while maxlen is 16. The first 16 bytes must come back as zeros and
    // the last 8 as '#', which shows that nothing is written past maxlen.
    char buffer[24];
    std::memset(buffer, '#', sizeof buffer);
    // Only a null c.file gives a null pointer. An empty c.file passes an empty string.
    char* file_name = c.file ? name.data() : nullptr;
    // The arguments are file name, field, unit 1, buffer, maxlen 16 and flags 0.
    EXPECT_EQ(host.get_value(file_name, c.field, 1, buffer, 16, 0), c.expected);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(16, '\0') + std::string(8, '#'));
    // Whenever a regular file was read, its bytes must be unchanged: a failed read writes nothing
    // back.
    if (!name.empty() && std::filesystem::is_regular_file(name)) {
      EXPECT_EQ(host.ReadFile(name), c.bytes);
    }
  }
}

// Documents that a parser without its latest fixes (or one that reads names
// as written) lets through, or reads otherwise than the module promises:
// each is a file error through the module, whichever parser it was built
// with, and a change leaves it as it was. The same shapes a little smaller,
// or kept to the rules, read; so do well-formed documents the parser alone
// would refuse.
TEST(ValueFailures, DocumentsAnOlderParserLetsThroughAreFileErrors) {
  auto utf16 = [](std::u16string text, bool big_endian) {
    std::string out;
    // The loop works unit by unit, so unpaired surrogates pass through unchanged, which is what
    // the surrogate cases need.
    for (char16_t u : text) {
      char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      out += big_endian ? hi : lo;
      out += big_endian ? lo : hi;
    }
    return out;
  };
  // title is the answer expected for the one field, the title element under r.
  struct Case {
    const char* what;
    std::string bytes;
    Answer title;
  };
  // Each document that must fail sits next to a smaller or rule-keeping twin that must read: an
  // 8-step chain next to the 100,000-step chain, 512 KB next to 6 MB, a whole surrogate pair next
  // to broken ones, and U+00E9 next to U+00B5 in a name.
  const std::vector<Case> cases = {
      {"100,000 entities each referring to the next", EntityChainDocument(100000, false, false), Code(-2)},
      {"the chain from an attribute value", EntityChainDocument(100000, true, false), Code(-2)},
      {"the chain declared by a parameter entity", EntityChainDocument(100000, false, true), Code(-2)},
      {"100,000 parameter entities each referring to the next", ParameterEntityChainDocument(100000),
       Code(-2)},
      {"a short chain", EntityChainDocument(8, false, true), Str("end")},
      {"a 6 MB attribute value built from a 1 KB entity", EntityBuiltAttributeDocument(6 << 20), Code(-2)},
      {"a 512 KB attribute value built from a 1 KB entity", EntityBuiltAttributeDocument(512 << 10),
       Str("t")},
      {"UTF-16LE, a high surrogate before a letter",
       utf16(u"\uFEFF<r><title>a\xD800"
             u"b</title></r>",
             false),
       Code(-2)},
      {"UTF-16BE, a lone low surrogate", utf16(u"<r><title>\xDC00</title></r>", true), Code(-2)},
      {"UTF-16LE, a high surrogate at the end", utf16(u"\uFEFF<r><title>a</title></r>\xDBFF", false),
       Code(-2)},
      {"UTF-16LE, a whole pair", utf16(u"\uFEFF<r><title>t</title><x>\xD83D\xDE00</x></r>", false), Str("t")},
      {"UTF-16LE, U+00B5 in a name", utf16(u"\uFEFF<r><t\xB5>old</t\xB5><title>t</title></r>", false),
       Code(-2)},
      {"ISO-8859-1, U+00AA in a name",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a\xAA=\"1\"><title>t</title></r>", Code(-2)},
      {"UTF-16LE, U+00E9 in a name", utf16(u"\uFEFF<r><t\xE9>old</t\xE9><title>t</title></r>", false),
       Str("t")},
      // The rules of Namespaces in XML, which a parser that reads names as
      // written does not keep.
      {"two attributes with one namespace and local name",
       "<r xmlns:a=\"urn:u\" xmlns:b=\"urn:u\" a:k=\"1\" b:k=\"2\"><title>t</title></r>", Code(-2)},
      {"two attributes with one local name in two namespaces",
       "<r xmlns:a=\"urn:u\" xmlns:b=\"urn:v\" a:k=\"1\" b:k=\"2\"><title>t</title></r>", Str("t")},
      {"the xml prefix bound to another namespace", "<r xmlns:xml=\"urn:other\"><title>t</title></r>",
       Code(-2)},
      {"the xml prefix bound to its own namespace",
       "<r xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"><title>t</title></r>", Str("t")},
      {"another prefix bound to the xml namespace",
       "<r xmlns:p=\"http://www.w3.org/XML/1998/namespace\"><title>t</title></r>", Code(-2)},
      {"the xmlns prefix declared", "<r xmlns:xmlns=\"http://www.w3.org/2000/xmlns/\"><title>t</title></r>",
       Code(-2)},
      {"the xml namespace as the default",
       "<r><title xmlns=\"http://www.w3.org/XML/1998/namespace\">t</title></r>", Code(-2)},
      {"a declaration without a prefix after its colon", "<r xmlns:=\"urn:u\"><title>t</title></r>",
       Code(-2)},
      {"a colon in a processing instruction's target", "<?a:b x?><r><title>t</title></r>", Code(-2)},
      {"a colon in an entity's name", "<!DOCTYPE r [<!ENTITY a:b \"v\">]><r><title>t</title></r>", Code(-2)},
      // A UTF-8 byte order mark before a declaration of another encoding, in
      // which the parser would read on.
      {"a UTF-8 byte order mark and ISO-8859-1 declared",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><title>\xC3\xA9</title></r>", Code(-2)},
      {"a UTF-8 byte order mark and UTF-8 declared",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><r><title>\xC3\xA9</title></r>",
       Str("\xC3\xA9")},
      // Well-formed documents that such a parser refused: an external parsed
      // entity, never read, and an undeclared entity after a parameter entity
      // reference read as written.
      {"an external parsed entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"e.xml\">]><r><title>a&e;</title></r>",
       Str("a&e;")},
      {"an external parsed entity in an attribute value",
       "<!DOCTYPE r [<!ENTITY e SYSTEM \"e.xml\">]><r v=\"&e;\"><title>t</title></r>", Code(-2)},
      {"an undeclared entity after an internal parameter entity reference",
       "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY a 'x'>\"> %p;]><r><title>&a;&b;</title></r>", Str("x&b;")},
      {"an undeclared entity after an external parameter entity reference",
       "<!DOCTYPE r [<!ENTITY % p SYSTEM \"p.ent\"> %p;]><r><title>&b;</title></r>", Str("&b;")},
      {"empty literals and comments before a literal no name could hold, in UTF-16BE",
       utf16(u"<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY c \"\"><!----><!ENTITY e \"\"><!----><!ENTITY W ''>"
             u"<!ENTITY n \"\uFF0C\">]><r><title>t</title></r>",
             true),
       Str("t")},
  };
  // The same single field is read for every case, so only the document differs between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The top-level name is "r" and the only field, index 0, is the title element's text.
    Host host(SettingsWith("r", {{.xpath = "title"}}));
    std::string file = host.WriteFile("t.xml", c.bytes);
    EXPECT_EQ(host.Value(file, 0), c.title);
    // For file errors a change is also refused with -2. After EndBatch the file must still hold
    // its original bytes, so nothing was written for the refused edit.
    if (c.title.code == -2) {
      EXPECT_EQ(host.Set(file, 0, 0, "changed"), -2);
      host.EndBatch();
      EXPECT_EQ(host.ReadFile(file), c.bytes);
    }
  }
}

// Host built from empty Options, with no settings, so every field index answers -1, whether 0, 1
// or negative.
TEST(ValueFailures, NoSettingsAnswersNoSuchField) {
  Host host(Host::Options{});
  std::string file = host.WriteFile("t.xml", "<r><a>1</a></r>");
  for (int field : {0, 1, -1}) EXPECT_EQ(host.Value(file, field), Code(-1)) << field;
}

// The count goes into the first 4 bytes; a smaller buffer gets nothing.
TEST(ValueCount, IsANumberInTheFirstFourBytes) {
  // Field 4 is special 3 on books, which counts 5 in the catalog.
  Host host(SettingsWith("catalog", kCatalogFields));
  std::string file = host.WriteFile("catalog.xml", kCatalog);
  // Runs from a roomy buffer down through exactly 4 and below it, to zero and negative lengths.
  for (int maxlen : {16, 5, 4, 3, 1, 0, -1}) {
    SCOPED_TRACE(maxlen);
    unsigned char buffer[20];
    std::memset(buffer, '#', sizeof buffer);
    // unsigned char buffer, because the count is raw bytes, not text.
    int code = host.get_value(file.data(), 4, 0, buffer, maxlen, 0);
    std::string expected(20, '#');
    // Whatever the answer, the first maxlen bytes come back zeroed. For maxlen 0 and -1 the loop
    // does nothing, so the buffer stays all '#'.
    for (int i = 0; i < maxlen; ++i) expected[static_cast<std::size_t>(i)] = '\0';
    // With at least four bytes the answer is 1 and the count is copied in the host's own byte
    // order. For example, maxlen 5 gives the int 5 in bytes 0 to 3, a zero in byte 4, and '#'
    // after. Below four bytes the answer is -2.
    if (maxlen >= 4) {
      EXPECT_EQ(code, 1);
      int five = 5;
      std::memcpy(expected.data(), &five, 4);
    } else {
      EXPECT_EQ(code, -2);
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), sizeof buffer), expected);
  }
  // The document stays usable after the refused count.
  EXPECT_EQ(host.Value(file, 4), Num(5));
  EXPECT_EQ(host.Value(file, 7), Str("Spring list"));
}

// A string answer keeps code 8 whatever the buffer size. Text is cut to maxlen - 1 bytes plus a
// terminating zero, and the rest of maxlen is zeroed.
TEST(ValueString, IsCutToTheBuffer) {
  Host host(SettingsWith("r", {{.xpath = "a"}, {.xpath = "u"}}));
  // Field 1 holds two two-byte UTF-8 letters, so an odd cut length falls inside a letter.
  std::string file = host.WriteFile("t.xml", "<r><a>Spring list</a><u>\xC3\x84\xC3\x96</u></r>");
  // "ÄÖ" as the host receives it; in UTF-8 a cut falls inside a character.
  const std::string umlauts = Host::ToHost("\xC3\x84\xC3\x96");
  // Builds the expected buffer: zeros over maxlen, then at most maxlen - 1 bytes of the host form
  // of the letters. For maxlen 2 that is one byte and a zero, then '#'.
  auto placed = [&](int maxlen) {  // the buffer after a string answer of umlauts
    std::string buffer(16, '#');
    buffer.replace(0, static_cast<std::size_t>(maxlen), static_cast<std::size_t>(maxlen), '\0');
    std::size_t copied = std::min(umlauts.size(), static_cast<std::size_t>(maxlen - 1));
    buffer.replace(0, copied, umlauts.substr(0, copied));
    return buffer;
  };
  struct Case {
    int field;
    int maxlen;
    std::string expected;  // the buffer's first 16 bytes
  };
  // For example, maxlen 11 leaves room for 10 letters: "Spring lis", a zero, then five '#'. maxlen
  // 0 or -3 leave the buffer untouched, yet the answer is still 8.
  const std::vector<Case> cases = {
      {0, 16, std::string("Spring list\0\0\0\0\0", 16)},
      {0, 12, std::string("Spring list\0####", 16)},
      {0, 11, std::string("Spring lis\0#####", 16)},
      {0, 5, std::string("Spri\0###########", 16)},
      {0, 1, std::string("\0###############", 16)},
      {0, 0, std::string(16, '#')},
      {0, -3, std::string(16, '#')},
      {1, 2, placed(2)},
      {1, 4, placed(4)},
  };
  // The same file is read for every case, only field and maxlen change.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.field) + " maxlen " + std::to_string(c.maxlen));
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    // Unit 0 and flags 0, so only maxlen varies.
    EXPECT_EQ(host.get_value(file.data(), c.field, 0, buffer, c.maxlen, 0), 8);
    EXPECT_EQ(std::string(buffer, sizeof buffer), c.expected);
  }
}

// The answer at flags 0 is the reference, and every other flag value, the extremes included, must
// match it.
TEST(ValueFlags, AreIgnored) {
  Host host(SettingsWith("catalog", kCatalogFields, "1|2|3|4"));
  std::string file = host.WriteFile("catalog.xml", kCatalog);
  for (int field : {0, 4, 7, 11, 12, 16, 17}) {
    // Reference answer at unit 1 with Host's default buffer and flags.
    Answer plain = host.Value(file, field, 1);
    for (int flags : {1, 2, 3, -1, INT_MAX, INT_MIN}) {
      SCOPED_TRACE(std::to_string(field) + " flags " + std::to_string(flags));
      // Also passes a buffer length of 2049 together with each flags value.
      EXPECT_EQ(host.Value(file, field, 1, 2049, flags), plain);
    }
  }
}

// One field against one small file per case.
TEST(ValueKinds, EdgeCases) {
  // Each case carries its own FieldDef and becomes field 0 of a settings file whose top element is
  // "r".
  struct Case {
    const char* what;
    FieldDef field;
    std::string file;
    int unit;
    Answer expected;
  };
  // Between the two i items sit x elements, a comment and a processing instruction. Starred units
  // count only the i elements, so unit 1 gives B.
  const std::string items = "<r><l><x>o</x><!--c--><i>A</i><x>o</x><?p d?><i>B</i></l></r>";
  const std::vector<Case> cases = {
      // Templates.
      {"separator after an empty expansion",
       {.xpath = "l/i", .templ = "[]", .div = ","},
       "<r><l><i>A</i><i/><i>B</i></l></r>",
       0,
       Str("A,,B")},
      {"no separator for an empty first expansion",
       {.xpath = "l/i", .templ = "[]", .div = ","},
       "<r><l><i/><i>A</i><i>B</i></l></r>",
       0,
       Str("A,B")},
      {"every expansion empty",
       {.xpath = "l/i", .templ = "[zz]", .div = ","},
       "<r><l><i>A</i><i>B</i></l></r>",
       0,
       Str("")},
      {"literal after the last placeholder ends the turn",
       {.xpath = "l/i", .templ = "[@n].", .div = ","},
       "<r><l><i n=\"1\">T</i><i n=\"2\"><x/></i></l></r>",
       0,
       Str("1.,2.")},
      {"template without a placeholder",
       {.xpath = "l/i", .templ = "x", .div = ","},
       "<r><l><i><y/></i><i>t</i></l></r>",
       0,
       Str("x,x")},
      {"an opening bracket without a closing one",
       {.xpath = "l/i", .templ = "a[n"},
       "<r><l><i><n>1</n></i></l></r>",
       0,
       Str("a1")},
      {"a closing bracket before any opening one",
       {.xpath = "l/i", .templ = "]-[n]"},
       "<r><l><i><n>1</n></i></l></r>",
       0,
       Str("]-1")},
      {"no div joins with nothing",
       {.xpath = "l/i", .templ = "[]"},
       "<r><l><i>A</i><i>B</i></l></r>",
       0,
       Str("AB")},
      {"empty div joins with nothing",
       {.xpath = "l/i", .templ = "[]", .div = ""},
       "<r><l><i>A</i><i>B</i></l></r>",
       0,
       Str("AB")},
      {"path without slash: the top element is the container",
       {.xpath = "i", .templ = "[]", .div = ","},
       "<r><i>A</i><x/><i>B</i></r>",
       0,
       Str("A,B")},
      {"path whose only slash is the last character",
       {.xpath = "i/", .templ = "[]", .div = ","},
       "<r><i>A</i></r>",
       0,
       Str("")},
      {"container missing", {.xpath = "none/i", .templ = "[]"}, "<r><l><i>A</i></l></r>", 0, Code(-3)},
      {"container without items", {.xpath = "l/z", .templ = "[]"}, "<r><l><i>A</i></l></r>", 0, Str("")},
      {"items matched by exact name, without prefix",
       {.xpath = "l/i", .templ = "[]", .div = ","},
       "<r xmlns:p=\"urn:p\"><l><p:i>A</p:i><i>B</i></l></r>",
       0,
       Str("B")},
      {"items matched by exact name, with prefix",
       {.xpath = "l/p:i", .templ = "[]", .div = ","},
       "<r xmlns:p=\"urn:p\"><l><p:i>A</p:i><i>B</i></l></r>",
       0,
       Str("A")},
      {"a template takes a star as part of the item name",
       {.xpath = "l/*i", .templ = "[]"},
       "<r><l><i>A</i><i>B</i></l></r>",
       0,
       Str("")},
      // Starred fields.
      {"starred unit -1 reads the first item", {.xpath = "l/*i"}, items, -1, Str("A")},
      {"starred unit -5 reads the first item", {.xpath = "l/*i"}, items, -5, Str("A")},
      {"starred unit 0", {.xpath = "l/*i"}, items, 0, Str("A")},
      {"starred unit 1 skips other children", {.xpath = "l/*i"}, items, 1, Str("B")},
      {"starred unit past the items", {.xpath = "l/*i"}, items, 2, Code(-3)},
      {"starred item name in other letter case", {.xpath = "l/*I"}, items, 0, Code(-3)},
      {"starred item name without its prefix",
       {.xpath = "l/*i"},
       "<r xmlns:p=\"urn:p\"><l><p:i>A</p:i></l></r>",
       0,
       Code(-3)},
      {"a second star in the subpath", {.xpath = "l/*i/*x"}, "<r><l><i><x>1</x></i></l></r>", 0, Code(-3)},
      {"a second star in the item name", {.xpath = "l/*i*"}, "<r><l><i>A</i></l></r>", 0, Code(-3)},
      {"a path ending in a star reads the container",
       {.xpath = "l/i*"},
       "<r><l><i>A</i></l></r>",
       0,
       Str("A")},
      {"starred container missing", {.xpath = "m/*i"}, items, 0, Code(-3)},
      {"starred attribute missing", {.xpath = "l/*i/@n"}, "<r><l><i>A</i></l></r>", 0, Code(-3)},
      {"starred attribute empty", {.xpath = "l/*i/@n"}, "<r><l><i n=\"\">A</i></l></r>", 0, Str("")},
      // Plain fields.
      {"empty element", {.xpath = "a"}, "<r><a/></r>", 0, Str("")},
      {"attribute with an empty value", {.xpath = "a/@v"}, "<r><a v=\"\"/></r>", 0, Str("")},
      {"CDATA content", {.xpath = "a"}, "<r><a><![CDATA[x<y]]></a></r>", 0, Str("x<y")},
      {"escaped text", {.xpath = "a"}, "<r><a>&lt;&amp;&#65;</a></r>", 0, Str("<&A")},
      {"text with spaces kept", {.xpath = "a"}, "<r><a>  two  words </a></r>", 0, Str("  two  words ")},
      {"leading slash", {.xpath = "/a"}, "<r><a>1</a></r>", 0, Code(-3)},
      {"path starting with the top element's name", {.xpath = "r/a"}, "<r><a>1</a></r>", 0, Code(-3)},
      {"an element named like the top element below it",
       {.xpath = "r/a"},
       "<r><r><a>x</a></r></r>",
       0,
       Str("x")},
      {"trailing slash", {.xpath = "a/"}, "<r><a>1</a></r>", 0, Str("1")},
      {"attribute step right after a name", {.xpath = "a@v"}, "<r><a v=\"1\">t</a></r>", 0, Code(-3)},
      // Special texts.
      {"special with a blank is no special field",
       {.xpath = "a", .special = " 1"},
       "<r><a>t</a></r>",
       0,
       Str("t")},
      {"special 01 is no special field", {.xpath = "a", .special = "01"}, "<r><a>t</a></r>", 0, Str("t")},
      {"special 4 is no special field", {.xpath = "a", .special = "4"}, "<r><a>t</a></r>", 0, Str("t")},
      {"special 1 without declaration", {.special = "1"}, "<r><a>t</a></r>", 0, Str("")},
      {"special 1 without encoding", {.special = "1"}, "<?xml version=\"1.0\"?><r/>", 0, Str("")},
      {"special 1 keeps letter case",
       {.special = "1"},
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><r/>",
       0,
       Str("utf-8")},
      {"special 1 ignores its xpath",
       {.xpath = "none", .special = "1"},
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>",
       0,
       Str("UTF-8")},
      {"special 2 text first", {.xpath = "a", .special = "2"}, "<r><a>t<b/></a></r>", 0, Str("#text")},
      {"special 2 comment first",
       {.xpath = "a", .special = "2"},
       "<r><a><!--c--><b/></a></r>",
       0,
       Str("#comment")},
      {"special 2 prefixed element first",
       {.xpath = "a", .special = "2"},
       "<r xmlns:p=\"urn:p\"><a><p:b/></a></r>",
       0,
       Str("p:b")},
      {"special 2 CDATA first",
       {.xpath = "a", .special = "2"},
       "<r><a><![CDATA[x]]></a></r>",
       0,
       Str("#cdata-section")},
      {"special 2 empty xpath names the top element's first child",
       {.xpath = "", .special = "2"},
       "<r>\n  <first/>\n  <second/>\n</r>",
       0,
       Str("first")},
      {"special 2 path leads nowhere", {.xpath = "none", .special = "2"}, "<r/>", 0, Code(-3)},
      {"special 3 on an empty element", {.xpath = "a", .special = "3"}, "<r><a/></r>", 0, Num(0)},
      {"special 3 counts every kind of child but blank text",
       {.xpath = "a", .special = "3"},
       "<r><a>\n  t\n  <!--c-->\n  <?p d?>\n  <![CDATA[x]]>\n  <e/>\n</a></r>",
       0,
       Num(5)},
      {"special 3 with empty xpath counts the top element's children",
       {.xpath = "", .special = "3"},
       "<r>\n  <a/>\n  <b/>\n  <!--c-->\n</r>",
       0,
       Num(3)},
      {"special 3 beats a template",
       {.xpath = "a", .special = "3", .templ = "[]"},
       "<r><a><b/></a></r>",
       0,
       Num(1)},
      // Encodings: texts reach the host as UTF-8.
      {"windows-1251 text",
       {.xpath = "a"},
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r><a>\xCF\xF0\xE8\xE2\xE5\xF2</a></r>",
       0,
       Str("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82")},
      {"ISO-8859-1 attribute",
       {.xpath = "a/@v"},
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><a v=\"\xE9\"/></r>",
       0,
       Str("\xC3\xA9")},
      {"UTF-16 text", {.xpath = "a"}, Utf16Le("<r><a>\xE9</a></r>"), 0, Str("\xC3\xA9")},
      {"UTF-16 declared encoding",
       {.special = "1"},
       Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>"),
       0,
       Str("UTF-16")},
  };
  // A new Host and file per case, so every case reads a freshly written document.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases whose expected text the host's code page cannot carry are skipped.
    if (!Host::CanPass(c.expected.text)) continue;  // a code page without these characters
    Host host(SettingsWith("r", {c.field}));
    std::string file = host.WriteFile("t.xml", c.file);
    // Reads field 0 at the case's own unit.
    EXPECT_EQ(host.Value(file, 0, c.unit), c.expected);
  }
}

// Reads look paths up without creating anything: a later write of the same
// document holds no trace of them.
TEST(ValueKinds, ReadsCreateNothing) {
  // Each field points at something the file lacks: a missing element, attribute or deeper path, or
  // a template over missing children.
  Host host(SettingsWith("r", {
                                  {.xpath = "a"},                            // 0
                                  {.xpath = "m/n/o"},                        // 1
                                  {.xpath = "m/@v"},                         // 2
                                  {.xpath = "l/*i/p/q"},                     // 3
                                  {.xpath = "l/i", .templ = "[p/q][@w][]"},  // 4
                                  {.xpath = "e"},                            // 5
                                  {.xpath = "k/*i/z"},                       // 6
                              }));
  // The file has i with no children and an empty e, so the template field and e answer "" while
  // the other fields answer -3.
  std::string file = host.WriteFile("t.xml", "<r><a>1</a><l><i/></l><e/></r>");
  EXPECT_EQ(host.Value(file, 1), Code(-3));
  EXPECT_EQ(host.Value(file, 2), Code(-3));
  EXPECT_EQ(host.Value(file, 3), Code(-3));
  EXPECT_EQ(host.Value(file, 4), Str(""));
  EXPECT_EQ(host.Value(file, 5), Str(""));
  EXPECT_EQ(host.Value(file, 6), Code(-3));
  // A real write of field 0, so the document is saved and any node the reads added would show up
  // in it.
  EXPECT_EQ(host.Set(file, 0, 0, "2", 2), 0);
  // The written tree holds only a with its new value, with no m, k, p, q or attribute left behind
  // by the reads above.
  EXPECT_EQ(ParsedTree(host.ReadFile(file)), "r{a{\"2\"} l{i} e}");
}

}  // namespace
}  // namespace vormel::testing
