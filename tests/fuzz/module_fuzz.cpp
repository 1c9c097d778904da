// Fuzz target for the module as a host drives it. The input is three parts
// separated by a line "%%": the settings document, a target document, and
// requests, one a line:
//   g FIELD UNIT MAXLEN          value request (ContentGetValue)
//   s FIELD UNIT FLAGS [VALUE]   change request; no value: a null pointer
//   e                            end-of-batch call
//   f FIELD MAXLEN               field list entry (ContentGetSupportedField)
//   c FIELD                      field flags
//   d MAXLEN                     detect string
//   n FILE                       switch file: 0 a.xml, 1 b.xml (both hold the
//                                target document), 2 a missing file, 3 a folder
// Every buffer is allocated at exactly its size, so an overrun is caught.
//
// Afterwards the module is unloaded (its documents released) and the folder
// is checked: nothing but the settings, the two target files and the folder
// may be there, the settings, the missing file and the folder are untouched,
// and a target file that was rewritten loads again.
//
// The module's code is linked in statically. Its folder, where the settings
// are read from, is this process's own temporary folder: the three functions
// below take the place of the platform's module lookup.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/module.h"
#include "plugin/exports.h"
#include "plugin/wdx_xml.h"
#include "xmldom/xmldom.h"

namespace vormel::platform {

std::string ModuleFolder() {
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vormel-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern + "/";
  }();
  static const bool removed_at_exit = std::atexit([] {
                                        std::error_code ignored;
                                        std::filesystem::remove_all(ModuleFolder(), ignored);
                                      }) == 0;
  (void)removed_at_exit;
  return folder;
}
std::string ModuleFileName() { return ModuleFolder() + "Vormel.wdx"; }
void ReportLoadFailure(const std::string&) {}

}  // namespace vormel::platform

namespace {

constexpr std::size_t kMaxInput = 4 << 20;
constexpr int kMaxRequests = 64;
constexpr int kMaxBuffer = 4096;

[[noreturn]] void Violation(const std::string& what) {
  std::fprintf(stderr, "module_fuzz: %s\n", what.c_str());
  std::abort();
}

std::string Path(const char* name) { return vormel::platform::ModuleFolder() + name; }

void Write(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Violation("cannot write " + path);
}

bool Read(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream content;
  content << in.rdbuf();
  bytes = content.str();
  return true;
}

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) Violation("cannot list " + folder);
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

// Cuts `rest` at the first "\n%%\n"; the part before is returned.
std::string_view TakePart(std::string_view& rest) {
  std::size_t at = rest.find("\n%%\n");
  std::string_view part = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 4);
  return part;
}

long Number(std::istringstream& in, long low, long high) {
  long n = 0;
  in >> n;
  if (!in) {
    in.clear();
    return 0;
  }
  return n < low ? low : n > high ? high : n;
}

void Request(const std::string& line, std::string& file) {
  static const char* const kFiles[] = {"a.xml", "b.xml", "none.xml", "sub"};
  std::istringstream in(line);
  char op = 0;
  in >> op;
  switch (op) {
    case 'g': {
      int field = static_cast<int>(Number(in, -3, 1000));
      int unit = static_cast<int>(Number(in, -3, 1000));
      int maxlen = static_cast<int>(Number(in, -1, kMaxBuffer));
      char* buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(maxlen > 0 ? maxlen : 0)));
      int code = ContentGetValue(file.data(), field, unit, buffer, maxlen, 0);
      if (code != 8 && code != 1 && code != -1 && code != -2 && code != -3)
        Violation("value request answered " + std::to_string(code));
      if (code == 8 && maxlen > 0 && !std::memchr(buffer, 0, static_cast<std::size_t>(maxlen)))
        Violation("value without its zero byte");
      std::free(buffer);
      break;
    }
    case 's': {
      int field = static_cast<int>(Number(in, -3, 1000));
      int unit = static_cast<int>(Number(in, -3, 1000));
      int flags = static_cast<int>(Number(in, 0, 3));
      std::string value;
      bool has_value = static_cast<bool>(in.get() == ' ');
      if (has_value) std::getline(in, value);
      int code = ContentSetValue(file.data(), field, unit, 8, has_value ? value.data() : nullptr, flags);
      if (code != 0 && code != -2) Violation("change request answered " + std::to_string(code));
      break;
    }
    case 'e': ContentSetValue(nullptr, -1, 0, 8, nullptr, 0); break;
    case 'f': {
      int field = static_cast<int>(Number(in, -3, 1000));
      int maxlen = static_cast<int>(Number(in, 0, kMaxBuffer));
      char* name = static_cast<char*>(std::malloc(static_cast<std::size_t>(maxlen)));
      char* units = static_cast<char*>(std::malloc(static_cast<std::size_t>(maxlen)));
      int code = ContentGetSupportedField(field, name, units, maxlen);
      if (code != 0 && code != 8) Violation("field list answered " + std::to_string(code));
      std::free(name);
      std::free(units);
      break;
    }
    case 'c': ContentGetSupportedFieldFlags(static_cast<int>(Number(in, -3, 1000))); break;
    case 'd': {
      int maxlen = static_cast<int>(Number(in, 0, kMaxBuffer));
      char* buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(maxlen)));
      ContentGetDetectString(buffer, maxlen);
      std::free(buffer);
      break;
    }
    case 'n': file = Path(kFiles[Number(in, 0, 3)]); break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view settings = TakePart(rest);
  std::string_view target = TakePart(rest);
  std::string_view requests = rest;

  const std::string folder = vormel::platform::ModuleFolder();
  Write(Path("Vormel.xml"), settings);
  Write(Path("a.xml"), target);
  Write(Path("b.xml"), target);
  mkdir(Path("sub").c_str(), 0755);
  const std::set<std::string> before = Listing(folder);

  // Load as the module's load does: unusable settings leave none.
  try {
    vormel::LoadSettings();
  } catch (const std::exception&) {
    vormel::ReleaseDocuments();
  }
  std::string file = Path("a.xml");
  int count = 0;
  while (!requests.empty() && count++ < kMaxRequests) {
    std::size_t end = requests.find('\n');
    Request(std::string(requests.substr(0, end)), file);
    requests = end == std::string_view::npos ? std::string_view() : requests.substr(end + 1);
  }
  // Unload: nothing is written.
  vormel::ReleaseDocuments();

  if (Listing(folder) != before) Violation("the folder's listing changed");
  std::string bytes;
  if (!Read(Path("Vormel.xml"), bytes) || bytes != settings) Violation("the settings file changed");
  if (Listing(Path("sub")).size() != 0) Violation("something was written into the folder 'sub'");
  for (const char* name : {"a.xml", "b.xml"}) {
    if (!Read(Path(name), bytes)) Violation(std::string("cannot read ") + name);
    if (bytes == target) continue;
    try {
      vormel::xmldom::Document::FromBytes(bytes);
    } catch (const vormel::xmldom::Error& e) {
      Violation(std::string(name) + " was rewritten into a text that does not load: " + e.what());
    }
  }
  return 0;
}
