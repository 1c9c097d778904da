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

volatile LONG deferring = 0;
// The console event that came while deferred, plus one; 0: none.
volatile LONG deferred = 0;
// How long the close of the console waits for the module's write to end (in
// 10 ms steps); the system ends the process after a few seconds anyway.
constexpr int kWaitSteps = 1000;

BOOL WINAPI OnConsoleInterrupt(DWORD event) {
  // The handler runs in a thread of its own while the module may be writing
  // the file. Ctrl-C and Ctrl-Break are kept for later; the close of the
  // console cannot be, and waits until the module's calls are over.
  if (!deferring) return FALSE;  // the next handler, the system's, ends the process
  InterlockedCompareExchange(&deferred, static_cast<LONG>(event) + 1, 0);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  for (int step = 0; deferring && step < kWaitSteps; ++step) Sleep(10);
  return FALSE;
}

}  // namespace

void DeferInterrupts() {
  deferred = 0;
  deferring = 1;
  static bool installed = false;
  if (!installed) installed = SetConsoleCtrlHandler(OnConsoleInterrupt, TRUE) != 0;
}

int TakeDeferredInterrupt() {
  deferring = 0;
  return static_cast<int>(InterlockedExchange(&deferred, 0));
}

// As the system ends a process on Ctrl-C.
void EndAsInterrupted(int) {
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace vormel::cli::os
#endif
