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

namespace vormel {

namespace {

using xmldom::Document;
using xmldom::Node;

// Raised where a request fails with its file error; carries no text.
struct RequestFailed : std::exception {
  const char* what() const noexcept override { return "the request failed"; }
};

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
    // The end of a batch: the memory kept for the next document goes back
    // too, as the host may now be idle for long.
    FlushTargetDocument();
    xmldom::ReleaseKeptMemory();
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
    // What this request changes is undone by MakeChange when it fails;
    // earlier changes of the batch stay held for the next trigger.
    if (!MakeChange(*document, RootNodeName, path, unit, new_value)) return wdx::kSetFailed;
    if ((flags & wdx::kSetFlagLastChange) && !SaveTargetDocument(TargetDocument, TargetFileName)) {
      // The file stays as it is on disk; so does the next request's view.
      DropTargetDocument();
      return wdx::kSetFailed;
    }
    return wdx::kSetOk;
  } catch (const std::exception&) {
    // A document without changes held is dropped, so the next request reads
    // the file afresh.
    if (!document->IsModified()) DropTargetDocument();
    return wdx::kSetFailed;
  }
}

}  // namespace vormel
