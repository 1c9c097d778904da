// File access on Windows. File names come as 8-bit strings in the system
// code page (CP_ACP) and are converted to the system's 16-bit names for every
// call, so a name means the same file here as in the host's own 8-bit calls.
#include <windows.h>
// After <windows.h>:
#include <aclapi.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "platform/wide_win.h"
// <windows.h> names ReplaceFileA or ReplaceFileW ReplaceFile; ours is meant.
#undef ReplaceFile
#include "platform/files.h"
#include "platform/files_util.h"
#include "platform/files_write.h"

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

// `name` as a full, normalised name with the \\?\ prefix, which takes names
// past MAX_PATH in every call below. A device name (\\.\) stays as it is.
std::wstring LongName(const std::wstring& name) {
  if (name.rfind(L"\\\\?\\", 0) == 0 || name.rfind(L"\\\\.\\", 0) == 0) return name;
  DWORD needed = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return name;
  std::wstring full(needed, L'\0');
  DWORD length = GetFullPathNameW(name.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return name;
  full.resize(length);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// A long name as a user writes it (without the \\?\ prefix), in the system
// code page.
std::string ShownName(const std::wstring& name) {
  std::wstring shown = name;
  if (shown.rfind(L"\\\\?\\UNC\\", 0) == 0) shown = L"\\\\" + shown.substr(8);
  else if (shown.rfind(L"\\\\?\\", 0) == 0) shown = shown.substr(4);
  std::string narrow;
  win::AppendNarrow(CP_ACP, shown, narrow);
  return narrow;
}

// Where a write of `name` goes: the file a symbolic link points to, so the
// link stays a link, as a long name split into its folder (with its final
// separator) and its base name.
struct WriteTarget {
  std::wstring path;
  std::wstring folder;
  std::wstring base;
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
};

WriteTarget TargetOf(const std::string& name) {
  WriteTarget t;
  t.path = LongName(WideName(name, "write"));
  t.attributes = GetFileAttributesW(t.path.c_str());
  if (t.attributes != INVALID_FILE_ATTRIBUTES && (t.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    Handle link(CreateFileW(t.path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr));
    std::wstring final_name(32768, L'\0');
    DWORD length =
        link.ok() ? GetFinalPathNameByHandleW(link.get(), final_name.data(), 32768, FILE_NAME_NORMALIZED) : 0;
    if (length > 0 && length < 32768) {
      t.path = LongName(final_name.substr(0, length));
      t.attributes = GetFileAttributesW(t.path.c_str());
    }
  }
  std::size_t cut = t.path.find_last_of(L'\\');
  t.folder = cut == std::wstring::npos ? std::wstring() : t.path.substr(0, cut + 1);
  t.base = cut == std::wstring::npos ? t.path : t.path.substr(cut + 1);
  return t;
}

// The folder for copies that cannot lie beside their file, with its final
// separator.
std::wstring TemporaryFolder() {
  wchar_t folder[MAX_PATH + 2];
  DWORD length = GetTempPathW(MAX_PATH + 2, folder);
  return LongName(length > 0 && length <= MAX_PATH + 1 ? std::wstring(folder, length) : L".\\");
}

// The owner of an open file (as the bytes of its security identifier), or
// nothing when the system does not tell.
std::string OwnerOf(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return {};
  std::string sid;
  if (owner && IsValidSid(owner)) sid.assign(static_cast<const char*>(owner), GetLengthSid(owner));
  LocalFree(descriptor);
  return sid;
}

// The security identifier of one of this process's token's users (TokenUser,
// TokenOwner), as bytes.
std::string TokenSid(TOKEN_INFORMATION_CLASS which) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, which, nullptr, 0, &size);
  std::string buffer(size, '\0'), sid;
  if (size > 0 && GetTokenInformation(token, which, buffer.data(), size, &size)) {
    PSID found = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                    : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    if (found && IsValidSid(found)) sid.assign(static_cast<const char*>(found), GetLengthSid(found));
  }
  CloseHandle(token);
  return sid;
}

// Whether this user owns the open file: its owner is the user this process
// runs as, or the owner this process gives the files it makes.
bool OwnedByThisUser(HANDLE file) {
  std::string owner = OwnerOf(file);
  return !owner.empty() && (owner == TokenSid(TokenUser) || owner == TokenSid(TokenOwner));
}

// A new file named `prefix` and a random part in `folder`, open for reading
// and writing and shared with no one while it is written (so that a sweep
// for abandoned temporaries cannot open it to remove it).
struct NewFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring name;
  DWORD error = 0;
};

NewFile CreateUnique(const std::wstring& folder, const std::wstring& prefix) {
  NewFile made;
  for (int attempt = 0; attempt < 100; ++attempt) {
    made.name = folder + temp_name::WithRandomPart<wchar_t>(prefix);
    made.handle = CreateFileW(made.name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made.handle != INVALID_HANDLE_VALUE) return made;
    made.error = GetLastError();
    if (made.error != ERROR_FILE_EXISTS && made.error != ERROR_ALREADY_EXISTS) return made;
  }
  return made;
}

bool NoRightsThere(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT; }

// Writes all of `bytes` from the file's start; 0, or the error that stopped it.
DWORD WriteAll(HANDLE file, std::string_view bytes) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return GetLastError();
  for (std::size_t done = 0; done < bytes.size();) {
    std::size_t left = bytes.size() - done;
    DWORD want = left > kChunk ? kChunk : static_cast<DWORD>(left);
    DWORD wrote = 0;
    if (!WriteFile(file, bytes.data() + done, want, &wrote, nullptr)) return GetLastError();
    done += wrote;
  }
  return 0;
}

// Whether the file holds exactly `bytes`, as the system reads it back.
bool HoldsExactly(HANDLE file, std::string_view bytes) {
  LARGE_INTEGER size{}, start{};
  if (!GetFileSizeEx(file, &size) || static_cast<std::uint64_t>(size.QuadPart) != bytes.size() ||
      !SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
    return false;
  std::string piece(temp_name::kReadBackChunk, '\0');
  for (std::size_t done = 0; done < bytes.size();) {
    std::size_t left = bytes.size() - done;
    DWORD want = left > piece.size() ? static_cast<DWORD>(piece.size()) : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!::ReadFile(file, piece.data(), want, &got, nullptr) || got == 0 ||
        bytes.substr(done, got) != std::string_view(piece.data(), got))
      return false;
    done += got;
  }
  return true;
}

// Marks the open file to be deleted when closed, or takes the mark away.
bool Dispose(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose) != 0;
}

void RemoveByName(const std::wstring& name) {
  SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(name.c_str());
}

// Removes the temporaries of the target that this user's writers abandoned
// (a host that died while it wrote): those more than an hour old that no
// writer holds open. Another user's, one held, a young one and a kept copy
// stay.
void RemoveAbandonedTemporaries(const std::wstring& folder, const std::wstring& prefix) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + prefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::int64_t kTicksPerSecond = 10'000'000;
  do {
    if (!temp_name::Follows<wchar_t>(found.cFileName, prefix) ||
        (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        Ticks(now) - Ticks(found.ftLastWriteTime) <= temp_name::kAbandonedAfter * kTicksPerSecond)
      continue;
    // Opened for deletion without sharing it: a writer holds its temporary
    // shared with no one, so this fails while one does.
    Handle file(CreateFileW((folder + found.cFileName).c_str(), DELETE | READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.ok() || !OwnedByThisUser(file.get())) continue;
    FILE_DISPOSITION_INFO dispose{TRUE};
    SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// The steps of a write (files_write.h) by Win32 calls, on long names.
class WinSteps final : public write::Steps {
 public:
  explicit WinSteps(bool unnamed) : unnamed_(unnamed) {}

  write::Error Open(const std::string& name, write::Target& target) override {
    t_ = TargetOf(name);
    if (t_.attributes == INVALID_FILE_ATTRIBUTES) return 0;
    target.exists = true;
    target.regular = !(t_.attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!target.regular) return 0;
    target.stamp = StampWithIdentity(t_.path);
    if (t_.attributes & FILE_ATTRIBUTE_READONLY) return kReadOnly;
    // Opened for writing either way, sharing what other programs commonly
    // share: a file another program holds without sharing is not written.
    if (write::Error error = OpenTargetFile()) return error;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file_.handle.get(), &info)) return GetLastError();
    // The replace keeps attributes, security and streams, but not the other
    // names of a file with hard links.
    target.one_name = info.nNumberOfLinks == 1;
    target.stamp = StampOfHandle(file_.handle.get());
    return 0;
  }

  bool Removable(write::Where) override { return true; }

  void Sweep() override {
    const std::wstring prefix = temp_name::Prefix<wchar_t>(t_.base);
    RemoveAbandonedTemporaries(t_.folder, prefix);
    RemoveAbandonedTemporaries(TemporaryFolder(), prefix);
  }

  write::Error Create(write::Role role, write::Where where) override {
    Made& made = Of(role);
    made.folder = where == write::Where::kBeside ? t_.folder : TemporaryFolder();
    NewFile file = CreateUnique(made.folder, temp_name::Prefix<wchar_t>(t_.base));
    if (file.handle == INVALID_HANDLE_VALUE) return file.error;
    made.handle.Reset(file.handle);
    made.name = file.name;
    // Deleted when closed, however the process ends, until it is given its
    // name; where that cannot be, a sweep takes it once abandoned.
    made.deleted_when_closed = unnamed_ && Dispose(made.handle.get(), true);
    return 0;
  }

  write::Error Flags() override { return 0; }

  write::Error Write(write::Role role, std::string_view bytes) override {
    return WriteAll(Of(role).handle.get(), bytes);
  }

  // Only a full disk counts: a file system that reserves nothing says so
  // in other ways.
  write::Error Reserve(write::Role role, std::uint64_t size) override {
    FILE_ALLOCATION_INFO room{};
    room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(Of(role).handle.get(), FileAllocationInfo, &room, sizeof room)) return 0;
    return GetLastError() == ERROR_DISK_FULL ? ERROR_DISK_FULL : 0;
  }

  write::Error Cut(write::Role role, std::uint64_t size) override {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    HANDLE file = Of(role).handle.get();
    return SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file) ? 0 : GetLastError();
  }

  write::Error Sync(write::Role role) override {
    return FlushFileBuffers(Of(role).handle.get()) ? 0 : GetLastError();
  }

  write::Error ReadBack(write::Role role, std::string_view bytes) override {
    return HoldsExactly(Of(role).handle.get(), bytes) ? 0 : ERROR_CRC;
  }

  // The replace keeps the replaced file's attributes (hidden, system,
  // archive, ...); given beforehand too, for systems whose replace does not.
  // Not its owner, where a new file gets another.
  write::Error CarryOver(bool exists) override {
    if (!exists) return 0;
    if (OwnerOf(temp_.handle.get()) != OwnerOf(file_.handle.get())) return write::kCannotCarry;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = t_.attributes & ~FILE_ATTRIBUTE_REPARSE_POINT;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(temp_.handle.get(), FileBasicInfo, &basic, sizeof basic)
               ? 0
               : GetLastError();
  }

  write::Error SwapIn(bool exists) override {
    if (temp_.deleted_when_closed && !Dispose(temp_.handle.get(), false)) return GetLastError();
    temp_.deleted_when_closed = false;
    if (!temp_.handle.Close()) return GetLastError();
    const std::wstring& target = t_.path;
    if (!exists) {
      // A new file takes no name another program made meanwhile.
      if (!MoveFileExW(temp_.name.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        DWORD error = GetLastError();
        return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? write::kNameTaken : error;
      }
    } else {
      file_.handle.Close();
      // Only with a backup name: without one, a failed move of the new file
      // can leave nothing under the target's name.
      const std::wstring backup =
          t_.folder + temp_name::WithRandomPart<wchar_t>(temp_name::Prefix<wchar_t>(t_.base));
      if (!::ReplaceFileW(target.c_str(), temp_.name.c_str(), backup.c_str(), REPLACEFILE_WRITE_THROUGH,
                          nullptr, nullptr)) {
        DWORD error = GetLastError();
        // The original was moved to the backup name and the new file not
        // into its place: the original goes back.
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
          MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        OpenTargetFile();
        return error;
      }
      RemoveByName(backup);
    }
    temp_.name.clear();
    file_.handle.Reset(CreateFileW(target.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    return 0;
  }

  // Closed, as no step writes the copy again, and renamed.
  write::Error Keep() override {
    if (copy_.deleted_when_closed && !Dispose(copy_.handle.get(), false)) return GetLastError();
    copy_.deleted_when_closed = false;
    if (!copy_.handle.Close()) return GetLastError();
    const std::wstring prefix = temp_name::CopyPrefix<wchar_t>(t_.base);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::wstring kept = copy_.folder + temp_name::WithRandomPart<wchar_t>(prefix);
      if (MoveFileExW(copy_.name.c_str(), kept.c_str(), MOVEFILE_WRITE_THROUGH)) {
        copy_.name = kept;
        return 0;
      }
      DWORD error = GetLastError();
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return error;
    }
    return ERROR_FILE_EXISTS;
  }

  write::Error Remove(write::Role role) override {
    Made& made = Of(role);
    if (made.name.empty()) return 0;
    made.handle.Close();
    if (made.deleted_when_closed) {
      made.name.clear();
      return 0;
    }
    SetFileAttributesW(made.name.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(made.name.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return GetLastError();
    made.name.clear();
    return 0;
  }

  write::Error Stamp(write::Role role, FileStamp& stamp) override {
    stamp = StampOfHandle(Of(role).handle.get());
    return stamp.exists ? 0 : GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND;
  }

  FileStamp StampAtName() override { return StampWithIdentity(t_.path); }

  std::string Message(write::Error error) override {
    if (error == write::kNameTaken) return "another program made a file of that name meanwhile";
    if (error == write::kCannotCarry) return "a new file cannot be given all it has";
    if (error == kReadOnly) return "it is read-only";
    return SystemMessage(error);
  }

  bool NoRights(write::Error error) override { return NoRightsThere(error); }

  std::string Shown(write::Role role) override {
    return role == write::Role::kTarget ? ShownName(t_.path) : ShownName(Of(role).name);
  }

 private:
  static constexpr write::Error kReadOnly = 0xF0000101;

  write::Error OpenTargetFile() {
    file_.handle.Reset(CreateFileW(t_.path.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, kShareAll,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file_.handle.ok() ? 0 : GetLastError();
  }

  // A file the write made, under its long name.
  struct Made {
    Handle handle{INVALID_HANDLE_VALUE};
    std::wstring folder;  // with its final separator
    std::wstring name;
    bool deleted_when_closed = false;
  };
  Made& Of(write::Role role) {
    return role == write::Role::kTarget ? file_ : role == write::Role::kTemporary ? temp_ : copy_;
  }

  bool unnamed_;
  WriteTarget t_;
  Made file_, temp_, copy_;  // the target (by its handle alone), the temporary, the copy
};

}  // namespace

std::string TemporaryPrefix(const std::string& name) {
  WriteTarget t = TargetOf(name);
  return ShownName(t.folder + temp_name::Prefix<wchar_t>(t.base));
}

std::vector<std::string> KeptCopies(const std::string& name) {
  WriteTarget t = TargetOf(name);
  const std::wstring prefix = temp_name::CopyPrefix<wchar_t>(t.base);
  std::vector<std::pair<std::int64_t, std::wstring>> found;
  for (const std::wstring& folder : {t.folder, TemporaryFolder()}) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + prefix + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      if (!temp_name::Follows<wchar_t>(entry.cFileName, prefix)) continue;
      std::wstring path = folder + entry.cFileName;
      Handle file(CreateFileW(path.c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
      if (file.ok() && OwnedByThisUser(file.get())) found.emplace_back(Ticks(entry.ftLastWriteTime), path);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  std::sort(found.begin(), found.end(), std::greater<>());
  std::vector<std::string> copies;
  for (const auto& [time, path] : found) {
    std::string shown = ShownName(path);
    if (copies.empty() || copies.back() != shown) copies.push_back(shown);
  }
  return copies;
}

namespace write {

std::unique_ptr<Steps> SystemSteps(bool unnamed) { return std::make_unique<WinSteps>(unnamed); }

}  // namespace write

}  // namespace vormel::platform
