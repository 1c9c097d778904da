// Documents are parsed in pieces (64 KiB, then twice as large each time, up
// to 1 MiB), and only the bytes outside the root element are kept for the
// layout and the document type written back. These documents put the seams
// between pieces into every such place.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "xmldom/xmldom.h"

namespace {

using vormel::xmldom::Document;

// The first two seams between pieces.
constexpr std::size_t kSeams[] = {64 << 10, 192 << 10};

// A document whose bytes up to `marker` are padded so that the byte at
// offset `seam` in the final text falls `shift` bytes into the marked part.
std::string Shifted(const std::string& before, const std::string& marked, const std::string& after,
                    std::size_t seam, std::size_t shift, const std::string& pad_open,
                    const std::string& pad_close) {
  std::size_t fixed = before.size() + pad_open.size() + pad_close.size();
  std::size_t pad = seam - shift - fixed;
  return before + pad_open + std::string(pad, 'x') + pad_close + marked + after;
}

TEST(StreamTest, SeamsOutsideTheRootKeepTheirBytes) {
  const std::string decl = "<?xml version=\"1.0\"?>\n";
  for (std::size_t seam : kSeams)
    for (std::size_t shift : {0, 1, 5, 17}) {
      SCOPED_TRACE(std::to_string(seam) + " " + std::to_string(shift));
      const std::string cases[] = {
          // the seam inside the document type declaration
          Shifted(decl, "<!DOCTYPE r [\n  <!ENTITY e \"v\">\n]>\n<r/>\n", "", seam, shift, "<!--", "-->\n"),
          // inside the whitespace and comment between the document type and the root
          Shifted(decl + "<!DOCTYPE r>", "\n\n  <!-- before -->\n<r/>\n", "", seam, shift, "<!--", "-->"),
          // inside the root's end tag and the whitespace after it
          Shifted(decl + "<r>", "</r>\n\n", "", seam, shift, "<a>", "</a>"),
          // inside a comment and a processing instruction after the root
          Shifted(decl + "<r>", "</r>\n<!-- after -->\n<?pi data?>\n  ", "", seam, shift, "<a>", "</a>"),
          // a document type declaration longer than a piece
          decl + "<!DOCTYPE r [\n<!--" + std::string(seam + 100, 'y') + "-->\n]>\n<r/>\n",
      };
      for (const std::string& xml : cases) {
        std::string written = Document::FromBytes(xml)->Xml();
        // These texts are long: report where they part, not the whole.
        auto [in, out] = std::mismatch(xml.begin(), xml.end(), written.begin(), written.end());
        EXPECT_TRUE(in == xml.end() && out == written.end())
            << "written text differs at byte " << (in - xml.begin()) << ": \""
            << std::string(in, in + std::min<std::ptrdiff_t>(40, xml.end() - in)) << "\" became \""
            << std::string(out, out + std::min<std::ptrdiff_t>(40, written.end() - out)) << "\"";
      }
    }
}

TEST(StreamTest, ElementsWithAnExternalSubsetAcrossASeam) {
  // With an external subset, start tags are scanned for the attributes that
  // refer to entities, which keep their source; the scan reads the tag from
  // the parser's own buffer. A tag written anew still writes them as they stood.
  for (std::size_t seam : kSeams)
    for (std::size_t shift : {0, 3, 11, 15}) {
      SCOPED_TRACE(std::to_string(seam) + " " + std::to_string(shift));
      std::string head = "<!DOCTYPE r SYSTEM \"r.dtd\">\n<r>";
      std::string xml = Shifted(head, "<b a=\"&amp;\" n=\"1&nbsp;2\"/></r>", "", seam, shift, "<a>", "</a>");
      auto doc = Document::FromBytes(xml);
      vormel::xmldom::Node* b = doc->RootElement()->FindChild("b");
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->FindAttribute("a")->Text(), "&");
      EXPECT_EQ(b->FindAttribute("n")->Text(), "12");
      EXPECT_EQ(doc->SaveText(), xml);
      b->FindAttribute("a")->SetText("<");
      const std::string tail = "<b a=\"&lt;\" n=\"1&nbsp;2\"/></r>";
      std::string written = doc->SaveText();
      ASSERT_GE(written.size(), tail.size());
      EXPECT_EQ(written.substr(written.size() - tail.size()), tail);
    }
}

}  // namespace
