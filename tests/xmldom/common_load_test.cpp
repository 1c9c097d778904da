// Loading a document read whole: the reader of the common document takes
// what it may, and a document it takes gives what expat alone gives (the
// tree with its places, the encoding, the written text); one it hands over
// is expat's, errors and their places included.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "load_answer.h"
#include "xmldom/builder.h"
#include "xmldom/follow.h"
#include "xmldom/sizes.h"

namespace vormel::xmldom {
namespace {

using testing::Answer;

enum Taker { kOurs, kExpat };

struct Case {
  const char* what;
  std::string document;
  Taker taker;
};

const std::string kBom = "\xEF\xBB\xBF";

const Case kCases[] = {
    {"no declaration", "<a/>", kOurs},
    {"declaration, version only", "<?xml version=\"1.0\"?>\n<a/>", kOurs},
    {"declaration, UTF-8 and standalone", "<?xml version='1.0' encoding='utf-8' standalone='yes'?><a/>",
     kOurs},
    {"declaration, US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\r\n<a x='&#233;'/>", kOurs},
    {"declaration, other encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", kExpat},
    {"byte order mark", kBom + "<a>b</a>", kOurs},
    {"byte order mark and declaration", kBom + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\n", kOurs},
    {"document type declaration", "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", kExpat},
    {"comments and instructions around the root",
     "<!-- one -->\n<?pi data?>\r\n  <a/>\n<!-- two -->\r\n<?pi2?>\n\n", kOurs},
    {"CDATA", "<a>x<![CDATA[ <b> ]] ]]>y</a>", kOurs},
    {"CDATA alone", "<a><![CDATA[]]></a>", kOurs},
    {"references in text and values",
     "<a v=\"&lt;&amp;&gt;&quot;&apos;&#x41;&#66;\">&lt;t&amp;&#x20AC;&#32;</a>", kOurs},
    {"whitespace-only by a reference", "<a><b/>&#32;<c/></a>", kOurs},
    {"CR and CR LF", "<a\r\n x='1\r\n2\r3\t4'>l1\r\nl2\rl3\n</a>\r\n", kOurs},
    {"layout", "<a>\n  <b>t</b>\n\t<c/>\r\n  <!--c-->\n</a>", kOurs},
    // A line end and spaces, the run known by its code, about the longest
    // run coded; and runs like it that are not a line end and spaces alone.
    {"indentation about the longest coded run",
     "<a>\n" + std::string(LayoutTable::kCodedRun - 2, ' ') + "<b/>\n" +
         std::string(LayoutTable::kCodedRun - 1, ' ') + "<b/>\n" + std::string(LayoutTable::kCodedRun, ' ') +
         "<b/>\n" + std::string(LayoutTable::kCodedRun - 2, ' ') + "\t<b/>\n\n<b/>\n<b/> \n<b/>\n</a>",
     kOurs},
    {"namespaces", "<p:a xmlns:p='urn:p' xmlns='urn:d'><b p:x='1' y='2'/><p:c xmlns:p='urn:q'/></p:a>",
     kOurs},
    {"empty elements", "<a><b/><c></c><d x='1' /></a>", kOurs},
    {"attribute order", "<a z='1' a='2' m='3'/>", kOurs},
    {"non-ASCII names and text", "<\xC3\xA9l \xC3\xA0='\xE2\x82\xAC'>\xF0\x9F\x98\x80</\xC3\xA9l>", kOurs},
    {"unbound element prefix", "<a>\n  <p:b/>\n</a>", kExpat},
    {"unbound attribute prefix", "<a>\n <b p:x='1'/></a>", kExpat},
    {"xmlns prefix declared", "<a xmlns:xmlns='urn:x'/>", kExpat},
    {"one name in two spellings", "<a xmlns:p='urn:x' xmlns:q='urn:x'><b p:x='1' q:x='2'/></a>", kExpat},
    {"colon in a processing instruction target", "<a><?p:i?></a>", kExpat},
    {"not well-formed", "<a>\n<b></a>", kExpat},
    {"two roots", "<a/><b/>", kExpat},
    {"empty", "", kExpat},
    {"white space after the root", "<a/>\n" + std::string(100, ' ') + "\r\n", kOurs},
};

class CommonLoadTest : public ::testing::TestWithParam<Case> {};

TEST_P(CommonLoadTest, GivesExpatsAnswer) {
  const Case& c = GetParam();
  const std::uint64_t before = CommonReaderTaken();
  const std::string ours = Answer(*Document::Create(), c.document, Readers::kAny);
  EXPECT_EQ(CommonReaderTaken() - before, c.taker == kOurs ? 1u : 0u);
  EXPECT_EQ(ours, Answer(*Document::Create(), c.document, Readers::kExpatOnly));
}

INSTANTIATE_TEST_SUITE_P(Cases, CommonLoadTest, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (char ch : std::string(info.param.what))
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

// A builder's fault is expat's error, at expat's place.
TEST(CommonLoad, HandedOverFaultIsExpats) {
  try {
    Document::FromBytes("<a>\n  <p:b/>\n</a>");
    FAIL() << "an unbound prefix loaded";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::kUnboundPrefix);
    EXPECT_EQ(e.line(), 2);
    EXPECT_EQ(e.column(), 3);
  }
}

// The window the reader holds: a document that fits is read in one buffer;
// a larger one a window at a time, sliding on between pieces of markup once
// less than half of it is left and growing to its full size within its first
// few slides. Past that, a text of up to half the window is read wherever it
// falls, and one longer than the window goes to expat. Sizes around the
// window and half of it, in a file and in memory alike.
TEST(CommonLoad, Window) {
  const std::size_t window = sizes::kCommonReaderWindow;
  const std::size_t half = window / 2;
  const std::size_t filler = sizes::kFirstPiece / 4;  // fits the first window
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "vormel_common_load_window.xml";
  struct Size {
    std::size_t document;  // bytes
    std::size_t text;      // the longest text in it
    bool taken;
  };
  const Size kSizes[] = {{window - 1, filler, true},      {window, filler, true},
                         {window + 1, filler, true},      {window + 3 * half, half - 1, true},
                         {window + 3 * half, half, true}, {window + 3 * half, window + 1, false}};
  // The tree in brief: places in the source are found by counting lines
  // from the start, too slow for every node of a document this size.
  auto brief = [](Document& d) {
    Node* last = d.RootElement()->FirstChild();
    while (last->NextSibling()) last = last->NextSibling();
    const Place p = d.PlaceOf(last);
    return d.SaveText(LineEnds::kOwn) + d.SaveText(LineEnds::kKeep) + std::to_string(p.offset) + "," +
           std::to_string(p.line) + "," + std::to_string(p.column);
  };
  for (const Size& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.document) + " bytes, a text of " + std::to_string(size.text));
    // Elements of `filler` bytes of text (line ends CR LF), past the first
    // window's worth every third of `size.text`, to `size.document` bytes.
    std::string text;
    while (text.size() < size.text) text += text.size() % 64 == 62 ? "\r\n" : "x";
    text.resize(size.text);
    std::string doc = "<a>";
    for (std::size_t k = 0;; ++k) {
      const std::size_t left = size.document - doc.size() - 5;  // "</a>\n" to come
      if (left < 8) break;
      const std::size_t length = k % 3 == 2 && doc.size() > window ? text.size() : filler;
      doc += "<b>" + text.substr(0, std::min(left - 7, length)) + "</b>";
    }
    doc += std::string(size.document - 5 - doc.size(), ' ') + "</a>\n";
    ASSERT_EQ(doc.size(), size.document);
    auto ours = Document::Create(), expat = Document::Create();
    std::uint64_t before = CommonReaderTaken();
    LoadTree(*ours, BytesSourceOf(doc), Reading::kWhole, Readers::kAny);
    EXPECT_EQ(CommonReaderTaken() - before, size.taken ? 1u : 0u);
    LoadTree(*expat, BytesSourceOf(doc), Reading::kWhole, Readers::kExpatOnly);
    EXPECT_TRUE(SameTree(*ours, *expat));
    DocumentAccess::Of(*ours).source.assign(doc);
    DocumentAccess::Of(*expat).source.assign(doc);
    EXPECT_EQ(brief(*ours), brief(*expat));
    { std::ofstream(file, std::ios::binary) << doc; }
    before = CommonReaderTaken();
    auto from_file = Document::FromFile(file.string());
    EXPECT_EQ(CommonReaderTaken() - before, size.taken ? 1u : 0u);
    EXPECT_TRUE(SameTree(*from_file, *expat));
    EXPECT_EQ(from_file->SaveText(), doc);
    EXPECT_TRUE(FileHoldsItsBytes(*from_file, file.string()));
    before = CommonReaderTaken();
    auto as_needed = Document::FromFile(file.string(), Reading::kAsNeeded);
    as_needed->ReadToEnd();
    EXPECT_EQ(CommonReaderTaken() - before, 0u) << "read as needed stays with expat";
  }
  std::filesystem::remove(file);
}

// A document larger than the window starts with a window of kFirstPiece
// bytes: a text at its start read whole with the end tag after it, when both
// fit it; when they do not, the document is handed over, whatever follows.
TEST(CommonLoad, FirstWindow) {
  const std::size_t first = sizes::kFirstPiece;
  // "<a><b>" + text + "</b>" ends just before, at or just after the first
  // window's end; and a text longer than the window.
  for (std::size_t text : {first - 11, first - 10, first - 9, first + 1}) {
    SCOPED_TRACE("a first text of " + std::to_string(text) + " bytes");
    std::string doc = "<a><b>" + std::string(text, 'x') + "</b>";
    while (doc.size() <= sizes::kCommonReaderWindow) doc += "<c>t</c>\n";
    doc += "</a>";
    const bool taken = 6 + text + 4 <= first;
    const std::uint64_t before = CommonReaderTaken();
    auto ours = Document::Create(), expat = Document::Create();
    LoadTree(*ours, BytesSourceOf(doc), Reading::kWhole, Readers::kAny);
    EXPECT_EQ(CommonReaderTaken() - before, taken ? 1u : 0u);
    LoadTree(*expat, BytesSourceOf(doc), Reading::kWhole, Readers::kExpatOnly);
    EXPECT_TRUE(SameTree(*ours, *expat));
  }
}

// A document larger than the window that is faulty near its start is read
// no further than its first window, which expat reads again from memory,
// stopping at the fault: a host asking again and again for a field of a
// faulty big file does not read it whole each time, nor its start twice.
TEST(CommonLoad, EarlyFaultReadsTheFirstWindowOnly) {
  std::string doc = "<a>&undeclared;";
  while (doc.size() < sizes::kCommonReaderWindow + 1) doc += "<b>text</b>\n";
  doc += "</a>";
  class Counted final : public ByteSource {
   public:
    explicit Counted(std::string_view bytes) : bytes_(bytes) {}
    std::size_t Read(char* buffer, std::size_t size) override {
      const std::size_t n = std::min(size, bytes_.size() - offset_);
      std::copy_n(bytes_.data() + offset_, n, buffer);
      offset_ += n;
      *read += n;
      return n;
    }
    std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }
    void Rewind() override { offset_ = 0; }
    std::shared_ptr<std::size_t> read = std::make_shared<std::size_t>(0);

   private:
    std::string_view bytes_;
    std::size_t offset_ = 0;
  };
  auto source = std::make_unique<Counted>(doc);
  auto read = source->read;
  auto document = Document::Create();
  EXPECT_THROW(LoadTree(*document, std::move(source)), Error);
  EXPECT_EQ(*read, sizes::kFirstPiece) << "the reader's first window alone";
}

// Read as needed, a file smaller than kSmallFile is read whole all the same,
// and so by the reader of the common document; a larger one stays with
// expat, which stops as soon as an answer is known. A faulty small file
// fails as it did with expat alone: the load goes through, every call on
// the tree then raises the fault.
TEST(CommonLoad, SmallFileReadAsNeeded) {
  auto load = [](const std::string& bytes, Readers readers) {
    auto document = Document::Create();
    std::string answer;
    try {
      LoadTree(*document, BytesSourceOf(bytes), Reading::kAsNeeded, readers);
      answer = "loaded ";
      document->ReadToEnd();
      DocumentAccess::Of(*document).source.assign(bytes);
      answer += document->SaveText(LineEnds::kKeep);
    } catch (const Error& e) {
      answer += "error " + std::to_string(static_cast<int>(e.code())) + " " + std::to_string(e.offset());
    }
    return answer;
  };
  for (std::size_t size : {sizes::kSmallFile - 1, sizes::kSmallFile, sizes::kSmallFile + 1}) {
    for (bool faulty : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (faulty ? " bytes, faulty at the end" : " bytes"));
      std::string doc = "<a>\r\n";
      while (doc.size() + 16 < size) doc += "<b x='1'>t</b>\n";
      doc += std::string(size - 5 - doc.size(), ' ') + (faulty ? "</c>\n" : "</a>\n");
      ASSERT_EQ(doc.size(), size);
      const std::uint64_t before = CommonReaderTaken();
      const std::string ours = load(doc, Readers::kAny);
      EXPECT_EQ(CommonReaderTaken() - before, size < sizes::kSmallFile && !faulty ? 1u : 0u);
      EXPECT_EQ(ours, load(doc, Readers::kExpatOnly));
      EXPECT_EQ(ours.starts_with("loaded "), true);
    }
  }
}

// Every document of the table read through small windows, so that the
// window slides on before, inside and after the root element and at every
// kind of markup: the answer is expat's whatever the window.
TEST(CommonLoad, SmallWindowsGiveExpatsAnswer) {
  for (const Case& c : kCases) {
    const std::string expat = Answer(*Document::Create(), c.document, Readers::kExpatOnly);
    for (std::size_t window = 1; window <= c.document.size() + 1; ++window)
      EXPECT_EQ(Answer(*Document::Create(), c.document, Readers::kAny, window), expat)
          << c.what << ", a window of " << window;
  }
}

// A window slides only between pieces of markup: a document of many short
// elements is read through a small window, starting at a quarter of it and
// growing as it slides, and the layout outside the root element, cut from
// the window, stays whole.
TEST(CommonLoad, SlidingWindowTakesTheDocument) {
  std::string doc = "<?xml version='1.0'?>\r\n<!-- before -->\n  <r>\n";
  for (int i = 0; i < 200; ++i)
    doc += "  <e n='" + std::to_string(i) + "'>t&amp;" + std::to_string(i) + "</e>\r\n";
  doc += "</r>\n\n<!-- after -->\r\n  <?pi x?>\n";
  const std::string expat = Answer(*Document::Create(), doc, Readers::kExpatOnly);
  for (std::size_t window : {128, 129, 200, 256}) {
    const std::uint64_t before = CommonReaderTaken();
    EXPECT_EQ(Answer(*Document::Create(), doc, Readers::kAny, window), expat) << window;
    EXPECT_EQ(CommonReaderTaken() - before, 1u) << window;
  }
}

}  // namespace
}  // namespace vormel::xmldom
