// File access on POSIX systems: names are bytes, used unchanged.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "platform/files_util.h"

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
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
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

// Where a write of `name` goes: the file a symbolic link points to, so the
// link stays a link, split into its folder and its base name.
struct WriteTarget {
  std::string path;
  std::string folder;  // with its final "/"; "./" for a bare name
  std::string base;
};

WriteTarget TargetOf(const std::string& name) {
  WriteTarget t{name, "", ""};
  if (char* resolved = realpath(name.c_str(), nullptr)) {
    t.path = resolved;
    std::free(resolved);
  }
  std::size_t slash = t.path.rfind('/');
  t.folder = slash == std::string::npos ? "./" : t.path.substr(0, slash + 1);
  t.base = slash == std::string::npos ? t.path : t.path.substr(slash + 1);
  return t;
}

// Removes the temporaries of the target that processes no longer running
// left behind (a host that died while it wrote). A process that runs, also
// one of another user (EPERM), keeps its temporary.
void RemoveStaleTemporaries(const std::string& folder, const std::string& prefix) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  pid_t own = getpid();
  while (struct dirent* entry = readdir(dir)) {
    unsigned long id = temp_name::IdOf<char>(entry->d_name, prefix);
    // Never 0 or a number that reads as negative: kill() would signal a group.
    if (id == 0 || id > static_cast<unsigned long>(INT_MAX) || static_cast<pid_t>(id) == own) continue;
    if (kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH) unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
}

}  // namespace

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

std::string TemporaryFileName(const std::string& name, unsigned long process_id) {
  WriteTarget t = TargetOf(name);
  return t.folder + temp_name::Prefix<char>(t.base) + temp_name::IdText<char>(process_id);
}

FileStamp ReplaceFile(const std::string& name, std::string_view bytes, const FileStamp* expected) {
  WriteTarget t = TargetOf(name);
  const std::string& target = t.path;
  struct stat st;
  bool exists = stat(target.c_str(), &st) == 0;
  if (expected && !SameFile(exists ? StampFrom(st) : FileStamp(), *expected))
    throw FileChanged("write", name, "another program changed it since it was read");
  if (exists && !S_ISREG(st.st_mode)) Fail(name, "it is not a regular file", "write");
  // The rename below would replace a file its user made read-only.
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) FailErrno(name, errno, "write");

  std::string prefix = temp_name::Prefix<char>(t.base);
  RemoveStaleTemporaries(t.folder, prefix);
  std::string temp = t.folder + prefix + temp_name::IdText<char>(CurrentProcessId());
  // The name holds this process's id: a file there already is this
  // process's own, left by a write that could not remove it.
  Fd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0 && errno == EEXIST && unlink(temp.c_str()) == 0)
    fd.Reset(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) FailErrno(name, errno, "write");
  auto fail = [&](int err) {
    unlink(temp.c_str());
    FailErrno(name, err, "write");
  };
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (exists) {
    if (fchmod(fd.get(), st.st_mode & 07777) != 0) fail(errno);
    if (fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
      // Another owner cannot be kept by an ordinary user; the content can.
    }
  } else if (fchmod(fd.get(), 0644) != 0) {
    fail(errno);
  }
  if (fsync(fd.get()) != 0) fail(errno);
  // The last moment to find the file changed by another program, before it
  // is replaced.
  if (expected && !SameFile(StampOf(target), *expected)) {
    unlink(temp.c_str());
    throw FileChanged("write", name, "another program changed it since it was read");
  }
  if (rename(temp.c_str(), target.c_str()) != 0) fail(errno);
  // Make the rename itself durable; a failure here changes nothing.
  Fd dir(open(t.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) fsync(dir.get());
  // Taken after the rename, which sets the file's status change time: the
  // stamp is that of the file as it now stands, so this write is not taken
  // for another program's.
  struct stat written;
  if (fstat(fd.get(), &written) != 0) return FileStamp{.exists = true};
  return StampFrom(written);
}

bool FileExists(const std::string& name) {
  struct stat st;
  return !name.empty() && stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace vormel::platform
