// File access on POSIX systems: names are bytes, used unchanged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <system_error>
#include <utility>

#include "platform/files.h"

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

 private:
  int fd_;
};

}  // namespace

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

void ReplaceFile(const std::string& name, std::string_view bytes) {
  // Write where a symbolic link points, so the link stays a link.
  std::string target = name;
  if (char* resolved = realpath(name.c_str(), nullptr)) {
    target = resolved;
    std::free(resolved);
  }
  struct stat st;
  bool exists = stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) Fail(name, "it is not a regular file", "write");
  // The rename below would replace a file its user made read-only.
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) FailErrno(name, errno, "write");

  std::size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // The temporary name must fit where the file's own name fits (255 bytes).
  constexpr std::size_t kMaxStem = 255 - sizeof("..vormel-XXXXXX") + 1;
  std::string temp =
      folder + (slash == std::string::npos ? "/" : "") + "." + base.substr(0, kMaxStem) + ".vormel-XXXXXX";
  Fd fd(mkostemp(temp.data(), O_CLOEXEC));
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
  if (rename(temp.c_str(), target.c_str()) != 0) fail(errno);
  // Make the rename itself durable; a failure here changes nothing.
  Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) fsync(dir.get());
}

bool FileExists(const std::string& name) {
  struct stat st;
  return !name.empty() && stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace vormel::platform
