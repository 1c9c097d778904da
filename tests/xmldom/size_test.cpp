// Size as an input: every kind of stored content just below, at and just
// above each length at which the component changes how it sizes what comes
// next (string chunks, the own-chunk threshold, parse pieces, the encoder's
// windows), at the start of a document and after some content, in UTF-8 and
// in encodings read and written through the charset converters; and node and
// name counts around the growth of the node arena and the name table. Each
// document is read, edited (a plain value and a new repeated item) and
// written back, and what was written must read again with the edit and the
// content intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/charset_util.h"
#include "test_util.h"
#include "xmldom/document_impl.h"
#include "xmldom/sizes.h"

namespace vormel::xmldom::test {
namespace {

using namespace sizes;

// A string longer than the string chunk that the store grows to next, but
// short enough to share a chunk, once overran that chunk: every kind of
// stored string could do it early in a document.
TEST(StringStore, StringBetweenTheNextChunkAndTheOwnChunkSizeFits) {
  const std::string x(12000, 'x');
  const std::string cases[] = {
      "<rss><channel><title>" + x + "</title></channel></rss>",
      "<r a=\"" + x + "\"/>",
      "<r><![CDATA[" + x + "]]></r>",
      "<r><!--" + x + "--></r>",
      "<r><?pi " + x + "?></r>",
      "<r" + x + "/>",
      "<r xmlns=\"" + x + "\"/>",
  };
  for (const std::string& xml : cases) {
    SCOPED_TRACE(xml.substr(0, 20));
    auto doc = Parse(xml);
    EXPECT_EQ(doc->Xml(), xml);
  }
}

// Each form of a string's header, at the length it ends at, one below and
// one above, up to the longest length it holds: the header takes one byte
// below kShortStringBelow (most strings), two below kMediumStringBelow,
// five above; it is read back as written and nothing after it is touched.
TEST(StringStore, EachHeaderFormAroundItsLimits) {
  struct Case {
    std::size_t length;
    std::size_t header;
  };
  const Case cases[] = {
      {0, 1},
      {kShortStringBelow - 1, 1},
      {kShortStringBelow, 2},
      {kShortStringBelow + 1, 2},
      {kMediumStringBelow - 1, 2},
      {kMediumStringBelow, 5},
      {kMediumStringBelow + 1, 5},
      {0xFFFFFFFEu, 5},
      {0xFFFFFFFFu, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    char bytes[8];
    std::memset(bytes, '#', sizeof bytes);
    ASSERT_EQ(PutStringHeader(bytes, c.length), c.header);
    const std::string_view read = StringAt(bytes);
    EXPECT_EQ(read.size(), c.length);
    EXPECT_EQ(read.data(), bytes + c.header);
    EXPECT_EQ(std::string_view(bytes + c.header, sizeof bytes - c.header),
              std::string(sizeof bytes - c.header, '#'));
  }
}

// The lengths around which a stored string's header or place changes.
std::vector<std::size_t> AroundHeaderLimits() {
  std::vector<std::size_t> lengths;
  for (std::size_t limit : {kShortStringBelow, kMediumStringBelow, LongestStringIn(kOwnChunkAbove)})
    for (std::size_t length : {limit - 1, limit, limit + 1}) lengths.push_back(length);
  return lengths;
}

// `length` bytes that tell one string from another and show a shift.
std::string Pattern(std::size_t length, std::size_t seed) {
  std::string s(length, ' ');
  for (std::size_t i = 0; i < length; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

// Strings stored around each header limit and around the own-chunk
// threshold, a short one after each: all read back once stored, a string
// sharing a chunk takes its header's bytes and its own and no more (a short
// one a single byte more), one past the threshold is alone in a chunk, from
// its start.
TEST(StringStore, StoredAroundEachHeaderLimit) {
  Document::Impl impl(nullptr);
  std::vector<std::pair<std::uint32_t, std::string>> stored;
  std::size_t seed = 0;
  for (std::size_t length : AroundHeaderLimits()) {
    SCOPED_TRACE("length " + std::to_string(length));
    const std::string text = Pattern(length, ++seed);
    const std::uint32_t ref = impl.Store(text);
    const std::size_t taken = (length < kShortStringBelow ? 1 : length < kMediumStringBelow ? 2 : 5) + length;
    if (taken <= kOwnChunkAbove) {
      ASSERT_EQ(ref >> 16, impl.str_current);
      EXPECT_EQ(impl.str_used - (ref & 0xFFFF), taken);
    } else {
      EXPECT_EQ(ref & 0xFFFF, 0u);
      EXPECT_NE(ref >> 16, impl.str_current);
    }
    stored.emplace_back(ref, text);
    const std::string after = Pattern(3, ++seed);
    stored.emplace_back(impl.Store(after), after);
  }
  for (const auto& [ref, text] : stored) ASSERT_EQ(impl.Str(ref), text) << text.size() << " bytes";
}

// A string stored where the current chunk has room just below, at and just
// above what it takes, for the longest with a one-byte header and the
// shortest with two: it stays in the chunk when it fits, else goes to the
// next, and the chunk's strings all read back.
TEST(StringStore, StringAroundTheEndOfAChunk) {
  for (std::size_t length : {kShortStringBelow - 1, kShortStringBelow}) {
    const std::size_t takes = length + (length < kShortStringBelow ? 1 : 2);
    for (std::size_t left : {takes - 1, takes, takes + 1}) {
      SCOPED_TRACE("length " + std::to_string(length) + " with " + std::to_string(left) + " bytes left");
      Document::Impl impl(nullptr);
      const std::string filler = Pattern(LongestStringIn(impl.str_capacity - impl.str_used - left), 1);
      const std::uint32_t filler_ref = impl.Store(filler);
      ASSERT_EQ(impl.str_capacity - impl.str_used, left);
      const std::size_t chunk = impl.str_current;
      const std::string text = Pattern(length, 2);
      const std::uint32_t ref = impl.Store(text);
      EXPECT_EQ(ref >> 16 == chunk, left >= takes);
      EXPECT_LE(impl.str_used, impl.str_capacity);
      EXPECT_EQ(impl.Str(ref), text);
      EXPECT_EQ(impl.Str(filler_ref), filler);
    }
  }
}

// A text joined from pieces, around each header limit, around the
// own-chunk threshold and around the length from which its block becomes
// its chunk (half the first block) and the length that fills the block:
// each reads back, and strings stored before and after it too. A text long
// enough keeps its block: the string is where it was joined, not a copy.
TEST(StringStore, TextJoinedFromPiecesAroundEachLimit) {
  std::vector<std::size_t> lengths = AroundHeaderLimits();
  for (std::size_t limit :
       {kFirstTextBlock / 2 - kLongestStringHeader, kFirstTextBlock - kLongestStringHeader})
    for (std::size_t length : {limit - 1, limit, limit + 1}) lengths.push_back(length);
  std::size_t seed = 0;
  for (std::size_t length : lengths) {
    SCOPED_TRACE("length " + std::to_string(length));
    // No kept blocks: the text's block is as large as its first piece needs.
    ReleaseKeptMemory();
    Document::Impl impl(nullptr);
    const std::string before = Pattern(5, ++seed);
    const std::uint32_t before_ref = impl.Store(before);
    const std::string text = Pattern(length, ++seed);
    TextBuffer buffer;
    for (std::size_t at = 0; at < length; at += 1000) buffer += std::string_view(text).substr(at, 1000);
    ASSERT_EQ(std::string_view(buffer), text);
    const char* joined = std::string_view(buffer).data();
    const std::uint32_t ref = impl.StoreText(buffer);
    EXPECT_TRUE(buffer.empty());
    const std::string after = Pattern(7, ++seed);
    const std::uint32_t after_ref = impl.Store(after);
    EXPECT_EQ(impl.Str(ref), text);
    EXPECT_EQ(impl.Str(before_ref), before);
    EXPECT_EQ(impl.Str(after_ref), after);
    if (length + kLongestStringHeader >= kFirstTextBlock / 2) {
      EXPECT_EQ(impl.Str(ref).data(), joined);
    }
    // The buffer goes on with a block of its own.
    buffer += "next";
    EXPECT_EQ(std::string_view(buffer), "next");
    EXPECT_EQ(impl.Str(ref), text);
  }
}

// A text written in place, after the strings of the current chunk, before
// its length is known: around the longest with a one-byte header, and up to
// all the room given, in a document's first chunk and in a full-sized one,
// where the own-chunk threshold bounds the room. Each reads back with the
// strings before and after it, a short one takes a single byte more than
// its own, and none goes past its chunk.
TEST(StringStore, TextWrittenInPlaceAroundEachLimit) {
  for (bool full_sized : {false, true}) {
    for (int which = 0; which < 6; ++which) {
      Document::Impl impl(nullptr);
      while (full_sized && impl.str_capacity < kStringChunk) impl.Store(Pattern(1000, 0));
      const std::string before = Pattern(9, which);
      const std::uint32_t before_ref = impl.Store(before);
      std::size_t room = 0;
      char* place = impl.InPlaceRoom(1, room);
      ASSERT_NE(place, nullptr);
      if (full_sized) {
        ASSERT_EQ(room, kOwnChunkAbove - Document::Impl::kInPlaceHeader);
      }
      const std::size_t lengths[] = {
          1, kShortStringBelow - 1, kShortStringBelow, kShortStringBelow + 1, room - 1, room};
      const std::size_t length = lengths[which];
      SCOPED_TRACE(std::string(full_sized ? "in a full-sized chunk" : "in the first chunk") + ", length " +
                   std::to_string(length) + " of " + std::to_string(room));
      const std::string text = Pattern(length, which + 1);
      std::memcpy(place, text.data(), length);
      const std::size_t used = impl.str_used;
      const std::uint32_t ref = impl.CommitInPlace(length);
      EXPECT_LE(impl.str_used, impl.str_capacity);
      if (length < kShortStringBelow) {
        EXPECT_EQ(impl.str_used - used, length + 1);
      }
      const std::string after = Pattern(11, which + 2);
      const std::uint32_t after_ref = impl.Store(after);
      EXPECT_EQ(impl.Str(ref), text);
      EXPECT_EQ(impl.Str(before_ref), before);
      EXPECT_EQ(impl.Str(after_ref), after);
    }
  }
}

// Values set around each header limit and around the own-chunk threshold,
// as an element's text, an attribute value and a new element's name: the
// document written reads them back, the strings it held still read, and
// undoing the edits gives back the document as it was read.
TEST(StringStore, EditedValuesAroundEachHeaderLimit) {
  const std::string xml = "<r><v>old</v><t a=\"x\">" + Pattern(kShortStringBelow - 1, 5) + "</t></r>";
  for (std::size_t length : AroundHeaderLimits()) {
    SCOPED_TRACE("length " + std::to_string(length));
    auto doc = Parse(xml);
    Node* root = doc->RootElement();
    doc->BeginChange();
    const std::string text = Pattern(length, 1), value = Pattern(length, 2), name = "n" + Pattern(length, 3);
    root->FindChild("v")->SetText(text);
    root->FindChild("t")->FindAttribute("a")->SetText(value);
    root->InsertElement(root->ChildCount(), name)->SetText(text);
    auto again = Parse(doc->SaveText());
    Node* back = again->RootElement();
    EXPECT_EQ(back->FindChild("v")->Text(), text);
    EXPECT_EQ(back->FindChild("t")->FindAttribute("a")->Text(), value);
    EXPECT_EQ(back->FindChild("t")->Text(), Pattern(kShortStringBelow - 1, 5));
    ASSERT_NE(back->FindChild(name), nullptr);
    EXPECT_EQ(back->FindChild(name)->Text(), text);
    doc->RollbackChange();
    EXPECT_EQ(doc->Xml(), xml);
  }
}

// ---------------------------------------------------------------- lengths

// A length the code sizes something by. `offset`: the input offset at which
// the content's fill must end (a seam between parse pieces) rather than its
// length. Where the content's position or its encoding changes nothing but
// the run time, a boundary is run at the start only, or in UTF-8 only (or,
// for the encoder, in the other encodings only).
enum Encodings { kAll, kUtf8Only, kOthersOnly };
struct Boundary {
  std::string what;
  std::size_t length;
  bool offset = false;
  bool start_only = false;
  Encodings encodings = kAll;
  bool alone = false;  // not the lengths beside it
};

std::vector<Boundary> Boundaries() {
  std::vector<Boundary> b;
  // A stored string needs its length and a header, whose size changes with
  // the length; one longer than the own-chunk threshold is stored alone
  // wherever it stands.
  b.push_back({"one-byte string header", kShortStringBelow});
  b.push_back({"two-byte string header", kMediumStringBelow});
  for (std::size_t chunk = kFirstStringChunk; chunk <= kStringChunk; chunk *= 2) {
    bool alone = chunk > kOwnChunkAbove;
    b.push_back({"string chunk of " + std::to_string(chunk), LongestStringIn(chunk), false, alone,
                 alone ? kUtf8Only : kAll});
  }
  if (std::none_of(b.begin(), b.end(),
                   [](const Boundary& x) { return x.length == LongestStringIn(kOwnChunkAbove); }))
    b.push_back({"own chunk threshold", LongestStringIn(kOwnChunkAbove)});
  // Text is joined in blocks of kFirstTextBlock bytes and more, doubled,
  // after room for the longest header; blocks from kMappedBlock bytes on
  // are mapped pages.
  for (std::size_t block = kFirstTextBlock; block <= 2 * kMappedBlock; block *= 2)
    if (std::none_of(b.begin(), b.end(),
                     [&](const Boundary& x) { return x.length == block - kLongestStringHeader; }))
      b.push_back(
          {"text block of " + std::to_string(block), block - kLongestStringHeader, false, true, kUtf8Only});
  b.push_back({"mapped block", kMappedBlock - kPageSize - kLongestStringHeader + 1, false, true, kUtf8Only});
  b.push_back({"encoder window", platform::detail::kEncodeWindow});
  b.push_back({"largest encoder window", platform::detail::kLargestEncodeWindow, false, true, kOthersOnly});
  // The seams between pieces while they grow, the first in every encoding;
  // then a length past the largest piece, which spans every seam of growth.
  std::size_t end = 0;
  for (std::size_t piece = kFirstPiece; piece < kMaxPiece; piece *= 2) {
    end += piece;
    b.push_back({"end of parse piece at " + std::to_string(end), end, true, true,
                 end > kFirstPiece ? kUtf8Only : kAll});
  }
  b.push_back({"well past all", kMaxPiece + kFirstPiece + 7, false, true, kUtf8Only, true});
  return b;
}

// ---------------------------------------------------------------- documents

struct Encoding {
  const char* name;  // as declared; nullptr: UTF-8 without a declaration
  const char* wide;  // a character beyond ASCII that the encoding has, in UTF-8
};
// The edit's "é" is one that Shift_JIS lacks: it is written as a reference.
const Encoding kEncodings[] = {
    {nullptr, "\xC3\xA9"},          // é
    {"windows-1252", "\xC3\xA9"},   // é
    {"Shift_JIS", "\xE6\x97\xA5"},  // 日
};

// `length` bytes of UTF-8: ASCII with a wide character now and then, so
// that seams and windows fall inside characters too; a name starts with a
// letter, whitespace is spaces and line feeds.
std::string Fill(std::size_t length, const std::string& wide, bool whitespace = false) {
  if (whitespace) {
    std::string s(length, ' ');
    for (std::size_t i = 0; i < length; i += 61) s[i] = '\n';
    return s;
  }
  std::string s = "n";
  while (s.size() + 7 + wide.size() <= length) s += "abcdefg" + wide;
  s.append(length - s.size(), 'x');
  return s;
}

// A kind of stored content: the document text before and after it, and
// the markup it must come back as.
struct Kind {
  const char* name;
  std::string before;  // inside the root, or before it (prolog) / after it (epilog)
  std::string after;
  bool whitespace = false;
  int where = 0;             // 0 inside the root, 1 before it, 2 after it
  std::size_t overhead = 0;  // bytes of the stored string around the fill
};

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"element text", "<t>", "</t>"},
      {"attribute value", "<t a=\"", "\"/>"},
      {"CDATA section", "<t><![CDATA[", "]]></t>"},
      {"comment", "<!--", "-->"},
      {"processing instruction data", "<?pi ", "?>"},
      {"element name", "<", "/>"},
      {"attribute name", "<t ", "=\"v\"/>"},
      {"namespace URI", "<p:t xmlns:p=\"", "\"/>"},
      {"text before the root", "", "", true, 1},
      {"text after the root", "", "", true, 2},
      {"internal subset", "<!DOCTYPE r [<!--", "-->]>", false, 1, 22},
  };
  return kinds;
}

const char kEdited[] = "<v>neu \xC3\xA9</v><items><item>1</item><item>2</item></items>";

// Some content first: names, texts and attributes that take part of the
// first string chunk and of the node and name tables.
std::string SomeContent() {
  std::string s;
  for (int i = 0; i < 24; ++i)
    s += "<s" + std::to_string(i) + " k=\"" + std::to_string(i * 7) + "\">some text " + std::to_string(i) +
         "</s" + std::to_string(i) + ">";
  return s;
}

struct Built {
  std::string utf8;          // the document before encoding
  std::string markup;        // what the content must come back as
  std::size_t fill_end = 0;  // where the content's fill ends in utf8
};

Built Build(const Kind& kind, std::size_t fill_length, bool after_content, const Encoding& enc) {
  std::string decl = enc.name ? std::string("<?xml version=\"1.0\" encoding=\"") + enc.name + "\"?>" : "";
  std::string fill = Fill(fill_length, enc.wide, kind.whitespace);
  std::string content = kind.before + fill + kind.after;
  std::string some = after_content ? SomeContent() : "";
  const std::string tail = "<v>old</v><items><item>1</item></items></r>";
  Built b;
  switch (kind.where) {
    case 0:
      b.fill_end = decl.size() + 3 + some.size() + kind.before.size() + fill.size();
      b.utf8 = decl + "<r>" + some + content + tail;
      b.markup = content;
      break;
    case 1:
      // Before the root: after a comment and a processing instruction.
      some = after_content ? "<!-- " + some.substr(0, 600) + " --><?later a b?>" : "";
      b.fill_end = decl.size() + some.size() + kind.before.size() + fill.size();
      b.utf8 = decl + some + content + "<r>" + tail;
      b.markup = some + content + "<r>";
      break;
    default:
      b.fill_end = decl.size() + 3 + some.size() + tail.size() + kind.before.size() + fill.size();
      b.utf8 = decl + "<r>" + some + tail + content;
      b.markup = "</r>" + content;
      break;
  }
  return b;
}

// One converter per encoding for the whole run; holding it (and the one the
// parser uses, which LeadByteMap opens) keeps the system from loading its
// conversion modules again for every document.
std::string Encode(const Encoding& enc, const std::string& utf8) {
  if (!enc.name) return utf8;
  static std::map<std::string, std::unique_ptr<platform::Charset>> open;
  auto& charset = open[enc.name];
  if (!charset) {
    charset = platform::Charset::Open(enc.name);
    int map[256];
    if (!charset || !charset->LeadByteMap(map))
      throw std::runtime_error(std::string("no converter for ") + enc.name);
  }
  std::string out;
  charset->Encode(utf8, out, true);
  return out;
}

// The plain value and the new repeated item.
void EditInto(Document& doc) {
  Node* root = doc.RootElement();
  root->FindChild("v")->SetText("neu \xC3\xA9");
  Node* items = root->FindChild("items");
  items->InsertElement(items->ChildCount(), "item")->SetText("2");
}

// The content and the edit are in `xml`.
void ExpectHolds(const std::string& xml, const Built& built) {
  EXPECT_NE(xml.find(built.markup), std::string::npos) << "content lost; " << xml.size() << " bytes";
  EXPECT_NE(xml.find(kEdited), std::string::npos) << "edit lost";
}

// The written bytes read again, and the content and the edit are there (in
// the bytes themselves when they are UTF-8).
void ExpectReadsBack(const std::string& written, const Built& built, bool utf8, const char* how) {
  SCOPED_TRACE(how);
  std::shared_ptr<Document> again;
  auto error = CatchError([&] { again = Document::FromBytes(written); });
  ASSERT_FALSE(error) << "written text does not parse: " << error->what();
  ExpectHolds(utf8 ? written : again->Xml(), built);
}

class SizeTable : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SizeTable, ContentAroundEveryBoundaryReadsEditsAndWritesBack) {
  const Kind& kind = Kinds()[GetParam()];
  TempDir dir;
  for (const Boundary& boundary : Boundaries()) {
    for (int delta : {-1, 0, 1}) {
      if (boundary.alone && delta) continue;
      for (bool after_content : {false, true}) {
        for (const Encoding& enc : kEncodings) {
          if ((boundary.start_only && after_content) || (boundary.encodings == kUtf8Only && enc.name) ||
              (boundary.encodings == kOthersOnly && !enc.name))
            continue;
          std::size_t length = boundary.length + delta - std::min(boundary.length + delta, kind.overhead);
          Built built = Build(kind, length, after_content, enc);
          // Where a seam is the boundary, the content's fill ends there in
          // the encoded document (a few corrections, as the fill's encoded
          // length differs from its own).
          for (int round = 0; boundary.offset && round < 4; ++round) {
            std::size_t end = Encode(enc, built.utf8.substr(0, built.fill_end)).size();
            std::size_t target = boundary.length + delta;
            if (end == target) break;
            length = length + target - end;
            built = Build(kind, length, after_content, enc);
          }
          SCOPED_TRACE(std::string(kind.name) + ", " + boundary.what +
                       (delta < 0   ? " - 1"
                        : delta > 0 ? " + 1"
                                    : "") +
                       (after_content ? ", after some content" : ", at the start") + ", " +
                       (enc.name ? enc.name : "UTF-8"));
          std::string bytes = Encode(enc, built.utf8);

          // Untouched nodes copied from the source, the edits written anew.
          auto doc = Document::FromBytes(bytes);
          EditInto(*doc);
          ExpectReadsBack(doc->SaveText(), built, !enc.name, "copied from the source");
          // Everything written anew: as UTF-8, and in the document's own
          // encoding when its file no longer holds what was read.
          ExpectHolds(doc->Xml(), built);
          if (!enc.name) continue;
          std::string file = dir.Write("size.xml", bytes);
          doc = Document::FromFile(file);
          EditInto(*doc);
          dir.Write("size.xml", bytes + "\n");
          ExpectReadsBack(doc->SaveText(), built, false, "written anew");
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SizeTable, ::testing::Range<std::size_t>(0, Kinds().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name = Kinds()[info.param].name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// ---------------------------------------------------------------- counts

// Node and name counts around the growth of the node arena (a page, each
// chunk of pages) and of the name table: the edit's new element and new
// attribute name are the ones that land on the boundary.
TEST(SizeTable, NodeAndNameCountsAroundEveryGrowth) {
  struct Count {
    std::string what;
    std::size_t n;
    bool names;  // distinct names rather than nodes
  };
  std::vector<Count> counts;
  std::size_t pages = 0;
  counts.push_back({"one node page", kNodesPerPage, false});
  for (std::size_t chunk = kFirstChunkPages; chunk <= kMaxChunkPages; chunk *= 2) {
    pages += chunk;
    counts.push_back({"node chunk ending at page " + std::to_string(pages), pages * kNodesPerPage, false});
  }
  for (std::size_t slots = kFirstNameSlots; slots <= 64 * kFirstNameSlots; slots *= 2)
    counts.push_back({"name table of " + std::to_string(slots) + " slots", slots / 2, true});
  for (const Count& count : counts) {
    // The document holds a few nodes or names besides the repeated ones:
    // near enough that one of these lands on the boundary.
    for (int delta = -6; delta <= 0; ++delta) {
      std::size_t n = count.n + delta;
      SCOPED_TRACE(count.what + " with " + std::to_string(n));
      std::string xml = "<r><v>old</v><items>";
      for (std::size_t i = 0; i < n; ++i) {
        // Names: distinct element names; nodes: repeated items.
        xml += count.names ? "<i" + std::to_string(i) + "/>" : "<item>1</item>";
      }
      xml += "</items></r>";
      auto doc = Parse(xml);
      Node* root = doc->RootElement();
      root->FindChild("v")->SetText("neu");
      root->FindChild("v")->FindOrCreateAttribute("new")->SetText("x");
      Node* items = root->FindChild("items");
      items->InsertElement(items->ChildCount(), "item")->SetText("2");
      std::string written = doc->SaveText();
      auto again = Parse(written);
      Node* back = again->RootElement()->FindChild("items");
      ASSERT_EQ(back->ChildCount(), n + 1);
      EXPECT_EQ(back->ChildAt(n)->Text(), "2");
      EXPECT_EQ(again->RootElement()->FindChild("v")->Text(), "neu");
      EXPECT_EQ(again->RootElement()->FindChild("v")->FindAttribute("new")->Text(), "x");
    }
  }
}

// The parser keeps the names met last beside the document's table. With
// distinct names just below, at and just above what it keeps, each met again
// in three rounds (so that names sharing a set take turns), every element and
// attribute keeps its own name and namespace; so does one name in more
// namespaces than that.
TEST(SizeTable, NamesMetInTurnsAroundTheParsersNameCache) {
  for (std::size_t n : {2 * kNameCacheSets - 1, 2 * kNameCacheSets, 2 * kNameCacheSets + 1}) {
    SCOPED_TRACE(std::to_string(n) + " distinct element names");
    std::string xml = "<r>";
    for (int round = 0; round < 3; ++round) {
      xml += "<q:x xmlns:q=\"urn:" + std::to_string(round) + "\">";
      for (std::size_t i = 0; i < n; ++i)
        xml += "<e" + std::to_string(i) + " a" + std::to_string(i % 7) + "=\"v\"/><q:y/>";
      xml += "</q:x>";
    }
    xml += "</r>";
    auto doc = Parse(xml);
    Node* round_node = doc->RootElement()->FirstChild();
    for (int round = 0; round < 3; ++round, round_node = round_node->NextSibling()) {
      ASSERT_NE(round_node, nullptr);
      const std::string urn = "urn:" + std::to_string(round);
      EXPECT_EQ(round_node->NamespaceUri(), urn);
      ASSERT_EQ(round_node->ChildCount(), 2 * n);
      Node* child = round_node->FirstChild();
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(child->Name(), "e" + std::to_string(i));
        EXPECT_EQ(child->NamespaceUri(), "");
        ASSERT_EQ(child->AttributeCount(), 1u);
        EXPECT_EQ(child->FirstAttribute()->Name(), "a" + std::to_string(i % 7));
        child = child->NextSibling();
        ASSERT_EQ(child->Name(), "q:y");
        EXPECT_EQ(child->NamespaceUri(), urn);
        child = child->NextSibling();
      }
    }
    EXPECT_EQ(round_node, nullptr);
  }
  // One name in more namespaces than the parser keeps names, one after
  // another: some fall in one set.
  std::string xml = "<r>";
  for (std::size_t i = 0; i <= 2 * kNameCacheSets; ++i)
    xml += "<q:y xmlns:q=\"urn:" + std::to_string(i) + "\"><q:y/></q:y>";
  xml += "</r>";
  auto doc = Parse(xml);
  std::size_t i = 0;
  for (Node* y = doc->RootElement()->FirstChild(); y; y = y->NextSibling(), ++i) {
    EXPECT_EQ(y->NamespaceUri(), "urn:" + std::to_string(i));
    EXPECT_EQ(y->FirstChild()->NamespaceUri(), "urn:" + std::to_string(i));
  }
  EXPECT_EQ(i, 2 * kNameCacheSets + 1);
}

// ---------------------------------------------------------------- kept memory

// A document of one text, one attribute value and one CDATA section of
// `length` bytes each, filled with `c` (and the two letters after it).
std::string Filled(std::size_t length, char c) {
  return "<r><t>" + std::string(length, c) + "</t><u a=\"" + std::string(length, static_cast<char>(c + 1)) +
         "\"/><c><![CDATA[" + std::string(length, static_cast<char>(c + 2)) + "]]></c></r>";
}

void ExpectFilled(Document& doc, std::size_t length, char c) {
  Node* root = doc.RootElement();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->FindChild("t")->Text(), std::string(length, c));
  EXPECT_EQ(root->FindChild("u")->FindAttribute("a")->Text(), std::string(length, static_cast<char>(c + 1)));
  EXPECT_EQ(root->FindChild("c")->Text(), std::string(length, static_cast<char>(c + 2)));
}

// Blocks go from one document to the next: a document that is still held
// keeps its texts whatever the documents read after it take and give back,
// and each of those reads its own, around every size at which a text's block
// changes (joined in the first block, its own chunk, a grown block, mapped
// pages).
TEST(KeptMemory, EachDocumentKeepsItsTextsWhileOthersComeAndGo) {
  std::vector<std::size_t> lengths = {1, 3 * 1024 * 1024};
  for (std::size_t base :
       {kOwnChunkAbove, kFirstTextBlock, 2 * kFirstTextBlock, kMappedBlock - kPageSize + 1})
    for (std::size_t length : {LongestStringIn(base) - 1, LongestStringIn(base), LongestStringIn(base) + 1})
      lengths.push_back(length);
  TempDir dir;
  for (std::size_t length : lengths) {
    SCOPED_TRACE("texts of " + std::to_string(length) + " bytes");
    auto held = Parse(Filled(length, 'a'));
    for (char c : {'d', 'g', 'j'}) {
      // From bytes and from a file, one document object reading anew.
      auto other = Parse(Filled(length + (c - 'd'), c));
      ExpectFilled(*other, length + (c - 'd'), c);
      std::string file = dir.Write("kept.xml", Filled(length, c));
      other->LoadFromFile(file);
      ExpectFilled(*other, length, c);
    }
    ExpectFilled(*held, length, 'a');
    if (HasFailure()) return;
  }
}

// What is kept for the next document never exceeds the cap: a document
// whose text takes a block just below, at and above it, and one of twice it.
TEST(KeptMemory, NeverMoreThanTheCap) {
  for (std::size_t length : {LongestStringIn(kKeptMemory) - 1, LongestStringIn(kKeptMemory),
                             LongestStringIn(kKeptMemory) + 1, 2 * kKeptMemory}) {
    SCOPED_TRACE("a text of " + std::to_string(length) + " bytes");
    {
      auto doc = Parse("<r>" + std::string(length, 'k') + "</r>");
      EXPECT_EQ(doc->RootElement()->Text().size(), length);
    }
    EXPECT_LE(blocks::Kept(), kKeptMemory);
  }
  auto small = Parse(Filled(100, 'x'));
  ExpectFilled(*small, 100, 'x');
  EXPECT_LE(blocks::Kept(), kKeptMemory);
}

// A document that took more than kKeptMemory gives all its blocks back to
// the system when it goes, and the kept ones with them; one that took less
// leaves its blocks kept. Texts whose documents take a quarter of the cap,
// just below it and just above it.
TEST(KeptMemory, ALargerDocumentGivesEverythingBack) {
  bool below = false, above = false;
  for (std::size_t length :
       {kKeptMemory / 4, kKeptMemory / 2 - kFirstTextBlock, LongestStringIn(kKeptMemory)}) {
    SCOPED_TRACE("a text of " + std::to_string(length) + " bytes");
    Parse(Filled(100, 'x')).reset();  // some blocks kept before
    ASSERT_GT(blocks::Kept(), 0u);
    auto doc = Parse("<r>" + std::string(length, 'k') + "</r>");
    const Document::Impl& impl = *DocumentAccess::ImplPtr(*doc);
    const std::size_t taken = impl.chunk_bytes + impl.str_bytes;
    doc.reset();
    if (taken > kKeptMemory) {
      above = true;
      EXPECT_EQ(blocks::Kept(), 0u);
    } else {
      below = true;
      EXPECT_GE(blocks::Kept(), taken);
    }
  }
  EXPECT_TRUE(below && above);
}

// The kept blocks all go back on request, and later documents keep theirs again.
TEST(KeptMemory, ReleasedOnRequest) {
  Parse(Filled(100, 'x')).reset();
  ASSERT_GT(blocks::Kept(), 0u);
  ReleaseKeptMemory();
  EXPECT_EQ(blocks::Kept(), 0u);
  Parse(Filled(100, 'y')).reset();
  EXPECT_GT(blocks::Kept(), 0u);
}

// Of the small blocks given back only the last kKeptSmallBlocks are kept:
// one below, at and one above that many given back at once.
TEST(KeptMemory, TheLastFewSmallBlocks) {
  // The pool is emptied first (what it held goes back at the end), so that
  // it holds only the blocks of this test.
  std::vector<std::pair<char*, std::size_t>> held;
  while (blocks::Kept() > 0) {
    std::size_t size;
    char* block = blocks::Take(1, static_cast<std::size_t>(-1), true, size);
    held.emplace_back(block, size);
  }
  for (std::size_t n : {kKeptSmallBlocks - 1, kKeptSmallBlocks, kKeptSmallBlocks + 1}) {
    SCOPED_TRACE(std::to_string(n) + " small blocks given back");
    std::vector<char*> small;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t size;
      small.push_back(blocks::Take(kPageSize, kPageSize, false, size));
      ASSERT_EQ(size, kPageSize);
    }
    EXPECT_EQ(blocks::Kept(), 0u);
    for (char* block : small) blocks::Give(block, kPageSize);
    EXPECT_EQ(blocks::Kept(), std::min(n, kKeptSmallBlocks) * kPageSize);
  }
  for (auto [block, size] : held) blocks::Give(block, size);
}

// ---------------------------------------------------------------- string blocks

// Full-sized string chunks are cut from string blocks: strings that fill a
// chunk exactly, stored until the chunks cut from the first block are just
// below, at and just above what it holds, all read back, and a further
// block is taken only for the chunk that does not fit.
TEST(StringBlocks, ChunksAroundTheEndOfABlock) {
  Document::Impl impl(nullptr);
  const std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
  const std::size_t length = LongestStringIn(kStringChunk / 16);
  std::vector<std::uint32_t> refs;
  auto store_one = [&] {
    const char c = kLetters[refs.size() % kLetters.size()];
    refs.push_back(impl.Store(std::string(length, c)));
  };
  auto cut = [&] {
    return static_cast<std::size_t>(std::count(impl.str_chunk_sizes.begin(), impl.str_chunk_sizes.end(), 0u));
  };
  while (cut() == 0) store_one();
  ASSERT_EQ(impl.str_blocks.size(), 1u);
  // A kept block of up to twice the size serves whole.
  const std::size_t per_block = impl.str_blocks[0].second / kStringChunk;
  ASSERT_GE(per_block, kStringBlock / kStringChunk);
  for (std::size_t chunks : {per_block - 1, per_block, per_block + 1}) {
    SCOPED_TRACE(std::to_string(chunks) + " chunks cut");
    while (cut() < chunks) store_one();
    EXPECT_EQ(impl.str_blocks.size(), chunks <= per_block ? 1u : 2u);
    for (std::size_t i = 0; i < refs.size(); ++i)
      ASSERT_EQ(impl.Str(refs[i]), std::string(length, kLetters[i % kLetters.size()])) << "string " << i;
  }
}

// ---------------------------------------------------------------- parser memory

// An attribute value of `size` bytes (a multiple of 32 KB) built from one
// entity of 1 KB, referred to through one of 32 KB: a document of a few KB.
std::string EntityBuiltValue(std::size_t size) {
  std::string doc = "<!DOCTYPE r [<!ENTITY a \"" + std::string(1024, 'x') + "\"><!ENTITY b \"";
  for (int i = 0; i < 32; ++i) doc += "&a;";
  doc += "\">]><r v=\"";
  for (std::size_t i = 0; i < size / (32 * 1024); ++i) doc += "&b;";
  return doc + "\"/>";
}

// What the parser holds is capped by the input handed to it: a small
// document that makes it allocate far more than its size is refused by the
// component itself (the size stays below where the parser's own limit on
// entity expansion starts, 8 MiB), while the same value written out reads.
TEST(ParserMemory, SmallDocumentAllocatingFarMoreThanItsSizeIsRefused) {
  const std::size_t below = kParserMemoryFloor / 4, above = kParserMemoryFloor * 3 / 2;
  auto doc = Parse(EntityBuiltValue(below));
  EXPECT_EQ(doc->RootElement()->FindAttribute("v")->Text().size(), below);
  std::string small = EntityBuiltValue(above);
  EXPECT_LT(small.size(), 4096u);
  auto err = CatchError([&] { Parse(small); });
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->reason().find("far more than its size"), std::string::npos) << err->what();
  // Held whole as one token, a value written out twice the floor's size reads.
  std::string written = "<r v=\"" + std::string(2 * kParserMemoryFloor, 'v') + "\"/>";
  EXPECT_EQ(Parse(written)->RootElement()->FindAttribute("v")->Text().size(), 2 * kParserMemoryFloor);
}

}  // namespace
}  // namespace vormel::xmldom::test
