// The job over libxml2's DOM (Debian's libxml2): xmlReadFile without network
// access, then the fields found by local name within the catalogue's
// namespace (a title of another namespace does not count), the text by
// xmlNodeGetContent. The child count skips whitespace-only text, which
// libxml2 keeps as nodes. With --job ebooks it answers the e-book fields
// (bench/ebooks.xml) instead of the catalogue's.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <stdexcept>

#include "job.h"

namespace {

using namespace vormel::bench;

// An element matches only if its local name matches and its namespace URI equals the given one,
// where no namespace matches only no namespace. A prefixed name such as dc:title is stored as
// "title" with the dc namespace, so it fails when the catalogue's namespace is asked for.
bool Named(xmlNode* node, const char* name, const xmlNs* ns) {
  if (node->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(node->name), name) != 0)
    return false;
  const xmlChar* want = ns ? ns->href : nullptr;
  const xmlChar* have = node->ns ? node->ns->href : nullptr;
  return want == have || (want && have && xmlStrEqual(want, have));
}

// Searches with the parent's own namespace, so each step of a path stays in the namespace of the
// element it starts from. A null parent gives null, which lets lookups be chained through missing
// elements.
xmlNode* Child(xmlNode* parent, const char* name) {
  if (!parent) return nullptr;
  for (xmlNode* child = parent->children; child; child = child->next)
    if (Named(child, name, parent->ns)) return child;
  return nullptr;
}

// xmlNodeGetContent joins the text of every descendant, CDATA included, into a buffer the caller
// must free. It is released once StringAnswer has turned it into a std::string.
std::string Text(xmlNode* node) {
  if (!node) return kEmptyAnswer;
  xmlChar* content = xmlNodeGetContent(node);
  std::string answer = StringAnswer(content ? reinterpret_cast<const char*>(content) : "");
  xmlFree(content);
  return answer;
}

bool g_ebooks = false;

// The five fields of bench/ebooks.xml (ebook.h).
void EbookFields(xmlNode* book, FileResult& result) {
  xmlNode* info = Child(Child(book, "description"), "title-info");
  result.answers[0] = Text(Child(info, "book-title"));
  result.answers[1] = Text(Child(Child(info, "author"), "last-name"));
  std::string genres;
  bool any = false;
  // Every genre child in the title-info namespace is joined with ", " in document order. A genre
  // with no text still counts as present, and no genres at all gives the empty answer.
  for (xmlNode* child = info ? info->children : nullptr; child; child = child->next) {
    if (!Named(child, "genre", info->ns)) continue;
    xmlChar* content = xmlNodeGetContent(child);
    if (any) genres += ", ";
    genres += content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    any = true;
  }
  result.answers[2] = any ? StringAnswer(genres) : std::string(kEmptyAnswer);
  xmlNode* sequence = Child(info, "sequence");
  // Reads the series name from an attribute with no namespace; a missing sequence element or
  // attribute gives the empty answer.
  xmlChar* series = sequence ? xmlGetNoNsProp(sequence, reinterpret_cast<const xmlChar*>("name")) : nullptr;
  result.answers[3] =
      series ? StringAnswer(reinterpret_cast<const char*>(series)) : std::string(kEmptyAnswer);
  xmlFree(series);
  result.answers[4] = Text(Child(Child(Child(book, "description"), "publish-info"), "year"));
}

void Run(const JobFile& file, FileResult& result, bool hold) {
  xmlDoc* document = xmlReadFile(file.path.c_str(), nullptr, XML_PARSE_NONET);
  // A file that does not parse leaves result untouched, so its bytes stay uncounted.
  if (!document) return;
  result.bytes = file.size;  // libxml2 read the file itself; a failed parse shows in the answers
  if (g_ebooks) {
    xmlNode* book = xmlDocGetRootElement(document);
    // Any root other than FictionBook is treated as absent, so every field ends as the empty
    // answer through the null-tolerant Child.
    if (book && std::strcmp(reinterpret_cast<const char*>(book->name), "FictionBook") != 0) book = nullptr;
    EbookFields(book, result);
    if (hold) NoteHeldMemory();
    xmlFreeDoc(document);
    return;
  }
  xmlNode* catalog = xmlDocGetRootElement(document);
  if (catalog && std::strcmp(reinterpret_cast<const char*>(catalog->name), "catalog") != 0) catalog = nullptr;
  xmlNode* info = Child(catalog, "info");
  xmlNode* books = Child(catalog, "books");
  result.answers[0] = Text(Child(info, "title"));
  xmlNode* updated = Child(info, "updated");
  xmlChar* by = updated ? xmlGetNoNsProp(updated, reinterpret_cast<const xmlChar*>("by")) : nullptr;
  result.answers[1] = by ? StringAnswer(reinterpret_cast<const char*>(by)) : std::string(kEmptyAnswer);
  xmlFree(by);
  result.answers[2] = Text(Child(Child(Child(books, "book"), "tags"), "tag"));
  xmlNode* third = nullptr;
  int seen = 0;
  // Counts only book elements in the books namespace, so comments and processing instructions
  // between books do not shift which one is third.
  for (xmlNode* child = books ? books->children : nullptr; child && !third; child = child->next)
    if (Named(child, "book", books->ns) && ++seen == 3) third = child;
  result.answers[3] = Text(Child(third, "author"));
  long entries = 0;
  // Whitespace-only text is skipped, while every element, comment and processing instruction child
  // is counted, matching the generator's answers.entries.
  for (xmlNode* child = books ? books->children : nullptr; child; child = child->next)
    if (!xmlIsBlankNode(child)) ++entries;
  // With no books element the answer is empty rather than 0.
  result.answers[4] = books ? NumberAnswer(entries) : std::string(kEmptyAnswer);
  // Memory is noted while the tree is still alive, before xmlFreeDoc releases it.
  if (hold) NoteHeldMemory();
  xmlFreeDoc(document);
}

// Only "--job ebooks" is accepted. The parser library is initialised before any file is read, and
// Teardown releases it after the last.
void Setup(const std::map<std::string, std::string>& options) {
  if (auto job = options.find("job"); job != options.end()) {
    if (job->second != "ebooks") throw std::runtime_error("--job takes ebooks");
    g_ebooks = true;
  }
  xmlInitParser();
}

void Teardown() { xmlCleanupParser(); }

}  // namespace

int main(int argc, char** argv) {
  // Checks that the libxml2 library loaded at run time is compatible with the headers this driver
  // was built against.
  LIBXML_TEST_VERSION
  Tool tool{"libxml2", true, Setup, Run, Teardown};
  return DriverMain(argc, argv, tool);
}
