// A host for tests: loads a fresh copy of the built module the way a file
// manager does (dlopen, the five exports by name, dlclose), from a temporary
// folder that holds the settings file the test gives.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace vormel::testing
