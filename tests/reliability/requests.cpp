/*
 * Wraps a loaded module's value requests and gives the tests file, process and privilege helpers.
 * GetValue and SetValue copy the file name into a writable string and call host.get_value or
 * host.set_value. GetValue turns the raw buffer into a Reply by result code. RunInChild forks,
 * runs the body in the child, and reads its message back over a pipe until the child exits.
 * GiveToNobody should run before DropPrivileges, while the process is still root.
 */
#include "requests.h"

#include <dirent.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vormel::testing {

Reply GetValue(Host& host, const std::string& file, int field, int unit, int maxlen) {
  std::string name = file;
  // The buffer holds exactly maxlen bytes, or 1 byte when maxlen is 0 or less, so malloc never
  // gets a zero size.
  char* buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(maxlen > 0 ? maxlen : 1)));
  Reply reply{host.get_value(name.data(), field, unit, buffer, maxlen, 0), {}};
  // strnlen bounds the copy, so a reply with no terminator still yields at most maxlen characters.
  if (reply.code == 8) reply.text.assign(buffer, strnlen(buffer, static_cast<std::size_t>(maxlen)));
  // Result 1 leaves an int in the buffer's first bytes; memcpy reads it without assuming
  // alignment.
  if (reply.code == 1) std::memcpy(&reply.number, buffer, sizeof reply.number);
  std::free(buffer);
  return reply;
}

int SetValue(Host& host, const std::string& file, int field, int unit, const char* value, int flags) {
  std::string name = file;
  std::string text = value ? value : "";
  // A null value reaches the module as nullptr, not as an empty string.
  return host.set_value(name.data(), field, unit, 8, value ? text.data() : nullptr, flags);
}

// A null file name with field -1 is how the tests end a batch.
int EndBatch(Host& host) { return host.set_value(nullptr, -1, 0, 8, nullptr, 0); }

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

ChildOutcome RunInChild(const std::function<std::string()>& body) {
  int channel[2];
  if (pipe(channel) != 0) return {"cannot create a pipe"};
  pid_t pid = fork();
  if (pid < 0) return {"cannot fork"};
  if (pid == 0) {
    close(channel[0]);
    std::string message;
    try {
      message = body();
    } catch (const std::exception& e) {
      message = std::string("exception: ") + e.what();
    }
    // Loops over partial writes and stops at the first failure.
    for (std::size_t done = 0; done < message.size();) {
      ssize_t n = write(channel[1], message.data() + done, message.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // _exit skips atexit handlers, so the child never runs the parent's test teardown.
    _exit(0);
  }
  close(channel[1]);
  std::string message;
  char chunk[4096];
  // EOF comes only when every write end is closed, which is why the parent closes its own copy
  // first.
  for (ssize_t n; (n = read(channel[0], chunk, sizeof chunk)) > 0;)
    message.append(chunk, static_cast<std::size_t>(n));
  close(channel[0]);
  int status = 0;
  rusage usage{};
  // On Linux, ru_maxrss is in kilobytes, which fills peak_kb.
  wait4(pid, &status, 0, &usage);
  if (WIFSIGNALED(status)) message += "child killed by signal " + std::to_string(WTERMSIG(status));
  else if (WEXITSTATUS(status) != 0) message += "child exited with " + std::to_string(WEXITSTATUS(status));
  return {message, usage.ru_maxrss};
}

bool GiveToNobody(const std::filesystem::path& folder) {
  if (geteuid() != 0) return true;
  const uid_t nobody = 65534;
  const gid_t nobody_group = 65534;
  std::error_code error;
  if (chown(folder.c_str(), nobody, nobody_group) != 0) return false;
  // lchown changes a link itself, not its target; a failed walk is reported through error.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
    if (lchown(entry.path().c_str(), nobody, nobody_group) != 0) return false;
  return !error;
}

bool DropPrivileges() {
  if (geteuid() != 0) return true;
  const gid_t nobody_group = 65534;
  const uid_t nobody = 65534;
  // Groups and gid are dropped before uid, since a process that is no longer root cannot change
  // them.
  return setgroups(0, nullptr) == 0 && setgid(nobody_group) == 0 && setuid(nobody) == 0 && geteuid() != 0;
}

}  // namespace vormel::testing
