// The steps a write of a file is made of, as one system takes them: each a
// few system calls, none deciding anything. The order of the steps, and what
// follows when one fails, is the protocol in files_write.cpp, the same for
// every system. Internal to src/platform (and its tests, which put a layer of
// their own between the two to make any step fail).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace vormel::platform::write {

// The system's code for what stopped a step (errno; GetLastError()); 0: the
// step went well.
using Error = std::uint32_t;
// A new file took the target's name while the write ran.
inline constexpr Error kNameTaken = 0xF0000001;
// The temporary cannot be given all the target has besides its content (an
// owner, an attribute, a flag): a rename would change the file.
inline constexpr Error kCannotCarry = 0xF0000002;

// The files a write handles.
enum class Role { kTarget, kTemporary, kCopy };
// Where a new file is made: beside the target, or in the temporary folder.
enum class Where { kBeside, kTemporaryFolder };

// The target as Open found it.
struct Target {
  bool exists = false;   // there is a file (or something else) under the name
  bool regular = false;  // it is a regular file, opened for reading and writing
  bool one_name = true;  // it has no second name (hard link)
  FileStamp stamp;       // of the open file
};

class Steps {
 public:
  virtual ~Steps() = default;
  // Finds the file `name` stands for (where a symbolic link points), holds
  // its folder and, when it is there and regular, opens it for reading and
  // writing. Raises FileError when the name can stand for no file.
  virtual Error Open(const std::string& name, Target& target) = 0;
  // Whether an entry made in the folder can be removed again; false for a
  // folder whose own flags keep every entry (append-only, immutable).
  virtual bool Removable(Where where) = 0;
  // Removes the temporaries of the target that this user's writers abandoned
  // more than an hour ago and that no writer holds, beside the target and in
  // the temporary folder. Never a kept copy, another user's or a young one.
  virtual void Sweep() = 0;
  // Makes the temporary or the copy in `where`: a new file no one else
  // opens that goes with the process however it ends (without a name; on
  // Windows deleted when closed) where the system can make one, otherwise
  // with a temporary's name.
  virtual Error Create(Role role, Where where) = 0;
  // Gives the temporary, before its first byte, the target's file system
  // flags (no copy on write among them) and project; kCannotCarry when one
  // cannot be given.
  virtual Error Flags() = 0;
  // Writes `bytes` from the file's start.
  virtual Error Write(Role role, std::string_view bytes) = 0;
  // Reserves room for `size` bytes without changing the size; 0 where the
  // file system reserves nothing.
  virtual Error Reserve(Role role, std::uint64_t size) = 0;
  // Cuts the file to `size` bytes.
  virtual Error Cut(Role role, std::uint64_t size) = 0;
  // Flushes the file's content to the disk.
  virtual Error Sync(Role role) = 0;
  // Reads the file back: an error unless it holds exactly `bytes`.
  virtual Error ReadBack(Role role, std::string_view bytes) = 0;
  // Gives the temporary all the target has besides its content and flags
  // (owner and group, extended attributes, mode; on Windows attributes),
  // and a new file its mode; kCannotCarry when any of it cannot be given.
  virtual Error CarryOver(bool exists) = 0;
  // The temporary takes the target's name (where there is none, without
  // taking one made meanwhile: kNameTaken), durably; from then on it is the
  // target. On a failure the target is the file it was.
  virtual Error SwapIn(bool exists) = 0;
  // Gives the copy its kept name (a copy's, beside the target or in the
  // temporary folder), durably.
  virtual Error Keep() = 0;
  // Removes the temporary or the copy and lets it go.
  virtual Error Remove(Role role) = 0;
  // The stamp of an open file.
  virtual Error Stamp(Role role, FileStamp& stamp) = 0;
  // The stamp of what is under the target's name now.
  virtual FileStamp StampAtName() = 0;
  // The system's text for an error (and for kNameTaken, kCannotCarry).
  virtual std::string Message(Error error) = 0;
  // Whether the error says this user may not make a file there.
  virtual bool NoRights(Error error) = 0;
  // The name of a file for a message (the copy's once it is kept).
  virtual std::string Shown(Role role) = 0;
};

// The steps as this system takes them. `unnamed`: new files are made without
// a name where the file system can (false: always named, as where it cannot).
std::unique_ptr<Steps> SystemSteps(bool unnamed = true);

// ReplaceFile by `steps`.
FileStamp Replace(Steps& steps, const std::string& name, std::string_view bytes, const FileStamp* expected);

}  // namespace vormel::platform::write
