// POSIX: dlopen, mkdtemp, /proc/self/exe, access, signals.
#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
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
