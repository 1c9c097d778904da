// Paths through files that mix namespaces, through the built module, read
// whole and as needed: a step written with a prefix reaches the element the
// file spells so, in whatever namespace; a step without one stays in its
// parent's namespace or takes an element in none. An edit changes the
// element that is there and never adds a second one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"

namespace vormel::testing {
namespace {

using Answer = Host::Answer;

Answer Str(const std::string& text) { return {8, text}; }
// Answer code for a field with no value, such as a path that reaches no element.
constexpr int kFieldEmpty = -3;
const Answer kEmpty{kFieldEmpty, ""};

// Every document is checked twice, once in each of these readings.
const char* const kReadings[] = {"whole", "as-needed"};

// Settings for `root` and `paths`, read in `reading`, written with the
// file's own line ends so that a written file can be compared byte for byte.
std::string Settings(const std::string& root, const std::vector<const char*>& paths, const char* reading) {
  std::vector<FieldDef> fields;
  for (const char* path : paths) fields.push_back({.xpath = path});
  std::string settings = WithReading(SettingsWith(root, fields), reading);
  const std::string tag = "<settings>";
  // Inserts the line-end setting right after the opening settings tag, so it is the first child of
  // settings.
  settings.replace(settings.find(tag), tag.size(), tag + "<lineends>keep</lineends>");
  return settings;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // Replaces only the first occurrence. A missing piece fails the test and leaves the text
  // unchanged.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct Document {
  const char* what;
  std::string root;
  std::string bytes;
  std::vector<const char*> paths;
  // Matched to paths by index, so both vectors must have the same length.
  std::vector<Answer> answers;  // one per path
};

void ExpectAnswers(const Document& d) {
  for (const char* reading : kReadings) {
    SCOPED_TRACE(std::string(d.what) + ", read " + reading);
    // A fresh host per reading writes its own copy of the file and asks for every path in order.
    Host host(Settings(d.root, d.paths, reading));
    const std::string file = host.WriteFile("f.xml", d.bytes);
    for (std::size_t i = 0; i < d.paths.size(); ++i)
      EXPECT_EQ(host.Value(file, static_cast<int>(i)), d.answers[i]) << d.paths[i];
    // Reading must leave the file byte for byte as written.
    EXPECT_EQ(host.ReadFile(file), d.bytes) << "reading wrote the file";
  }
}

TEST(NamespacedPaths, StepsReachWhatTheyName) {
  // The first two cases differ only in the default namespace. With it, the unprefixed x finds
  // nothing; without it, x reaches a:x. In the sixth case, a in the parent's namespace wins over
  // the earlier a in no namespace.
  const std::vector<Document> documents = {
      {"prefixed step below a default namespace",
       "svg",
       R"(<svg xmlns="urn:svg" xmlns:a="urn:a" a:y="1"><a:x>v</a:x></svg>)",
       {"a:x", "x", "@a:y"},
       {Str("v"), kEmpty, Str("1")}},
      {"the same without the default namespace",
       "svg",
       R"(<svg xmlns:a="urn:a" a:y="1"><a:x>v</a:x></svg>)",
       {"a:x", "x", "@a:y"},
       {Str("v"), Str("v"), Str("1")}},
      {"prefixed step below a prefixed parent in another namespace",
       "cp:core",
       R"(<cp:core xmlns:cp="urn:cp" xmlns:dc="urn:dc"><dc:title>Report</dc:title></cp:core>)",
       {"dc:title", "title"},
       {Str("Report"), kEmpty}},
      {"a prefix bound to the parent's own namespace",
       "r",
       R"(<r xmlns="urn:r" xmlns:s="urn:r"><b/><s:a>v</s:a></r>)",
       {"s:a", "a"},
       {Str("v"), Str("v")}},
      {"an element in no namespace below a prefixed parent",
       "m:Resp",
       R"(<m:Resp xmlns:m="urn:m"><Result>v</Result></m:Resp>)",
       {"Result", "m:Result"},
       {Str("v"), kEmpty}},
      {"the parent's namespace first, then none",
       "r",
       R"(<r xmlns="urn:r"><a xmlns="">none</a><p:a xmlns:p="urn:r">same</p:a></r>)",
       {"a"},
       {Str("same")}},
      {"an element in another namespace is no answer to an unprefixed step",
       "r",
       R"(<r xmlns="urn:r"><a xmlns="urn:o">other</a></r>)",
       {"a"},
       {kEmpty}},
  };
  for (const Document& d : documents) ExpectAnswers(d);
}

// One edit of a file in each reading: the bytes it writes, and the answer
// that the written file then gives.
struct Edit {
  const char* what;
  std::string root;
  std::string bytes;
  const char* path;
  const char* value;
  // The exact bytes expected in the file after the edit.
  std::string written;
};

void ExpectEdit(const Edit& e) {
  for (const char* reading : kReadings) {
    SCOPED_TRACE(std::string(e.what) + ", read " + reading);
    Host host(Settings(e.root, {e.path}, reading));
    const std::string file = host.WriteFile("f.xml", e.bytes);
    // The edit writes field 0, unit 0. An answer of 0 means the file was written.
    EXPECT_EQ(host.Set(file, 0, 0, e.value, 2), 0);
    EXPECT_EQ(host.ReadFile(file), e.written);
    // Reading the edited file back must give the new value, or kEmpty when an empty value removed
    // the element.
    EXPECT_EQ(host.Value(file, 0), *e.value ? Str(e.value) : kEmpty);
  }
}

TEST(NamespacedPaths, EditsChangeTheElementThatIsThere) {
  const std::string svg = R"(<svg xmlns="urn:svg" xmlns:a="urn:a"><a:x k="1">v</a:x></svg>)";
  const std::string soap = R"(<m:Resp xmlns:m="urn:m"><Result>v</Result></m:Resp>)";
  // Removing an element keeps its parent as an open and close tag with nothing between. Creating
  // one below a self-closing root expands the root and spells the new element with the path's
  // prefix.
  const std::vector<Edit> edits = {
      {"a prefixed step below a default namespace", "svg", svg, "a:x", "w", Replaced(svg, ">v<", ">w<")},
      {"its attribute", "svg", svg, "a:x/@k", "2", Replaced(svg, "k=\"1\"", "k=\"2\"")},
      {"a prefixed step removed", "svg", svg, "a:x", "", R"(<svg xmlns="urn:svg" xmlns:a="urn:a"></svg>)"},
      {"a prefixed step created", "svg", R"(<svg xmlns="urn:svg" xmlns:a="urn:a"/>)", "a:x", "w",
       R"(<svg xmlns="urn:svg" xmlns:a="urn:a"><a:x>w</a:x></svg>)"},
      {"an element in no namespace below a prefixed parent", "m:Resp", soap, "Result", "w",
       Replaced(soap, ">v<", ">w<")},
      {"an element in no namespace removed", "m:Resp", soap, "Result", "",
       R"(<m:Resp xmlns:m="urn:m"></m:Resp>)"},
  };
  for (const Edit& e : edits) ExpectEdit(e);
}

// Files shaped as the programs that make them write them.
const char kInkscapeSvg[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
    "<!-- Created with a vector editor -->\n"
    "\n"
    "<svg\n"
    "   width=\"210mm\"\n"
    "   height=\"297mm\"\n"
    "   viewBox=\"0 0 210 297\"\n"
    "   version=\"1.1\"\n"
    "   id=\"svg5\"\n"
    "   inkscape:version=\"1.2.2\"\n"
    "   sodipodi:docname=\"plan.svg\"\n"
    "   xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\"\n"
    "   xmlns:sodipodi=\"http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd\"\n"
    "   xmlns=\"http://www.w3.org/2000/svg\"\n"
    "   xmlns:svg=\"http://www.w3.org/2000/svg\"\n"
    "   xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n"
    "   xmlns:cc=\"http://creativecommons.org/ns#\"\n"
    "   xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
    "  <sodipodi:namedview\n"
    "     id=\"namedview7\"\n"
    "     pagecolor=\"#ffffff\"\n"
    "     inkscape:zoom=\"0.7\"\n"
    "     inkscape:current-layer=\"layer1\" />\n"
    "  <defs\n"
    "     id=\"defs2\" />\n"
    "  <metadata\n"
    "     id=\"metadata1\">\n"
    "    <rdf:RDF>\n"
    "      <cc:Work\n"
    "         rdf:about=\"\">\n"
    "        <dc:title>Floor plan</dc:title>\n"
    "        <dc:creator>\n"
    "          <cc:Agent>\n"
    "            <dc:title>Ann Example</dc:title>\n"
    "          </cc:Agent>\n"
    "        </dc:creator>\n"
    "        <dc:date>2026-03-04</dc:date>\n"
    "        <dc:format>image/svg+xml</dc:format>\n"
    "      </cc:Work>\n"
    "    </rdf:RDF>\n"
    "  </metadata>\n"
    "  <title\n"
    "     id=\"title1\">Ground floor</title>\n"
    "  <g\n"
    "     inkscape:label=\"Layer 1\"\n"
    "     inkscape:groupmode=\"layer\"\n"
    "     id=\"layer1\" />\n"
    "</svg>\n";

// The default namespace is declared on package, and the dc prefix only on metadata, so the prefix
// must resolve from an inner element.
const char kEpubPackage[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\">\n"
    "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
    "    <dc:identifier id=\"uid\">urn:uuid:00000000-0000-4000-8000-000000000001</dc:identifier>\n"
    "    <dc:title>River Maps</dc:title>\n"
    "    <dc:creator id=\"creator\">Hale</dc:creator>\n"
    "    <dc:language>en</dc:language>\n"
    "    <meta property=\"dcterms:modified\">2026-01-02T03:04:05Z</meta>\n"
    "  </metadata>\n"
    "  <manifest>\n"
    "    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
    "  </manifest>\n"
    "  <spine>\n"
    "    <itemref idref=\"nav\"/>\n"
    "  </spine>\n"
    "</package>\n";

// Only the declaration ends in CR LF, and the rest stays on one line. Keeping line ends lets the
// edited file be compared byte for byte.
const char kOfficeCore[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:title>Report</dc:title>"
    "<dc:creator>Ann</dc:creator><cp:lastModifiedBy>Bob</cp:lastModifiedBy>"
    "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2026-01-02T03:04:05Z</dcterms:created>"
    "</cp:coreProperties>";

TEST(NamespacedPaths, FilesOfOtherPrograms) {
  // The empty rdf:about attribute answers an empty string, not kEmpty. svg:title answers kEmpty
  // because the file spells title without a prefix. namedview answers kEmpty because it is in the
  // sodipodi namespace.
  ExpectAnswers({"a vector drawing",
                 "svg",
                 kInkscapeSvg,
                 {"@inkscape:version", "@sodipodi:docname", "sodipodi:namedview/@inkscape:zoom",
                  "sodipodi:namedview/@pagecolor", "metadata/rdf:RDF/cc:Work/dc:title",
                  "metadata/rdf:RDF/cc:Work/dc:creator/cc:Agent/dc:title", "metadata/rdf:RDF/cc:Work/dc:date",
                  "metadata/rdf:RDF/cc:Work/dc:format", "metadata/rdf:RDF/cc:Work/@rdf:about", "title",
                  "svg:title", "g/@inkscape:label", "namedview"},
                 {Str("1.2.2"), Str("plan.svg"), Str("0.7"), Str("#ffffff"), Str("Floor plan"),
                  Str("Ann Example"), Str("2026-03-04"), Str("image/svg+xml"), Str(""), Str("Ground floor"),
                  kEmpty, Str("Layer 1"), kEmpty}});
  // Unprefixed steps such as meta and @version reach the elements and attributes that the default
  // namespace covers.
  ExpectAnswers(
      {"an e-book's package document",
       "package",
       kEpubPackage,
       {"metadata/dc:title", "metadata/dc:creator", "metadata/dc:creator/@id", "metadata/meta",
        "metadata/dc:language", "@version"},
       {Str("River Maps"), Str("Hale"), Str("creator"), Str("2026-01-02T03:04:05Z"), Str("en"), Str("3.0")}});
  // lastModifiedBy reaches cp:lastModifiedBy because that element is in its parent's namespace.
  ExpectAnswers({"an office document's core properties",
                 "cp:coreProperties",
                 kOfficeCore,
                 {"dc:title", "dc:creator", "lastModifiedBy", "cp:lastModifiedBy", "dcterms:created",
                  "dcterms:created/@xsi:type"},
                 {Str("Report"), Str("Ann"), Str("Bob"), Str("Bob"), Str("2026-01-02T03:04:05Z"),
                  Str("dcterms:W3CDTF")}});

  // Each edit must change only the targeted text. Comments, declarations and line layout elsewhere
  // must come back unchanged.
  ExpectEdit({"the drawing's zoom", "svg", kInkscapeSvg, "sodipodi:namedview/@inkscape:zoom", "2",
              Replaced(kInkscapeSvg, "inkscape:zoom=\"0.7\"", "inkscape:zoom=\"2\"")});
  ExpectEdit({"the drawing's title", "svg", kInkscapeSvg, "metadata/rdf:RDF/cc:Work/dc:title", "Upper floor",
              Replaced(kInkscapeSvg, ">Floor plan<", ">Upper floor<")});
  ExpectEdit({"the e-book's title", "package", kEpubPackage, "metadata/dc:title", "Salt Roads",
              Replaced(kEpubPackage, ">River Maps<", ">Salt Roads<")});
  ExpectEdit({"the office document's title", "cp:coreProperties", kOfficeCore, "dc:title", "Annual report",
              Replaced(kOfficeCore, ">Report<", ">Annual report<")});
}

}  // namespace
}  // namespace vormel::testing
