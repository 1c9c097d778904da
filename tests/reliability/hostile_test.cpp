// Hostile documents read and changed through the module. Each is answered
// with a result code, never a crash; the memory it takes stays bounded (each
// case runs in a child process whose peak is measured); a document that is
// refused is left byte for byte as it was; nothing outside a document is
// ever read into it.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "requests.h"
#include "xmldom/xmldom.h"

namespace vormel::testing {
namespace {

const char kSettings[] =
    "<wdx_Vormel><settings><RootNode>r</RootNode><fields>"
    "<field><name>Title</name><xpath>title</xpath></field>"
    "<field><name>Value</name><xpath>@v</xpath></field>"
    "<field><name>First</name><xpath></xpath><special>2</special></field>"
    "</fields></settings></wdx_Vormel>";

const char kSecret[] = "SECRET-7f3a";
// The largest peak a child may reach, sanitizer overhead included: well above
// what a 10 MB document takes, far below what an expanded bomb would.
const long kPeakLimitKb = 1536 * 1024;
const std::size_t kTenMegabytes = 10 * 1024 * 1024;

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct Hostile {
  const char* name;
  // The document; `folder` holds a file "secret.txt" and "secret.dtd" that
  // must never be read.
  std::function<std::string(const std::string& folder)> bytes;
  int title_code;               // what a read of field 0 answers
  std::string title;            // and its text, for 8
  int field = -1;               // another field to read into a 2048-byte buffer
  std::string field_text = {};  // its text (answer 8)
};

const std::vector<Hostile> kCases = {
    // An external parsed entity is never read: its reference reads as written.
    {"external entity to a local file",
     [](const std::string& f) {
       return "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + f + "/secret.txt\">]><r><title>&x;</title></r>";
     },
     8, "&x;"},
    {"external entity by relative name",
     [](const std::string&) {
       return std::string("<!DOCTYPE r [<!ENTITY x SYSTEM \"secret.txt\">]><r><title>&x;</title></r>");
     },
     8, "&x;"},
    {"external entity by public identifier beside text",
     [](const std::string& f) {
       return "<!DOCTYPE r [<!ENTITY x PUBLIC \"-//Example//ENTITIES Secret//EN\" \"file://" + f +
              "/secret.txt\">]><r v=\"v\"><title>a &x; b</title></r>";
     },
     8, "a &x; b", 1, "v"},
    {"external entity in an attribute value",
     [](const std::string&) {
       return std::string(
           "<!DOCTYPE r [<!ENTITY x SYSTEM \"secret.txt\">]><r v=\"&x;\"><title>t</title></r>");
     },
     -2, ""},
    // The entity stays undeclared: its reference reads as written.
    {"external DTD declaring the entity used",
     [](const std::string& f) {
       return "<!DOCTYPE r SYSTEM \"file://" + f + "/secret.dtd\"><r><title>&x;</title></r>";
     },
     8, "&x;"},
    // Known public DTDs: their HTML entities are known, nothing is read.
    {"XHTML's public DTD at a local file",
     [](const std::string& f) {
       return "<!DOCTYPE r PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"file://" + f +
              "/secret.dtd\"><r v=\"a&x;b&nbsp;\"><title>&laquo;&x;</title></r>";
     },
     8, "\u00AB&x;", 1, "ab\u00A0"},
    // An external parameter entity that is not read might declare anything:
    // no declaration after it counts, the DTD's included.
    {"RSS 0.91's public DTD with an external parameter entity",
     [](const std::string& f) {
       return "<!DOCTYPE r PUBLIC \"-//Netscape Communications//DTD RSS 0.91//EN\" \"secret.dtd\" "
              "[<!ENTITY % p SYSTEM \"file://" +
              f + "/secret.dtd\"> %p;]><r><title>&x;&copy;</title></r>";
     },
     8, "&x;&copy;"},
    {"external parameter entity",
     [](const std::string& f) {
       return "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + f +
              "/secret.dtd\"> %p;]><r><title>&x;</title></r>";
     },
     8, "&x;"},
    {"external DTD that is not needed",
     [](const std::string& f) {
       return "<!DOCTYPE r SYSTEM \"file://" + f + "/secret.dtd\"><r v=\"v\"><title>t</title></r>";
     },
     8, "t", 1, "v"},
    {"entity expansion bomb",
     [](const std::string&) {
       std::string doc = "<!DOCTYPE r [<!ENTITY e0 \"lol\">";
       for (int i = 1; i < 10; ++i)
         doc += "<!ENTITY e" + std::to_string(i) + " \"" + Repeat("&e" + std::to_string(i - 1) + ";", 10) +
                "\">";
       return doc + "]><r><title>&e9;</title></r>";
     },
     -2, ""},
    {"quadratic entity expansion",
     [](const std::string&) {
       return "<!DOCTYPE r [<!ENTITY a \"" + Repeat("x", 100000) + "\">]><r><title>" + Repeat("&a;", 20000) +
              "</title></r>";
     },
     -2, ""},
    {"nesting 1,000,000 deep",
     [](const std::string&) {
       return "<r><title>t</title>" + Repeat("<a>", 1000000) + Repeat("</a>", 1000000) + "</r>";
     },
     8, "t", 2, "title"},
    {"1,000,000 attributes on one element",
     [](const std::string&) {
       std::string doc = "<r";
       for (int i = 0; i < 1000000; ++i) doc += " a" + std::to_string(i) + "=\"1\"";
       return doc + " v=\"last\"><title>t</title></r>";
     },
     8, "t", 1, "last"},
    {"a 10 MB name",
     [](const std::string&) { return "<r><" + std::string(kTenMegabytes, 'n') + "/><title>t</title></r>"; },
     8, "t", 2, std::string(2047, 'n')},
    {"a 10 MB attribute value read into a 2 KB buffer",
     [](const std::string&) {
       return "<r v=\"" + std::string(kTenMegabytes, 'v') + "\"><title>t</title></r>";
     },
     8, "t", 1, std::string(2047, 'v')},
    {"invalid UTF-8",
     [](const std::string&) {
       return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><title>a\xC3\x28z</title></r>");
     },
     -2, ""},
    {"byte above 127 in US-ASCII",
     [](const std::string&) {
       return std::string("<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r><title>caf\xE9</title></r>");
     },
     -2, ""},
    {"Shift_JIS lead byte without its trail byte",
     [](const std::string&) {
       return std::string("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r><title>a\x81</title></r>");
     },
     -2, ""},
    {"a NUL byte in the middle",
     [](const std::string&) { return std::string("<r><title>a\0b</title></r>", 24); }, -2, ""},
    {"UTF-16 with a lone high surrogate",
     [](const std::string&) {
       return Utf16Le("<r><title>") + std::string("\x00\xD8", 2) + Utf16Le("a</title></r>", false);
     },
     -2, ""},
    {"UTF-16 with a lone low surrogate",
     [](const std::string&) {
       return Utf16Le("<r><title>") + std::string("\x00\xDC", 2) + Utf16Le("</title></r>", false);
     },
     -2, ""},
    // Each entity's text refers to the next: expanding them recurses in
    // parsers that have no bound of their own on it.
    {"100,000 entities each referring to the next",
     [](const std::string&) { return EntityChainDocument(100000, false, false); }, -2, ""},
    {"100,000 entities each referring to the next, from an attribute value",
     [](const std::string&) { return EntityChainDocument(100000, true, false); }, -2, ""},
    {"100,000 entities each referring to the next, declared by a parameter entity",
     [](const std::string&) { return EntityChainDocument(100000, false, true); }, -2, ""},
    {"100,000 parameter entities each referring to the next",
     [](const std::string&) { return ParameterEntityChainDocument(100000); }, -2, ""},
    // A document of a few KB whose parser allocates far more than its size.
    {"a 6 MB attribute value built from a 1 KB entity",
     [](const std::string&) { return EntityBuiltAttributeDocument(6 * 1024 * 1024); }, -2, ""},
    {"UTF-16 with a name holding U+00B5",
     [](const std::string&) { return Utf16Le("<r><t\xB5>old</t\xB5><title>t</title></r>"); }, -2, ""},
};

std::string RunCase(const Hostile& c) {
  Host host(kSettings);
  std::string folder = host.folder().string();
  WriteBytes(folder + "/secret.txt", kSecret);
  WriteBytes(folder + "/secret.dtd", std::string("<!ENTITY x \"") + kSecret + "\">");
  const std::string bytes = c.bytes(folder);
  const std::string file = host.WriteFile("doc.xml", bytes);
  std::ostringstream problems;
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) problems << what << "\n";
  };

  Reply title = GetValue(host, file, 0);
  check(title.code == c.title_code && title.text == c.title,
        "field 0 answered " + std::to_string(title.code) + " \"" + title.text.substr(0, 40) + "\"");
  check(title.text.find(kSecret) == std::string::npos, "the secret file was read");
  if (c.field >= 0) {
    Reply other = GetValue(host, file, c.field, 0, 2048);
    check(other.code == 8 && other.text == c.field_text, "field " + std::to_string(c.field) + " answered " +
                                                             std::to_string(other.code) + " \"" +
                                                             other.text.substr(0, 40) + "\"");
  }

  int changed = SetValue(host, file, 0, 0, "changed", 2);
  EndBatch(host);
  std::string after = ReadBytes(file);
  check(after.find(kSecret) == std::string::npos, "the secret file was written into the document");
  if (c.title_code == 8) {
    check(changed == 0, "the change was refused");
    Reply again = GetValue(host, file, 0);
    check(again.code == 8 && again.text == "changed", "the change did not reach the file");
  } else {
    check(changed == -2, "a refused document took a change");
    check(after == bytes, "a refused document was rewritten");
  }
  check(Listing(folder) == std::set<std::string>{"Vormel.wdx", "Vormel.xml", "stderr.txt", "secret.txt",
                                                 "secret.dtd", "doc.xml"},
        "the folder's listing changed");
  return problems.str();
}

void PrintTo(const Hostile& c, std::ostream* out) { *out << c.name; }

class HostileDocument : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileDocument, IsAnsweredWithAResultCodeInBoundedMemory) {
  ChildOutcome outcome = RunInChild([] { return RunCase(GetParam()); });
  EXPECT_EQ(outcome.message, "");
  EXPECT_LT(outcome.peak_kb, kPeakLimitKb);
}

INSTANTIATE_TEST_SUITE_P(Documents, HostileDocument, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Hostile>& info) {
                           std::string name;
                           for (char c : std::string(info.param.name))
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

}  // namespace
}  // namespace vormel::testing
