// File access as the module needs it. File names are 8-bit strings as the
// host passes them (on POSIX systems bytes used unchanged; on Windows ANSI
// code page strings, converted where the system needs wide names).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vormel::platform {

// Raised when a file cannot be read or written; the message names the file
// and the system's reason.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole content of a regular file. Raises FileError when the file does
// not exist, is a folder, or cannot be read. The file is closed on return.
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
