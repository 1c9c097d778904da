// The five entry points the host calls. Each takes the library-wide lock,
// catches everything, and answers one of its result codes: no exception ever
// crosses into the host.
//
// The module lives in the host's process, which may fork or exit at any
// moment, and unload the module while a call is in progress. The lock is
// never destroyed; the code that ends the library (CloseLibrary) only tries
// it, and marks the library closed: from then on a call answers as when no
// settings are loaded, without waiting for the lock. A forked child whose
// parent had a call in progress is closed the same way (the lock may be held
// there by a thread the child does not have).
#include "plugin/wdx_xml.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#ifndef _WIN32
#include <pthread.h>
#endif

#include "platform/charset.h"
#include "platform/lasting.h"
#include "plugin/exports.h"
#include "plugin/field.h"
#include "plugin/schema.h"
#include "plugin/wdxhead.h"

namespace vormel {

namespace {

// Made at its first use (a mutex cannot be made at compile time everywhere).
std::mutex& LibraryLock() {
  static platform::Lasting<std::mutex> lock;
  return lock.value;
}
// Calls that have asked for the lock and not yet given it back.
std::atomic<int> calls_in_progress{0};
// Set at unload or exit, and in a child forked during a call.
std::atomic<bool> closed{false};

// One entry point call: holds the lock for its whole length, unless the
// library is closed (then it takes nothing, and the call answers as without
// settings).
class Call {
 public:
  Call() {
    if (closed) return;
    ++calls_in_progress;
    counted_ = true;
    lock_ = std::unique_lock(LibraryLock());
    if (closed) lock_.unlock();
  }
  ~Call() {
    if (lock_.owns_lock()) lock_.unlock();
    if (counted_) --calls_in_progress;
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  bool open() const { return lock_.owns_lock(); }

 private:
  bool counted_ = false;
  std::unique_lock<std::mutex> lock_;
};

#ifndef _WIN32
// In the child of a fork, the only thread is the one that forked. A call
// another thread had in progress then never ends there, and may hold the
// lock: the child is closed. Otherwise the lock is free and the state whole,
// and the child works on. Takes no lock, as a handler of fork must not.
void AfterForkInChild() {
  if (calls_in_progress != 0) closed = true;
}
#endif

}  // namespace

void OpenLibrary() {
#ifndef _WIN32
  // Registered once per load; unloading the module removes it.
  pthread_atfork(nullptr, nullptr, AfterForkInChild);
#endif
}

void CloseLibrary(bool release) {
  if (closed) return;
  std::unique_lock lock(LibraryLock(), std::try_to_lock);
  if (lock.owns_lock() && release) {
    ReleaseDocuments();
    xmldom::ReleaseKeptMemory();
    platform::Charset::ForgetLearned();
  }
  closed = true;
}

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
    field_name = ChildText(field, schema::Name(schema::kName));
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
    if (*units) unit_list = ChildTextWithCreation(SettingsNode, schema::Name(schema::kPositions));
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
    Call call;
    if (!call.open()) return wdx::kNoMoreFields;
    return GetSupportedField(FieldIndex, FieldName, Units, maxlen);
  } catch (...) {
    return wdx::kNoMoreFields;
  }
}

VORMEL_EXPORT int VORMEL_CALL ContentGetSupportedFieldFlags(int) { return wdx::kFlagEditable; }

VORMEL_EXPORT int VORMEL_CALL ContentGetValue(char* FileName, int FieldIndex, int UnitIndex, void* FieldValue,
                                              int maxlen, int flags) {
  try {
    Call call;
    if (!call.open()) {
      if (FieldValue && maxlen > 0) std::memset(FieldValue, 0, static_cast<std::size_t>(maxlen));
      return wdx::kNoSuchField;
    }
    return GetValue(FileName, FieldIndex, UnitIndex, FieldValue, maxlen, flags);
  } catch (...) {
    return wdx::kFileError;
  }
}

VORMEL_EXPORT int VORMEL_CALL ContentSetValue(char* FileName, int FieldIndex, int UnitIndex, int FieldType,
                                              void* FieldValue, int flags) {
  try {
    Call call;
    if (!call.open()) return wdx::kSetFailed;
    return SetValue(FileName, FieldIndex, UnitIndex, FieldType, FieldValue, flags);
  } catch (...) {
    return wdx::kSetFailed;
  }
}
