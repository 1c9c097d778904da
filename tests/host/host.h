// A host for tests: loads a fresh copy of the built module the way a file
// manager does (dlopen or LoadLibraryA, the five exports by name, dlclose or
// FreeLibrary), from a temporary folder that holds the settings file the
// test gives. host_posix.cpp and host_win.cpp load and unload; tests write
// their texts in UTF-8, and the host converts them at the module's boundary
// as a host on that system passes them.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vormel::testing {

// The calling convention of the exports.
#ifdef _WIN32
#define VORMEL_HOST_CALL __stdcall
#else
#define VORMEL_HOST_CALL
#endif

class Host {
 public:
  using GetDetectString = void(VORMEL_HOST_CALL*)(char*, int);
  using GetSupportedField = int(VORMEL_HOST_CALL*)(int, char*, char*, int);
  using GetSupportedFieldFlags = int(VORMEL_HOST_CALL*)(int);
  using GetValue = int(VORMEL_HOST_CALL*)(char*, int, int, void*, int, int);
  using SetValue = int(VORMEL_HOST_CALL*)(char*, int, int, int, void*, int);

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

  // What the module reported while it was loaded: on POSIX systems what it
  // wrote to stderr, on Windows the text of the message box it showed (which
  // the host answers at once).
  const std::string& load_messages() const { return load_messages_; }
  // False when the system refused the load (Windows, broken settings); the
  // exports are null then.
  bool loaded() const { return handle_ != nullptr; }
  // Whether a module that cannot use its settings refuses to load. Windows
  // loaders take a refusal; POSIX ones cannot, and the module stays loaded
  // without settings.
  // Whether files carry POSIX permission bits and symbolic links (Windows:
  // attributes such as read-only and hidden instead).
#ifdef _WIN32
  static constexpr bool kBrokenSettingsRefuseTheLoad = true;
  static constexpr bool kFilesHavePermissionBits = false;
#else
  static constexpr bool kBrokenSettingsRefuseTheLoad = false;
  static constexpr bool kFilesHavePermissionBits = true;
#endif
  const std::filesystem::path& folder() const { return folder_; }
  // The full name of the loaded copy of the module.
  const std::string& module_file() const { return module_file_; }
  // The names of the files the host itself puts in folder(): the module, and
  // on POSIX systems stderr.txt, which holds load_messages().
  std::vector<std::string> HostFiles() const;

  // Whether this user may change what is at `path` as the system judges it:
  // POSIX permission bits, which the super-user passes; on Windows the
  // read-only attribute of a file (a folder's blocks nothing).
  static bool CanWrite(const std::filesystem::path& path);

  // Texts between the tests (UTF-8) and the module (the host's 8-bit code
  // pages): identity on POSIX systems; on Windows the calling thread's code
  // page for what the module shows, the system code page for new values.
  // A character a code page lacks becomes the system's substitute.
  static std::string FromHost(std::string_view text);
  static std::string ToHost(std::string_view utf8);
  static std::string ValueToHost(std::string_view utf8);
  // Whether the host can pass every character of `utf8` both ways.
  static bool CanPass(std::string_view utf8);

  // Writes `bytes` to a file in the test folder and returns its full name.
  std::string WriteFile(const std::string& name, const std::string& bytes) const;
  std::string ReadFile(const std::string& full_name) const;

  // The buffer sizes a file manager passes: for field names and unit lists,
  // and for values.
  static constexpr int kNameBuffer = 256;
  static constexpr int kValueBuffer = 2049;

  // The field list as the host receives it, and one value as a string.
  struct Field {
    int type;
    std::string name;
    std::string units;
  };
  Field SupportedField(int index, int maxlen = kNameBuffer);

  // One value request with a buffer of maxlen bytes: the result code, the
  // string for result 8 (up to its zero byte), the number for result 1.
  struct Answer {
    int code;
    std::string text;
    int number = 0;
    bool operator==(const Answer&) const = default;
  };
  Answer Value(const std::string& file, int field, int unit = 0, int maxlen = kValueBuffer, int flags = 0);
  // One change request; a null value is passed as a null pointer.
  // Value and Set convert texts with FromHost and ValueToHost.
  int Set(const std::string& file, int field, int unit, const char* value, int flags = 0, int type = 8);
  // The end-of-batch call: field -1 and no file name.
  int EndBatch();

  GetDetectString detect_string = nullptr;
  GetSupportedField supported_field = nullptr;
  GetSupportedFieldFlags supported_field_flags = nullptr;
  GetValue get_value = nullptr;
  SetValue set_value = nullptr;

 private:
  // Copies the module into the new folder and writes the settings beside it.
  void PrepareFolder(const Options& options);

  std::filesystem::path folder_;
  std::string module_file_;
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

// The settings text with <reading>TEXT</reading> (none: null) as the first
// child of "settings", and no other "reading" element.
std::string WithReading(std::string settings, const char* reading);

// Latin-1 text as UTF-16LE, with a byte order mark unless `bom` is false.
std::string Utf16Le(const std::string& latin1, bool bom = true);

// Documents that an older parser lets through, whose answers the module
// checks itself. Each has the top-level element "r" holding "title".
//
// `count` internal entities, each referring to the next; the first is referred
// to from the title (`in_attribute`: from the attribute "v" of "r"), and the
// declarations stand in the internal subset or (`through_parameter_entity`)
// in the text of one parameter entity.
std::string EntityChainDocument(int count, bool in_attribute, bool through_parameter_entity);
// `count` parameter entities, each referring to the next; the first is referred to.
std::string ParameterEntityChainDocument(int count);
// An attribute "v" of `value_size` bytes built from one entity of 1 KB
// referred to again and again (through one of 32 KB): a document of 1 KB
// and 3 bytes for every 32 KB of the value.
std::string EntityBuiltAttributeDocument(std::size_t value_size);

// The names of every entry of `folder`, sorted: what a test compares before
// and after a request, to see that it left no file behind.
std::vector<std::string> Entries(const std::filesystem::path& folder);

// The tree of an XML text as an independent parser sees it, in one line:
// name[attr=value,...]{children} for elements, "text" for text (whitespace
// only text left out), <![CDATA[...]]>, <!--...-->, <?target data?>.
// A text that does not parse gives "error: " and the parser's reason.
std::string ParsedTree(const std::string& bytes);

}  // namespace vormel::testing
