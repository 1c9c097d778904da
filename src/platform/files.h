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

}  // namespace vormel::platform
