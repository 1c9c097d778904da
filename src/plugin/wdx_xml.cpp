// The five entry points the host calls. Each takes the library-wide lock,
// catches everything, and answers one of its result codes: no exception ever
// crosses into the host.
#include "plugin/wdx_xml.h"

#include <cstring>
#include <mutex>
#include <optional>

#include "plugin/exports.h"
#include "plugin/field.h"
#include "plugin/wdxhead.h"

namespace vormel {

namespace {
std::mutex library_lock;
}  // namespace

void BoundedCopy(char* buffer, const std::string& text, int maxlen) {
  if (maxlen < 1 || !buffer) return;
  std::size_t n = std::min(text.size(), static_cast<std::size_t>(maxlen) - 1);
  n = std::min(n, std::strlen(text.c_str()));  // a zero byte inside ends the string
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

int GetSupportedField(int index, char* name, char* units, int maxlen) {
  xmldom::Node* field = FieldNode(index);
  if (!field) return wdx::kNoMoreFields;
  // A definition whose name cannot be read (missing, or holding more than a
  // text, or no element at all) is listed with an empty name, so that field
  // numbers stay those of the settings.
  std::string field_name;
  try {
    field_name = ChildText(field, "name");
  } catch (const std::exception&) {
  }
  // A definition whose units cannot be told ("special", or the path of a
  // field without "special", holding more than a text) is listed with
  // neither name nor units; so is a field with units when "positions"
  // cannot be read.
  std::string unit_list;
  try {
    std::optional<bool> units = ReadFieldDefinition(field).units;
    if (!units) throw FieldError("the field's units cannot be told");
    if (*units) unit_list = ChildTextWithCreation(SettingsNode, "positions");
  } catch (const std::exception&) {
    field_name.clear();
    unit_list.clear();
  }
  BoundedCopy(name, field_name, maxlen);
  BoundedCopy(units, unit_list, maxlen);
  return wdx::kFieldString;
}

}  // namespace vormel

using namespace vormel;

VORMEL_EXPORT void VORMEL_CALL ContentGetDetectString(char* DetectString, int maxlen) {
  BoundedCopy(DetectString, wdx::kDetectString, maxlen);
}

VORMEL_EXPORT int VORMEL_CALL ContentGetSupportedField(int FieldIndex, char* FieldName, char* Units,
                                                       int maxlen) {
  try {
    std::lock_guard lock(library_lock);
    return GetSupportedField(FieldIndex, FieldName, Units, maxlen);
  } catch (...) {
    return wdx::kNoMoreFields;
  }
}

VORMEL_EXPORT int VORMEL_CALL ContentGetSupportedFieldFlags(int) { return wdx::kFlagEditable; }

VORMEL_EXPORT int VORMEL_CALL ContentGetValue(char* FileName, int FieldIndex, int UnitIndex, void* FieldValue,
                                              int maxlen, int flags) {
  try {
    std::lock_guard lock(library_lock);
    return GetValue(FileName, FieldIndex, UnitIndex, FieldValue, maxlen, flags);
  } catch (...) {
    return wdx::kFileError;
  }
}

VORMEL_EXPORT int VORMEL_CALL ContentSetValue(char* FileName, int FieldIndex, int UnitIndex, int FieldType,
                                              void* FieldValue, int flags) {
  try {
    std::lock_guard lock(library_lock);
    return SetValue(FileName, FieldIndex, UnitIndex, FieldType, FieldValue, flags);
  } catch (...) {
    return wdx::kSetFailed;
  }
}
