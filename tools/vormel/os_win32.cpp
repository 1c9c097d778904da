// Windows: LoadLibrary, a folder under the temporary path, the code page
// API, a pipe for the standard error stream.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <utility>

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

std::string TemporaryFolderName() {
  // The folder as the system names it (TMP, TEMP, ...), whether it is there or not.
  char path[MAX_PATH + 1] = {};
  DWORD size = GetTempPathA(MAX_PATH + 1, path);
  return size > 0 && size <= MAX_PATH ? path : "";
}

std::filesystem::path MakePrivateFolder(const std::string& purpose) {
  const std::filesystem::path temporary = TemporaryFolderName();
  std::random_device random;
  DWORD error = ERROR_PATH_NOT_FOUND;
  for (int attempt = 0; !temporary.empty() && attempt < 100; ++attempt) {
    std::filesystem::path folder = temporary / ("vormel-" + std::to_string(random()));
    if (CreateDirectoryA(folder.string().c_str(), nullptr)) return folder;
    error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) break;
  }
  throw TemporaryFolderError("the temporary folder " + temporary.string() +
                             " cannot be used: " + std::system_category().message(static_cast<int>(error)) +
                             "; " + purpose + "; set TMP to a folder you can write to");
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

namespace {

// How long the end of a capture waits for the pipe to be emptied, in ms.
constexpr DWORD kCaptureWaitMs = 5000;

// The read end of the pipe the standard error stream goes to, and what has
// been read from it.
struct PipeText {
  HANDLE read_end;
  std::string text;
};

// Empties the pipe until its write end is closed, so that a writer never
// waits on a full pipe.
DWORD WINAPI ReadPipe(LPVOID argument) {
  auto* pipe = static_cast<PipeText*>(argument);
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe->read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) pipe->text.append(buffer, n);
  return 0;
}

}  // namespace

Capture BeginStderrCapture() {
  Capture capture;
  std::fflush(stderr);
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) return capture;
  int held = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_BINARY);
  if (held < 0) {
    CloseHandle(read_end);
    CloseHandle(write_end);
    return capture;
  }
  auto* pipe = new PipeText{read_end, {}};
  HANDLE reader = CreateThread(nullptr, 0, ReadPipe, pipe, 0, nullptr);
  int saved = reader ? _dup(2) : -1;
  if (saved < 0 || _dup2(held, 2) != 0) {
    if (saved >= 0) _close(saved);
    _close(held);  // the pipe's write end: the reader sees its end
    if (reader) {
      WaitForSingleObject(reader, INFINITE);
      CloseHandle(reader);
    }
    CloseHandle(read_end);
    delete pipe;
    return capture;
  }
  _close(held);
  capture.saved = saved;
  capture.reader = reader;
  capture.pending = pipe;
  return capture;
}

std::string EndStderrCapture(Capture& capture) {
  if (capture.saved < 0) return {};
  std::fflush(stderr);
  // Putting the stream back closes the last descriptor of the pipe's write end.
  _dup2(capture.saved, 2);
  _close(capture.saved);
  capture.saved = -1;
  auto* pipe = static_cast<PipeText*>(capture.pending);
  HANDLE reader = static_cast<HANDLE>(capture.reader);
  // A copy of the write end still open elsewhere would keep the reader
  // waiting: its read is then called off after a while.
  if (WaitForSingleObject(reader, kCaptureWaitMs) == WAIT_TIMEOUT) {
    CancelSynchronousIo(reader);
    WaitForSingleObject(reader, INFINITE);
  }
  CloseHandle(reader);
  CloseHandle(pipe->read_end);
  std::string text = std::move(pipe->text);
  delete pipe;
  capture.reader = capture.pending = nullptr;
  return text;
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
