// File access as the module needs it. File names are 8-bit strings as the
// host passes them (on POSIX systems bytes used unchanged; on Windows ANSI
// code page strings, converted where the system needs wide names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// What tells whether a file is still the one that was read: its size, its
// modification time at the system's full precision, its status change time
// (which every write and every change of rights, owner or attributes sets
// to the present, and which no program can set back), and its identity (the
// device and inode numbers; on Windows the volume serial number and file
// index). A file whose content or place changed has another stamp, also
// when another program set its modification time back.
struct FileStamp {
  bool exists = false;  // false: no file (or no regular file) there
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970 (POSIX); 100 ns ticks since 1601 (Windows)
  std::int64_t changed = 0;   // the status change time, in the same unit; 0 where unknown
  bool has_identity = false;  // device and index are known
  std::uint64_t device = 0;
  std::uint64_t index = 0;
};
// Equal size and modification time, and equal identity when both stamps
// know it: the file was not found changed but, perhaps, in its status (a
// change of rights or attributes, or a write that set its time back).
bool SameExceptStatus(const FileStamp& a, const FileStamp& b);
// SameExceptStatus, and the same status change time where both know it.
bool SameFile(const FileStamp& a, const FileStamp& b);
// The stamp of the file `name` (where a symbolic link points): stat, or on
// Windows the file opened for a moment for no access, sharing everything. A
// missing file, a folder or anything else that is no regular file gives a
// stamp that exists not.
FileStamp StampOf(const std::string& name);

// Raised by ReplaceFile when the file is no longer the one expected: another
// program changed, replaced or removed it.
class FileChanged : public FileError {
 public:
  using FileError::FileError;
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
  // Goes on reading at `offset` bytes from the file's start.
  void Seek(std::uint64_t offset);
  // The file's size when it was opened; a hint, the file may change.
  std::size_t SizeHint() const { return size_hint_; }
  // The file's stamp when it was opened, identity included (taken from the
  // open handle).
  const FileStamp& Stamp() const { return stamp_; }

 private:
  std::string name_;
  std::intptr_t handle_;
  std::size_t size_hint_ = 0;
  FileStamp stamp_;
};

// The whole content of a regular file; raises FileError as FileReader does.
std::string ReadFile(const std::string& name);

// True when `name` exists and is a regular file (a folder does not count).
bool FileExists(const std::string& name);

// Replaces the content of file `name` with `bytes`, keeping the file the
// same file: its identity and every name it has, owner and group, mode,
// ACLs, extended attributes, inode flags and project (on Windows its
// security, attributes and streams); a symbolic link keeps pointing at it.
// By rename where a new file can be given all of that and the rename works,
// otherwise into the file itself after a complete copy of the new text is
// written and read back; the steps and what makes each safe are set out in
// files_write.cpp. It ends in one of three ways: the file holds `bytes`; or
// it is as it was and nothing of the write is left (FileError, or with
// `expected` given and the file no longer the file of that stamp,
// FileChanged); or a write into the file stopped part-way, and the FileError
// names the copy (see KeptCopies) that holds `bytes` whole. A new file is
// made by rename. Temporaries of the same target that this user's writers
// abandoned more than an hour ago are removed first (never one a writer
// holds, another user's, or a kept copy). Returns the stamp of the file as
// it is when the write is complete.
FileStamp ReplaceFile(const std::string& name, std::string_view bytes, const FileStamp* expected = nullptr);

// Where ReplaceFile(name, ...) writes its temporaries: for a target
// `<dir>/<base>` (where a symbolic link points, when `name` is one) they are
// `<dir>/.<base>.vormel-` followed by six random letters and digits, the base
// cut short so that the name fits where the target's own name fits. This is
// that prefix.
std::string TemporaryPrefix(const std::string& name);

// The copies of a new text that writes of `name` into the file itself kept
// because they stopped part-way (`.<base>.vormel-copy-` and six letters and
// digits, beside the target or in the temporary folder), of this user,
// newest first.
std::vector<std::string> KeptCopies(const std::string& name);

}  // namespace vormel::platform
