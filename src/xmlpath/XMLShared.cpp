/*
 * Resolves field paths below a document node. SplitPath cuts a host-code-page path into UTF-8
 * steps once, and Walk follows them by lookup or by lookup with creation, optionally recording
 * each step. ResolvePath chooses the mode from the document's doNodeAutoCreate option.
 * ReadPathValue clears that option for its own walk and restores it when nothing raises.
 * DeletePathTarget resolves the parent path and removes only the last step's target.
 */
#include "xmlpath/XMLShared.h"

#include <cstring>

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

PathSteps SplitPath(std::string_view path) {
  PathSteps steps;
  // An empty path yields no steps, so a walk returns its start node.
  if (path.empty()) return steps;
  steps.reserve(kPathStepsReserved);
  const char* const first = path.data();
  const char* const last = first + path.size();
  // Each pass takes the bytes up to the next "/" or the end; after a trailing "/", begin equals
  // last, so no empty step follows. Example: "a/@b/" gives "a" (begin 0, size 1) and attribute "b"
  // (begin 2, size 2).
  for (const char* begin = first; begin < last;) {
    const char* end =
        static_cast<const char*>(std::memchr(begin, '/', static_cast<std::size_t>(last - begin)));
    if (end == nullptr) end = last;
    // The end > begin test keeps an empty step from reading the next "/" or the byte past the end
    // as "@".
    const bool attribute = end > begin && *begin == '@';
    const char* name = begin + (attribute ? 1 : 0);
    steps.push_back({platform::ThreadAnsiToUtf8(std::string_view(name, static_cast<std::size_t>(end - name))),
                     static_cast<std::size_t>(begin - first), static_cast<std::size_t>(end - begin),
                     attribute});
    begin = end + 1;
  }
  return steps;
}

xmldom::Node* Walk(xmldom::Node* start, const PathSteps& steps, WalkMode mode, WalkTrace* trace) {
  xmldom::Node* current = start;
  if (mode == WalkMode::kLookup && trace == nullptr) {
    // The walk of every value request: kept to the lookups.
    for (auto step = steps.begin(); step != steps.end() && current != nullptr; ++step)
      current = step->attribute ? current->FindAttribute(step->name) : current->FindChild(step->name);
    return current;
  }
  const bool create = mode == WalkMode::kCreate;
  for (std::size_t i = 0; i < steps.size() && current != nullptr; ++i) {
    const PathStep& step = steps[i];
    xmldom::Node* next;
    if (step.attribute)
      next = create ? current->FindOrCreateAttribute(step.name) : current->FindAttribute(step.name);
    else next = create ? current->FindOrCreateChild(step.name) : current->FindChild(step.name);
    // The entry is recorded before current moves on, so a step that found nothing appears with
    // found null and then ends the loop.
    if (trace != nullptr) trace->push_back({current, i, next});
    current = next;
  }
  return current;
}

xmldom::Node* ResolvePath(xmldom::Node* start, std::string_view path) {
  if (start == nullptr) return nullptr;
  // The option is read at each call, so a change to the options takes effect on the next resolve.
  const bool create = (start->OwnerDocument().GetOptions() & xmldom::doNodeAutoCreate) != 0;
  return Walk(start, SplitPath(path), create ? WalkMode::kCreate : WalkMode::kLookup);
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

  // The first "@" splits the path: what precedes it is the parent path ("a/@b" resolves "a/", one
  // step) and everything after it is the attribute name.
  if (const std::size_t at = path.find('@'); at != std::string::npos) {
    xmldom::Node* parent = ResolvePath(node, std::string_view(path).substr(0, at));
    if (parent != nullptr)
      parent->DeleteAttribute(platform::ThreadAnsiToUtf8(std::string_view(path).substr(at + 1)));
    return;
  }

  // The last "/" that is not the path's last character: "a//" (left as "a/")
  // keeps its final "/" in the name, which no node bears.
  std::size_t slash = std::string::npos;
  // Example: "a/b/c" finds the slash at 3, giving parent path "a/b" and name "c".
  if (path.size() >= 2) slash = path.rfind('/', path.size() - 2);

  std::string_view parent_path;
  std::string_view name = path;
  if (slash != std::string::npos) {
    parent_path = std::string_view(path).substr(0, slash);
    name = std::string_view(path).substr(slash + 1);
  }
  // Without a slash the parent path is empty, so the parent is node itself.
  xmldom::Node* parent = ResolvePath(node, parent_path);
  if (parent != nullptr) parent->DeleteChild(platform::ThreadAnsiToUtf8(name));
}

}  // namespace vormel
