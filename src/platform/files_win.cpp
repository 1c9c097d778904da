// File access on Windows. File names come as 8-bit strings in the system
// code page (CP_ACP) and are converted to the system's 16-bit names for every
// call, so a name means the same file here as in the host's own 8-bit calls.
#include <windows.h>

#include <new>
#include <utility>

#include "platform/wide_win.h"
// <windows.h> names ReplaceFileA or ReplaceFileW ReplaceFile; ours is meant.
#undef ReplaceFile
#include "platform/files.h"

namespace vormel::platform {
namespace {

// The system's text for an error code.
std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string message = length && text ? std::string(text, length) : "error " + std::to_string(error);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message;
}

[[noreturn]] void Fail(const std::string& name, const std::string& reason, const char* action = "read") {
  throw FileError(action, name, reason);
}

[[noreturn]] void FailLastError(const std::string& name, const char* action = "read") {
  Fail(name, SystemMessage(GetLastError()), action);
}

// The 16-bit form of a host's 8-bit file name. A name that is no valid text
// in the system code page names no file.
std::wstring WideName(const std::string& name, const char* action = "read") {
  auto wide = win::ToWide(CP_ACP, name, MB_ERR_INVALID_CHARS);
  if (!wide || wide->empty() || wide->find(L'\0') != std::wstring::npos)
    Fail(name, "the name is not valid in the system code page", action);
  return *wide;
}

// Owns one file handle.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE h) {
    Close();
    h_ = h;
  }
  // Gives the handle up without closing it.
  HANDLE Release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  // Closes now; false when closing failed (buffered data not written).
  bool Close() {
    if (h_ == INVALID_HANDLE_VALUE) return true;
    return CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE)) != 0;
  }

 private:
  HANDLE h_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The largest piece one ReadFile or WriteFile call moves.
constexpr DWORD kChunk = 1u << 30;

}  // namespace

FileReader::FileReader(const std::string& name)
    : name_(name), handle_(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)) {
  std::wstring wide = WideName(name);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    Fail(name, "it is a folder");
  Handle file(CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.ok()) FailLastError(name);
  // Devices (CON, NUL, COM1) and pipes open like files; only disk files count.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) Fail(name, "it is not a regular file");
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0)
    size_hint_ = static_cast<std::size_t>(size.QuadPart);
  handle_ = reinterpret_cast<std::intptr_t>(file.get());
  file.Release();
}

FileReader::~FileReader() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

std::size_t FileReader::Read(char* buffer, std::size_t size) {
  std::size_t used = 0;
  while (used < size) {
    std::size_t room = size - used;
    DWORD want = room > kChunk ? kChunk : static_cast<DWORD>(room);
    DWORD got = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer + used, want, &got, nullptr))
      FailLastError(name_);
    if (got == 0) break;
    used += got;
  }
  return used;
}

bool FileExists(const std::string& name) {
  auto wide = win::ToWide(CP_ACP, name, MB_ERR_INVALID_CHARS);
  if (!wide || wide->empty()) return false;
  DWORD attributes = GetFileAttributesW(wide->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void ReplaceFile(const std::string& name, std::string_view bytes) {
  std::wstring target = WideName(name, "write");
  DWORD attributes = GetFileAttributesW(target.c_str());
  bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) Fail(name, "it is a folder", "write");
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) Fail(name, "it is read-only", "write");
  if (exists && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Write where a symbolic link points, so the link stays a link.
    Handle link(CreateFileW(target.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr));
    std::wstring final_name(32768, L'\0');
    DWORD length =
        link.ok() ? GetFinalPathNameByHandleW(link.get(), final_name.data(), 32768, FILE_NAME_NORMALIZED) : 0;
    if (length > 0 && length < 32768) target = final_name.substr(0, length);
  }

  std::size_t cut = target.find_last_of(L"\\/:");
  std::wstring folder = cut == std::wstring::npos ? std::wstring() : target.substr(0, cut + 1);
  std::wstring base = cut == std::wstring::npos ? target : target.substr(cut + 1);

  // A new file beside the original, under a name no other writer picks.
  static LONG counter = 0;
  std::wstring temp;
  Handle file(INVALID_HANDLE_VALUE);
  for (int attempt = 0; attempt < 100 && !file.ok(); ++attempt) {
    temp = folder + L"." + base + L".vormel-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(InterlockedIncrement(&counter));
    file.Reset(
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok() && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  if (!file.ok()) FailLastError(name, "write");

  auto fail = [&](DWORD error) {
    file.Close();
    DeleteFileW(temp.c_str());
    Fail(name, SystemMessage(error), "write");
  };
  for (std::size_t done = 0; done < bytes.size();) {
    std::size_t left = bytes.size() - done;
    DWORD want = left > kChunk ? kChunk : static_cast<DWORD>(left);
    DWORD wrote = 0;
    if (!WriteFile(file.get(), bytes.data() + done, want, &wrote, nullptr)) fail(GetLastError());
    done += wrote;
  }
  if (!FlushFileBuffers(file.get())) fail(GetLastError());
  if (!file.Close()) fail(GetLastError());
  // The replaced file's attributes (hidden, system, archive, ...) stay.
  if (exists && !SetFileAttributesW(temp.c_str(), attributes & ~FILE_ATTRIBUTE_REPARSE_POINT))
    fail(GetLastError());
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD error = GetLastError();
    SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    fail(error);
  }
}

}  // namespace vormel::platform
