// The module as a file manager sees it: loaded by file name, called only
// through its five exports. With a settings file of the user's choice, a copy
// of the module is loaded from a private temporary folder that holds that
// file as Vormel.xml, since the module reads its settings beside itself.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/wdxhead.h"

namespace vormel::cli {

// The module cannot be used at all: missing, not loadable, exports missing.
struct ModuleError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Result codes and flags of the host interface, by the short names the
// command uses; the numbers are the module's own (plugin/wdxhead.h).
inline constexpr int kString = wdx::kFieldString;
inline constexpr int kNumber = wdx::kFieldNumeric32;
inline constexpr int kNoSuchField = wdx::kNoSuchField;
inline constexpr int kFileError = wdx::kFileError;
inline constexpr int kFieldEmpty = wdx::kFieldEmpty;
inline constexpr int kLastChange = wdx::kSetFlagLastChange;

// Values are asked for with the buffer size Double Commander uses (2049
// bytes), so a longer value is cut here just as the file manager shows it.
inline constexpr int kValueBuffer = 2049;

struct Field {
  int index = 0;
  std::string name;
  std::string unit_list;           // as the module gave it: names separated by "|"
  std::vector<std::string> units;  // the same, split
};

struct Answer {
  int code = 0;
  std::string text;  // for kString
  int number = 0;    // for kNumber
};

class Module {
 public:
  Module(const std::filesystem::path& module, const std::optional<std::filesystem::path>& settings);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // What the module wrote to stderr while it loaded, naming the user's files
  // rather than the temporary copies.
  const std::string& load_messages() const { return load_messages_; }
  // The settings file the module reads (the user's one, not the copy).
  const std::filesystem::path& settings_file() const { return settings_file_; }
  const std::filesystem::path& module_file() const { return module_file_; }

  std::string DetectString();
  // Asks for fields 0, 1, 2, ... until the module answers "no more fields".
  std::vector<Field> Fields();
  Answer Value(const std::string& file, int field, int unit);
  int Set(const std::string& file, int field, int unit, const std::string& value, int flags);
  // The end-of-batch call: the module writes back the file it holds.
  void EndBatch();
  // Unloads now; a held file that the end-of-batch call did not write is dropped.
  void Unload();

 private:
  using GetDetectString = void (*)(char*, int);
  using GetSupportedField = int (*)(int, char*, char*, int);
  using GetSupportedFieldFlags = int (*)(int);
  using GetValue = int (*)(char*, int, int, void*, int, int);
  using SetValue = int (*)(char*, int, int, int, void*, int);

  void RemoveFolder();

  std::filesystem::path module_file_;
  std::filesystem::path settings_file_;
  std::filesystem::path folder_;  // the private copy's folder; empty when loaded in place
  void* library_ = nullptr;
  std::string load_messages_;
  GetDetectString detect_string_ = nullptr;
  GetSupportedField supported_field_ = nullptr;
  GetSupportedFieldFlags supported_field_flags_ = nullptr;
  GetValue get_value_ = nullptr;
  SetValue set_value_ = nullptr;
};

std::vector<std::string> SplitUnits(const std::string& unit_list);

}  // namespace vormel::cli
