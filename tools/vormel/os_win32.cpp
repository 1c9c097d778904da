// Windows: LoadLibrary, a folder under the temporary path, the code page API.
#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "os.h"

namespace vormel::cli::os {

void* OpenLibrary(const std::filesystem::path& file, std::string& error) {
  HMODULE library = LoadLibraryA(std::filesystem::absolute(file).string().c_str());
  if (!library) error = "LoadLibrary failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(library);
}

void* FindExport(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::filesystem::path MakePrivateFolder() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vormel-" + std::to_string(random()));
    if (CreateDirectoryA(folder.string().c_str(), nullptr)) return folder;
  }
  throw std::runtime_error("cannot create a temporary folder");
}

std::filesystem::path CommandFolder() {
  char name[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameA(nullptr, name, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::filesystem::path(name).parent_path();
}

const char* DefaultModuleName() { return sizeof(void*) == 8 ? "Vormel.wdx64" : "Vormel.wdx"; }

bool ArgumentsAreUtf8() { return false; }

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

int BeginStderrCapture(const std::filesystem::path& file) {
  std::fflush(stderr);
  int saved = _dup(2);
  FILE* out = std::fopen(file.string().c_str(), "wb");
  if (saved < 0 || !out) {
    if (out) std::fclose(out);
    if (saved >= 0) _close(saved);
    return -1;
  }
  _dup2(_fileno(out), 2);
  std::fclose(out);
  return saved;
}

std::string EndStderrCapture(int saved, const std::filesystem::path& file) {
  if (saved < 0) return {};
  std::fflush(stderr);
  _dup2(saved, 2);
  _close(saved);
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> FolderProblem(const std::filesystem::path& folder) {
  // Whether a file can be made there is found out by making one.
  char name[MAX_PATH + 1] = {};
  if (GetTempFileNameA(folder.string().c_str(), "vmw", 0, name) == 0) {
    DWORD error = GetLastError();
    return std::system_category().message(static_cast<int>(error));
  }
  DeleteFileA(name);
  return std::nullopt;
}

namespace {

volatile LONG interrupt_armed = 0;
// How long an interrupt waits for the module's write to end (in 10 ms steps).
constexpr int kWaitSteps = 1000;

BOOL WINAPI OnConsoleInterrupt(DWORD) {
  // The handler runs in a thread of its own while the module may still be
  // writing the file: it waits until the module's calls are over (the write
  // done, or failed and its temporary removed), for at most a few seconds,
  // so that no temporary file of this process is left behind.
  for (int step = 0; interrupt_armed && step < kWaitSteps; ++step) Sleep(10);
  return FALSE;  // the next handler, the system's, ends the process
}

}  // namespace

// The temporaries' names are random here, and the module holds each open
// while it writes it: the handler waits for the write instead of removing.
void ArmInterrupt(const std::string&) {
  interrupt_armed = 1;
  static bool installed = false;
  if (!installed) installed = SetConsoleCtrlHandler(OnConsoleInterrupt, TRUE) != 0;
}

void DisarmInterrupt() { interrupt_armed = 0; }

}  // namespace vormel::cli::os
#endif
