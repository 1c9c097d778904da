/*
 * Loads a content module by file name, looks up its five exports and calls them with the buffer
 * sizes the file manager uses. The constructor either loads the module in place or, when a
 * settings file is given, copies the module and that file into a private temporary folder. It then
 * loads the copy, removes the folder and rewrites the captured load messages so they name the
 * user's files. Unload closes the library and removes any folder that is left, and the destructor
 * calls it.
 */
#include "module.h"

#include <cstring>

#include "os.h"

namespace vormel::cli {

namespace {

// Field names and unit lists are asked for with the buffer size Double
// Commander uses for them (256 bytes).
constexpr int kNameBuffer = 256;
// A module that never answers "no more fields" is cut off here.
constexpr int kMostFields = 100000;

// Searching resumes after the inserted text, so a `to` that contains `from` is never replaced
// again. An empty `from` would match at every position, so it is skipped.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Looks up one export and casts it to the typed pointer F. A missing export throws a ModuleError
// that names both the module and the export.
template <typename F>
F Export(void* library, const char* name, const std::filesystem::path& module) {
  void* symbol = os::FindExport(library, name);
  if (!symbol) throw ModuleError(module.string() + " is no content module: it does not export " + name);
  return reinterpret_cast<F>(symbol);
}

}  // namespace

// Splits at every "|" and keeps empty pieces: "a||b" gives "a", "", "b", and "|" gives two empty
// units. An empty list gives no units.
std::vector<std::string> SplitUnits(const std::string& unit_list) {
  std::vector<std::string> units;
  if (unit_list.empty()) return units;
  std::size_t start = 0;
  for (;;) {
    std::size_t bar = unit_list.find('|', start);
    units.push_back(unit_list.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return units;
}

Module::Module(const std::filesystem::path& module, const std::optional<std::filesystem::path>& settings)
    : module_file_(module) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(module, error))
    throw ModuleError("no module at " + module.string() + " (build it, or name one with --module PATH)");
  std::filesystem::path load_from = module;
  if (settings) {
    settings_file_ = *settings;
    folder_ = os::MakePrivateFolder(
        "a settings file given to vormel is read by a private copy of the module made there");
    try {
      load_from = folder_ / module.filename();
      std::filesystem::copy_file(module, load_from);
      // The settings copy is named Vormel.xml and placed beside the copied module, because that is
      // where the module reads its settings.
      std::filesystem::copy_file(*settings, folder_ / "Vormel.xml");
    } catch (const std::exception& e) {
      RemoveFolder();
      throw ModuleError(std::string("cannot prepare the module's copy: ") + e.what());
    }
  } else {
    settings_file_ = module.parent_path() / "Vormel.xml";
  }
  std::string reason;
  // library_ is set inside the captured action. If the action throws, CaptureStderr puts stderr
  // back before rethrowing.
  load_messages_ = os::CaptureStderr([&] { library_ = os::OpenLibrary(load_from, reason); });
  if (!folder_.empty()) {
    // The module has read its settings; nothing in the folder is needed any
    // more. Where a loaded module cannot be removed, Unload tries again.
    RemoveFolder();
    // folder_ keeps its path after removal, so the copies' paths can still be replaced here. A
    // later Unload also uses that path to try the removal again.
    ReplaceAll(load_messages_, (folder_ / "Vormel.xml").string(), settings_file_.string());
    ReplaceAll(load_messages_, load_from.string(), module.string());
  }
  if (!library_) {
    RemoveFolder();
    throw ModuleError("cannot load " + module.string() + ": " + reason);
  }
  try {
    detect_string_ = Export<GetDetectString>(library_, "ContentGetDetectString", module);
    supported_field_ = Export<GetSupportedField>(library_, "ContentGetSupportedField", module);
    supported_field_flags_ =
        Export<GetSupportedFieldFlags>(library_, "ContentGetSupportedFieldFlags", module);
    get_value_ = Export<GetValue>(library_, "ContentGetValue", module);
    set_value_ = Export<SetValue>(library_, "ContentSetValue", module);
  } catch (...) {
    Unload();
    throw;
  }
}

Module::~Module() { Unload(); }

void Module::RemoveFolder() {
  if (folder_.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(folder_, error);
}

void Module::Unload() {
  if (library_) os::CloseLibrary(library_);
  library_ = nullptr;
  RemoveFolder();
}

std::string Module::DetectString() {
  std::string buffer(kNameBuffer, '\0');
  detect_string_(buffer.data(), kNameBuffer);
  // c_str() cuts the text at its first NUL, so the unused part of the buffer is not returned.
  return buffer.c_str();
}

std::vector<Field> Module::Fields() {
  std::vector<Field> fields;
  for (int index = 0; index < kMostFields; ++index) {
    std::string name(kNameBuffer, '\0');
    std::string units(kNameBuffer, '\0');
    // A result of zero or below ends the list. Names and unit lists are cut at their first NUL by
    // c_str().
    if (supported_field_(index, name.data(), units.data(), kNameBuffer) <= 0) break;
    Field field{index, name.c_str(), units.c_str(), {}};
    field.units = SplitUnits(field.unit_list);
    fields.push_back(std::move(field));
  }
  return fields;
}

Answer Module::Value(const std::string& file, int field, int unit) {
  std::string name = file;
  // The buffer is one byte longer than the size given to the module. A string of exactly
  // kValueBuffer bytes without a terminator still ends in a NUL.
  std::string buffer(kValueBuffer + 1, '\0');
  Answer answer;
  answer.code = get_value_(name.data(), field, unit, buffer.data(), kValueBuffer, 0);
  if (answer.code == kString) answer.text = buffer.c_str();
  // For a numeric answer, the module writes the number's bytes into the buffer, and they are
  // copied out as an int.
  if (answer.code == kNumber) std::memcpy(&answer.number, buffer.data(), sizeof answer.number);
  return answer;
}

int Module::Set(const std::string& file, int field, int unit, const std::string& value, int flags) {
  // The file name and the value are copied because the exports take non-const char*.
  std::string name = file;
  std::string text = value;
  return set_value_(name.data(), field, unit, kString, text.data(), flags);
}

// The end of a batch is signalled by a null file name and field -1.
void Module::EndBatch() { set_value_(nullptr, -1, 0, kString, nullptr, 0); }

}  // namespace vormel::cli
