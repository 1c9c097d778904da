// The builder driven as a reader other than expat would drive it: events
// with their input offsets, texts in pieces cut anywhere. The tree must be
// the one the parser builds from the same bytes, and the builder's own
// faults must reach the reader, which places them.
#include "xmldom/builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "test_util.h"
#include "xmldom/document_impl.h"

namespace vormel::xmldom::test {
namespace {

using A = DocumentAccess;

// A reader over `input` that records the faults it is told of.
class FakeReader final : public Reader {
 public:
  explicit FakeReader(std::string input) : input_(std::move(input)) {}
  std::string Decoded(std::size_t begin, std::size_t end) override {
    return input_.substr(begin, end - begin);
  }
  void RootEnded(std::size_t) override { ++roots_ended; }
  void Fail(ErrorCode code, std::string reason, std::string) override {
    faults.push_back({code, std::move(reason)});
  }
  // The span of the first `token` at or after `from`.
  Span At(std::string_view token, std::size_t from = 0) const {
    std::size_t begin = input_.find(token, from);
    EXPECT_NE(begin, std::string::npos) << token;
    return {begin, begin + token.size()};
  }

  struct Fault {
    ErrorCode code;
    std::string reason;
  };
  std::vector<Fault> faults;
  int roots_ended = 0;

 private:
  std::string input_;
};

// A document the builder fills, and a reader over its bytes.
struct Built {
  explicit Built(const std::string& input)
      : doc(Document::Create()), reader(input), builder(A::Of(*doc), reader) {}
  Document::Impl& impl() { return A::Of(*doc); }
  std::shared_ptr<Document> doc;
  FakeReader reader;
  Builder builder;
};

TEST(BuilderTest, EventsWithOffsetsBuildTheTreeTheParserBuilds) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<r xmlns:p=\"urn:p\" a=\"1\">\n  <p:x p:b=\"2\">one &amp; two</p:x>\n"
      "  <!--c--><?go now?><y/><![CDATA[<z>]]>\n</r>\n";
  Built b(xml);
  auto& r = b.reader;
  auto& builder = b.builder;
  ASSERT_TRUE(builder.Declaration("1.0", nullptr, -1, r.At("<?xml version=\"1.0\"?>")));
  Attribute root_attributes[] = {{"xmlns:p", "urn:p"}, {"a", "1"}};
  ASSERT_TRUE(builder.StartElement({"r", root_attributes, 2, true, r.At("<r xmlns:p=\"urn:p\" a=\"1\">")}));
  // Whitespace in two pieces: layout, no node.
  builder.Text("\n ");
  builder.Text(" ");
  Attribute x_attributes[] = {{"p:b", "2"}};
  const Span x = r.At("<p:x p:b=\"2\">");
  ASSERT_TRUE(builder.StartElement({"p:x", x_attributes, 1, false, x}));
  // A text cut around a reference, as a reader delivers it.
  builder.Text("one ");
  builder.Text("&");
  builder.Text(" two");
  builder.EndElement(r.At("</p:x>"));
  builder.Text("\n  ");
  ASSERT_TRUE(builder.Comment("c", r.At("<!--c-->")));
  ASSERT_TRUE(builder.ProcessingInstruction("go", "now", r.At("<?go now?>")));
  const Span y = r.At("<y/>");
  ASSERT_TRUE(builder.StartElement({"y", nullptr, 0, false, y}));
  builder.EndElement({y.end, y.end});  // an empty-element tag ends where it ends
  const Span cdata = r.At("<![CDATA[<z>]]>");
  builder.StartCdata({cdata.begin, cdata.begin + 9});
  builder.Text("<z>");
  builder.EndCdata({cdata.end - 3, cdata.end});
  builder.Text("\n");
  builder.EndElement(r.At("</r>"));
  builder.End(xml.size());
  b.impl().has_tree = true;

  EXPECT_TRUE(r.faults.empty());
  EXPECT_EQ(r.roots_ended, 1);
  auto parsed = Parse(xml);
  EXPECT_EQ(Dump(*b.doc), Dump(*parsed));
  EXPECT_EQ(b.doc->Xml(), parsed->Xml());
  // The text's place is where the tag before it ends; an element's runs
  // from its start tag to the end of its end tag.
  Node* built_x = Locate(*b.doc, "1/0");
  EXPECT_EQ(A::SourceBegin(built_x), x.begin);
  EXPECT_EQ(A::SourceEnd(built_x), r.At("</p:x>").end);
  Node* built_y = Locate(*b.doc, "1/3");
  EXPECT_EQ(A::SourceBegin(built_y), y.begin);
  EXPECT_EQ(A::SourceEnd(built_y), y.end);
}

// The builder's faults reach the reader, and the event that met one says so.
TEST(BuilderTest, FaultsOfTheBuilderGoToTheReader) {
  struct Case {
    const char* what;
    const char* name;
    std::vector<Attribute> attributes;
    ErrorCode code;
    const char* reason_part;
  };
  const Case cases[] = {
      {"unbound element prefix", "q:e", {}, ErrorCode::kUnboundPrefix, "\"q\""},
      {"unbound attribute prefix", "e", {{"q:a", "1"}}, ErrorCode::kUnboundPrefix, "\"q\""},
      {"xmlns as a prefix", "xmlns:e", {}, ErrorCode::kUnboundPrefix, "\"xmlns\""},
      {"declared xmlns", "e", {{"xmlns:xmlns", "urn:x"}}, ErrorCode::kNotWellFormed, "\"xmlns\" is declared"},
      {"one expanded name twice",
       "e",
       {{"xmlns:p", "urn:a"}, {"xmlns:q", "urn:a"}, {"p:a", "1"}, {"q:a", "2"}},
       ErrorCode::kNotWellFormed,
       "\"p:a\" and \"q:a\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Built b("<e/>");
    bool declares = false;
    for (const Attribute& a : c.attributes) declares = declares || a.name.starts_with("xmlns");
    EXPECT_FALSE(
        b.builder.StartElement({c.name, c.attributes.data(), c.attributes.size(), declares, {0, 4}}));
    ASSERT_EQ(b.reader.faults.size(), 1u);
    EXPECT_EQ(b.reader.faults[0].code, c.code);
    EXPECT_NE(b.reader.faults[0].reason.find(c.reason_part), std::string::npos) << b.reader.faults[0].reason;
  }
}

// Whether a text is whitespace is judged on its pieces as they come: one
// piece that is not makes the whole text a node, wherever it stands.
TEST(BuilderTest, TextInPiecesIsOneNodeOrLayout) {
  struct Case {
    std::vector<std::string_view> pieces;
    bool node;
  };
  const Case cases[] = {
      {{" ", "\n", "\t "}, false},
      {{"x", " "}, true},
      {{" ", "x"}, true},
      {{" ", "\n", "x", " "}, true},
  };
  for (const Case& c : cases) {
    std::string text;
    for (auto piece : c.pieces) text += piece;
    SCOPED_TRACE(Quote(text));
    const std::string xml = "<r><a/>" + text + "</r>";
    Built b(xml);
    auto& r = b.reader;
    ASSERT_TRUE(b.builder.StartElement({"r", nullptr, 0, false, r.At("<r>")}));
    const Span a = r.At("<a/>");
    ASSERT_TRUE(b.builder.StartElement({"a", nullptr, 0, false, a}));
    b.builder.EndElement({a.end, a.end});
    for (auto piece : c.pieces) b.builder.Text(piece);
    b.builder.EndElement(r.At("</r>"));
    b.builder.End(xml.size());
    b.impl().has_tree = true;
    Node* root = Locate(*b.doc, "0");
    ASSERT_EQ(root->ChildCount(), c.node ? 2u : 1u);
    if (c.node) {
      Node* t = root->ChildAt(1);
      EXPECT_EQ(t->Text(), text);
      EXPECT_EQ(A::SourceBegin(t), a.end);
    }
    auto parsed = Parse(xml);
    EXPECT_EQ(b.doc->Xml(), parsed->Xml());
  }
}

// Between two steps of a read as needed the tree may make the text an open
// element holds in itself its first child; what the builder adds to that
// element next goes after that text, whatever it is.
TEST(BuilderTest, ContentAfterATextTheTreeMadeAChildBetweenSteps) {
  struct Case {
    const char* what;
    std::string after;  // what follows the text in <a>
    std::function<void(Builder&, FakeReader&)> events;
    const char* children;  // of <a>
  };
  const std::vector<Case> cases = {
      {"an element", "<b/>",
       [](Builder& builder, FakeReader& r) {
         const Span b = r.At("<b/>");
         ASSERT_TRUE(builder.StartElement({"b", nullptr, 0, false, b}));
         builder.EndElement({b.end, b.end});
       },
       "#text b"},
      {"a comment", "<!--c-->",
       [](Builder& builder, FakeReader& r) { ASSERT_TRUE(builder.Comment("c", r.At("<!--c-->"))); },
       "#text #comment"},
      {"a processing instruction", "<?p d?>",
       [](Builder& builder, FakeReader& r) {
         ASSERT_TRUE(builder.ProcessingInstruction("p", "d", r.At("<?p d?>")));
       },
       "#text p"},
      {"a CDATA section", "<![CDATA[x]]>",
       [](Builder& builder, FakeReader& r) {
         const Span cdata = r.At("<![CDATA[x]]>");
         builder.StartCdata({cdata.begin, cdata.begin + 9});
         builder.Text("x");
         builder.EndCdata({cdata.end - 3, cdata.end});
       },
       "#text #cdata-section"},
      {"an element, then a text", "<b/>two",
       [](Builder& builder, FakeReader& r) {
         const Span b = r.At("<b/>");
         ASSERT_TRUE(builder.StartElement({"b", nullptr, 0, false, b}));
         builder.EndElement({b.end, b.end});
         builder.WholeText("two", r.At("two"));
       },
       "#text b #text"},
      {"nothing", "", [](Builder&, FakeReader&) {}, "#text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string xml = "<r><a>one" + c.after + "</a><c/></r>";
    Built b(xml);
    auto& r = b.reader;
    auto& builder = b.builder;
    ASSERT_TRUE(builder.StartElement({"r", nullptr, 0, false, r.At("<r>")}));
    ASSERT_TRUE(builder.StartElement({"a", nullptr, 0, false, r.At("<a>")}));
    builder.WholeText("one", r.At("one"));
    builder.Pause();
    Node* a = Locate(*b.doc, "0/0");
    ASSERT_TRUE(a->FirstChild());
    EXPECT_EQ(a->FirstChild()->Text(), "one");
    c.events(builder, r);
    builder.EndElement(r.At("</a>"));
    const Span c_tag = r.At("<c/>");
    ASSERT_TRUE(builder.StartElement({"c", nullptr, 0, false, c_tag}));
    builder.EndElement({c_tag.end, c_tag.end});
    builder.EndElement(r.At("</r>"));
    builder.End(xml.size());
    b.impl().has_tree = true;
    EXPECT_TRUE(r.faults.empty());
    EXPECT_EQ(ChildNames(a), c.children);
    EXPECT_EQ(ChildNames(b.doc->RootElement()), "a c");
    EXPECT_EQ(b.doc->Xml(), Parse(xml)->Xml());
    EXPECT_TRUE(ReadsBackAs(xml, *b.doc));
  }
}

// A whitespace run is known by its code up to LayoutTable::kCodedRun
// characters: runs just below, at and above that length, alone (layout) and
// with a character after them (a text), in pieces cut anywhere, keep every
// character.
TEST(BuilderTest, WhitespaceRunsAroundTheCodedLength) {
  const std::string pattern = "\n\t \r  \n";
  for (std::size_t length :
       {LayoutTable::kCodedRun - 1, LayoutTable::kCodedRun, LayoutTable::kCodedRun + 1}) {
    std::string run;
    while (run.size() < length) run += pattern[run.size() % pattern.size()];
    for (const std::string& text : {run, run + "x", "x" + run}) {
      for (std::size_t cut : {std::size_t{1}, length / 2, length}) {
        SCOPED_TRACE(Quote(text) + " cut at " + std::to_string(cut));
        // The layout before an element and the text (or layout) before the end tag.
        const std::string xml = "<r>" + text + "<a/>" + text + "</r>";
        Built b(xml);
        auto& r = b.reader;
        ASSERT_TRUE(b.builder.StartElement({"r", nullptr, 0, false, r.At("<r>")}));
        b.builder.Text(std::string_view(text).substr(0, cut));
        b.builder.Text(std::string_view(text).substr(cut));
        const Span a = r.At("<a/>");
        ASSERT_TRUE(b.builder.StartElement({"a", nullptr, 0, false, a}));
        b.builder.EndElement({a.end, a.end});
        b.builder.Text(std::string_view(text).substr(0, cut));
        b.builder.Text(std::string_view(text).substr(cut));
        b.builder.EndElement(r.At("</r>"));
        b.builder.End(xml.size());
        b.impl().has_tree = true;
        // A CR, which a reader gives only from a reference, is written as one.
        std::string expected;
        for (char c : xml) expected += c == '\r' ? std::string("&#13;") : std::string(1, c);
        const std::string built = b.doc->Xml();
        EXPECT_EQ(built, expected);
      }
    }
  }
}

// A text is written where the document stores its strings when at least
// the least room is left there, and moves to a buffer of its own when it
// outgrows the room: each way it is stored whole, and in place it takes no
// chunk of its own.
TEST(BuilderTest, TextAroundTheRoomWhereItIsWritten) {
  constexpr std::size_t kLeast = 256;  // TextJoin's least room
  struct Case {
    std::size_t room;    // bytes left after the strings of the current chunk
    std::size_t length;  // of the text, given in two pieces
  };
  const Case cases[] = {
      {kLeast - 1, 10},
      {kLeast, 10},
      {kLeast + 1, 10},
      {kLeast + 40, kLeast + 39},
      {kLeast + 40, kLeast + 40},
      {kLeast + 40, kLeast + 41},
      {kLeast + 40, 3 * kLeast},
      // Around the longest text with a one-byte header, which is written
      // after one: a longer one moves to make room for two.
      {kLeast + 40, sizes::kShortStringBelow - 1},
      {kLeast + 40, sizes::kShortStringBelow},
      {kLeast + 40, sizes::kShortStringBelow + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("room " + std::to_string(c.room) + ", text " + std::to_string(c.length));
    std::string text(c.length, 'x');
    text[0] = 'a';
    text.back() = 'z';
    const std::string xml = "<r>" + text + "</r>";
    Built b(xml);
    Document::Impl& d = b.impl();
    auto& r = b.reader;
    ASSERT_TRUE(b.builder.StartElement({"r", nullptr, 0, false, r.At("<r>")}));
    // A filler leaves `room` bytes after it and the longest header a text
    // written there can have.
    const std::size_t used = d.str_used + Document::Impl::kInPlaceHeader + c.room;
    ASSERT_LT(used, d.str_capacity);
    const std::string filler(sizes::LongestStringIn(d.str_capacity - used), '-');
    const std::uint32_t filler_ref = d.Store(filler);
    ASSERT_EQ(d.str_capacity - d.str_used, Document::Impl::kInPlaceHeader + c.room);
    const std::size_t chunks = d.str_chunks.size();
    b.builder.Text(std::string_view(text).substr(0, c.length / 2));
    b.builder.Text(std::string_view(text).substr(c.length / 2));
    b.builder.EndElement(r.At("</r>"));
    b.builder.End(xml.size());
    d.has_tree = true;
    EXPECT_EQ(b.doc->RootElement()->Text(), text);
    EXPECT_EQ(b.doc->Xml(), Parse(xml)->Xml());
    if (c.room >= kLeast && c.length <= c.room) {
      EXPECT_EQ(d.str_chunks.size(), chunks);
      EXPECT_LE(d.str_used, d.str_capacity);
    }
    EXPECT_EQ(d.Str(filler_ref), filler);
  }
}

}  // namespace
}  // namespace vormel::xmldom::test
