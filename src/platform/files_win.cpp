// File access on Windows. File names come as 8-bit strings in the system
// code page (CP_ACP) and are converted to the system's 16-bit names for every
// call, so a name means the same file here as in the host's own 8-bit calls.
#include <windows.h>

#include <cstdint>
#include <new>
#include <utility>

#include "platform/wide_win.h"
// <windows.h> names ReplaceFileA or ReplaceFileW ReplaceFile; ours is meant.
#undef ReplaceFile
#include "platform/files.h"
#include "platform/files_util.h"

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

std::int64_t Ticks(const FILETIME& time) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
                                   time.dwLowDateTime);
}

// The stamp of an open file, identity included.
FileStamp StampOfHandle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  FileStamp stamp;
  if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return stamp;
  stamp.exists = true;
  stamp.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  stamp.modified = Ticks(info.ftLastWriteTime);
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
    stamp.changed = basic.ChangeTime.QuadPart;
  stamp.has_identity = true;
  stamp.device = info.dwVolumeSerialNumber;
  stamp.index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return stamp;
}

// The stamp of the file `name`. Its status change time and its identity are
// known only through a handle: the file is opened for a moment, for no
// access and sharing everything (a symbolic link for the file it points to).
FileStamp StampWithIdentity(const std::wstring& name) {
  Handle file(
      CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.ok() ? StampOfHandle(file.get()) : FileStamp();
}

}  // namespace

FileStamp StampOf(const std::string& name) {
  auto wide = win::ToWide(CP_ACP, name, MB_ERR_INVALID_CHARS);
  return wide && !wide->empty() ? StampWithIdentity(*wide) : FileStamp();
}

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
  stamp_ = StampOfHandle(file.get());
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

void FileReader::Seek(std::uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
      !SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), to, nullptr, FILE_BEGIN))
    FailLastError(name_);
}

bool FileExists(const std::string& name) {
  auto wide = win::ToWide(CP_ACP, name, MB_ERR_INVALID_CHARS);
  if (!wide || wide->empty()) return false;
  DWORD attributes = GetFileAttributesW(wide->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// Where a write of `name` goes: the file a symbolic link points to, so the
// link stays a link, split into its folder (with its final separator, or
// empty) and its base name.
struct WriteTarget {
  std::wstring path;
  std::wstring folder;
  std::wstring base;
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
};

WriteTarget TargetOf(const std::string& name) {
  WriteTarget t;
  t.path = WideName(name, "write");
  t.attributes = GetFileAttributesW(t.path.c_str());
  if (t.attributes != INVALID_FILE_ATTRIBUTES && (t.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    Handle link(CreateFileW(t.path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr));
    std::wstring final_name(32768, L'\0');
    DWORD length =
        link.ok() ? GetFinalPathNameByHandleW(link.get(), final_name.data(), 32768, FILE_NAME_NORMALIZED) : 0;
    if (length > 0 && length < 32768) t.path = final_name.substr(0, length);
  }
  std::size_t cut = t.path.find_last_of(L"\\/:");
  t.folder = cut == std::wstring::npos ? std::wstring() : t.path.substr(0, cut + 1);
  t.base = cut == std::wstring::npos ? t.path : t.path.substr(cut + 1);
  return t;
}

// True when process `id` has ended or never was. A process this one may not
// look at runs.
bool ProcessGone(DWORD id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  bool gone = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
  CloseHandle(process);
  return gone;
}

// Removes the temporaries of the target that processes no longer running
// left behind (a host that died while it wrote).
void RemoveStaleTemporaries(const std::wstring& folder, const std::wstring& prefix) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + prefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  DWORD own = GetCurrentProcessId();
  do {
    unsigned long id = temp_name::IdOf<wchar_t>(found.cFileName, prefix);
    if (id == 0 || id == own || !ProcessGone(static_cast<DWORD>(id))) continue;
    std::wstring stale = folder + found.cFileName;
    SetFileAttributesW(stale.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(stale.c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

std::string TemporaryFileName(const std::string& name, unsigned long process_id) {
  WriteTarget t = TargetOf(name);
  std::wstring temp = t.folder + temp_name::Prefix<wchar_t>(t.base) + temp_name::IdText<wchar_t>(process_id);
  std::string narrow;
  if (!win::AppendNarrow(CP_ACP, temp, narrow))
    Fail(name, "the name cannot be written in the system code page");
  return narrow;
}

FileStamp ReplaceFile(const std::string& name, std::string_view bytes, const FileStamp* expected) {
  WriteTarget t = TargetOf(name);
  const std::wstring& target = t.path;
  auto changed = [&] { return expected && !SameFile(StampWithIdentity(target), *expected); };
  const char* const changed_reason = "another program changed it since it was read";
  if (changed()) throw FileChanged("write", name, changed_reason);
  DWORD attributes = t.attributes;
  bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) Fail(name, "it is a folder", "write");
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) Fail(name, "it is read-only", "write");

  std::wstring prefix = temp_name::Prefix<wchar_t>(t.base);
  RemoveStaleTemporaries(t.folder, prefix);
  std::wstring temp = t.folder + prefix + temp_name::IdText<wchar_t>(GetCurrentProcessId());
  auto create = [&] {
    return CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  // The name holds this process's id: a file there already is this
  // process's own, left by a write that could not remove it.
  Handle file(create());
  if (!file.ok() && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
    SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(temp.c_str())) file.Reset(create());
  }
  if (!file.ok()) FailLastError(name, "write");

  auto fail = [&](DWORD error) {
    file.Close();
    SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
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
  // Held open across the move, which sets the file's change time: the stamp
  // is taken after it, of the file as it then stands, so this write is not
  // taken for another program's.
  Handle written(
      CreateFileW(temp.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // The last moment to find the file changed by another program, before it
  // is replaced.
  if (changed()) {
    written.Close();
    SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(temp.c_str());
    throw FileChanged("write", name, changed_reason);
  }
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written.Close();
    fail(GetLastError());
  }
  return written.ok() ? StampOfHandle(written.get()) : FileStamp{.exists = true};
}

}  // namespace vormel::platform
