// Field values: reading a field of a file, and changing it.
//
// A field definition is one of four kinds: special ("special" is exactly
// "1", "2" or "3"), template ("template" is set), starred (a plain field
// whose path holds the repeat marker "*"), and plain.
#include <cstdint>
#include <cstring>
#include <exception>

#include "platform/codepage.h"
#include "plugin/cache.h"
#include "plugin/wdx_xml.h"
#include "plugin/wdxhead.h"
#include "xmlpath/XMLShared.h"
#include "xmlpath/shared.h"

namespace vormel {

namespace {

using xmldom::Document;
using xmldom::Node;

// Raised where a request fails with its file error; carries no text.
struct RequestFailed : std::exception {
  const char* what() const noexcept override { return "the request failed"; }
};

Node* TopNode(Document& document) {
  Node* top = FindTopNode(document, RootNodeName);
  if (!top) throw RequestFailed();  // no top-level element of the configured name
  return top;
}

// The expansion of `templ` for one repeated item: literal text, and the
// text at each "[" path "]" below the item. Literal text after the last
// placeholder ends the expansion.
std::string Expand(Node* item, const std::string& templ) {
  std::string out;
  std::string rest = templ;
  while (!rest.empty()) {
    bool placeholder = rest.find('[') != std::string::npos;
    out += TakeToken(rest, '[');
    if (!placeholder) break;
    out += ReadPathValue(item, TakeToken(rest, ']'));
  }
  return out;
}

int AnswerString(void* value, int maxlen, const std::string& text) {
  BoundedCopy(static_cast<char*>(value), text, maxlen);
  return wdx::kFieldString;
}

// The value of a special, template, starred or plain field (the buffer is
// already clear). Raises on every failure.
int ComputeValue(Document& document, Node* field, int unit, void* value, int maxlen) {
  std::string special = ChildTextWithCreation(field, "special");
  if (special == "1") return AnswerString(value, maxlen, platform::Utf8ToThreadAnsi(document.Encoding()));
  std::string path = ChildText(field, "xpath");
  Node* top = TopNode(document);

  if (special == "2" || special == "3") {
    Node* node = ResolvePath(top, path);
    if (!node) return wdx::kFieldEmpty;
    if (special == "2")
      return AnswerString(value, maxlen, platform::Utf8ToThreadAnsi(node->ChildAt(0)->Name()));
    std::int32_t count = static_cast<std::int32_t>(node->ChildCount());
    if (maxlen < static_cast<int>(sizeof count)) throw RequestFailed();  // the number does not fit
    std::memcpy(value, &count, sizeof count);
    return wdx::kFieldNumeric32;
  }

  std::string templ = ChildTextWithCreation(field, "template");
  if (!templ.empty()) {
    // The container is the path up to its last "/" (a final "/" does not
    // count); the items are its children named by the rest.
    std::size_t slash = path.size() > 1 ? path.rfind('/', path.size() - 2) : std::string::npos;
    std::string container_path = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string item_name =
        platform::ThreadAnsiToUtf8(slash == std::string::npos ? path : path.substr(slash + 1));
    Node* container = ResolvePath(top, container_path);
    if (!container) return wdx::kFieldEmpty;
    std::string separator = ChildTextWithCreation(field, "div");
    std::string text;
    for (Node* item = container->FirstChild(); item; item = item->NextSibling()) {
      if (item->Name() != item_name) continue;
      if (!text.empty()) text += separator;
      text += Expand(item, templ);
    }
    return AnswerString(value, maxlen, text);
  }

  std::string head = TakeToken(path, '*');
  Node* node = ResolvePath(top, head);
  if (!path.empty()) {
    // A starred field: the item number unit + 1 among the container's
    // children of the item name, then the path inside it.
    std::string item_name = platform::ThreadAnsiToUtf8(TakeToken(path, '/'));
    if (!node) return wdx::kFieldEmpty;
    std::int64_t wanted = unit < 0 ? 1 : static_cast<std::int64_t>(unit) + 1;
    Node* item = node->FirstChild();
    for (; item; item = item->NextSibling())
      if (item->Name() == item_name && --wanted == 0) break;
    if (!item) return wdx::kFieldEmpty;
    node = ResolvePath(item, path);
  }
  if (!node) return wdx::kFieldEmpty;
  return AnswerString(value, maxlen, platform::Utf8ToThreadAnsi(node->Text()));
}

// Where a starred change goes among the container's children.
struct ItemChoice {
  bool is_new;
  std::size_t position;
  Node* item;  // the chosen existing item, when not new
};

ItemChoice ChooseItem(Node* container, const std::string& item_name, int unit) {
  bool is_new = unit == -1;
  std::int64_t wanted = unit == -1 ? 1 : static_cast<std::int64_t>(unit) + 1;
  std::int64_t seen = 0;
  std::size_t position = 0;
  std::size_t last_item_position = 0;
  bool any = false;
  for (Node* child = container->FirstChild(); child; child = child->NextSibling(), ++position) {
    if (child->Name() != item_name) continue;
    any = true;
    last_item_position = position;
    if (++seen == wanted) return {is_new, position, is_new ? nullptr : child};
  }
  // Fewer items than wanted: a new one after the last, or the first child.
  return {true, any ? last_item_position + 1 : 0, nullptr};
}

// The body of a change request once its document is held; false when the
// change is refused (an empty value for an item that does not exist).
bool ApplyChange(Document& document, std::string path, int unit, const std::string& new_value) {
  bool starred = path.find('*') != std::string::npos;
  std::string container_path = TakeToken(path, '*');
  Node* node = ResolvePath(TopNode(document), container_path);
  if (!starred) {
    if (!new_value.empty()) {
      node->SetText(new_value);
    } else {
      DeletePathTarget(TopNode(document), container_path);
    }
    return true;
  }
  std::string item_name = platform::ThreadAnsiToUtf8(TakeToken(path, '/'));
  const std::string& subpath = path;
  ItemChoice choice = ChooseItem(node, item_name, unit);
  if (!new_value.empty()) {
    Node* item = choice.is_new ? node->InsertElement(choice.position, item_name) : choice.item;
    ResolvePath(item, subpath)->SetText(new_value);
    return true;
  }
  if (choice.is_new) return false;
  if (!subpath.empty()) {
    DeletePathTarget(choice.item, subpath);
    if (!choice.item->HasChildNodes()) node->RemoveChild(choice.item);
  } else {
    node->RemoveChild(choice.item);
  }
  return true;
}

}  // namespace

int GetValue(const char* file_name, int index, int unit, void* value, int maxlen, int) {
  if (value && maxlen > 0) std::memset(value, 0, static_cast<std::size_t>(maxlen));
  Node* field = FieldNode(index);
  if (!field) return wdx::kNoSuchField;
  if (!file_name || !*file_name || !value) return wdx::kFileError;
  std::shared_ptr<Document> document;
  try {
    document = SwitchTargetForRead(file_name);
    int result = ComputeValue(*document, field, unit, value, maxlen);
    if (result != wdx::kFieldString && result != wdx::kFieldNumeric32 && maxlen > 0)
      std::memset(value, 0, static_cast<std::size_t>(maxlen));
    return result;
  } catch (const std::exception&) {
    if (maxlen > 0) std::memset(value, 0, static_cast<std::size_t>(maxlen));
    // A failed read drops the held document, unless it holds changes not yet
    // written; the next request then opens the file afresh.
    if (document && document == TargetDocument && !document->IsModified()) DropTargetDocument();
    return wdx::kFileError;
  }
}

int SetValue(const char* file_name, int index, int unit, int, const void* value, int flags) {
  if (index < 0 || !file_name || !*file_name) {
    FlushTargetDocument();
    return wdx::kSetFailed;
  }
  Node* field = FieldNode(index);
  if (!field || !value) return wdx::kSetFailed;
  std::string path;
  try {
    // Only plain fields can be edited.
    if (!ChildText(field, "template").empty() || !ChildText(field, "special").empty()) return wdx::kSetFailed;
    path = ChildText(field, "xpath");
  } catch (const std::exception&) {
    return wdx::kSetFailed;
  }
  if (path.empty()) return wdx::kSetFailed;
  // Below -1 no item is named; such a change is refused before anything is touched.
  if (unit < -1 && path.find('*') != std::string::npos) return wdx::kSetFailed;
  std::string new_value = platform::SystemAnsiToUtf8(static_cast<const char*>(value));

  if (!SwitchTargetForEdit(file_name)) return wdx::kSetFailed;
  std::shared_ptr<Document> document = TargetDocument;
  try {
    document->BeginChange();
    document->SetOptions(xmldom::doNodeAutoCreate);
    bool applied = ApplyChange(*document, path, unit, new_value);
    document->SetOptions(0);
    // A refused removal keeps the elements the container path created.
    document->CommitChange();
    if (!applied) return wdx::kSetFailed;
    if ((flags & wdx::kSetFlagLastChange) && !SaveTargetDocument(TargetDocument, TargetFileName)) {
      // The file stays as it is on disk; so does the next request's view.
      DropTargetDocument();
      return wdx::kSetFailed;
    }
    return wdx::kSetOk;
  } catch (const std::exception&) {
    // Undo what this request changed; earlier changes of the batch stay held
    // for the next trigger. A document without such changes is dropped, so
    // the next request reads the file afresh.
    document->RollbackChange();
    document->SetOptions(0);
    if (!document->IsModified()) DropTargetDocument();
    return wdx::kSetFailed;
  }
}

}  // namespace vormel
