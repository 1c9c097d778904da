#include "xmlpath/XMLShared.h"

#include "platform/codepage.h"

namespace vormel {

xmldom::Node* FindTopNode(xmldom::Document& document, std::string_view name) {
  document.Activate();
  const std::string wanted = platform::ThreadAnsiToUtf8(name);
  // Only elements: a document type declaration is named after the root
  // element and precedes it, and must not be taken for it.
  for (xmldom::Node* node = document.DocumentNode()->FirstChild(); node != nullptr;
       node = node->NextSibling()) {
    if (node->Kind() == xmldom::NodeKind::kElement && node->Name() == wanted) return node;
  }
  return nullptr;
}

xmldom::Node* ResolvePath(xmldom::Node* start, std::string_view path) {
  if (start == nullptr) return nullptr;
  const bool create = (start->OwnerDocument().GetOptions() & xmldom::doNodeAutoCreate) != 0;

  xmldom::Node* current = start;
  std::string_view rest = path;
  while (!rest.empty() && current != nullptr) {
    const std::size_t slash = rest.find('/');
    std::string_view step = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);

    if (!step.empty() && step.front() == '@') {
      const std::string name = platform::ThreadAnsiToUtf8(step.substr(1));
      current = create ? current->FindOrCreateAttribute(name) : current->FindAttribute(name);
    } else {
      const std::string name = platform::ThreadAnsiToUtf8(step);
      current = create ? current->FindOrCreateChild(name) : current->FindChild(name);
    }
  }
  return current;
}

std::string ReadPathValue(xmldom::Node* node, std::string_view path) {
  if (node == nullptr) return std::string();
  xmldom::Document& document = node->OwnerDocument();
  const xmldom::Options saved = document.GetOptions();
  document.SetOptions(saved & ~xmldom::Options{xmldom::doNodeAutoCreate});

  // An error below leaves the options as just set: creation stays off.
  std::string result;
  if (xmldom::Node* target = ResolvePath(node, path); target != nullptr)
    result = platform::Utf8ToThreadAnsi(target->Text());

  document.SetOptions(saved);
  return result;
}

void DeletePathTarget(xmldom::Node* node, std::string path) {
  if (path.empty()) return;
  if (path.back() == '/') path.pop_back();

  if (const std::size_t at = path.find('@'); at != std::string::npos) {
    xmldom::Node* parent = ResolvePath(node, std::string_view(path).substr(0, at));
    if (parent != nullptr)
      parent->DeleteAttribute(platform::ThreadAnsiToUtf8(std::string_view(path).substr(at + 1)));
    return;
  }

  // The last "/" that is not the path's last character: "a//" (left as "a/")
  // keeps its final "/" in the name, which no node bears.
  std::size_t slash = std::string::npos;
  if (path.size() >= 2) slash = path.rfind('/', path.size() - 2);

  std::string_view parent_path;
  std::string_view name = path;
  if (slash != std::string::npos) {
    parent_path = std::string_view(path).substr(0, slash);
    name = std::string_view(path).substr(slash + 1);
  }
  xmldom::Node* parent = ResolvePath(node, parent_path);
  if (parent != nullptr) parent->DeleteChild(platform::ThreadAnsiToUtf8(name));
}

}  // namespace vormel
