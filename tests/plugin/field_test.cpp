// The field reader: a definition's kind, units and editability, and the
// answer of a field for a document with the trace it leaves.
#include "plugin/field.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vormel {
namespace {

using xmldom::Document;
using xmldom::Node;

// Gives each FieldKind a readable name, so a failed EXPECT_STREQ prints words rather than enum
// values; the "?" after the switch covers a value that matches none of the listed kinds.
const char* KindName(FieldKind kind) {
  switch (kind) {
    case FieldKind::kUnreadable: return "unreadable";
    case FieldKind::kEncoding: return "encoding";
    case FieldKind::kFirstChild: return "first child";
    case FieldKind::kChildCount: return "child count";
    case FieldKind::kTemplate: return "template";
    case FieldKind::kStarred: return "starred";
    case FieldKind::kPlain: return "plain";
  }
  return "?";
}

// Turns the three states into strings so the case table can hold them as literals: nullopt gives
// "unknown", true gives "units", false gives "none".
std::string UnitsName(std::optional<bool> units) { return !units ? "unknown" : *units ? "units" : "none"; }

// The three rules: units unless "special" is set; special only for exactly
// "1", "2" or "3"; any "special" text refuses edits.
TEST(DefineFieldTest, KindUnitsAndEdits) {
  // Placed in a FieldTexts slot, it marks that slot as unreadable. Going by the case names, the
  // slots are, in order: special, path, template and separator.
  const std::nullopt_t bad = std::nullopt;  // a text that holds more than a text
  // Each row gives the texts and the expected kind, units (as a UnitsName string) and editability.
  struct Case {
    const char* what;
    FieldTexts texts;
    FieldKind kind;
    const char* units;
    bool editable;
  };
  using K = FieldKind;
  const std::vector<Case> cases = {
      {"plain", {"", "a/b", "", ""}, K::kPlain, "none", true},
      {"starred", {"", "a/*b/c", "", ""}, K::kStarred, "units", true},
      {"plain without a path", {"", "", "", ""}, K::kPlain, "none", false},
      {"special 1", {"1", "", "", ""}, K::kEncoding, "none", false},
      {"special 2", {"2", "a", "", ""}, K::kFirstChild, "none", false},
      {"special 3 with a star: no units", {"3", "a/*b", "", ""}, K::kChildCount, "none", false},
      {"special 4 reads as plain, no units, no edits", {"4", "a", "", ""}, K::kPlain, "none", false},
      {"special 4 with a star reads as starred, no units", {"4", "a/*b", "", ""}, K::kStarred, "none", false},
      {"special 01 is no special field", {"01", "a", "", ""}, K::kPlain, "none", false},
      {"special with a space is no special field", {" 1", "a", "", ""}, K::kPlain, "none", false},
      {"template", {"", "a/b", "[c]", ", "}, K::kTemplate, "none", false},
      {"template with a star gets units", {"", "a/*b", "[c]", ""}, K::kTemplate, "units", false},
      {"special before template", {"2", "a", "[c]", ""}, K::kFirstChild, "none", false},
      {"special 4 and a template: a template", {"4", "a/b", "[c]", ""}, K::kTemplate, "none", false},
      // Texts that cannot be read.
      {"special unreadable", {bad, "a/*b", "", ""}, K::kUnreadable, "unknown", false},
      {"template unreadable", {"", "a/*b", bad, ""}, K::kUnreadable, "units", false},
      {"template unreadable, special 2: not needed", {"2", "a", bad, ""}, K::kFirstChild, "none", false},
      {"path unreadable", {"", bad, "", ""}, K::kPlain, "unknown", false},
      {"path unreadable, special set: units told", {"4", bad, "", ""}, K::kPlain, "none", false},
      {"separator unreadable", {"", "a", "", bad}, K::kPlain, "none", true},
  };
  // Kinds are compared through KindName so that a mismatch names both kinds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FieldDefinition field = DefineField(c.texts);
    EXPECT_STREQ(KindName(field.kind), KindName(c.kind));
    EXPECT_EQ(UnitsName(field.units), c.units);
    EXPECT_EQ(field.editable, c.editable);
  }
}

// Wraps the given field elements in a <fields> root, so RootElement()->FirstChild() is the first
// definition.
std::shared_ptr<Document> Settings(const std::string& fields) {
  auto settings = Document::FromBytes("<fields>" + fields + "</fields>");
  // The module's settings document keeps creation on; reading a definition
  // must not add to it all the same.
  settings->SetOptions(xmldom::doNodeAutoCreate);
  // Returned as a shared_ptr so the document outlives the nodes the tests take from it.
  return settings;
}

// Reads four siblings in turn: a starred field, a special 1 field whose path holds a comment, a
// bare comment node, and a field whose special holds an element. It then checks that the settings
// still serialize like a fresh parse.
TEST(ReadFieldDefinitionTest, ReadsWithoutCreating) {
  const std::string fields =
      "<field><xpath>a/*b</xpath></field>"
      "<field><special>1</special><xpath><!--c-->a</xpath></field>"
      "<!--no element-->"
      "<field><special><b/></special><template>[x]</template><div>; </div></field>";
  auto settings = Settings(fields);
  // node moves to the next sibling before each later read, so the order of the definitions in
  // `fields` matters.
  Node* node = settings->RootElement()->FirstChild();

  FieldDefinition starred = ReadFieldDefinition(node);
  EXPECT_TRUE(starred.element);
  EXPECT_EQ(starred.kind, FieldKind::kStarred);
  EXPECT_EQ(starred.path, "a/*b");
  EXPECT_EQ(starred.special, "");
  EXPECT_EQ(starred.templ, "");
  EXPECT_EQ(starred.separator, "");

  // The path here holds a comment, which would make it unreadable, but the expected empty path
  // shows that it is left unread for this kind.
  FieldDefinition encoding = ReadFieldDefinition(node = node->NextSibling());
  EXPECT_EQ(encoding.kind, FieldKind::kEncoding);
  EXPECT_EQ(encoding.path, "");  // not read: special 1 has no path

  // A comment node is not an element, so every answer falls back: unreadable, unknown units, no
  // edits.
  FieldDefinition comment = ReadFieldDefinition(node = node->NextSibling());
  EXPECT_FALSE(comment.element);
  EXPECT_EQ(comment.kind, FieldKind::kUnreadable);
  EXPECT_EQ(comment.units, std::nullopt);
  EXPECT_FALSE(comment.editable);

  // Only the special text is broken, so it becomes nullopt and the kind unreadable, while the
  // template and separator are still read in full.
  FieldDefinition broken = ReadFieldDefinition(node = node->NextSibling());
  EXPECT_EQ(broken.kind, FieldKind::kUnreadable);
  EXPECT_EQ(broken.special, std::nullopt);
  EXPECT_EQ(broken.templ, "[x]");
  EXPECT_EQ(broken.separator, "; ");

  // Comparing with a freshly parsed copy catches any node that reading created under
  // doNodeAutoCreate.
  EXPECT_EQ(settings->Xml(), Document::FromBytes("<fields>" + fields + "</fields>")->Xml());
}

// A field of `fields` against `xml`, whose top element is "r".
struct Read {
  // The trace is filled even when ReadField throws, so its stage shows where the reading stopped.
  std::optional<FieldAnswer> answer;  // nullopt: it raised
  FieldTrace trace;
};

// Takes the first child of <fields> as the definition and reads it against the document with "r"
// as the top element.
Read ReadOne(const std::string& definition, const std::string& xml, int unit) {
  auto settings = Settings(definition);
  auto document = Document::FromBytes(xml);
  Read read;
  // Any exception is swallowed; a raising field is then told apart by the empty answer together
  // with the trace's stage.
  try {
    read.answer = ReadField(*document, "r", ReadFieldDefinition(settings->RootElement()->FirstChild()), unit,
                            &read.trace);
  } catch (const std::exception&) {
  }
  // The trace's nodes go with the document; the tests only compare them with null.
  return read;
}

// Strings are quoted so that an empty string ('') differs from an empty answer ("empty"); numbers
// go through to_string, so a child count of 4 shows as "4".
std::string Show(const std::optional<FieldAnswer>& answer) {
  if (!answer) return "raised";
  switch (answer->kind) {
    case FieldAnswer::kString: return "'" + answer->text + "'";
    case FieldAnswer::kNumber: return std::to_string(answer->number);
    case FieldAnswer::kEmpty: return "empty";
  }
  return "?";
}

// Same pattern as KindName: one word per stage, with "?" for a value outside the switch.
const char* StageName(FieldTrace::Stage stage) {
  switch (stage) {
    case FieldTrace::kDefinition: return "definition";
    case FieldTrace::kEncoding: return "encoding";
    case FieldTrace::kTop: return "top";
    case FieldTrace::kPath: return "path";
    case FieldTrace::kItems: return "items";
    case FieldTrace::kInside: return "inside";
    case FieldTrace::kFirstChild: return "first child";
    case FieldTrace::kText: return "text";
    case FieldTrace::kDone: return "done";
  }
  return "?";
}

// What a trace says, in a line: the stage, the walks (steps taken / steps
// of the path), and the items.
std::string Summary(const FieldTrace& trace) {
  // Example: "done path 'info/title' 2/2 found read" means the stage is done, two of the two path
  // steps were walked, the end node was found, and a node was read.
  std::string out = StageName(trace.stage);
  // unreadable names the definition element that failed, shown in angle brackets, for example
  // "<div>".
  if (trace.unreadable) out += std::string(" <") + trace.unreadable + ">";
  // A walk that never got a start node is left out. Otherwise the walk entries are counted against
  // the path's steps: 'info/z/y' gives 2/3 because the z step is recorded with nothing found and y
  // is never tried.
  auto walk = [&](const char* name, const TracedWalk& traced) {
    if (!traced.start) return;
    out += std::string(" ") + name + " '" + traced.path + "' " + std::to_string(traced.walk.size()) + "/" +
           std::to_string(traced.steps.size()) + (traced.end ? " found" : " missed");
  };
  walk("path", trace.path);
  // wanted shows only when nonzero, and "taken" only when an item node was picked. For example,
  // unit 2 on a list of two i items gives "items i 2 of 3": the third was wanted but only two were
  // counted.
  if (!trace.item_name.empty())
    out += " items " + trace.item_name + " " + std::to_string(trace.items) +
           (trace.wanted ? " of " + std::to_string(trace.wanted) : "") + (trace.item ? " taken" : "");
  walk("inside", trace.inside);
  if (trace.read) out += " read";
  return out;
}

// Each row is a definition, a document and a unit, with the expected Show() answer and Summary()
// trace.
TEST(ReadFieldTest, AnswersAndTraces) {
  struct Case {
    const char* what;
    std::string definition;  // the children of one <field>
    std::string xml;
    int unit;
    const char* answer;  // Show()
    const char* trace;   // Summary()
  };
  // The list holds a comment, i, x and i, which is four children. So special 3 answers 4, special
  // 2 reads the first child's name "#comment", and special 1 reads the declared encoding.
  const std::string doc =
      "<?xml version='1.0' encoding='windows-1252'?>"
      "<r><info><title>T</title><note/></info>"
      "<list><!--c--><i><n>a</n></i><x/><i><n>b</n><m>q<b/></m></i></list></r>";
  // A stage other than "done" in a row marks where a raising read stopped, for example "text" when
  // the node read holds markup.
  const std::vector<Case> cases = {
      {"plain", "<xpath>info/title</xpath>", doc, 0, "'T'", "done path 'info/title' 2/2 found read"},
      {"plain, empty text", "<xpath>info/note</xpath>", doc, 0, "''", "done path 'info/note' 2/2 found read"},
      {"plain, missing step", "<xpath>info/z/y</xpath>", doc, 0, "empty", "done path 'info/z/y' 2/3 missed"},
      {"plain, markup", "<xpath>list</xpath>", doc, 0, "raised", "text path 'list' 1/1 found read"},
      {"starred, first item", "<xpath>list/*i/n</xpath>", doc, 0, "'a'",
       "done path 'list/' 1/1 found items i 1 of 1 taken inside 'n' 1/1 found read"},
      {"starred, negative unit counts as 0", "<xpath>list/*i/n</xpath>", doc, -5, "'a'",
       "done path 'list/' 1/1 found items i 1 of 1 taken inside 'n' 1/1 found read"},
      {"starred, second item", "<xpath>list/*i/n</xpath>", doc, 1, "'b'",
       "done path 'list/' 1/1 found items i 2 of 2 taken inside 'n' 1/1 found read"},
      {"starred, past the last item: all items counted", "<xpath>list/*i/n</xpath>", doc, 2, "empty",
       "done path 'list/' 1/1 found items i 2 of 3"},
      {"starred, container missing", "<xpath>lost/*i/n</xpath>", doc, 0, "empty",
       "done path 'lost/' 1/1 missed"},
      {"starred, missing inside the item", "<xpath>list/*i/z</xpath>", doc, 0, "empty",
       "done path 'list/' 1/1 found items i 1 of 1 taken inside 'z' 1/1 missed"},
      {"starred, markup inside the item", "<xpath>list/*i/m</xpath>", doc, 1, "raised",
       "text path 'list/' 1/1 found items i 2 of 2 taken inside 'm' 1/1 found read"},
      {"star at the end reads the container", "<xpath>info/title*</xpath>", doc, 0, "'T'",
       "done path 'info/title' 2/2 found read"},
      {"template", "<xpath>list/i</xpath><template>&lt;[n]&gt;</template><div>,</div>", doc, 0, "'<a>,<b>'",
       "done path 'list/' 1/1 found items i 2 taken inside 'n' 1/1 found read"},
      {"template, no items", "<xpath>info/i</xpath><template>[n]</template>", doc, 0, "''",
       "done path 'info/' 1/1 found items i 0"},
      {"template, container missing", "<xpath>lost/i</xpath><template>[n]</template>", doc, 0, "empty",
       "done path 'lost/' 1/1 missed items i 0"},
      {"template, markup in the second item", "<xpath>list/i</xpath><template>[m]</template>", doc, 0,
       "raised", "text path 'list/' 1/1 found items i 2 taken inside 'm' 1/1 found read"},
      {"template, separator unreadable once the container is there",
       "<xpath>list/i</xpath><template>[n]</template><div><b/></div>", doc, 0, "raised",
       "definition <div> path 'list/' 1/1 found items i 0"},
      {"template, separator unreadable, container missing",
       "<xpath>lost/i</xpath><template>[n]</template><div><b/></div>", doc, 0, "empty",
       "done path 'lost/' 1/1 missed items i 0"},
      {"special 1", "<special>1</special><xpath><b/></xpath>", doc, 0, "'windows-1252'", "done"},
      {"special 2", "<special>2</special><xpath>list</xpath>", doc, 0, "'#comment'",
       "done path 'list' 1/1 found read"},
      {"special 2, no children", "<special>2</special><xpath>info/note</xpath>", doc, 0, "raised",
       "first child path 'info/note' 2/2 found read"},
      {"special 3", "<special>3</special><xpath>list</xpath>", doc, 0, "4", "done path 'list' 1/1 found"},
      {"special 3, no node", "<special>3</special><xpath>lost</xpath>", doc, 0, "empty",
       "done path 'lost' 1/1 missed"},
      {"special 4 reads as plain", "<special>4</special><xpath>info/title</xpath>", doc, 0, "'T'",
       "done path 'info/title' 2/2 found read"},
      {"no top element", "<xpath>info/title</xpath>", "<q/>", 0, "raised", "top"},
      {"special 1 needs no top element", "<special>1</special>", "<q/>", 0, "''", "done"},
      {"special unreadable", "<special><b/></special><xpath>info/title</xpath>", doc, 0, "raised",
       "definition <special>"},
      {"path unreadable", "<xpath>info/<!--c-->title</xpath>", doc, 0, "raised", "definition <xpath>"},
      {"template unreadable", "<xpath>list/i</xpath><template>[n]<b/></template>", doc, 0, "raised",
       "definition <template>"},
  };
  // Each case wraps its definition in one <field> element before reading.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read read = ReadOne("<field>" + c.definition + "</field>", c.xml, c.unit);
    EXPECT_EQ(Show(read.answer), c.answer);
    EXPECT_EQ(Summary(read.trace), c.trace);
  }
}

// The trace names the nodes the reading went through: the top element, the
// step that matched nothing and where, the item taken, the node read.
TEST(ReadFieldTest, TraceNamesTheNodes) {
  // The path ends in an attribute step, so the inside walk has two steps: n and then @k.
  auto settings = Settings("<field><xpath>list/*i/n/@k</xpath></field>");
  FieldDefinition field = ReadFieldDefinition(settings->RootElement()->FirstChild());
  auto document = Document::FromBytes("<r><list><i/><i><n k='v'/></i></list></r>");
  FieldTrace trace;
  // Unit 1 takes the second i, the only one whose n carries k.
  EXPECT_EQ(ReadField(*document, "r", field, 1, &trace).text, "v");
  EXPECT_EQ(trace.top, document->RootElement());
  ASSERT_NE(trace.item, nullptr);
  // The taken item is the second child of the node that ends the container walk.
  EXPECT_EQ(trace.item, trace.path.end->ChildAt(1));
  ASSERT_EQ(trace.inside.walk.size(), 2u);
  EXPECT_EQ(trace.inside.walk[0].from, trace.item);
  EXPECT_EQ(trace.inside.walk[1].found, trace.read);
  EXPECT_EQ(trace.read->Name(), "k");

  // Unit 0 takes the first <i/>, which has no n: the inside walk stops after one step, from that
  // item, with nothing found.
  FieldTrace missed;
  EXPECT_EQ(ReadField(*document, "r", field, 0, &missed).kind, FieldAnswer::kEmpty);
  ASSERT_EQ(missed.inside.walk.size(), 1u);
  EXPECT_EQ(missed.inside.walk[0].from, document->RootElement()->FirstChild()->FirstChild());
  EXPECT_EQ(missed.inside.walk[0].found, nullptr);
}

// A template is cut into literal text and placeholder paths: brackets are
// never copied, "[]" reads the item itself, a "]" before any "[" is literal,
// an unclosed "[" makes the rest one path, and literal text after the last
// placeholder ends the expansion.
TEST(ReadFieldTest, TemplateTurns) {
  // Every row reads the two i elements (a=1, a=2) around a j, joined by the divider "|".
  struct Case {
    const char* templ;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {"[]", "'x|y'"},  {"<[@a]>", "'<1>|<2>'"}, {"a]b[@a]", "'a]b1|a]b2'"},
      {"[@a", "'1|2'"}, {"[@a]!", "'1!|2!'"},    {"no placeholder", "'no placeholder|no placeholder'"},
      {"[z]", "''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ);
    std::string escaped;
    // Escapes < and > so that the template survives as character data inside the settings XML.
    for (const char* p = c.templ; *p; ++p)
      escaped += *p == '<' ? "&lt;" : *p == '>' ? "&gt;" : std::string(1, *p);
    // The path "i" has no star and the template is given, so each i sibling under r is expanded in
    // turn.
    Read read = ReadOne("<field><xpath>i</xpath><template>" + escaped + "</template><div>|</div></field>",
                        "<r><i a='1'>x</i><j/><i a='2'>y</i></r>", 0);
    EXPECT_EQ(Show(read.answer), c.answer);
  }
}

}  // namespace
}  // namespace vormel
