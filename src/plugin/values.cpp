// Field values: reading a field of a file, and changing it. What a field
// definition makes of a field, and its answer, come from the field reader
// (plugin/field.h); here they meet the host's buffer and the held document.
#include <cstdint>
#include <cstring>
#include <exception>

#include "platform/codepage.h"
#include "plugin/cache.h"
#include "plugin/field.h"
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
    FieldAnswer answer = ReadField(*document, RootNodeName, ReadFieldDefinition(field), unit);
    switch (answer.kind) {
      case FieldAnswer::kString:
        BoundedCopy(static_cast<char*>(value), answer.text, maxlen);
        return wdx::kFieldString;
      case FieldAnswer::kNumber:
        if (maxlen < static_cast<int>(sizeof answer.number))
          throw RequestFailed();  // the number does not fit
        std::memcpy(value, &answer.number, sizeof answer.number);
        return wdx::kFieldNumeric32;
      case FieldAnswer::kEmpty: break;
    }
    if (maxlen > 0) std::memset(value, 0, static_cast<std::size_t>(maxlen));
    return wdx::kFieldEmpty;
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
  // Only plain and starred fields with a path can be edited.
  FieldDefinition definition = ReadFieldDefinition(field);
  if (!definition.editable) return wdx::kSetFailed;
  const std::string& path = *definition.path;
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
