// File access on POSIX systems: names are bytes, used unchanged.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/files_util.h"
#include "platform/files_write.h"

namespace vormel::platform {
namespace {

[[noreturn]] void Fail(const std::string& name, const std::string& reason, const char* action = "read") {
  throw FileError(action, name, reason);
}

[[noreturn]] void FailErrno(const std::string& name, int err, const char* action = "read") {
  Fail(name, std::system_category().message(err), action);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    Reset(other.release());
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

FileStamp StampFrom(const struct stat& st) {
  FileStamp stamp;
  stamp.exists = S_ISREG(st.st_mode);
  if (!stamp.exists) return stamp;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  stamp.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  stamp.has_identity = true;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.index = static_cast<std::uint64_t>(st.st_ino);
  return stamp;
}

}  // namespace

FileStamp StampOf(const std::string& name) {
  struct stat st;
  if (name.empty() || stat(name.c_str(), &st) != 0) return FileStamp();
  return StampFrom(st);
}

FileReader::FileReader(const std::string& name) : name_(name), handle_(-1) {
  // Non-blocking open, so that a named pipe cannot make us wait for a writer;
  // it is refused below like anything else that is not a regular file.
  Fd fd(open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) FailErrno(name, errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) FailErrno(name, errno);
  if (S_ISDIR(st.st_mode)) Fail(name, "it is a folder");
  if (!S_ISREG(st.st_mode)) Fail(name, "it is not a regular file");
  size_hint_ = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  stamp_ = StampFrom(st);
  handle_ = fd.release();
}

FileReader::~FileReader() { close(static_cast<int>(handle_)); }

std::size_t FileReader::Read(char* buffer, std::size_t size) {
  std::size_t used = 0;
  while (used < size) {
    ssize_t n = read(static_cast<int>(handle_), buffer + used, size - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      FailErrno(name_, errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  return used;
}

void FileReader::Seek(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0)
    FailErrno(name_, errno == 0 ? EINVAL : errno);
}

namespace {

// The folder a write works in, held open: every step names the files in it
// relative to it, so no name grows past what the system takes and the
// folder cannot be swapped under the write. `path` is how it was reached
// (for messages).
struct WriteTarget {
  Fd folder{-1};
  std::string path;
  std::string base;
};

// How many symbolic links one name may lead through, as the system allows.
constexpr int kMaxLinkHops = 40;

// `path` split into its folder ("." for a bare name, "/" for a name in the
// root) and its last part.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Opens the folder of the file `name` stands for: where a symbolic link
// points (each link read in the folder it lies in), so the link stays a link.
WriteTarget OpenTarget(const std::string& name, const char* action) {
  auto [folder, base] = SplitPath(name);
  WriteTarget t{Fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), folder, base};
  if (t.folder.get() < 0) FailErrno(name, errno, action);
  std::string link(PATH_MAX, '\0');
  for (int hops = 0;; ++hops) {
    ssize_t n = t.base.empty() ? -1 : readlinkat(t.folder.get(), t.base.c_str(), link.data(), link.size());
    if (n < 0) break;  // no link, or nothing there
    if (hops == kMaxLinkHops) FailErrno(name, ELOOP, action);
    auto [to_folder, to_base] = SplitPath(link.substr(0, static_cast<std::size_t>(n)));
    if (link[0] == '/' || to_folder != ".") {
      Fd next(openat(t.folder.get(), to_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (next.get() < 0) FailErrno(name, errno, action);
      t.folder.Reset(next.release());
      t.path = link[0] == '/' ? to_folder : t.path + "/" + to_folder;
    }
    t.base = to_base;
  }
  if (t.base.empty() || t.base == "." || t.base == "..") Fail(name, "it is not a regular file", action);
  return t;
}

std::string Joined(const std::string& folder, const std::string& base) {
  return folder == "/" ? "/" + base : folder + "/" + base;
}

// The folder for copies that cannot lie beside their file.
std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

// Whether a file cannot be made in a folder for lack of rights to it (as
// opposed to a disk that is full or failing).
bool NoRightsThere(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// A new file named `prefix` and a random part in `folder`, open for reading
// and writing, locked by this writer for as long as it is open; fd -1 and
// `error` when none can be made.
struct NewFile {
  Fd fd{-1};
  std::string name;
  int error = 0;
};

NewFile CreateUnique(int folder, const std::string& prefix) {
  NewFile made;
  for (int attempt = 0; attempt < 100; ++attempt) {
    made.name = temp_name::WithRandomPart<char>(prefix);
    made.fd.Reset(openat(folder, made.name.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (made.fd.get() >= 0) break;
    made.error = errno;
    if (made.error != EEXIST) return made;
  }
  if (made.fd.get() < 0) return made;
  // The lock tells a sweep for abandoned temporaries that this one is in
  // use. A file system without locks has none; the file's age guards it.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  fcntl(made.fd.get(), F_OFD_SETLK, &lock);
  return made;
}

// Gives the unnamed file `fd` the name `prefix` and a random part in
// `folder`; the name, or empty and errno set.
std::string LinkUnnamed(int fd, int folder, const std::string& prefix) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_name::WithRandomPart<char>(prefix);
    // By the open file itself where the process may (CAP_DAC_READ_SEARCH),
    // else through its entry in /proc.
    if (linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0 ||
        (errno != EEXIST && linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0))
      return name;
    if (errno != EEXIST) return {};
  }
  return {};
}

// Whether the folder's own flags keep every entry made in it.
bool KeepsEntries(int folder) {
  int flags = 0;
  return ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// The file system flags a rename must carry: those chattr sets, and no copy
// on write (which takes effect only before the first byte).
constexpr int kCarriedFlags = FS_FL_USER_MODIFIABLE | FS_NOCOW_FL;

// Gives the file `to` the carried flags and the project of the file `from`;
// false when a flag or the project cannot be given.
bool CarryFlags(int from, int to) {
  int had = 0, has = 0;
  if (ioctl(from, FS_IOC_GETFLAGS, &had) == 0) {
    if (ioctl(to, FS_IOC_GETFLAGS, &has) != 0) return false;
    if ((had & kCarriedFlags) != (has & kCarriedFlags)) {
      int want = (has & ~kCarriedFlags) | (had & kCarriedFlags);
      if (ioctl(to, FS_IOC_SETFLAGS, &want) != 0 || ioctl(to, FS_IOC_GETFLAGS, &has) != 0 ||
          (had & kCarriedFlags) != (has & kCarriedFlags))
        return false;
    }
  }
  struct fsxattr project {
  }, own{};
  if (ioctl(from, FS_IOC_FSGETXATTR, &project) == 0) {
    if (ioctl(to, FS_IOC_FSGETXATTR, &own) != 0) return project.fsx_projid == 0;
    if (own.fsx_projid != project.fsx_projid) {
      own.fsx_projid = project.fsx_projid;
      if (ioctl(to, FS_IOC_FSSETXATTR, &own) != 0) return false;
    }
  }
  return true;
}

// Writes all of `bytes` from the file's start; 0, or the error that stopped it.
int WriteAll(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Whether the file `fd` holds exactly `bytes`, as the system reads it back.
bool HoldsExactly(int fd, std::string_view bytes) {
  struct stat st;
  if (fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != bytes.size()) return false;
  std::string piece(temp_name::kReadBackChunk, '\0');
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n =
        pread(fd, piece.data(), std::min(piece.size(), bytes.size() - done), static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || bytes.substr(done, static_cast<std::size_t>(n)) != std::string_view(piece.data(), n))
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The names of the extended attributes of `fd` (ACLs and security labels
// among them) that this process can see; false when they cannot be listed.
bool AttributeNames(int fd, std::vector<std::string>& names) {
  names.clear();
  std::string list;
  for (;;) {
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;  // a file system without them
    list.resize(static_cast<std::size_t>(size));
    size = flistxattr(fd, list.data(), list.size());
    if (size >= 0) {
      list.resize(static_cast<std::size_t>(size));
      break;
    }
    if (errno != ERANGE) return false;  // ERANGE: the list grew since
  }
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = std::min(list.find('\0', at), list.size());
    if (end > at) names.emplace_back(list, at, end - at);
    at = end + 1;
  }
  return true;
}

bool ReadAttribute(int fd, const std::string& name, std::string& value) {
  for (;;) {
    ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    size = fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (size >= 0) {
      value.resize(static_cast<std::size_t>(size));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// Gives the new file `to` all that the file `from` (of status `st`) has
// besides its content: owner and group, extended attributes and mode; what
// the new file got by itself and the original lacks (a folder's default
// ACL) goes. False when any of it cannot be given: then a rename would
// change the file.
bool CarryOver(int from, int to, const struct stat& st) {
  if (fchown(to, st.st_uid, st.st_gid) != 0) return false;
  std::vector<std::string> names, own;
  if (!AttributeNames(from, names) || !AttributeNames(to, own)) return false;
  for (const std::string& name : own)
    if (std::find(names.begin(), names.end(), name) == names.end() && fremovexattr(to, name.c_str()) != 0)
      return false;
  std::string value;
  for (const std::string& name : names)
    if (!ReadAttribute(from, name, value) || fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
      return false;
  // Last: a change of owner clears the set-user-ID and set-group-ID bits.
  return fchmod(to, st.st_mode & 07777) == 0;
}

// Removes the temporaries of the target that this user's writers abandoned
// (a host that died while it wrote): those more than an hour old that no
// writer holds. Another user's, one held, a young one and a kept copy stay.
void RemoveAbandonedTemporaries(int folder, const std::string& prefix) {
  int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) close(listing);
    return;
  }
  const uid_t own = geteuid();
  const std::int64_t now = time(nullptr);
  while (struct dirent* entry = readdir(dir)) {
    if (!temp_name::Follows<char>(entry->d_name, prefix)) continue;
    struct stat st;
    if (fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != own || now - static_cast<std::int64_t>(st.st_mtime) <= temp_name::kAbandonedAfter)
      continue;
    Fd file(openat(folder, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat held;
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    // A lock that cannot be had: a writer holds it (or the file system has
    // no locks, and then nothing tells).
    if (file.get() < 0 || fstat(file.get(), &held) != 0 || held.st_dev != st.st_dev ||
        held.st_ino != st.st_ino || fcntl(file.get(), F_OFD_SETLK, &lock) != 0)
      continue;
    unlinkat(folder, entry->d_name, 0);
  }
  closedir(dir);
}

// The steps of a write (files_write.h) by POSIX calls: every file named
// relative to the folder held open.
class PosixSteps final : public write::Steps {
 public:
  explicit PosixSteps(bool unnamed) : unnamed_(unnamed) {}

  write::Error Open(const std::string& name, write::Target& target) override {
    t_ = OpenTarget(name, "write");
    struct stat st;
    if (fstatat(t_.folder.get(), t_.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? 0 : errno;
    target.exists = true;
    target.stamp = StampFrom(st);
    target.regular = S_ISREG(st.st_mode);
    if (!target.regular) return 0;
    // Opened for writing either way: a file its user made read-only is not
    // replaced either.
    file_.fd.Reset(
        openat(t_.folder.get(), t_.base.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (file_.fd.get() < 0 || fstat(file_.fd.get(), &st_) != 0) return errno;
    target.regular = S_ISREG(st_.st_mode);
    target.one_name = st_.st_nlink == 1;
    target.stamp = StampFrom(st_);
    return 0;
  }

  bool Removable(write::Where where) override {
    int folder = where == write::Where::kBeside ? t_.folder.get() : Elsewhere();
    return folder >= 0 && !KeepsEntries(folder);
  }

  void Sweep() override {
    const std::string prefix = temp_name::Prefix<char>(t_.base);
    RemoveAbandonedTemporaries(t_.folder.get(), prefix);
    if (Elsewhere() >= 0) RemoveAbandonedTemporaries(Elsewhere(), prefix);
  }

  write::Error Create(write::Role role, write::Where where) override {
    Made& made = Of(role);
    made.folder = where == write::Where::kBeside ? t_.folder.get() : Elsewhere();
    made.path = where == write::Where::kBeside ? t_.path : TemporaryFolder();
    if (made.folder < 0) return errno;
    // Without a name it goes with the process, however that ends; a file
    // system that cannot make one gets a temporary's name, which a sweep
    // takes once abandoned.
    if (unnamed_) {
      made.fd.Reset(openat(made.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
      if (made.fd.get() >= 0) {
        made.name.clear();
        return 0;
      }
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return errno;
    }
    NewFile file = CreateUnique(made.folder, temp_name::Prefix<char>(t_.base));
    if (file.fd.get() < 0) return file.error;
    made.fd = std::move(file.fd);
    made.name = file.name;
    return 0;
  }

  write::Error Flags() override {
    return CarryFlags(file_.fd.get(), temp_.fd.get()) ? 0 : write::kCannotCarry;
  }

  write::Error Write(write::Role role, std::string_view bytes) override {
    return WriteAll(Of(role).fd.get(), bytes);
  }

  write::Error Reserve(write::Role role, std::uint64_t size) override {
    if (size == 0 || fallocate(Of(role).fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0)
      return 0;
    return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : errno;
  }

  write::Error Cut(write::Role role, std::uint64_t size) override {
    return ftruncate(Of(role).fd.get(), static_cast<off_t>(size)) == 0 ? 0 : errno;
  }

  write::Error Sync(write::Role role) override { return fsync(Of(role).fd.get()) == 0 ? 0 : errno; }

  write::Error ReadBack(write::Role role, std::string_view bytes) override {
    return HoldsExactly(Of(role).fd.get(), bytes) ? 0 : EIO;
  }

  write::Error CarryOver(bool exists) override {
    if (!exists) return fchmod(temp_.fd.get(), 0644) == 0 ? 0 : errno;
    return vormel::platform::CarryOver(file_.fd.get(), temp_.fd.get(), st_) ? 0 : write::kCannotCarry;
  }

  write::Error SwapIn(bool exists) override {
    // An unnamed temporary is named just before the rename.
    if (temp_.name.empty()) {
      temp_.name = LinkUnnamed(temp_.fd.get(), temp_.folder, temp_name::Prefix<char>(t_.base));
      if (temp_.name.empty()) return errno;
    }
    // A new file takes no name another program made meanwhile.
    if (renameat2(temp_.folder, temp_.name.c_str(), t_.folder.get(), t_.base.c_str(),
                  exists ? 0 : RENAME_NOREPLACE) != 0)
      return errno == EEXIST && !exists ? write::kNameTaken : errno;
    fsync(t_.folder.get());  // makes the rename itself durable; a failure here changes nothing
    file_.fd = std::move(temp_.fd);
    temp_.name.clear();
    return 0;
  }

  write::Error Keep() override {
    const std::string prefix = temp_name::CopyPrefix<char>(t_.base);
    if (copy_.name.empty()) {
      copy_.name = LinkUnnamed(copy_.fd.get(), copy_.folder, prefix);
      if (copy_.name.empty()) return errno;
    } else {
      std::string kept;
      for (int attempt = 0; attempt < 100; ++attempt) {
        kept = temp_name::WithRandomPart<char>(prefix);
        if (renameat2(copy_.folder, copy_.name.c_str(), copy_.folder, kept.c_str(), RENAME_NOREPLACE) == 0)
          break;
        if (errno != EEXIST) return errno;
        kept.clear();
      }
      if (kept.empty()) return EEXIST;
      copy_.name = kept;
    }
    // The copy's name outlasts a crash too.
    return fsync(copy_.folder) == 0 ? 0 : errno;
  }

  write::Error Remove(write::Role role) override {
    Made& made = Of(role);
    write::Error error = 0;
    if (!made.name.empty() && unlinkat(made.folder, made.name.c_str(), 0) != 0 && errno != ENOENT)
      error = errno;
    made.fd.Reset(-1);  // an unnamed file goes now
    if (!error) made.name.clear();
    return error;
  }

  write::Error Stamp(write::Role role, FileStamp& stamp) override {
    struct stat st;
    if (fstat(Of(role).fd.get(), &st) != 0) return errno;
    stamp = StampFrom(st);
    return 0;
  }

  FileStamp StampAtName() override {
    struct stat now;
    return fstatat(t_.folder.get(), t_.base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 ? StampFrom(now)
                                                                                     : FileStamp();
  }

  std::string Message(write::Error error) override {
    if (error == write::kNameTaken) return "another program made a file of that name meanwhile";
    if (error == write::kCannotCarry) return "a new file cannot be given all it has";
    return std::system_category().message(static_cast<int>(error));
  }

  bool NoRights(write::Error error) override { return NoRightsThere(static_cast<int>(error)); }

  std::string Shown(write::Role role) override {
    const Made& made = Of(role);
    return role == write::Role::kTarget ? Joined(t_.path, t_.base) : Joined(made.path, made.name);
  }

 private:
  // A file the write opened or made, in `folder` (reached as `path`).
  struct Made {
    Fd fd{-1};
    int folder = -1;
    std::string path;
    std::string name;
  };
  Made& Of(write::Role role) {
    return role == write::Role::kTarget ? file_ : role == write::Role::kTemporary ? temp_ : copy_;
  }
  // The temporary folder, opened at the first need; -1 (errno set) when it
  // cannot be.
  int Elsewhere() {
    if (elsewhere_.get() < 0)
      elsewhere_.Reset(open(TemporaryFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return elsewhere_.get();
  }

  bool unnamed_;
  WriteTarget t_;
  struct stat st_ {};  // of the target as opened
  Fd elsewhere_{-1};   // the temporary folder
  Made file_, temp_, copy_;
};

}  // namespace

std::string TemporaryPrefix(const std::string& name) {
  WriteTarget t = OpenTarget(name, "write");
  // The folder under its own name, as the system names the files open in it.
  if (char* resolved = realpath(t.path.c_str(), nullptr)) {
    t.path = resolved;
    std::free(resolved);
  }
  return Joined(t.path, temp_name::Prefix<char>(t.base));
}

std::vector<std::string> KeptCopies(const std::string& name) {
  WriteTarget t = OpenTarget(name, "write");
  const std::string prefix = temp_name::CopyPrefix<char>(t.base);
  std::vector<std::pair<std::int64_t, std::string>> found;
  for (const std::string& folder : {t.path, TemporaryFolder()}) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) continue;
    while (struct dirent* entry = readdir(dir)) {
      struct stat st;
      std::string path = Joined(folder, entry->d_name);
      if (temp_name::Follows<char>(entry->d_name, prefix) && lstat(path.c_str(), &st) == 0 &&
          S_ISREG(st.st_mode) && st.st_uid == geteuid())
        found.emplace_back(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                           path);
    }
    closedir(dir);
  }
  std::sort(found.begin(), found.end(), std::greater<>());
  std::vector<std::string> copies;
  for (auto& [time, path] : found)
    if (copies.empty() || copies.back() != path) copies.push_back(std::move(path));
  return copies;
}

namespace write {

std::unique_ptr<Steps> SystemSteps(bool unnamed) { return std::make_unique<PosixSteps>(unnamed); }

}  // namespace write

bool FileExists(const std::string& name) {
  struct stat st;
  return !name.empty() && stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace vormel::platform
