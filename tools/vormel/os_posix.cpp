// POSIX: dlopen, mkdtemp, /proc/self/exe.
#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "os.h"

namespace vormel::cli::os {

void* OpenLibrary(const std::filesystem::path& file, std::string& error) {
  // A name without a slash would be searched on the library path.
  std::string name = file.is_absolute() ? file.string() : (std::filesystem::current_path() / file).string();
  void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = dlerror();
    error = reason ? reason : "the module cannot be loaded";
  }
  return library;
}

void* FindExport(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) { dlclose(library); }

std::filesystem::path MakePrivateFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vormel-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("cannot create a temporary folder in " +
                             std::filesystem::temp_directory_path().string());
  return pattern;
}

std::filesystem::path CommandFolder() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

const char* DefaultModuleName() { return "Vormel.wdx"; }

bool StderrIsTerminal() { return isatty(2) != 0; }

int BeginStderrCapture(const std::filesystem::path& file) {
  std::fflush(stderr);
  int saved = dup(2);
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (saved < 0 || fd < 0) {
    if (fd >= 0) close(fd);
    if (saved >= 0) close(saved);
    return -1;
  }
  dup2(fd, 2);
  close(fd);
  return saved;
}

std::string EndStderrCapture(int saved, const std::filesystem::path& file) {
  if (saved < 0) return {};
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vormel::cli::os
#endif
