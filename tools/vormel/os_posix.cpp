// POSIX: dlopen, mkdtemp, /proc/self/exe, access, signals, a file in memory.
#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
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

std::filesystem::path MakePrivateFolder(const std::string& purpose) {
  auto [variable, folder] = TemporaryFolder();
  std::string pattern = (folder / "vormel-XXXXXX").string();
  if (mkdtemp(pattern.data())) return pattern;
  const std::string reason = std::system_category().message(errno);
  throw TemporaryFolderError(
      "the temporary folder " + folder.string() + (variable.empty() ? std::string() : " (" + variable + ")") +
      " cannot be used: " + reason + "; " + purpose + "; set TMPDIR to a folder you can write to");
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
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return std::nullopt;
  return std::system_category().message(errno);
}

namespace {

// The start of the names of the files an interrupt removes, set before the
// handlers can run, so that they only read it.
char interrupt_prefix[4096];
std::size_t interrupt_prefix_size = 0;
volatile sig_atomic_t interrupt_armed = 0;
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
// The temporaries' names end in this many random characters.
constexpr std::size_t kRandomPart = 6;
// The open files looked at: far more than the command ever holds.
constexpr int kMaxOpenFiles = 1024;

// Removes the temporaries this process holds open: the files open here
// whose names are the prefix and the random part. Another writer's
// temporary is not open here, and a copy kept by a write into the file
// itself has a longer name. Only calls that are safe in a signal handler.
void RemoveOwnTemporaries() {
  char link[sizeof "/proc/self/fd/" + 12] = "/proc/self/fd/";
  char target[sizeof interrupt_prefix + kRandomPart + 1];
  for (int fd = 0; fd < kMaxOpenFiles; ++fd) {
    char digits[12];
    int count = 0;
    for (int n = fd; count == 0 || n > 0; n /= 10) digits[count++] = static_cast<char>('0' + n % 10);
    std::size_t at = sizeof "/proc/self/fd/" - 1;
    while (count > 0) link[at++] = digits[--count];
    link[at] = '\0';
    ssize_t size = readlink(link, target, sizeof target);
    if (size != static_cast<ssize_t>(interrupt_prefix_size + kRandomPart) ||
        std::memcmp(target, interrupt_prefix, interrupt_prefix_size) != 0)
      continue;
    target[size] = '\0';
    unlink(target);
  }
}

void OnInterrupt(int signal_number) {
  if (interrupt_armed) RemoveOwnTemporaries();
  // Then end as the signal ends a process: its default action, raised again
  // (it arrives when the handler returns).
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
}

}  // namespace

void ArmInterrupt(const std::string& prefix) {
  if (prefix.empty() || prefix.size() >= sizeof interrupt_prefix) return;
  interrupt_armed = 0;
  std::memcpy(interrupt_prefix, prefix.c_str(), prefix.size());
  interrupt_prefix_size = prefix.size();
  interrupt_armed = 1;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kInterrupts) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : kInterrupts) {
    // An interrupt the command was started to ignore stays ignored.
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

void DisarmInterrupt() { interrupt_armed = 0; }

}  // namespace vormel::cli::os
#endif
