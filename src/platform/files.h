// File access as the module needs it. File names are 8-bit strings as the
// host passes them (on POSIX systems bytes used unchanged; on Windows ANSI
// code page strings, converted where the system needs wide names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vormel::platform {

// Raised when a file cannot be read or written; the message names the file
// and the system's reason, which reason() gives alone.
class FileError : public std::runtime_error {
 public:
  // "cannot ACTION file 'NAME': REASON"
  FileError(const std::string& action, const std::string& name, const std::string& reason)
      : std::runtime_error("cannot " + action + " file '" + name + "': " + reason), reason_(reason) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// A regular file opened for reading from its start, in pieces; closed when
// the reader goes. Raises FileError when the file does not exist, is a
// folder or no regular file, or cannot be read.
class FileReader {
 public:
  explicit FileReader(const std::string& name);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Reads up to `size` bytes into `buffer` (fewer only at the end of the
  // file); 0 at the end.
  std::size_t Read(char* buffer, std::size_t size);
  // The file's size when it was opened; a hint, the file may change.
  std::size_t SizeHint() const { return size_hint_; }

 private:
  std::string name_;
  std::intptr_t handle_;
  std::size_t size_hint_ = 0;
};

// The whole content of a regular file; raises FileError as FileReader does.
std::string ReadFile(const std::string& name);

// True when `name` exists and is a regular file (a folder does not count).
bool FileExists(const std::string& name);

// Replaces the content of file `name` with `bytes` in one step: the bytes go
// to a new file in the same folder, which is flushed and then takes the
// place of the original, keeping its permission bits; a symbolic link keeps
// pointing at the replaced file. Raises FileError when any step fails, and
// then leaves the original exactly as it was and no temporary file behind.
void ReplaceFile(const std::string& name, std::string_view bytes);

}  // namespace vormel::platform
