// The test host on Windows: LoadLibraryA, GetProcAddress by name,
// FreeLibrary, with 8-bit texts in the calling thread's code page (names and
// values shown) and the system code page (new values), as a Windows file
// manager passes them. A message box the module shows while it loads is
// answered at once and its text kept, so no test waits for a user.
#include <windows.h>

#include <atomic>
#include <stdexcept>

#include "host.h"

namespace vormel::testing {

namespace {

std::filesystem::path NewFolder() {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::filesystem::path folder = temp / ("vormel-host-" + std::to_string(GetCurrentProcessId()) + "-" +
                                           std::to_string(GetTickCount()) + "-" + std::to_string(++counter));
    if (std::filesystem::create_directory(folder)) return folder;
  }
  throw std::runtime_error("cannot create a temporary folder");
}

template <typename F>
F Export(HMODULE module, const char* name) {
  FARPROC symbol = GetProcAddress(module, name);
  if (!symbol) throw std::runtime_error(std::string("the module does not export ") + name);
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(symbol));
}

// The texts of the message boxes shown on this thread while a load runs.
thread_local std::string* dialog_texts = nullptr;

BOOL CALLBACK KeepStaticText(HWND control, LPARAM) {
  char text[4096];
  // A message box shows its message in the static control 0xFFFF.
  if (GetDlgCtrlID(control) == 0xFFFF && GetWindowTextA(control, text, sizeof text) > 0) {
    if (!dialog_texts->empty()) *dialog_texts += "\n";
    *dialog_texts += text;
  }
  return TRUE;
}

LRESULT CALLBACK AnswerDialogs(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE && dialog_texts) {
    HWND dialog = reinterpret_cast<HWND>(wparam);
    EnumChildWindows(dialog, KeepStaticText, 0);
    PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

std::string Convert(UINT from, UINT to, std::string_view text, bool* lossless = nullptr) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  BOOL used_default = FALSE;
  bool check = lossless && to != CP_UTF8;
  DWORD flags = check ? WC_NO_BEST_FIT_CHARS : 0;
  int m =
      WideCharToMultiByte(to, flags, wide.data(), n, nullptr, 0, nullptr, check ? &used_default : nullptr);
  std::string out(static_cast<std::size_t>(m), '\0');
  WideCharToMultiByte(to, flags, wide.data(), n, out.data(), m, nullptr, check ? &used_default : nullptr);
  if (lossless) *lossless = !used_default;
  return out;
}

}  // namespace

Host::Host(const Options& options) : folder_(NewFolder()) {
  PrepareFolder(options);
  dialog_texts = &load_messages_;
  HHOOK hook = SetWindowsHookExA(WH_CBT, AnswerDialogs, nullptr, GetCurrentThreadId());
  HMODULE module = LoadLibraryA(module_file_.c_str());
  DWORD error = GetLastError();
  if (hook) UnhookWindowsHookEx(hook);
  dialog_texts = nullptr;
  handle_ = module;
  if (!module) {
    // A refusal with its message is what a broken settings file causes.
    if (!load_messages_.empty()) return;
    throw std::runtime_error("LoadLibraryA failed with error " + std::to_string(error));
  }
  detect_string = Export<GetDetectString>(module, "ContentGetDetectString");
  supported_field = Export<GetSupportedField>(module, "ContentGetSupportedField");
  supported_field_flags = Export<GetSupportedFieldFlags>(module, "ContentGetSupportedFieldFlags");
  get_value = Export<GetValue>(module, "ContentGetValue");
  set_value = Export<SetValue>(module, "ContentSetValue");
}

void Host::Unload() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

Host::~Host() {
  Unload();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string Host::FromHost(std::string_view text) { return Convert(CP_THREAD_ACP, CP_UTF8, text); }
std::string Host::ToHost(std::string_view utf8) { return Convert(CP_UTF8, CP_THREAD_ACP, utf8); }
std::string Host::ValueToHost(std::string_view utf8) { return Convert(CP_UTF8, CP_ACP, utf8); }

std::vector<std::string> Host::HostFiles() const {
  return {std::filesystem::path(module_file_).filename().string()};
}

bool Host::CanWrite(const std::filesystem::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) || !(attributes & FILE_ATTRIBUTE_READONLY);
}

bool Host::CanPass(std::string_view utf8) {
  bool thread_ok = false, system_ok = false;
  Convert(CP_UTF8, CP_THREAD_ACP, utf8, &thread_ok);
  Convert(CP_UTF8, CP_ACP, utf8, &system_ok);
  return thread_ok && system_ok;
}

}  // namespace vormel::testing
