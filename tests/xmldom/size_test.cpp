// Size as an input: stored strings, parse pieces and tables around the
// lengths at which the component changes how it sizes what it allocates.
#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace vormel::xmldom::test {
namespace {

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

}  // namespace
}  // namespace vormel::xmldom::test
