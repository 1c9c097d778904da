// POSIX: dlopen, mkdtemp, /proc/self/exe, access, signals, a file in memory.
#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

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

namespace {

// The temporary folder and the variable that names it ("" for none), read
// as the standard library reads them.
std::pair<std::string, std::filesystem::path> TemporaryFolder() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
    if (const char* value = std::getenv(name); value && *value) return {name, value};
  return {"", "/tmp"};
}

}  // namespace

std::string TemporaryFolderName() {
  auto [variable, folder] = TemporaryFolder();
  return folder.string() + (variable.empty() ? std::string() : " (" + variable + ")");
}

std::filesystem::path MakePrivateFolder(const std::string& purpose) {
  std::string pattern = (TemporaryFolder().second / "vormel-XXXXXX").string();
  if (mkdtemp(pattern.data())) return pattern;
  const std::string reason = std::system_category().message(errno);
  throw TemporaryFolderError("the temporary folder " + TemporaryFolderName() + " cannot be used: " + reason +
                             "; " + purpose + "; set TMPDIR to a folder you can write to");
}

std::filesystem::path CommandFolder() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

const char* DefaultModuleName() { return "Vormel.wdx"; }

bool ArgumentsAreUtf8() { return true; }

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

Capture BeginStderrCapture() {
  Capture capture;
  std::fflush(stderr);
#ifdef __linux__
  int held = memfd_create("vormel-stderr", MFD_CLOEXEC);
#else
  int held = -1;
  if (std::FILE* file = std::tmpfile()) {
    held = dup(fileno(file));
    std::fclose(file);
  }
#endif
  if (held < 0) return capture;
  int saved = dup(2);
  if (saved < 0 || dup2(held, 2) < 0) {
    if (saved >= 0) close(saved);
    close(held);
    return capture;
  }
  capture.saved = saved;
  capture.held = held;
  return capture;
}

std::string EndStderrCapture(Capture& capture) {
  if (capture.saved < 0) return {};
  std::fflush(stderr);
  dup2(capture.saved, 2);
  close(capture.saved);
  capture.saved = -1;
  std::string text;
  char buffer[4096];
  if (lseek(capture.held, 0, SEEK_SET) == 0) {
    for (ssize_t n; (n = read(capture.held, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(capture.held);
  capture.held = -1;
  return text;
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
