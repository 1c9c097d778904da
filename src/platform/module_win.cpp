// The module's place on disk and the load-failure message on Windows.
#include <windows.h>

#include "platform/module.h"

namespace vormel::platform {

namespace {
// The longest module file name taken, in characters.
constexpr DWORD kMaxModuleName = 1024;
}  // namespace

std::string ModuleFileName() {
  HMODULE module = nullptr;
  // Any address inside this module names it (not the host's executable).
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&ModuleFileName), &module))
    return {};
  char name[kMaxModuleName + 1];
  DWORD length = GetModuleFileNameA(module, name, kMaxModuleName + 1);
  if (length == 0) return {};
  return std::string(name, length < kMaxModuleName ? length : kMaxModuleName);
}

std::string ModuleFolder() {
  std::string name = ModuleFileName();
  std::size_t cut = name.find_last_of("\\:");
  return cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
}

void ReportLoadFailure(const std::string& message) {
  MessageBoxA(nullptr, message.c_str(), "Vormel", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace vormel::platform
