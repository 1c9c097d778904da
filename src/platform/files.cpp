// What file access needs from no system in particular.
#include "platform/files.h"

#include <new>
#include <stdexcept>

namespace vormel::platform {

bool SameExceptStatus(const FileStamp& a, const FileStamp& b) {
  if (a.exists != b.exists) return false;
  if (!a.exists) return true;
  if (a.size != b.size || a.modified != b.modified) return false;
  return !a.has_identity || !b.has_identity || (a.device == b.device && a.index == b.index);
}

bool SameFile(const FileStamp& a, const FileStamp& b) {
  return SameExceptStatus(a, b) && (!a.exists || !a.changed || !b.changed || a.changed == b.changed);
}

std::string ReadFile(const std::string& name) {
  FileReader reader(name);
  std::string content;
  try {
    // The size is a hint: the file may change while it is read, and some
    // (in /proc) report 0. Read until the end either way.
    content.resize(reader.SizeHint() + 1);
    std::size_t used = 0;
    for (;;) {
      if (used == content.size()) content.resize(content.size() * 2);
      std::size_t n = reader.Read(content.data() + used, content.size() - used);
      if (n == 0) break;
      used += n;
    }
    content.resize(used);
  } catch (const std::bad_alloc&) {
    throw FileError("read", name, "not enough memory");
  } catch (const std::length_error&) {
    throw FileError("read", name, "not enough memory");
  }
  return content;
}

}  // namespace vormel::platform
