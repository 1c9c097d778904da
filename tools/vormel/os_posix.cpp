// POSIX: dlopen, mkdtemp, /proc/self/exe, access, signals.
#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "os.h"

namespace vormel::cli::os {

void* OpenLibrary(const std::filesystem::path& file, std::string& error) {
  // A name without a slash would be searched on the library path.
  std::string name = file.is_absolute() ? file.string() : (std::filesystem::current_path() / file).string();
  void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = dlerror();
    error = reason ? reason : "the module cannot be loaded";
  }
  return library;
}

void* FindExport(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) { dlclose(library); }

std::filesystem::path MakePrivateFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vormel-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("cannot create a temporary folder in " +
                             std::filesystem::temp_directory_path().string());
  return pattern;
}

std::filesystem::path CommandFolder() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

const char* DefaultModuleName() { return "Vormel.wdx"; }

bool ArgumentsAreUtf8() { return true; }

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

int BeginStderrCapture(const std::filesystem::path& file) {
  std::fflush(stderr);
  int saved = dup(2);
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (saved < 0 || fd < 0) {
    if (fd >= 0) close(fd);
    if (saved >= 0) close(saved);
    return -1;
  }
  dup2(fd, 2);
  close(fd);
  return saved;
}

std::string EndStderrCapture(int saved, const std::filesystem::path& file) {
  if (saved < 0) return {};
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> FolderProblem(const std::filesystem::path& folder) {
  // As the process itself is allowed (root passes where others do not).
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return std::system_category().message(errno);
  // Writable, but what is made there can never go: no copy is kept there.
  int flags = 0, fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool kept =
      fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL));
  if (fd >= 0) close(fd);
  if (kept) return "it keeps every entry made in it: append-only";
  return std::nullopt;
}

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
sigset_t saved_mask;
bool deferring = false;

sigset_t Interrupts() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kInterrupts) sigaddset(&set, signal_number);
  return set;
}

}  // namespace

// Blocked, an interrupt stays pending until it is taken (an ignored one is
// dropped by the system).
void DeferInterrupts() {
  if (deferring) return;
  sigset_t set = Interrupts();
  deferring = sigprocmask(SIG_BLOCK, &set, &saved_mask) == 0;
}

int TakeDeferredInterrupt() {
  if (!deferring) return 0;
  deferring = false;
  sigset_t pending, set = Interrupts();
  int which = 0;
  if (sigpending(&pending) == 0) {
    for (int signal_number : kInterrupts)
      if (sigismember(&pending, signal_number) && !which) which = signal_number;
    // Taken, so that it does not arrive when the mask is restored.
    const struct timespec now {};
    while (sigtimedwait(&set, nullptr, &now) > 0) {
    }
  }
  sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
  return which;
}

void EndAsInterrupted(int which) {
  std::fflush(nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(which, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, which);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(which);
  _exit(128 + which);
}

}  // namespace vormel::cli::os
#endif
