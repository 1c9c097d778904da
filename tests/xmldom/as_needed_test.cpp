// Documents read as needed: every answer equals the answer after a whole
// read, wherever the seams between pieces fall; reading stops where the
// answer is final; a fault past that shows in no answer, and a fault met
// ends the read: it fails every answer and nothing more is read; a small
// file is read whole; changes and writes read everything first; no file
// stays open between calls, and a file that changed is never read on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"
#include "xmldom/sizes.h"
#include "xmldom/xmldom.h"

namespace vormel::xmldom::test {
namespace {

using sizes::kFirstPieceAsNeeded;
using sizes::kParseStep;
using sizes::kParseStepShare;
using sizes::kSmallFile;

// `xml` followed by line breaks up to kSmallFile bytes, so that it is read
// in pieces and steps rather than whole.
std::string NotSmall(std::string xml) {
  if (xml.size() < kSmallFile) xml.append(kSmallFile - xml.size(), '\n');
  return xml;
}

// The seams between the first pieces of a document read as needed (each
// piece is as large as all read before it), and between steps of the parse
// inside the first piece and the second.
constexpr std::size_t kSeams[] = {kParseStep, kFirstPieceAsNeeded, kFirstPieceAsNeeded + kParseStep,
                                  2 * kFirstPieceAsNeeded, 4 * kFirstPieceAsNeeded};

// A path of child names from the root element, then what is asked of the
// node it leads to. Every answer is a string, and so is every error.
struct Query {
  std::vector<std::string> path;
  enum Ask { kText, kCount, kFirst, kChildren, kAttribute, kEncoding, kHasChildren } ask;
  std::string attribute = {};
};

std::string Answer(Document& doc, const Query& q) {
  try {
    if (q.ask == Query::kEncoding) return "encoding " + doc.Encoding();
    Node* node = doc.RootElement();
    for (const std::string& step : q.path) {
      if (!node) break;
      node = node->FindChild(step);
    }
    if (!node) return "no node";
    switch (q.ask) {
      case Query::kText: return "text " + std::string(node->Text());
      case Query::kCount: return "count " + std::to_string(node->ChildCount());
      case Query::kFirst: {
        Node* first = node->FirstChild();
        return first ? "first " + std::string(first->Name()) : "no first";
      }
      case Query::kChildren: return "children " + ChildNames(node);
      case Query::kAttribute: {
        Node* a = node->FindAttribute(q.attribute);
        return a ? "attribute " + std::string(a->Text()) : "no attribute";
      }
      case Query::kHasChildren: return node->HasChildNodes() ? "has children" : "no children";
      case Query::kEncoding: break;
    }
  } catch (const Error& e) {
    return "error " + std::to_string(static_cast<int>(e.code())) + " " + e.reason();
  }
  return "?";
}

// A document in three parts: the seams are made to fall inside `marked`.
struct Shape {
  const char* name;
  std::string before;  // up to and with the root's start tag
  std::string marked;
  std::string after;
  std::vector<Query> queries;
};

std::vector<Shape> Shapes() {
  using Q = Query;
  return {
      {"names",
       "<?xml version=\"1.0\"?>\n<r xmlns:p=\"urn:p\">",
       "<p:a>local</p:a><a k=\"v\">full</a><b>two</b>",
       "<c><d>x</d>mixed<e/></c></r>\n",
       {{{"a"}, Q::kText},
        {{"a"}, Q::kAttribute, "k"},
        {{"b"}, Q::kText},
        {{"c"}, Q::kText},
        {{"c"}, Q::kCount},
        {{"c"}, Q::kFirst},
        {{"c"}, Q::kChildren},
        {{}, Q::kChildren},
        {{"c", "d"}, Q::kText},
        {{"zz"}, Q::kText},
        {{}, Q::kEncoding}}},
      {"default namespace",
       "<r xmlns=\"urn:d\">",
       "<x:a xmlns:x=\"urn:other\">no</x:a><a>yes</a>",
       "<b/></r>",
       {{{"a"}, Q::kText}, {{"b"}, Q::kText}, {{"b"}, Q::kHasChildren}, {{}, Q::kCount}}},
      {"texts and sections",
       "<r>",
       "<a>one<![CDATA[two <b> three]]></a><c><![CDATA[only]]></c><d>plain &amp; &#65;</d>",
       "<e><!--c--><?p d?></e></r>",
       {{{"a"}, Q::kText},
        {{"a"}, Q::kCount},
        {{"c"}, Q::kText},
        {{"d"}, Q::kText},
        {{"e"}, Q::kFirst},
        {{"e"}, Q::kCount}}},
      {"entities",
       "<!DOCTYPE r [<!ENTITY e \"<x>from entity</x>\"><!ENTITY t \"text\">]>\n<r>",
       "<a>&e;</a><b>&t; and &t;</b>",
       "</r>",
       {{{"a", "x"}, Q::kText}, {{"b"}, Q::kText}, {{"a"}, Q::kFirst}}},
      {"declared encoding",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>",
       "<a>caf\xe9</a><b>\xe0 la carte</b>",
       "</r>",
       {{{}, Q::kEncoding}, {{"a"}, Q::kText}, {{"b"}, Q::kText}}},
  };
}

// The document with `pad` bytes of padding (inside a comment in the root)
// before the marked part.
std::string Padded(const Shape& shape, std::size_t pad) {
  return shape.before + "<!--" + std::string(pad, 'x') + "-->" + shape.marked + shape.after;
}

TEST(AsNeeded, AnswersEqualAWholeReadWhereverTheSeamsFall) {
  TempDir dir;
  for (const Shape& shape : Shapes()) {
    for (std::size_t seam : kSeams) {
      // The seam falls before every byte of the marked part, one byte before
      // it and right after it.
      const std::size_t fixed = shape.before.size() + 7;
      for (std::ptrdiff_t into = -1; into <= static_cast<std::ptrdiff_t>(shape.marked.size()); ++into) {
        const std::string xml =
            NotSmall(Padded(shape, seam - fixed - static_cast<std::size_t>(into + 1) + 1));
        const std::string file = dir.Write("doc.xml", xml);
        SCOPED_TRACE(std::string(shape.name) + ", seam " + std::to_string(seam) + ", " +
                     std::to_string(into) + " bytes into the marked part");
        // Each query alone on a fresh document, and all in turn on one (an
        // answer may leave a mark: the text of an empty element is a child).
        auto whole = Document::FromFile(file);
        auto shared = Document::FromFile(file, Reading::kAsNeeded);
        for (const Query& q : shape.queries) {
          auto fresh = Document::FromFile(file, Reading::kAsNeeded);
          EXPECT_EQ(Answer(*fresh, q), Answer(*Document::FromFile(file), q));
          EXPECT_EQ(Answer(*shared, q), Answer(*whole, q));
        }
        EXPECT_EQ(Dump(*shared), Dump(*whole));
        EXPECT_TRUE(shared->IsReadToEnd());
      }
    }
  }
}

TEST(AsNeeded, UnicodeFormsEqualAWholeRead) {
  TempDir dir;
  // UTF-16 in both byte orders and a multibyte code page, each long enough
  // to need several pieces before the last element.
  std::string body = "<r><a>\xc3\xa9t\xc3\xa9</a>" + std::string(3 * kFirstPieceAsNeeded / 8, ' ');
  for (int i = 0; i < 200; ++i) body += "<i>" + std::to_string(i) + "</i>";
  body += "<z>\xe2\x82\xac end</z></r>" + std::string(kSmallFile, '\n');
  // The body holds characters of up to three UTF-8 bytes only.
  auto utf16 = [&](bool big) {
    std::string out = big ? "\xfe\xff" : "\xff\xfe";
    for (std::size_t i = 0; i < body.size();) {
      auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(body[i + k])); };
      unsigned u;
      if (b(0) < 0x80) {
        u = b(0);
        i += 1;
      } else if (b(0) < 0xE0) {
        u = (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
        i += 2;
      } else {
        u = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
        i += 3;
      }
      out += big ? static_cast<char>(u >> 8) : static_cast<char>(u & 0xFF);
      out += big ? static_cast<char>(u & 0xFF) : static_cast<char>(u >> 8);
    }
    return out;
  };
  const std::string files[] = {dir.Write("le.xml", utf16(false)), dir.Write("be.xml", utf16(true)),
                               dir.Write("u8.xml", "\xef\xbb\xbf" + body)};
  const Query queries[] = {
      {{"a"}, Query::kText}, {{"z"}, Query::kText}, {{}, Query::kCount}, {{}, Query::kEncoding}};
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    auto whole = Document::FromFile(file);
    EXPECT_EQ(Answer(*whole, queries[1]), "text \xe2\x82\xac end");
    for (const Query& q : queries) {
      auto lazy = Document::FromFile(file, Reading::kAsNeeded);
      EXPECT_EQ(Answer(*lazy, q), Answer(*whole, q));
    }
  }
}

// A document whose root holds `head`, then filler far past the first
// pieces, then a fault: an end tag that closes nothing.
std::string BrokenTail(const std::string& head, std::size_t filler = 1 << 20) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>" + head;
  while (xml.size() < filler) xml += "<f>filler</f>\n";
  return xml + "</nothing></r>\n";
}

TEST(AsNeeded, StopsWhereTheAnswerIsFinal) {
  TempDir dir;
  const std::string file = dir.Write("broken.xml", BrokenTail("<a>1</a><b>2</b>"));
  ASSERT_TRUE(CatchError([&] { Document::FromFile(file); }));

  auto doc = Document::FromFile(file, Reading::kAsNeeded);
  EXPECT_EQ(Answer(*doc, {{"a"}, Query::kText}), "text 1");
  EXPECT_EQ(Answer(*doc, {{"b"}, Query::kText}), "text 2");
  EXPECT_EQ(Answer(*doc, {{}, Query::kEncoding}), "encoding UTF-8");
  EXPECT_EQ(Answer(*doc, {{}, Query::kFirst}), "first a");
  EXPECT_FALSE(doc->IsReadToEnd());
  EXPECT_EQ(doc->BytesParsed(), kParseStep);
  EXPECT_EQ(doc->BytesRead(), kFirstPieceAsNeeded);

  // What needs the end of the root meets the fault. A fault met ends the
  // read: every later call raises it, what was final before it too, and
  // nothing more is read.
  auto error = CatchError([&] { doc->RootElement()->ChildCount(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), ErrorCode::kNotWellFormed);
  EXPECT_GT(error->line(), 1000);
  const std::uint64_t read = doc->BytesRead();
  EXPECT_EQ(doc->CheckedTo().line, error->line());
  EXPECT_EQ(doc->CheckedTo().column, error->column());
  for (const Query& q :
       {Query{{"b"}, Query::kText}, Query{{"missing"}, Query::kText}, Query{{}, Query::kCount}})
    EXPECT_EQ(Answer(*doc, q), "error 0 " + error->reason());
  EXPECT_EQ(doc->BytesRead(), read);
  EXPECT_FALSE(doc->IsReadToEnd());
}

// Walking a document as it is read, each element's text made its child
// node between two steps: the parse goes on adding siblings after the
// elements (and texts) the walk made nodes of, and the tree, its written
// text and the edits after it equal those of a whole read.
TEST(AsNeeded, TextsMadeNodesBetweenCallsLeaveTheTreeWhole) {
  TempDir dir;
  std::string xml = "<r>\n";
  for (int i = 0; xml.size() < 2 * kSmallFile; ++i) {
    const std::string n = std::to_string(i);
    xml += i % 5 == 4 ? "  <g>t" + n + "<h>" + n + "</h>u</g>\n" : "  <i>text " + n + "</i>\n";
  }
  xml += "</r>\n";
  const std::string file = dir.Write("doc.xml", xml);
  auto whole = Document::FromFile(file);
  auto doc = Document::FromFile(file, Reading::kAsNeeded);
  std::size_t count = 0;
  for (Node* c = doc->RootElement()->FirstChild(); c; c = c->NextSibling(), ++count) {
    if (count == 1) {
      EXPECT_FALSE(doc->IsReadToEnd());
    }
    Node* text = c->FirstChild();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->Kind(), NodeKind::kText);
    if (c->Name() == "g") {
      Node* h = text->NextSibling();
      ASSERT_TRUE(h);
      ASSERT_TRUE(h->FirstChild());
      EXPECT_EQ(h->FirstChild()->Text(), h->Text());
    }
  }
  EXPECT_EQ(count, whole->RootElement()->ChildCount());
  EXPECT_EQ(Dump(*doc), Dump(*whole));
  EXPECT_EQ(doc->SaveText(), xml);

  for (Document* d : {doc.get(), whole.get()}) {
    Node* r = d->RootElement();
    r->FindOrCreateChild("z")->SetText("end");
    r->ChildAt(0)->FindOrCreateChild("y");
    r->ChildAt(4)->FindOrCreateChild("y");
  }
  EXPECT_EQ(Dump(*doc), Dump(*whole));
  EXPECT_EQ(doc->SaveText(), whole->SaveText());
  EXPECT_TRUE(ReadsBackAs(doc->SaveText(), *doc));
}

TEST(AsNeeded, AMatchByLocalNameWaitsForItsParentsEnd) {
  TempDir dir;
  // The full match stands after a long run of children: the local match
  // before it is not the answer, and the fault after the root is not read.
  std::string xml = "<r xmlns:p=\"urn:p\"><p:a>local</p:a>";
  while (xml.size() < 5 * kFirstPieceAsNeeded) xml += "<f/>";
  xml += "<a>full</a></r><!--";
  const std::string file = dir.Write("local.xml", xml + std::string(20 * kFirstPieceAsNeeded, ' ') + "<x>");
  auto doc = Document::FromFile(file, Reading::kAsNeeded);
  EXPECT_EQ(Answer(*doc, {{"a"}, Query::kText}), "text full");
  EXPECT_FALSE(doc->IsReadToEnd());

  // With no full match, the local one is the answer once the root ends.
  const std::string only_local = dir.Write("only.xml", "<r xmlns:p=\"urn:p\"><p:a>local</p:a></r>");
  EXPECT_EQ(Answer(*Document::FromFile(only_local, Reading::kAsNeeded), {{"a"}, Query::kText}), "text local");
}

TEST(AsNeeded, AFaultBeforeTheAnswerFailsIt) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string xml;
    Query query;
  };
  const Case cases[] = {
      {"in the first piece", "<r><a>1</b></r>", {{"a"}, Query::kText}},
      {"before the element", "<r><x></y><a>1</a></r>", {{"a"}, Query::kText}},
      {"inside the text, a later piece",
       "<r><a>" + std::string(2 * kFirstPieceAsNeeded, 'x') + "&undeclared;</a></r>",
       {{"a"}, Query::kText}},
      {"no root at all", "not xml", {{"a"}, Query::kText}},
      // The end of an empty-element tag whose start failed is still reported.
      {"unbound prefix on an empty root", "<p:r/>", {{}, Query::kChildren}},
      {"unbound prefix on an empty child", "<r><p:a/><b>1</b></r>", {{"b"}, Query::kText}},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-none\"?><r/>", {{}, Query::kEncoding}},
      // The rules of Namespaces in XML, broken before the answer.
      {"two attributes with one expanded name",
       "<r xmlns:p=\"urn:u\"><x xmlns:q=\"urn:u\" p:k=\"1\" q:k=\"2\"/><a>1</a></r>",
       {{"a"}, Query::kText}},
      {"the xml prefix bound to another namespace",
       "<r><x xmlns:xml=\"urn:u\"/><a>1</a></r>",
       {{"a"}, Query::kText}},
      {"another prefix bound to the xml namespace",
       "<r xmlns:p=\"http://www.w3.org/XML/1998/namespace\"><a>1</a></r>",
       {{"a"}, Query::kText}},
      {"the xmlns prefix declared", "<r xmlns:xmlns=\"urn:u\"><a>1</a></r>", {{"a"}, Query::kText}},
      {"the xml namespace as the default",
       "<r><x xmlns=\"http://www.w3.org/XML/1998/namespace\"/><a>1</a></r>",
       {{"a"}, Query::kText}},
      {"no prefix after the colon", "<r xmlns:=\"urn:u\"><a>1</a></r>", {{"a"}, Query::kText}},
      {"a colon in a processing instruction's target", "<?a:b?><r><a>1</a></r>", {{"a"}, Query::kText}},
      {"a colon in an entity's name",
       "<!DOCTYPE r [<!ENTITY a:b \"\">]><r><a>1</a></r>",
       {{"a"}, Query::kText}},
      {"a UTF-8 byte order mark before another encoding's declaration",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><a>1</a></r>",
       {{"a"}, Query::kText}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.Write("bad.xml", NotSmall(c.xml));
    auto whole_error = CatchError([&] { Document::FromFile(file); });
    ASSERT_TRUE(whole_error);
    auto doc = Document::FromFile(file, Reading::kAsNeeded);
    const std::string answer = Answer(*doc, c.query);
    EXPECT_EQ(answer,
              "error " + std::to_string(static_cast<int>(whole_error->code())) + " " + whole_error->reason());
  }
}

TEST(AsNeeded, ChangesAndWritesReadEverythingFirst) {
  TempDir dir;
  const std::string broken = dir.Write("broken.xml", BrokenTail("<a>1</a>"));
  const std::vector<std::pair<const char*, std::function<void(Document&)>>> uses = {
      {"SetText", [](Document& d) { d.RootElement()->FindChild("a")->SetText("2"); }},
      {"FindOrCreateChild", [](Document& d) { d.RootElement()->FindOrCreateChild("new"); }},
      {"InsertElement", [](Document& d) { d.RootElement()->InsertElement(0, "new"); }},
      {"RemoveChild", [](Document& d) { d.RootElement()->RemoveChild(d.RootElement()->FindChild("a")); }},
      {"FindOrCreateAttribute", [](Document& d) { d.RootElement()->FindOrCreateAttribute("k"); }},
      {"BeginChange", [](Document& d) { d.BeginChange(); }},
      {"SaveText", [](Document& d) { d.SaveText(); }},
      {"Xml", [](Document& d) { d.Xml(); }},
      {"ReadToEnd", [](Document& d) { d.ReadToEnd(); }},
  };
  for (const auto& [name, use] : uses) {
    SCOPED_TRACE(name);
    auto doc = Document::FromFile(broken, Reading::kAsNeeded);
    doc->SetOptions(doNodeAutoCreate);
    auto error = CatchError([&] { use(*doc); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ErrorCode::kNotWellFormed);
    EXPECT_FALSE(doc->IsModified());
  }

  // On a sound document a change writes what it writes after a whole read.
  const std::string good =
      dir.Write("good.xml", "<r>\n  <a>1</a>\n  <!-- kept -->\n  <b x='1'>2</b>\n</r>\n");
  auto change = [](Document& d) {
    d.RootElement()->FindChild("a")->SetText("changed");
    return d.SaveText();
  };
  EXPECT_EQ(change(*Document::FromFile(good, Reading::kAsNeeded)), change(*Document::FromFile(good)));
}

// The parser defers a token that spans steps until more input has come, and
// may then report the root's end a step after the one that held it. What
// follows the root (its layout, a comment, an instruction) must come from
// the bytes after the root's end all the same: the document reads and writes
// as after a whole read, for a long comment ending the root at every few
// bytes around the first seams.
TEST(AsNeeded, ARootEndReportedAStepLateKeepsWhatFollowsIt) {
  TempDir dir;
  for (std::size_t length = 2 * kParseStep; length < 3 * kFirstPieceAsNeeded; length += 61) {
    SCOPED_TRACE(length);
    const std::string text =
        "<r><!--" + std::string(length, 'c') + "--></r>\n  <!-- after -->\n<?tail end?>\n";
    const std::string file = dir.Write("late.xml", NotSmall(text));
    auto lazy = Document::FromFile(file, Reading::kAsNeeded);
    ASSERT_NE(lazy->RootElement(), nullptr);
    EXPECT_EQ(lazy->SaveText(), Document::FromFile(file)->SaveText());
  }
}

TEST(AsNeeded, PlacesOfAPartlyReadDocument) {
  TempDir dir;
  const std::string file = dir.Write("places.xml", BrokenTail("\n  <a>1</a>\n  <b k='v'>2</b>"));
  auto doc = Document::FromFile(file, Reading::kAsNeeded);
  Node* b = doc->RootElement()->FindChild("b");
  Place place = doc->PlaceOf(b);
  EXPECT_EQ(place.line, 4);
  EXPECT_EQ(place.column, 3);
  EXPECT_EQ(doc->PlaceOf(b->FirstChild()).line, 4);
  EXPECT_FALSE(doc->IsReadToEnd());

  // Bytes that are no longer those read give no place.
  std::string other = BrokenTail("\n  <a>9</a>\n  <b k='v'>2</b>");
  dir.Write("places.xml", other);
  auto again = Document::FromFile(file, Reading::kAsNeeded);
  Node* a = again->RootElement()->FindChild("a");
  dir.Write("places.xml", BrokenTail("\n  <a>8</a>\n  <b k='v'>2</b>"));
  EXPECT_EQ(again->PlaceOf(a).line, 0);
}

TEST(AsNeeded, AFileThatChangedIsNotReadOn) {
  TempDir dir;
  std::string xml = "<r><a>1</a>";
  while (xml.size() < kSmallFile) xml += "<f/>";
  xml += "<z>last</z></r>";
  const std::string file = dir.Write("moving.xml", xml);
  struct Change {
    const char* name;
    std::function<void()> make;
  };
  const Change changes[] = {
      {"rewritten in place", [&] { dir.Write("moving.xml", xml + "<!---->"); }},
      {"replaced by another file",
       [&] {
         dir.Write("other.xml", xml);
         std::filesystem::rename(dir.PathOf("other.xml"), file);
       }},
      {"removed", [&] { std::filesystem::remove(file); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    dir.Write("moving.xml", xml);
    auto doc = Document::FromFile(file, Reading::kAsNeeded);
    EXPECT_EQ(Answer(*doc, {{"a"}, Query::kText}), "text 1");
    change.make();
    auto error = CatchError([&] { doc->RootElement()->FindChild("z"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ErrorCode::kInputOutput);
    // The read ended there: the tree no longer stands for the file.
    const std::string failed = "error " + std::to_string(static_cast<int>(ErrorCode::kInputOutput)) + " ";
    EXPECT_EQ(Answer(*doc, {{"a"}, Query::kText}).substr(0, failed.size()), failed);
  }
}

TEST(AsNeeded, HoldsNoFileOpenBetweenCalls) {
#ifndef __linux__
  GTEST_SKIP() << "open files are listed in /proc/self/fd on Linux only";
#else
  TempDir dir;
  const std::string file = dir.Write("held.xml", BrokenTail("<a>1</a>"));
  auto open_on_file = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(entry.path(), ec) == std::filesystem::path(file)) ++count;
    }
    return count;
  };
  auto doc = Document::FromFile(file, Reading::kAsNeeded);
  EXPECT_EQ(open_on_file(), 0);
  EXPECT_EQ(Answer(*doc, {{"a"}, Query::kText}), "text 1");
  EXPECT_EQ(Answer(*doc, {{"f"}, Query::kText}), "text filler");
  EXPECT_EQ(open_on_file(), 0);
  EXPECT_TRUE(CatchError([&] { doc->ReadToEnd(); }));
  EXPECT_EQ(open_on_file(), 0);
#endif
}

TEST(AsNeeded, SeamsWherePiecesStopGrowing) {
  TempDir dir;
  // Each piece is as large as all read before it, up to kMaxPiece: the
  // seams double up to kMaxPiece, then come every kMaxPiece bytes. The
  // first seam after the cap and the one after it, just below, at and just
  // above each.
  std::vector<std::size_t> seams;
  for (std::size_t total = kFirstPieceAsNeeded; total < 3 * sizes::kMaxPiece;)
    seams.push_back(total += std::min(total, sizes::kMaxPiece));
  ASSERT_GE(seams.size(), 2u);
  const std::string head = "<r><a>1</a><!--";
  const std::string marked = "--><z k='v'>end</z>";
  for (std::size_t seam : {seams[seams.size() - 2], seams.back()}) {
    for (std::size_t into : {0, 1, 2, 9}) {
      SCOPED_TRACE("seam " + std::to_string(seam) + ", " + std::to_string(into) + " bytes into the end");
      const std::string xml = head + std::string(seam - into - head.size(), 'x') + marked + "</r>";
      const std::string file = dir.Write("big.xml", xml);
      auto doc = Document::FromFile(file, Reading::kAsNeeded);
      EXPECT_EQ(Answer(*doc, {{"a"}, Query::kText}), "text 1");
      EXPECT_EQ(doc->BytesParsed(), kParseStep);
      EXPECT_EQ(Answer(*doc, {{"z"}, Query::kText}), "text end");
      EXPECT_EQ(Answer(*doc, {{"z"}, Query::kAttribute, "k"}), "attribute v");
      EXPECT_EQ(Answer(*doc, {{}, Query::kCount}), "count 3");
      EXPECT_TRUE(doc->IsReadToEnd());
      EXPECT_EQ(doc->BytesParsed(), xml.size());
    }
  }
}

TEST(AsNeeded, StopsWithinAStepOfTheAnswer) {
  TempDir dir;
  // The end tag that makes the answer final ends just before, at and just
  // after the end of a step: in the first piece, in the second, and where
  // steps have grown to a share of what was parsed.
  const std::size_t seams[] = {kParseStep, 2 * kParseStep, kFirstPieceAsNeeded + kParseStep,
                               2 * kParseStep * kParseStepShare, 4 * kParseStep * kParseStepShare};
  // The filler is text, which the parser reports as it goes: a token that
  // spans steps may make the parser wait for more input before it looks
  // at it again, as newer versions of it do.
  const std::string head = "<r><a>1</a>";
  const std::string marked = "<z>end</z>";
  for (std::size_t seam : seams) {
    for (std::size_t end : {seam - 1, seam, seam + 1}) {
      SCOPED_TRACE("</z> ends at " + std::to_string(end));
      const std::string xml = head + std::string(end - head.size() - marked.size(), 'x') + marked +
                              std::string(std::max(8 * seam, kSmallFile), ' ') + "</r>";
      const std::string file = dir.Write("stepped.xml", xml);
      auto doc = Document::FromFile(file, Reading::kAsNeeded);
      EXPECT_EQ(Answer(*doc, {{"z"}, Query::kText}), "text end");
      // The parse stopped at the end of the step that held the end tag.
      const std::size_t read = doc->BytesParsed();
      EXPECT_GE(read, end);
      EXPECT_EQ(read % kParseStep, 0u);
      EXPECT_LT(read - end, std::max(kParseStep, read / kParseStepShare));
      EXPECT_EQ(read, end <= seam
                          ? seam
                          : seam + std::max(kParseStep, seam / kParseStepShare / kParseStep * kParseStep));
      EXPECT_EQ(Answer(*doc, {{}, Query::kCount}), Answer(*Document::FromFile(file), {{}, Query::kCount}));
    }
  }
}

TEST(AsNeeded, SizesAroundASmallFile) {
  TempDir dir;
  // Below kSmallFile bytes a file is read whole at once, and so checked to
  // its end; at and above it in pieces. Pieces double from the first, so
  // kSmallFile bytes end at a seam between pieces: a piece read full is not
  // taken for the end of the input.
  for (std::size_t size : {kSmallFile - 1, kSmallFile, kSmallFile + 1}) {
    SCOPED_TRACE(size);
    const std::string head = "<r><a>1</a><!--";
    const std::string tail = "--><z>end</z></r>";
    const std::string xml = head + std::string(size - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(xml.size(), size);
    const std::string file = dir.Write("sized.xml", xml);
    auto doc = Document::FromFile(file, Reading::kAsNeeded);
    const bool small = size < kSmallFile;
    EXPECT_EQ(doc->IsReadToEnd(), small);
    EXPECT_EQ(doc->BytesParsed(), small ? size : kParseStep);
    EXPECT_EQ(doc->BytesRead(), small ? size : kFirstPieceAsNeeded);
    EXPECT_EQ(doc->CheckedTo().line, small ? 0 : 1);
    EXPECT_EQ(Answer(*doc, {{"z"}, Query::kText}), "text end");
    EXPECT_EQ(Answer(*doc, {{}, Query::kCount}), "count 3");
    EXPECT_EQ(doc->IsReadToEnd(), size != kSmallFile);
    EXPECT_EQ(doc->BytesParsed(), size);
    doc->ReadToEnd();
    EXPECT_TRUE(doc->IsReadToEnd());
    EXPECT_EQ(doc->BytesParsed(), size);
    EXPECT_EQ(doc->BytesRead(), size);
    EXPECT_EQ(doc->Xml(), Document::FromFile(file)->Xml());
  }

  // A small file with a fault anywhere fails as a whole read fails it.
  for (const std::string xml : {"<r><a>1</a><z>2</z></r><bad", "<r><a>1</a><b></c></r>"}) {
    SCOPED_TRACE(xml);
    const std::string file = dir.Write("small.xml", xml);
    auto whole_error = CatchError([&] { Document::FromFile(file); });
    ASSERT_TRUE(whole_error);
    auto doc = Document::FromFile(file, Reading::kAsNeeded);
    EXPECT_EQ(Answer(*doc, {{"a"}, Query::kText}), "error 0 " + whole_error->reason());
    EXPECT_EQ(doc->BytesRead(), xml.size());
  }
}

// A fault met ends the read wherever it stands: the call that met it and
// every later one fail with it, and no byte past the piece that held it is
// read. The fault (a control character, one byte) stands just before, at
// and just after each seam between the first pieces, before the answer.
TEST(AsNeeded, AFaultBeforeTheAnswerEndsTheReadInItsPiece) {
  TempDir dir;
  // Where the pieces end: each is as large as all read before it.
  std::vector<std::size_t> ends;
  for (std::size_t total = kFirstPieceAsNeeded; total <= 2 * kSmallFile; total *= 2) ends.push_back(total);
  for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
    for (std::size_t at : {ends[i] - 1, ends[i], ends[i] + 1}) {
      SCOPED_TRACE("fault at " + std::to_string(at));
      const std::string head = "<r><t>";
      std::string xml = head + std::string(at - head.size(), 'x') + '\x01' + "</t><a>1</a>";
      xml += std::string(2 * ends.back(), ' ') + "</r>";
      const std::string file = dir.Write("fault.xml", xml);
      auto whole_error = CatchError([&] { Document::FromFile(file); });
      ASSERT_TRUE(whole_error);
      ASSERT_EQ(whole_error->offset(), at);

      auto doc = Document::FromFile(file, Reading::kAsNeeded);
      const std::string failed = "error 0 " + whole_error->reason();
      EXPECT_EQ(Answer(*doc, {{"a"}, Query::kText}), failed);
      const std::size_t piece_end = at < ends[i] ? ends[i] : ends[i + 1];
      EXPECT_EQ(doc->BytesRead(), piece_end);
      EXPECT_GT(doc->BytesParsed(), at);
      EXPECT_LE(doc->BytesParsed(), piece_end);
      EXPECT_EQ(doc->CheckedTo().offset, at);
      EXPECT_EQ(doc->CheckedTo().column, whole_error->column());
      // Asked again, or asked for what stood before the fault: the same
      // failure, and nothing more read.
      EXPECT_EQ(Answer(*doc, {{"a"}, Query::kText}), failed);
      EXPECT_EQ(Answer(*doc, {{"t"}, Query::kCount}), failed);
      EXPECT_EQ(doc->BytesRead(), piece_end);
    }
  }
}

TEST(AsNeeded, AFaultInTheStepOfTheAnswerFailsIt) {
  TempDir dir;
  // The answer is final in the first step, and the fault stands in that
  // step after it: met, it fails the answer.
  const std::string file =
      dir.Write("early.xml", "<r><a>1</a><b></c></r><!--" + std::string(kSmallFile, 'y') + "-->");
  auto whole_error = CatchError([&] { Document::FromFile(file); });
  ASSERT_TRUE(whole_error);
  auto doc = Document::FromFile(file, Reading::kAsNeeded);
  EXPECT_EQ(Answer(*doc, {{"a"}, Query::kText}), "error 0 " + whole_error->reason());
  EXPECT_EQ(doc->CheckedTo().line, 1);
  EXPECT_EQ(doc->CheckedTo().column, whole_error->column());
  EXPECT_EQ(doc->BytesRead(), kFirstPieceAsNeeded);
}

TEST(AsNeeded, CheckedToIsWhereTheParserStopped) {
  TempDir dir;
  // The first step ends inside a long comment: the parser has checked the
  // input up to the comment's start, and no further.
  const std::string file =
      dir.Write("checked.xml", "<r>\n  <a>1</a>\n<!--" + std::string(kSmallFile, 'c') + "--></r>");
  auto doc = Document::FromFile(file, Reading::kAsNeeded);
  EXPECT_EQ(Answer(*doc, {{"a"}, Query::kText}), "text 1");
  EXPECT_EQ(doc->BytesParsed(), kParseStep);
  EXPECT_EQ(doc->CheckedTo().offset, 15u);
  EXPECT_EQ(doc->CheckedTo().line, 3);
  EXPECT_EQ(doc->CheckedTo().column, 1);
  doc->ReadToEnd();
  EXPECT_EQ(doc->CheckedTo().line, 0);
}

}  // namespace
}  // namespace vormel::xmldom::test
