/*
 * Finds the module's file through dladdr on one of its own functions, and reports a failed load on
 * stderr.
 */
#include <dlfcn.h>

#include <cstdio>

#include "platform/module.h"

namespace vormel::platform {

std::string ModuleFileName() {
  Dl_info info{};
  // Any address inside this module names it.
  if (!dladdr(reinterpret_cast<void*>(&ModuleFileName), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

std::string ModuleFolder() {
  std::string name = ModuleFileName();
  // A name with no slash has no known folder, so the folder is empty.
  std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

void ReportLoadFailure(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
}

}  // namespace vormel::platform
