#include "host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vormel::testing {

namespace {

std::filesystem::path NewFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vormel-host-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  return pattern;
}

template <typename F>
F Export(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  if (!symbol) throw std::runtime_error(std::string("the module does not export ") + name);
  return reinterpret_cast<F>(symbol);
}

}  // namespace

Host::Host(const Options& options) : folder_(NewFolder()) {
  std::filesystem::copy_file(VORMEL_MODULE_PATH, folder_ / "Vormel.wdx");
  if (options.settings_is_folder) {
    std::filesystem::create_directory(folder_ / "Vormel.xml");
  } else if (options.settings) {
    WriteFile("Vormel.xml", *options.settings);
  }
  // Capture what the module writes to stderr while it loads.
  std::filesystem::path log = folder_ / "stderr.txt";
  int saved = dup(2);
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  close(fd);
  handle_ = dlopen((folder_ / "Vormel.wdx").c_str(), RTLD_NOW | RTLD_LOCAL);
  std::string error = handle_ ? "" : dlerror();
  dup2(saved, 2);
  close(saved);
  load_messages_ = ReadFile(log.string());
  if (!handle_) throw std::runtime_error("dlopen failed: " + error);
  detect_string = Export<GetDetectString>(handle_, "ContentGetDetectString");
  supported_field = Export<GetSupportedField>(handle_, "ContentGetSupportedField");
  supported_field_flags = Export<GetSupportedFieldFlags>(handle_, "ContentGetSupportedFieldFlags");
  get_value = Export<GetValue>(handle_, "ContentGetValue");
  set_value = Export<SetValue>(handle_, "ContentSetValue");
}

void Host::Unload() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

Host::~Host() {
  Unload();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string Host::WriteFile(const std::string& name, const std::string& bytes) const {
  std::filesystem::path path = folder_ / name;
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return path.string();
}

std::string Host::ReadFile(const std::string& full_name) const {
  std::ifstream in(full_name, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

Host::Field Host::SupportedField(int index, int maxlen) {
  std::string name(static_cast<std::size_t>(maxlen), '\x7F');
  std::string units(static_cast<std::size_t>(maxlen), '\x7F');
  int type = supported_field(index, name.data(), units.data(), maxlen);
  if (type <= 0) return {type, {}, {}};
  return {type, name.c_str(), units.c_str()};
}

}  // namespace vormel::testing
