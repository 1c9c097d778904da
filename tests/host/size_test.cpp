// Size as an input through the built module: values just below, at and just
// above the host's buffer sizes and the lengths at which the document's
// string store sizes its chunks, and one well past them all, as element
// text, attribute value and CDATA, at the start of a document and after some
// content. Each is read into the host's buffer, then a plain value and a new
// repeated item are set and the file written; it must read again holding
// the edit and the value. Field names and unit lists around the host's name
// buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host.h"
#include "xmldom/sizes.h"

namespace vormel::testing {
namespace {

using namespace xmldom::sizes;

struct Length {
  std::string what;
  std::size_t length;
  bool alone = false;  // not the lengths beside it
};

std::vector<Length> Lengths() {
  std::vector<Length> l = {
      {"name buffer", Host::kNameBuffer - 1},
      {"value buffer", Host::kValueBuffer - 1},
  };
  for (std::size_t chunk = kFirstStringChunk; chunk <= kStringChunk; chunk *= 2)
    l.push_back({"string chunk of " + std::to_string(chunk), LongestStringIn(chunk)});
  l.push_back({"own chunk threshold", LongestStringIn(kOwnChunkAbove)});
  l.push_back({"well past all", kMaxPiece + kFirstPiece + 7, true});
  return l;
}

const std::vector<FieldDef> kFields = {
    {.xpath = "t"},            // 0 element text
    {.xpath = "t/@a"},         // 1 attribute value
    {.xpath = "c"},            // 2 CDATA
    {.xpath = "v"},            // 3 the plain value edited
    {.xpath = "items/*item"},  // 4 the repeated item
};
constexpr int kPlain = 3, kItem = 4;

// `length` bytes, none of them markup; a letter now and then.
std::string Fill(std::size_t length) {
  std::string s(length, 'x');
  for (std::size_t i = 0; i < length; i += 97) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

struct Kind {
  const char* name;
  int field;
  std::string before, after;
};

TEST(HostSizes, ValuesAroundEveryBufferAndChunkSize) {
  const Kind kinds[] = {
      {"element text", 0, "<t>", "</t>"},
      {"attribute value", 1, "<t a=\"", "\"/>"},
      {"CDATA section", 2, "<c><![CDATA[", "]]></c>"},
  };
  std::string some;
  for (int i = 0; i < 24; ++i)
    some += "<s" + std::to_string(i) + " k=\"" + std::to_string(i) + "\">text</s" + std::to_string(i) + ">";
  Host host(SettingsWith("r", kFields));
  int files = 0;
  for (const Length& boundary : Lengths()) {
    for (int delta : {-1, 0, 1}) {
      if (boundary.alone && delta) continue;
      for (bool after_content : {false, true}) {
        for (const Kind& kind : kinds) {
          std::size_t length = boundary.length + delta;
          SCOPED_TRACE(std::string(kind.name) + ", " + boundary.what +
                       (delta < 0   ? " - 1"
                        : delta > 0 ? " + 1"
                                    : "") +
                       (after_content ? ", after some content" : ", at the start"));
          std::string fill = Fill(length);
          std::string content = kind.before + fill + kind.after;
          // A file of its own: the module holds the last one it read.
          std::string file = host.WriteFile(
              "size" + std::to_string(files++) + ".xml",
              "<r>" + (after_content ? some : "") + content + "<v>old</v><items><item>1</item></items></r>");
          std::size_t fits = static_cast<std::size_t>(Host::kValueBuffer - 1);
          EXPECT_EQ(host.Value(file, kind.field), (Host::Answer{8, fill.substr(0, std::min(length, fits))}));
          EXPECT_EQ(host.Value(file, kind.field, 0, Host::kNameBuffer),
                    (Host::Answer{8, fill.substr(0, std::min<std::size_t>(length, Host::kNameBuffer - 1))}));
          ASSERT_EQ(host.Set(file, kPlain, 0, "neu"), 0);
          ASSERT_EQ(host.Set(file, kItem, 1, "2", 2), 0);
          std::string tree = ParsedTree(host.ReadFile(file));
          EXPECT_NE(tree.find("v{\"neu\"} items{item{\"1\"} item{\"2\"}}"), std::string::npos)
              << tree.substr(0, 200);
          std::string expected = kind.field == 2   ? "<![CDATA[" + fill + "]]>"
                                 : kind.field == 1 ? "a=" + fill
                                                   : "\"" + fill + "\"";
          EXPECT_NE(tree.find(expected), std::string::npos) << "value lost";
          EXPECT_EQ(host.Value(file, kind.field), (Host::Answer{8, fill.substr(0, std::min(length, fits))}));
        }
      }
    }
  }
}

TEST(HostSizes, FieldNamesAndUnitsAroundTheNameBuffer) {
  for (int delta : {-1, 0, 1}) {
    std::size_t length = Host::kNameBuffer - 1 + delta;
    SCOPED_TRACE(length);
    std::string name = "n" + Fill(length - 1);
    std::string units = Fill(length);
    Host host("<wdx_Vormel><settings><RootNode>r</RootNode><positions>" + units +
              "</positions><fields><field><name>" + name +
              "</name><xpath>items/*item</xpath></field></fields></settings></wdx_Vormel>");
    Host::Field field = host.SupportedField(0);
    EXPECT_EQ(field.type, 8);
    EXPECT_EQ(field.name, name.substr(0, Host::kNameBuffer - 1));
    EXPECT_EQ(field.units, units.substr(0, Host::kNameBuffer - 1));
  }
}

}  // namespace
}  // namespace vormel::testing
