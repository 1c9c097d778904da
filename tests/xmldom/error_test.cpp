// Errors as values: every failure carries a code a caller can switch on, the
// name or system reason it concerns, and for a parse failure its place and
// the encoding the input was read in. The message stays what it was.
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"
#include "xmldom/sizes.h"

namespace vormel::xmldom::test {
namespace {

// Maps each ErrorCode to a readable string, so the code comparisons below print words rather than
// bare enum values when they fail.
const char* CodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::kNotWellFormed: return "not well-formed";
    case ErrorCode::kUnknownEncoding: return "unknown encoding";
    case ErrorCode::kUndeclaredEntity: return "undeclared entity";
    case ErrorCode::kUnboundPrefix: return "unbound prefix";
    case ErrorCode::kLimit: return "limit";
    case ErrorCode::kNotSingleText: return "not a single text";
    case ErrorCode::kInvalidName: return "invalid name";
    case ErrorCode::kInvalidText: return "invalid text";
    case ErrorCode::kNotEncodable: return "not encodable";
    case ErrorCode::kOutOfRange: return "out of range";
    case ErrorCode::kInvalidOperation: return "invalid operation";
    case ErrorCode::kInputOutput: return "input/output";
    case ErrorCode::kInternal: return "internal";
  }
  // Reached only if a code falls outside every listed enumerator; returning "?" still gives the
  // failure message something to print.
  return "?";
}

// Builds UTF-16 little-endian bytes from ASCII text: the byte order mark FF FE, then each
// character followed by a zero byte, so "<r" becomes FF FE 3C 00 72 00. It is correct only for
// ASCII input, since any other byte is copied unchanged.
std::string Utf16Le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Each case below is parsed on its own and must fail; the loop checks the code, the detail, the
// encoding, the place and the form of the message against the case's fields.
TEST(ErrorTest, ParseFailuresCarryCodeDetailPlaceAndEncoding) {
  // The entity a holds a run of letters, and each of a1 to a12 holds ten references to the one
  // before it, so a12 expands to ten to the twelfth copies of a's text. The parser is expected to
  // stop with kLimit, not to expand it.
  std::string laughs = "<!DOCTYPE r [\n<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n";
  std::string previous = "a";
  for (int i = 1; i <= 12; ++i) {
    std::string name = "a" + std::to_string(i);
    laughs += "<!ENTITY " + name + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&" + previous + ";";
    laughs += "\">\n";
    previous = name;
  }
  // After the loop, previous names a12, the deepest entity, and the root element refers to it.
  laughs += "]>\n<r>&" + previous + ";</r>\n";
  std::string parameter_entities = "<!DOCTYPE r [\n";
  // Three hundred parameter entities of one character each: the total text is small, so this case
  // fails on the count of declarations rather than on their size.
  for (int i = 0; i < 300; ++i) parameter_entities += "<!ENTITY % p" + std::to_string(i) + " \"x\">\n";
  parameter_entities += "]>\n<r/>";

  // A column of 0 also skips the column check, and an empty detail means the error must carry an
  // empty detail, not any detail.
  struct Case {
    const char* what;
    std::string bytes;
    ErrorCode code;
    const char* detail;
    long line;  // 0: any line from 1 on (and no column checked)
    long column;
    const char* encoding;
    std::string says = {};  // a part of the reason
  };
  // The reserved namespace of the xml prefix, used to build the namespace cases below.
  const std::string xml_ns = "http://www.w3.org/XML/1998/namespace";
  const std::vector<Case> cases = {
      {"mismatched tag", "<r>\n<a>\n</r>", ErrorCode::kNotWellFormed, "", 3, 3, "UTF-8"},
      {"empty", "", ErrorCode::kNotWellFormed, "", 1, 1, "UTF-8"},
      {"invalid UTF-8", "<r>\n \xC3\x28</r>", ErrorCode::kNotWellFormed, "", 2, 2, "UTF-8"},
      {"undeclared entity", "<r>\n\n  &nosuch;</r>", ErrorCode::kUndeclaredEntity, "nosuch", 3, 3, "UTF-8"},
      {"undeclared entity with an external subset in a standalone document",
       "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE r SYSTEM \"r.dtd\">\n<r>&e;</r>",
       ErrorCode::kUndeclaredEntity, "e", 2, 0, "UTF-8"},
      {"undeclared entity in a UTF-16 document", Utf16Le("<r>\n&u;</r>"), ErrorCode::kUndeclaredEntity, "u",
       2, 1, "UTF-16LE"},
      {"unbound element prefix", "<r>\n  <p:a/></r>", ErrorCode::kUnboundPrefix, "p", 2, 3, "UTF-8"},
      {"unbound attribute prefix", "<r>\n<a q:x=\"1\"/></r>", ErrorCode::kUnboundPrefix, "q", 2, 0, "UTF-8"},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-vormel-nosuch\"?>\n<r/>",
       ErrorCode::kUnknownEncoding, "x-vormel-nosuch", 1, 0, "x-vormel-nosuch"},
      {"entity amplification", laughs, ErrorCode::kLimit, "", 0, 0, "UTF-8"},
      {"too many parameter entities", parameter_entities, ErrorCode::kLimit, "", 0, 0, "UTF-8"},
      // Columns count characters: the five Cyrillic letters are one byte each
      // in the file and two in UTF-8, one column each.
      {"mismatched tag in windows-1251",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<r>\xCA\xED\xE8\xE3\xE0</a></r>",
       ErrorCode::kNotWellFormed, "", 2, 11, "windows-1251"},
      {"mismatched tag in UTF-16", Utf16Le("<r>\n\t<a></b></r>"), ErrorCode::kNotWellFormed, "", 2, 7,
       "UTF-16LE"},
      // The rules of Namespaces in XML, each at the tag, declaration or
      // processing instruction that breaks it.
      {"two attributes with one namespace and local name",
       "<r>\n  <x xmlns:a=\"urn:u\" xmlns:b=\"urn:u\" a:k=\"1\" b:k=\"2\"/></r>", ErrorCode::kNotWellFormed,
       "b:k", 2, 3, "UTF-8", "\"a:k\" and \"b:k\" have one namespace (\"urn:u\") and local name"},
      {"two attributes with one expanded name, one bound above, in UTF-16",
       Utf16Le("<r xmlns:a=\"urn:u\">\n<x xmlns:b=\"urn:u\" b:k=\"1\" c=\"\" a:k=\"2\"/></r>"),
       ErrorCode::kNotWellFormed, "a:k", 2, 1, "UTF-16LE", "(Namespaces in XML)"},
      {"the xml prefix bound to another namespace", "<r>\n\n<x xmlns:xml=\"urn:other\"/></r>",
       ErrorCode::kNotWellFormed, "xmlns:xml", 3, 1, "UTF-8",
       "the prefix \"xml\" is bound to \"urn:other\", but it may be bound to "},
      {"another prefix bound to the xml namespace", "<r>\n<x xmlns:p=\"" + xml_ns + "\"/></r>",
       ErrorCode::kNotWellFormed, "xmlns:p", 2, 1, "UTF-8", "the prefix \"p\" is bound to " + xml_ns},
      {"the xmlns prefix declared", "<r>\n<x xmlns:xmlns=\"http://www.w3.org/2000/xmlns/\"/></r>",
       ErrorCode::kNotWellFormed, "xmlns:xmlns", 2, 1, "UTF-8", "the prefix \"xmlns\" is declared"},
      {"a prefix bound to the xmlns namespace", "<r>\n<x xmlns:p=\"http://www.w3.org/2000/xmlns/\"/></r>",
       ErrorCode::kNotWellFormed, "xmlns:p", 2, 1, "UTF-8", "to which nothing may be bound"},
      {"the xml namespace as the default", "<r>\n<x xmlns=\"" + xml_ns + "\"/></r>",
       ErrorCode::kNotWellFormed, "xmlns", 2, 1, "UTF-8", "the default namespace is " + xml_ns},
      {"a declaration without a prefix after its colon", "<r>\n <x xmlns:=\"urn:u\"/></r>",
       ErrorCode::kNotWellFormed, "xmlns:", 2, 2, "UTF-8", "\"xmlns:\" names no prefix"},
      {"a colon in a processing instruction's target", "<r/>\n<?a:b x?>", ErrorCode::kNotWellFormed, "a:b", 2,
       1, "UTF-8", "the processing instruction target \"a:b\" holds a colon"},
      {"a colon in an entity's name", "<!DOCTYPE x [\n<!ENTITY a:b \"v\">]><x/>", ErrorCode::kNotWellFormed,
       "a:b", 2, 0, "UTF-8", "the entity name \"a:b\" holds a colon"},
      {"a colon in a parameter entity's name", "<!DOCTYPE x [\n<!ENTITY % a:b \"\">]><x/>",
       ErrorCode::kNotWellFormed, "a:b", 2, 0, "UTF-8", "the entity name \"a:b\" holds a colon"},
      // A UTF-8 byte order mark with a declaration of another encoding, which
      // the parser would read on in.
      {"a UTF-8 byte order mark before a declaration of ISO-8859-1",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<t>\xC3\xA9</t>",
       ErrorCode::kNotWellFormed, "ISO-8859-1", 1, 0, "UTF-8",
       "the byte order mark says the file is UTF-8, but its declaration names the encoding \"ISO-8859-1\""},
      {"a UTF-8 byte order mark before a declaration of windows-1251",
       "\xEF\xBB\xBF<?xml version='1.0' encoding='windows-1251'?><t/>", ErrorCode::kNotWellFormed,
       "windows-1251", 1, 0, "UTF-8", "names the encoding \"windows-1251\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // CatchError runs the call and returns an optional error, which is empty if the call did not
    // throw.
    auto err = CatchError([&] { Parse(c.bytes); });
    ASSERT_TRUE(err.has_value()) << "accepted";
    // Both sides go through CodeName, so a mismatch reports two names, and what() shows the actual
    // message.
    EXPECT_EQ(CodeName(err->code()), std::string(CodeName(c.code))) << err->what();
    EXPECT_EQ(err->detail(), c.detail);
    EXPECT_EQ(err->encoding(), c.encoding);
    EXPECT_GE(err->line(), 1);
    if (c.line) {
      EXPECT_EQ(err->line(), c.line);
    }
    if (c.column) {
      EXPECT_EQ(err->column(), c.column);
    }
    // When a case gives no fragment, says is empty; find("") returns 0, so this check then always
    // passes.
    EXPECT_NE(err->reason().find(c.says), std::string::npos) << err->reason();
    // The offset may equal the input size, as it must for an empty input, where both are 0.
    EXPECT_LE(err->offset(), c.bytes.size());
    // The message is the reason and the place, as before codes existed.
    EXPECT_EQ(std::string(err->what()), err->reason() + " (line " + std::to_string(err->line()) +
                                            ", column " + std::to_string(err->column()) + ")");
  }
}

// The name of an undeclared entity is given up to a length; a longer one is
// still the same failure, without the name.
TEST(ErrorTest, EntityNamesAreGivenUpToTheirLongestShown) {
  // One length below the limit, one at it and one above it, to pin down that the limit itself is
  // inclusive.
  for (std::size_t length : {sizes::kLongestEntityNameShown - 1, sizes::kLongestEntityNameShown,
                             sizes::kLongestEntityNameShown + 1}) {
    SCOPED_TRACE(length);
    std::string name(length, 'e');
    auto err = CatchError([&] { Parse("<r>\n&" + name + ";</r>"); });
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->code(), ErrorCode::kUndeclaredEntity);
    // The name is read on the second line, after the newline that follows <r>.
    EXPECT_EQ(err->line(), 2);
    // Names up to and including the limit come back whole; a longer one gives an empty detail, but
    // the code stays kUndeclaredEntity.
    EXPECT_EQ(err->detail(), length <= sizes::kLongestEntityNameShown ? name : "");
  }
}

// The byte offset of a parse failure is where its line and column are.
TEST(ErrorTest, OffsetIsWhereLineAndColumnAre) {
  // Each input fails in an end tag whose name does not match. The test recomputes line and column
  // from the byte offset alone and compares them with what the error reports.
  struct Case {
    std::string bytes;
    // For windows-1251, each byte is one character; for UTF-8, only bytes that start a sequence
    // count.
    bool utf8;  // else one byte a character
  };
  const std::vector<Case> cases = {
      {"<r>\n<a>\n</r>", true},
      {"<r>\r\n  <a>\r\n  </b>\r\n</r>", true},
      {"<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<r>\xCA\xED\xE8</a></r>", false},
      {"<r>\n\xD0\x9A\xD0\xBD</a></r>", true},
  };
  for (const auto& [bytes, utf8] : cases) {
    SCOPED_TRACE(bytes);
    auto err = CatchError([&] { Parse(bytes); });
    ASSERT_TRUE(err.has_value());
    ASSERT_LE(err->offset(), bytes.size());
    // Searching back from the byte before the offset finds the newline that ends the previous
    // line. For "<r>\n<a>\n</r>", the offset is 10, the search from 9 finds the newline at 7, and
    // the line starts at 8.
    std::size_t line_start = bytes.rfind('\n', err->offset() == 0 ? 0 : err->offset() - 1);
    // npos means the failure lies on the first line, which starts at byte 0.
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    long line = 1;
    // Only '\n' counts, so in the CRLF input each '\r' stays at the end of its line and lines
    // still match.
    for (std::size_t i = 0; i < line_start; ++i) line += bytes[i] == '\n';
    EXPECT_EQ(line, err->line());
    long column = 1;
    // A UTF-8 continuation byte, 10xxxxxx, adds no column. In "\xD0\x9A\xD0\xBD</a>", the bytes
    // D0, D0, '<' and '/' each add one, so the name starts at column 5.
    for (std::size_t i = line_start; i < err->offset(); ++i)
      column += !utf8 || (static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80;
    EXPECT_EQ(column, err->column());
    // Each document above fails at the name in an end tag.
    ASSERT_GE(err->offset(), 2u);
    EXPECT_EQ(bytes.substr(err->offset() - 2, 2), "</");
  }
}

// Failures of operations on a built document carry a code and a detail, but no place and no
// encoding.
TEST(ErrorTest, OperationFailuresCarryTheirCode) {
  // Gives a directory in which the missing-file case names a file the test never creates.
  TempDir dir;
  struct Case {
    const char* what;
    std::function<void(Document&)> operation;
    ErrorCode code;
    const char* detail;
  };
  const std::vector<Case> cases = {
      {"child past the end", [](Document& d) { d.RootElement()->ChildAt(5); }, ErrorCode::kOutOfRange, ""},
      {"attribute past the end", [](Document& d) { d.RootElement()->AttributeAt(1); }, ErrorCode::kOutOfRange,
       ""},
      {"text of mixed content", [](Document& d) { d.RootElement()->Text(); }, ErrorCode::kNotSingleText, ""},
      {"set text of mixed content", [](Document& d) { d.RootElement()->SetText("x"); },
       ErrorCode::kNotSingleText, ""},
      {"invalid element name", [](Document& d) { d.RootElement()->FindOrCreateChild("1a"); },
       ErrorCode::kInvalidName, "1a"},
      {"invalid attribute name", [](Document& d) { d.RootElement()->FindOrCreateAttribute("a b"); },
       ErrorCode::kInvalidName, "a b"},
      {"unbound prefix of a new element", [](Document& d) { d.RootElement()->FindOrCreateChild("q:a"); },
       ErrorCode::kUnboundPrefix, "q"},
      {"unbound prefix of a new attribute",
       [](Document& d) { d.RootElement()->FindOrCreateAttribute("q:a"); }, ErrorCode::kUnboundPrefix, "q"},
      {"control character", [](Document& d) { d.RootElement()->FindChild("b")->SetText("\x01"); },
       ErrorCode::kInvalidText, ""},
      {"invalid UTF-8", [](Document& d) { d.RootElement()->FindChild("b")->SetText("\xC3"); },
       ErrorCode::kInvalidText, ""},
      {"second root element", [](Document& d) { d.DocumentNode()->FindOrCreateChild("s"); },
       ErrorCode::kInvalidOperation, ""},
      {"remove a node that is no child", [](Document& d) { d.RootElement()->RemoveChild(d.RootElement()); },
       ErrorCode::kInvalidOperation, ""},
      {"missing file", [&](Document& d) { d.LoadFromFile(dir.PathOf("missing.xml")); },
       ErrorCode::kInputOutput, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh document for each case keeps one case's change from reaching the next. The root r
    // has one attribute and three children, text x, element b and text y, which makes index 5 and
    // attribute 1 out of range and the root's content mixed.
    auto doc = Parse("<r a=\"1\">x<b/>y</r>");
    auto err = CatchError([&] { c.operation(*doc); });
    ASSERT_TRUE(err.has_value()) << "no error";
    EXPECT_EQ(CodeName(err->code()), std::string(CodeName(c.code))) << err->what();
    EXPECT_EQ(err->detail(), c.detail);
    EXPECT_EQ(err->line(), 0);
    EXPECT_EQ(err->encoding(), "");
    EXPECT_EQ(std::string(err->what()), err->reason());
  }
}

// The document declares ISO-8859-1, so its text output must be encoded in that single-byte set.
TEST(ErrorTest, NameTheEncodingCannotHoldIsNotEncodable) {
  auto doc = Parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>");
  // The name is a three-byte UTF-8 sequence, which encodes a code point above U+07FF and so
  // outside ISO-8859-1. Creating the element succeeds; the failure is expected only when SaveText
  // encodes the output.
  doc->RootElement()->FindOrCreateChild("\xE5\x90\x8D");
  auto err = CatchError([&] { doc->SaveText(); });
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->code(), ErrorCode::kNotEncodable) << err->what();
}

}  // namespace
}  // namespace vormel::xmldom::test
