// The test host on POSIX systems: dlopen, dlsym, dlclose; what the module
// writes to stderr while it loads is kept. Hosts there pass UTF-8.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "host.h"

namespace vormel::testing {

namespace {

// mkdtemp fills in the trailing XXXXXX of the pattern in place, so the same string then names the
// created folder. A null result throws, so a Host never runs without a folder of its own.
std::filesystem::path NewFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vormel-host-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  return pattern;
}

// Looks up an exported symbol and casts it to the function pointer type F. A missing export throws
// with its name, so construction fails instead of leaving a null pointer to call later.
template <typename F>
F Export(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  if (!symbol) throw std::runtime_error(std::string("the module does not export ") + name);
  return reinterpret_cast<F>(symbol);
}

}  // namespace

Host::Host(const Options& options) : folder_(NewFolder()) {
  PrepareFolder(options);
  // Capture what the module writes to stderr while it loads.
  std::filesystem::path log = folder_ / "stderr.txt";
  // Keeps the current stderr so it can be restored. From the dup2 below until it is restored,
  // everything written to fd 2, including output from the module's load-time code, goes to
  // stderr.txt.
  int saved = dup(2);
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  close(fd);
  handle_ = dlopen(module_file_.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The loader's message is taken right after the failed dlopen, before any other step runs, and
  // is kept for the exception thrown below.
  std::string error = handle_ ? "" : dlerror();
  dup2(saved, 2);
  close(saved);
  // The log is read whether or not the load succeeded, so load_messages_ holds the module's output
  // in both cases.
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
  // Clearing the handle makes a second call, such as the destructor's after an explicit Unload, do
  // nothing.
  handle_ = nullptr;
}

Host::~Host() {
  Unload();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string Host::FromHost(std::string_view text) { return std::string(text); }
std::string Host::ToHost(std::string_view utf8) { return std::string(utf8); }
std::string Host::ValueToHost(std::string_view utf8) { return std::string(utf8); }
bool Host::CanPass(std::string_view) { return true; }
std::vector<std::string> Host::HostFiles() const {
  // Lists the files the host itself puts in its folder, so tests can tell them apart from files
  // the module writes.
  return {std::filesystem::path(module_file_).filename().string(), "stderr.txt"};
}
bool Host::CanWrite(const std::filesystem::path& path) { return access(path.c_str(), W_OK) == 0; }

}  // namespace vormel::testing
