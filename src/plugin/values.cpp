// Field values: reading a field of a file, and changing it.
#include <cstring>

#include "plugin/wdx_xml.h"
#include "plugin/wdxhead.h"

namespace vormel {

int GetValue(const char* file_name, int index, int unit, void* value, int maxlen, int flags) {
  (void)file_name, (void)unit, (void)flags;
  if (value && maxlen > 0) std::memset(value, 0, static_cast<std::size_t>(maxlen));
  if (!FieldNode(index)) return wdx::kNoSuchField;
  // Reading target documents comes with the target document cache.
  return wdx::kFileError;
}

int SetValue(const char* file_name, int index, int unit, int type, const void* value, int flags) {
  (void)file_name, (void)index, (void)unit, (void)type, (void)value, (void)flags;
  return wdx::kSetFailed;
}

}  // namespace vormel
