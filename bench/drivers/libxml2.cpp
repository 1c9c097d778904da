// The job over libxml2's DOM (Debian's libxml2): xmlReadFile without network
// access, then the fields found by local name within the catalogue's
// namespace (a title of another namespace does not count), the text by
// xmlNodeGetContent. The child count skips whitespace-only text, which
// libxml2 keeps as nodes.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>

#include "job.h"

namespace {

using namespace vormel::bench;

bool Named(xmlNode* node, const char* name, const xmlNs* ns) {
  if (node->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(node->name), name) != 0)
    return false;
  const xmlChar* want = ns ? ns->href : nullptr;
  const xmlChar* have = node->ns ? node->ns->href : nullptr;
  return want == have || (want && have && xmlStrEqual(want, have));
}

xmlNode* Child(xmlNode* parent, const char* name) {
  if (!parent) return nullptr;
  for (xmlNode* child = parent->children; child; child = child->next)
    if (Named(child, name, parent->ns)) return child;
  return nullptr;
}

std::string Text(xmlNode* node) {
  if (!node) return kEmptyAnswer;
  xmlChar* content = xmlNodeGetContent(node);
  std::string answer = StringAnswer(content ? reinterpret_cast<const char*>(content) : "");
  xmlFree(content);
  return answer;
}

void Run(const JobFile& file, FileResult& result, bool hold) {
  xmlDoc* document = xmlReadFile(file.path.c_str(), nullptr, XML_PARSE_NONET);
  if (!document) return;
  result.bytes = file.size;  // libxml2 read the file itself; a failed parse shows in the answers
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
  for (xmlNode* child = books ? books->children : nullptr; child && !third; child = child->next)
    if (Named(child, "book", books->ns) && ++seen == 3) third = child;
  result.answers[3] = Text(Child(third, "author"));
  long entries = 0;
  for (xmlNode* child = books ? books->children : nullptr; child; child = child->next)
    if (!xmlIsBlankNode(child)) ++entries;
  result.answers[4] = books ? NumberAnswer(entries) : std::string(kEmptyAnswer);
  if (hold) NoteHeldMemory();
  xmlFreeDoc(document);
}

void Setup(const std::map<std::string, std::string>&) { xmlInitParser(); }

void Teardown() { xmlCleanupParser(); }

}  // namespace

int main(int argc, char** argv) {
  LIBXML_TEST_VERSION
  Tool tool{"libxml2", true, Setup, Run, Teardown};
  return DriverMain(argc, argv, tool);
}
