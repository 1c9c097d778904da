// A host for tests: loads a fresh copy of the built module the way a file
// manager does (dlopen, the five exports by name, dlclose), from a temporary
// folder that holds the settings file the test gives.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vormel::testing {

class Host {
 public:
  using GetDetectString = void (*)(char*, int);
  using GetSupportedField = int (*)(int, char*, char*, int);
  using GetSupportedFieldFlags = int (*)(int);
  using GetValue = int (*)(char*, int, int, void*, int, int);
  using SetValue = int (*)(char*, int, int, int, void*, int);

  struct Options {
    std::optional<std::string> settings;  // bytes of Vormel.xml beside the module; none: no file
    bool settings_is_folder = false;      // a folder named Vormel.xml instead
  };

  explicit Host(const Options& options);
  explicit Host(const std::string& settings) : Host(Options{settings}) {}
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Unloads the module now; the folder stays until the Host goes.
  void Unload();

  // What the module wrote to stderr while it was loaded.
  const std::string& load_messages() const { return load_messages_; }
  const std::filesystem::path& folder() const { return folder_; }

  // Writes `bytes` to a file in the test folder and returns its full name.
  std::string WriteFile(const std::string& name, const std::string& bytes) const;
  std::string ReadFile(const std::string& full_name) const;

  // The field list as the host receives it, and one value as a string.
  struct Field {
    int type;
    std::string name;
    std::string units;
  };
  Field SupportedField(int index, int maxlen = 256);

  // One value request with a buffer of maxlen bytes: the result code, the
  // string for result 8 (up to its zero byte), the number for result 1.
  struct Answer {
    int code;
    std::string text;
    int number = 0;
    bool operator==(const Answer&) const = default;
  };
  Answer Value(const std::string& file, int field, int unit = 0, int maxlen = 2049, int flags = 0);
  // One change request; a null value is passed as a null pointer.
  int Set(const std::string& file, int field, int unit, const char* value, int flags = 0, int type = 8);
  // The end-of-batch call: field -1 and no file name.
  int EndBatch();

  GetDetectString detect_string = nullptr;
  GetSupportedField supported_field = nullptr;
  GetSupportedFieldFlags supported_field_flags = nullptr;
  GetValue get_value = nullptr;
  SetValue set_value = nullptr;

 private:
  std::filesystem::path folder_;
  void* handle_ = nullptr;
  std::string load_messages_;
};

inline std::ostream& operator<<(std::ostream& out, const Host::Answer& a) {
  return out << "{" << a.code << ", \"" << a.text << "\", " << a.number << "}";
}

// One field definition of a settings file; a null member leaves its element
// out. Members are put in as XML text, so they may hold markup.
struct FieldDef {
  const char* xpath = nullptr;
  const char* special = nullptr;
  const char* templ = nullptr;
  const char* div = nullptr;
};
// A settings file with top-level element name `root`, the unit list
// `positions` and the fields named f0, f1, ... in the order given.
std::string SettingsWith(const std::string& root, const std::vector<FieldDef>& fields,
                         const std::string& positions = "1|2|3");

// The tree of an XML text as an independent parser sees it, in one line:
// name[attr=value,...]{children} for elements, "text" for text (whitespace
// only text left out), <![CDATA[...]]>, <!--...-->, <?target data?>.
// A text that does not parse gives "error: " and the parser's reason.
std::string ParsedTree(const std::string& bytes);

}  // namespace vormel::testing
