// The reasons `vormel explain` and `vormel show` give, checked against the
// module: for each kind of reason a file whose field the built module answers
// (loaded as a host loads it), and the reason the command works out beside
// it. The two must agree: an explained "matched nothing" is a field the
// module answers empty, a file reason one it answers an error for.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format.h"
#include "module.h"
#include "reasons.h"
#include "xmldom/sizes.h"

namespace {

namespace fs = std::filesystem;
using vormel::cli::Agrees;
using vormel::cli::Answer;
using vormel::cli::Explainer;
using vormel::cli::kLineShown;
using vormel::cli::kNamesShown;
using vormel::cli::kValueBuffer;
using vormel::cli::Module;
using vormel::cli::ReasonFor;
using vormel::cli::Verdict;

// Field numbers of the settings below.
enum FieldIndex {
  kTitle,
  kLang,
  kItem,
  kTags,
  kPicture,
  kEntries,
  kEncoding,
  kEditor,
  kCreator,
  kSummary,
  kBrokenPath,
  kNoElement,
  kSpecial4
};

const char kSettings[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<wdx_Vormel><settings>
  <RootNode>rss</RootNode>
  <positions>1|2|3</positions>
  <fields>
    <field><name>Title</name><xpath>channel/title</xpath></field>
    <field><name>Lang</name><xpath>channel/@lang</xpath></field>
    <field><name>Item</name><xpath>channel/*item/title</xpath></field>
    <field><name>Tags</name><xpath>channel/category</xpath><template>[]</template><div>, </div></field>
    <field><name>Picture</name><xpath>channel/image</xpath><special>2</special></field>
    <field><name>Entries</name><xpath>channel</xpath><special>3</special></field>
    <field><name>Encoding</name><special>1</special></field>
    <field><name>Editor</name><xpath>channel/managingEditor</xpath></field>
    <field><name>Creator</name><xpath>channel/dc:creator</xpath></field>
    <field><name>Summary</name><xpath>channel/description</xpath></field>
    <field><name>Broken</name><xpath>channel/<!-- a comment -->title</xpath></field>
    <!-- a field that is no element -->
    <field><name>Special4</name><xpath>channel/title</xpath><special>4</special></field>
  </fields>
</settings></wdx_Vormel>
)";

// A feed whose channel holds `inside`.
std::string Feed(const std::string& inside, const std::string& channel_attributes = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss>\n<channel" + channel_attributes + ">" + inside +
         "</channel>\n</rss>\n";
}

std::string Children(std::size_t count) {
  std::string xml;
  for (std::size_t i = 0; i < count; ++i) xml += "<child" + std::to_string(i) + "/>";
  return xml;
}

class Explanations : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vormel-explain-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    Write("Vormel.xml", kSettings);
    module_ = std::make_unique<Module>(VORMEL_MODULE, root_ / "Vormel.xml");
    ASSERT_EQ(module_->load_messages(), "");
  }
  void TearDown() override {
    module_.reset();
    fs::remove_all(root_);
  }

  fs::path Write(const std::string& name, const std::string& bytes) {
    std::ofstream out(root_ / name, std::ios::binary);
    out << bytes;
    return root_ / name;
  }

  fs::path root_;
  std::unique_ptr<Module> module_;
};

struct Case {
  const char* name;
  std::string xml;  // the file; "-" for none at all, "/" for a folder
  int field;
  int unit;
  int code;            // what the module answers
  std::string reason;  // a part of the reason; "": there must be none
};

// One row: the module's answer is the expected one, the explanation agrees
// with it, and the reason says what the row expects.
void Check(Module& module, Explainer& explainer, const fs::path& file, const Case& c) {
  SCOPED_TRACE(c.name);
  Answer answer = module.Value(file.string(), c.field, c.unit);
  Verdict verdict = explainer.Field(file.string(), c.field, c.unit);
  EXPECT_EQ(answer.code, c.code) << answer.text;
  EXPECT_TRUE(Agrees(answer, verdict)) << "module " << answer.code << " '" << answer.text << "', explained "
                                       << verdict.kind << " '" << verdict.value << "': " << verdict.reason;
  std::string reason = ReasonFor(answer, verdict);
  if (c.reason.empty()) {
    EXPECT_EQ(reason, "");
  } else {
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

TEST_F(Explanations, AgreeWithTheModule) {
  using vormel::cli::kFieldEmpty;
  using vormel::cli::kFileError;
  using vormel::cli::kNumber;
  using vormel::cli::kString;
  const std::string ok =
      Feed("<title>T</title><item><title>One</title></item><item><title>Two</title></item>");
  const std::string long_text(kValueBuffer, 'x');
  const std::vector<Case> cases = {
      // The file.
      {"no such file", "-", kTitle, 0, kFileError, "the file cannot be opened: No such file"},
      {"a folder", "/", kTitle, 0, kFileError, "the file cannot be opened: "},
      {"empty", "", kTitle, 0, kFileError, "the file is empty"},
      {"empty: also the encoding", "", kEncoding, 0, kFileError, "the file is empty"},
      {"truncated", "<?xml version=\"1.0\"?>\n<rss>\n<channel><title>Cut", kTitle, 0, kFileError,
       "the file is not well-formed: no element found at line 3, column 20"},
      {"mismatched tag", "<rss>\n<channel>\n</rss>\n", kTitle, 0, kFileError,
       "the file is not well-formed: mismatched tag at line 3, column 3"},
      {"invalid UTF-8", "<rss><channel><title>\xFF</title></channel></rss>", kTitle, 0, kFileError,
       "the file is not well-formed: "},
      {"unknown encoding label", "<?xml version=\"1.0\" encoding=\"x-nowhere-8\"?>\n<rss/>", kTitle, 0,
       kFileError, "the file names the encoding 'x-nowhere-8', which is not known"},
      {"undeclared entity, no DTD", "<rss><channel><title>a&nbsp;b</title></channel></rss>", kTitle, 0,
       kFileError, "the file refers to entity 'nbsp', which is not declared at line 1, column 23"},
      {"undeclared entity, external DTD never read",
       "<?xml version=\"1.0\" standalone=\"yes\"?>\n<!DOCTYPE rss SYSTEM \"rss.dtd\">\n"
       "<rss><channel><title>&laquo;T&raquo;</title></channel></rss>",
       kTitle, 0, kFileError,
       "the file refers to entity 'laquo', which is not declared (the document names an external DTD, which is "
       "never read) at line 3, column 22"},
      {"an external parsed entity, never read",
       "<!DOCTYPE rss [<!ENTITY part SYSTEM \"part.xml\">]>\n<rss><channel><title>T &part;</title></channel></rss>",
       kTitle, 0, kString,
       "&part; stands as written: entity 'part' is external ('part.xml'), and the module never reads it"},
      {"an external parsed entity in an attribute value",
       "<!DOCTYPE rss [<!ENTITY part SYSTEM \"part.xml\">]>\n<rss><channel lang=\"&part;\"/></rss>", kTitle,
       0, kFileError,
       "the file is not well-formed: reference to external entity in attribute at line 2, column 21"},
      {"a namespace rule broken", "<rss xmlns:p=\"http://www.w3.org/XML/1998/namespace\"><channel/></rss>",
       kTitle, 0, kFileError,
       "the file is not well-formed: the prefix \"p\" is bound to http://www.w3.org/XML/1998/namespace, to which "
       "the prefix \"xml\" alone may be bound (Namespaces in XML) at line 1, column 1"},
      {"a UTF-8 byte order mark before a declaration of another encoding",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<rss/>", kTitle, 0, kFileError,
       "the file is saved in UTF-8 (its byte order mark says so), but its declaration names the encoding "
       "'ISO-8859-1'"},
      {"another top-level element", "<feed><title>T</title></feed>", kTitle, 0, kFileError,
       "the file holds no top-level element named 'rss' as the settings' RootNode says (it holds 'feed')"},
      {"another top-level element: the encoding still answers",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><feed/>", kEncoding, 0, kString, ""},
      // Paths.
      {"a value", ok, kTitle, 0, kString, ""},
      {"first step matched nothing", "<rss><head/></rss>", kTitle, 0, kFieldEmpty,
       "step 'channel' of 'channel/title' matched nothing below 'rss' (its child elements: head)"},
      {"later step matched nothing", Feed("<link/>"), kTitle, 0, kFieldEmpty,
       "step 'title' of 'channel/title' matched nothing below 'rss/channel' (its child elements: link)"},
      {"nothing below at all", Feed(""), kTitle, 0, kFieldEmpty, "(it has no child elements)"},
      {"differs in letter case", Feed("<managingeditor>E</managingeditor>"), kEditor, 0, kFieldEmpty,
       "(did you mean 'managingeditor'? it differs in letter case)"},
      {"differs in the namespace prefix", Feed("<creator>C</creator>"), kCreator, 0, kFieldEmpty,
       "(did you mean 'creator'? it differs in the namespace prefix)"},
      {"a prefixed step below a default namespace",
       "<rss><channel xmlns=\"urn:c\" xmlns:dc=\"urn:dc\"><dc:creator>C</dc:creator></channel></rss>",
       kCreator, 0, kString, ""},
      {"the name, with a prefix, in another namespace",
       "<rss><channel xmlns=\"urn:c\" xmlns:a=\"urn:a\"><a:title>T</a:title></channel></rss>", kTitle, 0,
       kFieldEmpty,
       "('a:title' is there, but in the namespace 'urn:a', and a step without a prefix finds only elements in "
       "the namespace of 'channel', 'urn:c', or in none; write the step as 'a:title')"},
      {"the name, without a prefix, in another namespace",
       "<rss><channel xmlns=\"urn:c\"><title xmlns=\"urn:t\">T</title></channel></rss>", kTitle, 0,
       kFieldEmpty,
       "('title' is there, but in the namespace 'urn:t', and a step without a prefix finds only elements in the "
       "namespace of 'channel', 'urn:c', or in none; the file gives it no prefix for a step to name)"},
      {"names listed: fewer than the limit", Feed(Children(kNamesShown - 1)), kTitle, 0, kFieldEmpty,
       "child" + std::to_string(kNamesShown - 2) + ")"},
      {"names listed: at the limit", Feed(Children(kNamesShown)), kTitle, 0, kFieldEmpty,
       "child" + std::to_string(kNamesShown - 1) + ")"},
      {"names listed: one more than the limit", Feed(Children(kNamesShown + 1)), kTitle, 0, kFieldEmpty,
       ", and 1 more)"},
      // Nearest first, by the distance check uses too: two letters swapped
      // are one edit away, nearer than a name two edits away.
      {"names listed: nearest first", Feed("<tizzle/><titel/>"), kTitle, 0, kFieldEmpty,
       "(its child elements: titel, tizzle)"},
      {"no such attribute", Feed("", " language=\"en\""), kLang, 0, kFieldEmpty,
       "'rss/channel' has no attribute 'lang' (its attributes: language)"},
      {"no attributes at all", Feed(""), kLang, 0, kFieldEmpty,
       "has no attribute 'lang' (it has no attributes)"},
      {"an empty element", Feed("<title/>"), kTitle, 0, kString,
       "'rss/channel/title' is there, and its text is empty"},
      {"an empty attribute", Feed("", " lang=\"\""), kLang, 0, kString, "'rss/channel/@lang' is there"},
      {"markup where a text is read", Feed("<description>a <b>b</b></description>"), kSummary, 0, kFileError,
       "'rss/channel/description' holds 2 child nodes (#text, b), not a single text"},
      // Units and items.
      {"unit within the items", ok, kItem, 1, kString, ""},
      {"unit past the last item", ok, kItem, 2, kFieldEmpty,
       "unit 3 is past the last item: 'rss/channel' holds 2 items named 'item'"},
      {"no items at all", Feed("<title>T</title>"), kItem, 0, kFieldEmpty,
       "'rss/channel' holds no item 'item'"},
      {"path inside an item", Feed("<item><link/></item>"), kItem, 0, kFieldEmpty,
       "step 'title' of 'title' matched nothing below 'item[1]'"},
      {"starred path before the items", "<rss/>", kItem, 0, kFieldEmpty, "step 'channel' of 'channel/'"},
      // Templates.
      {"template with items", Feed("<category>a</category><category>b</category>"), kTags, 0, kString, ""},
      {"template with no items", Feed("<title>T</title>"), kTags, 0, kString,
       "a template with no items: 'rss/channel' holds no element 'category'"},
      {"template over empty items", Feed("<category/><category/>"), kTags, 0, kString,
       "the template expands to nothing over the 2 items"},
      {"template's container not there", "<rss/>", kTags, 0, kFieldEmpty,
       "the template's container is not there: step 'channel' of 'channel/' matched nothing below 'rss'"},
      {"template over an item holding markup", Feed("<category>a<b/></category>"), kTags, 0, kFileError,
       "the template reads '' in item 1: 'category[1]' holds 2 child nodes (#text, b)"},
      // Special fields.
      {"special 2 on a node that does not exist", Feed(""), kPicture, 0, kFieldEmpty,
       "special field 2 names no node: step 'image'"},
      {"special 2 on a node without children", Feed("<image/>"), kPicture, 0, kFileError,
       "special field 2 asks for the first child of 'rss/channel/image', which has no children"},
      {"special 2", Feed("<image><url/></image>"), kPicture, 0, kString, ""},
      {"special 3", ok, kEntries, 0, kNumber, ""},
      {"special 3 on a node that does not exist", "<rss/>", kEntries, 0, kFieldEmpty,
       "special field 3 names no node"},
      {"special 1 without a declaration", "<rss/>", kEncoding, 0, kString,
       "the file has no XML declaration naming its encoding"},
      {"special 4 reads as a plain field", ok, kSpecial4, 0, kString, ""},
      {"special 4: a step matched nothing", Feed("<link/>"), kSpecial4, 0, kFieldEmpty,
       "step 'title' of 'channel/title' matched nothing below 'rss/channel' (its child elements: link)"},
      // The settings.
      {"a path holding more than a text", ok, kBrokenPath, 0, kFileError,
       "the field's <xpath> in the settings holds more than a text"},
      {"a field that is no element", ok, kNoElement, 0, kFileError, "field 11 is no element"},
      // The host's buffer.
      {"value one byte short of the buffer", Feed("<title>" + long_text.substr(2) + "</title>"), kTitle, 0,
       kString, ""},
      {"value that fills the buffer", Feed("<title>" + long_text.substr(1) + "</title>"), kTitle, 0, kString,
       ""},
      {"value one byte more than the buffer holds", Feed("<title>" + long_text + "</title>"), kTitle, 0,
       kString, "cut at the host's buffer of 2049 bytes: the whole value has 2049 bytes"},
  };
  Explainer explainer((root_ / "Vormel.xml").string());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Each row a file of its own, so that neither side answers from the row before.
    fs::path file = root_ / ("case" + std::to_string(i) + ".xml");
    if (c.xml == "/") fs::create_directory(file);
    else if (c.xml != "-") Write(file.filename().string(), c.xml);
    Check(*module_, explainer, file, c);
  }
}

// A change the module refuses after its path made elements on the way is
// undone whole, in the module and in the command's copy alike: the fields
// read afterwards, and the changes after it, see the file as it was.
TEST_F(Explanations, RefusedChangeLeavesNothingBehind) {
  const fs::path settings = Write("changes.xml", R"(<wdx_Vormel><settings><RootNode>rss</RootNode><fields>
    <f><name>Bad</name><xpath>channel/x y</xpath></f>
    <f><name>Entries</name><xpath>channel</xpath><special>3</special></f>
    <f><name>Title</name><xpath>channel/title</xpath></f>
  </fields></settings></wdx_Vormel>)");
  const fs::path file = Write("feed.xml", "<rss/>");
  Module module(VORMEL_MODULE, settings);
  ASSERT_EQ(module.load_messages(), "");
  EXPECT_EQ(module.Set(file.string(), 0, 0, "v", 0), -2);
  Explainer explainer(settings.string(), Explainer::Purpose::kChanges);
  const auto refused = explainer.Change(file.string(), 0, 0, "v");
  EXPECT_NE(refused.refused.find("\"x y\" is no valid element name"), std::string::npos) << refused.refused;
  // The module holds the file unchanged: the channel its path made is gone.
  EXPECT_EQ(module.Value(file.string(), 1, 0).code, -3);
  Verdict entries = explainer.Field(file.string(), 1, 0);
  EXPECT_EQ(entries.kind, Verdict::kEmpty) << entries.number;
  EXPECT_EQ(explainer.UnwritableChanges(), std::nullopt);
  // A later change of the batch lands as the module makes it.
  EXPECT_EQ(explainer.Change(file.string(), 2, 0, "T").refused, "");
  EXPECT_EQ(explainer.Field(file.string(), 2, 0).value, "T");
  module.EndBatch();
}

// A module of another build (--module) may answer otherwise than this
// build's field reader reads: the reason then says so, whatever the answer.
TEST_F(Explanations, AnswerOfAnotherModuleThatDiffers) {
  using vormel::cli::kFieldEmpty;
  using vormel::cli::kFileError;
  using vormel::cli::kNumber;
  using vormel::cli::kString;
  fs::path file = Write("feed.xml", Feed("<title>T</title>"));
  Explainer explainer((root_ / "Vormel.xml").string());
  Verdict title = explainer.Field(file.string(), kTitle, 0);
  ASSERT_EQ(title.kind, Verdict::kValue);
  ASSERT_EQ(title.value, "T");
  for (Answer other : {Answer{kString, "U", 0}, Answer{kFieldEmpty, "", 0}, Answer{kFileError, "", 0},
                       Answer{kNumber, "", 1}}) {
    SCOPED_TRACE(other.code);
    EXPECT_FALSE(Agrees(other, title));
    EXPECT_EQ(ReasonFor(other, title),
              "the module's answer differs from what the command reads here (a value)");
  }
  Verdict lang = explainer.Field(file.string(), kLang, 0);
  ASSERT_EQ(lang.kind, Verdict::kEmpty);
  EXPECT_EQ(ReasonFor(Answer{kString, "en", 0}, lang),
            "the module's answer differs from what the command reads here (nothing: step '@lang' of "
            "'channel/@lang' matched nothing: 'rss/channel' has no attribute 'lang' (it has no attributes))");
}

// Every error and empty cell that `vormel show -r` gives over the examples
// has a reason, and the reason agrees with the module's answer.
TEST(ExampleExplanations, EveryErrorAndEmptyCellHasAReason) {
  std::size_t explained = 0;
  for (const char* folder : {"ebooks", "catalog", "explain"}) {
    fs::path settings = fs::path(VORMEL_EXAMPLES) / folder / "Vormel.xml";
    Module module(VORMEL_MODULE, settings);
    ASSERT_EQ(module.load_messages(), "");
    Explainer explainer(settings.string());
    std::vector<vormel::cli::Field> fields = module.Fields();
    ASSERT_FALSE(fields.empty()) << folder;
    for (const auto& entry : fs::recursive_directory_iterator(settings.parent_path())) {
      if (entry.path().extension() != ".xml" || entry.path() == settings) continue;
      for (const auto& field : fields) {
        for (std::size_t u = 0; u < std::max<std::size_t>(field.units.size(), 1); ++u) {
          std::string file = entry.path().string();
          SCOPED_TRACE(file + " " + field.name + " unit " + std::to_string(u + 1));
          Answer answer = module.Value(file, field.index, static_cast<int>(u));
          Verdict verdict = explainer.Field(file, field.index, static_cast<int>(u));
          EXPECT_TRUE(Agrees(answer, verdict)) << verdict.reason;
          bool blank = answer.code == vormel::cli::kFieldEmpty || answer.code == vormel::cli::kFileError ||
                       (answer.code == vormel::cli::kString && answer.text.empty());
          if (!blank) continue;
          EXPECT_NE(ReasonFor(answer, verdict), "");
          ++explained;
        }
      }
    }
  }
  EXPECT_GT(explained, 0u);
}

// Settings `text` that read files as needed.
std::string AsNeeded(const std::string& text) {
  const std::size_t at = text.find("<settings>");
  EXPECT_NE(at, std::string::npos);
  return text.substr(0, at + 10) + "<reading>as-needed</reading>" + text.substr(at + 10);
}

// Read as needed, every cell of the examples (broken drafts included) is
// explained as the module answers it.
TEST(ExampleExplanations, ReadAsNeededAgreesWithTheModule) {
  std::string pattern = (fs::temp_directory_path() / "vormel-explain-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path temporary = pattern;
  std::size_t cells = 0;
  for (const char* folder : {"ebooks", "catalog", "explain"}) {
    const fs::path examples = fs::path(VORMEL_EXAMPLES) / folder;
    std::ifstream in(examples / "Vormel.xml", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const fs::path settings = temporary / (std::string(folder) + ".xml");
    std::ofstream(settings, std::ios::binary) << AsNeeded(text);
    Module module(VORMEL_MODULE, settings);
    ASSERT_EQ(module.load_messages(), "");
    Explainer explainer(settings.string());
    ASSERT_EQ(explainer.reading(), vormel::xmldom::Reading::kAsNeeded);
    std::vector<vormel::cli::Field> fields = module.Fields();
    ASSERT_FALSE(fields.empty()) << folder;
    for (const auto& entry : fs::recursive_directory_iterator(examples)) {
      if (entry.path().extension() != ".xml" || entry.path().filename() == "Vormel.xml") continue;
      for (const auto& field : fields) {
        for (std::size_t u = 0; u < std::max<std::size_t>(field.units.size(), 1); ++u) {
          std::string file = entry.path().string();
          SCOPED_TRACE(file + " " + field.name + " unit " + std::to_string(u + 1));
          Answer answer = module.Value(file, field.index, static_cast<int>(u));
          Verdict verdict = explainer.Field(file, field.index, static_cast<int>(u));
          EXPECT_TRUE(Agrees(answer, verdict)) << answer.code << " " << verdict.reason;
          ++cells;
        }
      }
    }
  }
  fs::remove_all(temporary);
  EXPECT_GT(cells, 100u);
}

// A feed with a fault before, between or after what the fields need, read
// as needed: each field as the module answers it, the fields before the
// fault with their values, the fault the file's reason for the others; and
// the note on how much was read only where the end was not reached.
TEST_F(Explanations, ReadAsNeededUpToAFault) {
  using vormel::cli::kFileError;
  using vormel::cli::kString;
  Write("needed.xml", AsNeeded(kSettings));
  Module needed(VORMEL_MODULE, root_ / "needed.xml");
  ASSERT_EQ(needed.load_messages(), "");
  const std::string fault = "<x a=\"1\" a=\"2\"/>";
  // A megabyte that no field needs, more than a piece read at a time.
  const std::string tail = "<!--" + std::string(1 << 20, 'c') + "-->";
  // A comment as long as the first piece read as needed.
  const std::string piece = "<!--" + std::string(vormel::xmldom::sizes::kFirstPieceAsNeeded, 'p') + "-->";
  const std::string stopped = "read as needed: reading stopped at the fault, line ";
  const std::string checked = "read as needed: checked up to line ";
  struct Row {
    const char* name;
    std::string xml;
    int title;         // the module's answer for Title, read as needed
    int summary;       // and for Summary, which comes after the title
    std::string note;  // how explain's note on the reading starts; "": no note
  };
  const std::vector<Row> rows = {
      {"fault first", Feed(fault + "<title>T</title><description>D</description>" + tail), kFileError,
       kFileError, stopped},
      // Met in the step that settles the title, the fault is its answer.
      {"fault in the title's step", Feed("<title>T</title>" + fault + "<description>D</description>" + tail),
       kFileError, kFileError, stopped},
      {"fault between, a piece after the title",
       Feed("<title>T</title>" + piece + fault + "<description>D</description>" + tail), kString, kFileError,
       stopped},
      {"fault after the channel",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss>\n<channel><title>T</title><description>D"
       "</description></channel>\n" +
           tail + fault + "\n</rss>\n",
       kString, kString, checked},
      {"no fault", Feed("<title>T</title><description>D</description>" + tail), kString, kString, checked},
      {"no fault, a small file read whole", Feed("<title>T</title><description>D</description>"), kString,
       kString, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path file = Write("feed.xml", row.xml);
    Explainer explainer((root_ / "needed.xml").string());
    // Title, then Summary: the order explain asks them in.
    for (auto [field, code] : {std::pair{kTitle, row.title}, std::pair{kSummary, row.summary}}) {
      Answer answer = needed.Value(file.string(), field, 0);
      Verdict verdict = explainer.Field(file.string(), field, 0);
      EXPECT_EQ(answer.code, code) << field;
      EXPECT_TRUE(Agrees(answer, verdict)) << field << ": " << answer.code << " " << verdict.reason;
      if (code == kFileError) {
        EXPECT_TRUE(verdict.whole_file) << field;
        EXPECT_NE(verdict.reason.find("duplicate attribute"), std::string::npos) << verdict.reason;
      }
    }
    std::optional<std::string> note = explainer.PartReadNote(file.string());
    EXPECT_EQ(note.has_value(), !row.note.empty()) << note.value_or("");
    if (note) {
      EXPECT_TRUE(note->starts_with(row.note)) << *note;
      EXPECT_EQ(note->ends_with("; a fault after that point would not show"), row.note == checked) << *note;
    }
    // Read whole, the same file is one error, and there is nothing to note.
    Explainer whole((root_ / "Vormel.xml").string());
    Verdict title = whole.Field(file.string(), kTitle, 0);
    EXPECT_EQ(title.kind, row.xml.find(fault) == std::string::npos ? Verdict::kValue : Verdict::kError);
    EXPECT_EQ(whole.PartReadNote(file.string()), std::nullopt);
  }
}

// Read as needed, explain says for every file not checked to its end,
// however small, where checking stopped and how many bytes were read: the
// fault that ended the reading, or the line and column the parser reached.
TEST_F(Explanations, ReadingNoteSaysWhereCheckingStopped) {
  using vormel::cli::kFileError;
  using vormel::cli::kString;
  using vormel::xmldom::sizes::kFirstPieceAsNeeded;
  using vormel::xmldom::sizes::kSmallFile;
  Write("r.xml", AsNeeded("<wdx_Vormel><settings><RootNode>r</RootNode><fields>"
                          "<field><name>A</name><xpath>a</xpath></field></fields></settings></wdx_Vormel>"));
  Module module(VORMEL_MODULE, root_ / "r.xml");
  ASSERT_EQ(module.load_messages(), "");
  using vormel::cli::Grouped;
  struct Row {
    const char* name;
    std::string xml;
    int code;            // the module's answer
    std::string reason;  // a part of the file's reason; "": none
    std::size_t read;    // the bytes read, as the note says them
    std::string place;   // where checking stopped, as the note says it; "": no note
  };
  const std::string comment = "<!--" + std::string(20000, 'y') + "-->";
  const std::string long_comment = "<!--" + std::string(kSmallFile, 'y') + "-->";
  const std::string early = "<r><a>1</a><b></c></r>";
  const std::string junk = "<r><a>1</a><z>2</z></r><bad";
  const std::vector<Row> rows = {
      // The fault stands in what is read for the answer: a small file is
      // read whole, a larger one as far as the first piece.
      {"a fault after the answer, then 20 KB", early + comment, kFileError,
       "mismatched tag at line 1, column 17", early.size() + comment.size(),
       "reading stopped at the fault, line 1, column 17"},
      {"the same, then more than a small file", early + long_comment, kFileError,
       "mismatched tag at line 1, column 17", kFirstPieceAsNeeded,
       "reading stopped at the fault, line 1, column 17"},
      {"junk after the root, 27 bytes", junk, kFileError, "junk after document element at line 1, column 24",
       junk.size(), "reading stopped at the fault, line 1, column 24"},
      // No fault met: the value, and where the parser stood, before the
      // comment it had not yet read to its end.
      {"a value before a long comment", "<r>\n  <a>1</a>\n" + long_comment + "</r>", kString, "",
       kFirstPieceAsNeeded, "checked up to line 3, column 1"},
      {"a small file without a fault", "<r><a>1</a></r>" + comment, kString, "", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path file = Write("a.xml", row.xml);
    Explainer explainer((root_ / "r.xml").string());
    Answer answer = module.Value(file.string(), 0, 0);
    Verdict verdict = explainer.Field(file.string(), 0, 0);
    EXPECT_EQ(answer.code, row.code);
    EXPECT_TRUE(Agrees(answer, verdict)) << verdict.reason;
    if (row.reason.empty()) {
      EXPECT_EQ(verdict.reason, "");
    } else {
      EXPECT_TRUE(verdict.whole_file);
      EXPECT_NE(verdict.reason.find(row.reason), std::string::npos) << verdict.reason;
    }
    std::optional<std::string> note = explainer.PartReadNote(file.string());
    if (row.place.empty()) {
      EXPECT_EQ(note, std::nullopt) << *note;
      EXPECT_TRUE(explainer.CheckedToEnd(file.string()));
      continue;
    }
    ASSERT_TRUE(note);
    EXPECT_FALSE(explainer.CheckedToEnd(file.string()));
    EXPECT_EQ(note->find("read as needed: " + row.place + ", with " + Grouped(row.read) + " of " +
                         Grouped(row.xml.size()) + " bytes read"),
              0u)
        << *note;
  }
}

// A file the user may not read cannot be opened; the system's reason is given.
TEST_F(Explanations, FileThatMayNotBeRead) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root, which reads every file";
  Explainer explainer((root_ / "Vormel.xml").string());
  fs::path locked = Write("locked.xml", Feed("<title>T</title>"));
  chmod(locked.c_str(), 0);
  Check(*module_, explainer, locked,
        {"no permission", "", kTitle, 0, vormel::cli::kFileError,
         "the file cannot be opened: Permission denied"});
}

// Where a file is not well-formed, its line is shown with a caret under the
// column; a long line as a window of kLineShown characters around it.
TEST_F(Explanations, CaretUnderTheColumn) {
  struct CaretCase {
    const char* name;
    std::string line;  // the second line of the file, where the error is
    std::string shown;
    std::string caret;
  };
  // A line holding a mismatched end tag after `before` characters; the
  // parser places the error at the end tag's name, column before + 3.
  auto broken = [](std::size_t before, std::size_t after) {
    return "<a>" + std::string(before - 3, 'x') + "</b>" + std::string(after, 'y');
  };
  const std::size_t half = kLineShown / 2;
  const std::string line_at_limit = broken(kLineShown - 5, 1);
  const std::string line_past_limit = broken(kLineShown - 4, 1);
  const std::string line_long = broken(kLineShown, kLineShown - 4);
  const std::vector<CaretCase> cases = {
      {"a tab stays a tab under the line", "<a>\t</b>", "  2 | <a>\t</b>", "    |    \t  ^"},
      {"multi-byte characters count as one", "<a>\xC3\xA9\xC3\xA9</b>", "  2 | <a>\xC3\xA9\xC3\xA9</b>",
       "    |        ^"},
      {"a line of kLineShown characters is shown whole", line_at_limit, "  2 | " + line_at_limit,
       "    | " + std::string(kLineShown - 3, ' ') + "^"},
      {"one character more: a window, cut at the start", line_past_limit,
       "  2 | \u2026" + line_past_limit.substr(1), "    | " + std::string(kLineShown - 2, ' ') + "^"},
      {"a long line: a window around the column", line_long,
       "  2 | \u2026" + line_long.substr(half + 2, kLineShown) + "\u2026",
       "    | " + std::string(half + 1, ' ') + "^"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = Write("caret.xml", "<rss>\n" + c.line + "\n</rss>\n");
    Explainer explainer((root_ / "Vormel.xml").string());
    std::optional<Verdict> problem = explainer.FileProblem(file.string());
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->reason.find("not well-formed"), std::string::npos) << problem->reason;
    ASSERT_EQ(problem->context.size(), 2u) << problem->reason;
    EXPECT_EQ(problem->context[0], c.shown);
    EXPECT_EQ(problem->context[1], c.caret);
  }
}

// The line under a reason is shown in UTF-8, read in the file's encoding.
TEST_F(Explanations, CaretLineInTheFilesEncoding) {
  auto utf16 = [](const std::string& ascii_and_utf8, bool little_endian) {
    // Only ASCII and the Cyrillic letters of the line below are needed.
    std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (std::size_t i = 0; i < ascii_and_utf8.size(); ++i) {
      unsigned c = static_cast<unsigned char>(ascii_and_utf8[i]);
      if (c >= 0xC0) {
        c = (c & 0x1F) << 6 | (static_cast<unsigned char>(ascii_and_utf8[++i]) & 0x3F);
      }
      char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
      out += little_endian ? std::string{low, high} : std::string{high, low};
    }
    return out;
  };
  const std::string text = "<rss>\n<a>\u041a\u043d\u0438\u0433\u0430</b>\n</rss>\n";
  struct EncodingCase {
    const char* name;
    std::string bytes;
  };
  const std::vector<EncodingCase> cases = {
      {"windows-1251",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?><rss>\n<a>\xCA\xED\xE8\xE3\xE0</b>\n</rss>\n"},
      {"KOI8-R", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><rss>\n<a>\xEB\xCE\xC9\xC7\xC1</b>\n</rss>\n"},
      {"UTF-16LE", utf16(text, true)},
      {"UTF-16BE", utf16(text, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = Write("encoded.xml", c.bytes);
    Explainer explainer((root_ / "Vormel.xml").string());
    std::optional<Verdict> problem = explainer.FileProblem(file.string());
    ASSERT_TRUE(problem);
    ASSERT_EQ(problem->context.size(), 2u) << problem->reason;
    EXPECT_EQ(problem->context[0], "  2 | <a>\u041a\u043d\u0438\u0433\u0430</b>");
    EXPECT_EQ(problem->context[1], "    |           ^");
  }
}

}  // namespace
