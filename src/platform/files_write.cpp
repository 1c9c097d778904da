// How a file is written back: the protocol, the same on every system, over
// the steps each system takes (files_write.h; files_posix.cpp and
// files_win.cpp hold the system calls). What makes a write safe:
//
//  1. The file stays the same file. A rename puts a new file in its place, so
//     the rename is taken only where the new file can be given all the old
//     one has: one name (a second name would keep the old text), owner and
//     group, mode, extended attributes and ACLs, the file system's flags and
//     project (on Windows security, attributes and streams). Otherwise the
//     text is written into the file itself (step 6). Attributes in a
//     namespace the writer cannot list (trusted.* for a user without
//     CAP_SYS_ADMIN) are not seen by any program of that user, and a rename
//     by that user drops them: a limit of the rename that no writer can see
//     past. The rename is kept there, being the only atomic write.
//  2. Nothing is written over a change another program made: the file is
//     compared with the stamp it was read with when the write begins and
//     again right before it is replaced or overwritten (the last step before
//     the first byte reaches it), and then also with the file that was
//     opened.
//  3. The new text goes to a temporary beside the target, made without a
//     name where the file system can (on Windows, deleted when closed), so
//     that it goes with the process however that ends; it is given the
//     target's flags before its first byte, written, given the rest of what
//     the target has, and flushed; only then does it take the target's name,
//     in one rename, and the folder is flushed.
//  4. A rename that fails for any reason (a file mounted over another, a
//     folder that lets no entry go, a file system that refuses) leaves the
//     target as it was; the temporary goes and the text is written into the
//     file (step 6). A new file is made only by the rename.
//  5. Every failure before the target is touched removes what the write made
//     and leaves the target and its folder as they were; a temporary that
//     cannot be removed is named in the reason.
//  6. Into the file itself: a complete copy of the new text is made first
//     (without a name where it can be), beside the target or, where its
//     folder cannot take it, in the temporary folder; written, flushed and
//     read back. Room for the text is reserved in the target, so that a full
//     disk stops the write before it begins. Only then is the copy given its
//     kept name (.NAME.vormel-copy-XXXXXX) and the target overwritten
//     (never cut first), cut to length, flushed and read back; then the copy
//     goes. A write that stops part-way keeps the named copy, the only whole
//     new text, and the reason names it.
//  7. A folder whose entries can never be removed (append-only) gets neither
//     a temporary nor a copy: the copy goes to the temporary folder, or the
//     change is refused with that reason.
//  8. Temporaries that a writer abandoned (a process killed where the system
//     cannot make a file without a name) are removed by a later write of the
//     same target, beside it and in the temporary folder, when they are this
//     user's, more than an hour old and held by no writer. A kept copy is
//     never removed.
//
// So a write ends in one of three ways: the file holds its new text; or its
// old text, and nothing of the write is left; or (a write into the file that
// stopped part-way) the named copy holds the new text whole.
#include "platform/files_write.h"

namespace vormel::platform {
namespace write {
namespace {

[[noreturn]] void Fail(const std::string& name, const std::string& reason) {
  throw FileError("write", name, reason);
}

class Protocol {
 public:
  Protocol(Steps& steps, const std::string& name, std::string_view bytes, const FileStamp* expected)
      : s_(steps), name_(name), bytes_(bytes), expected_(expected) {}

  FileStamp Run() {
    const Error opened = s_.Open(name_, target_);
    if (opened && !target_.exists) Fail(s_.Message(opened));
    // What is there is checked against the stamp first: a folder where the
    // file was is a change.
    Changed();
    if (target_.exists && !target_.regular) Fail("it is not a regular file");
    if (opened) Fail(s_.Message(opened));
    s_.Sweep();
    // A second name would keep the old text.
    if (target_.exists && !target_.one_name) return InPlace();
    if (!s_.Removable(Where::kBeside)) {
      if (target_.exists) return InPlace();
      Fail("its folder keeps every entry made in it (append-only), so no temporary can be made there");
    }
    if (Error error = s_.Create(Role::kTemporary, Where::kBeside)) {
      if (target_.exists && s_.NoRights(error)) return InPlace();
      Fail(s_.Message(error));
    }
    // A flag that cannot be given, or anything else the new file cannot be
    // given, sends the write into the file.
    if (target_.exists && s_.Flags() != 0) return Instead();
    if (Error error = s_.Write(Role::kTemporary, bytes_)) Drop(Role::kTemporary, error);
    if (Error error = s_.CarryOver(target_.exists)) {
      if (!target_.exists) Drop(Role::kTemporary, error);
      return Instead();
    }
    if (Error error = s_.Sync(Role::kTemporary)) Drop(Role::kTemporary, error);
    if (ChangedSince()) {
      Drop(Role::kTemporary);
      FailChanged();
    }
    if (Error error = s_.SwapIn(target_.exists)) {
      if (error == kNameTaken) {
        Drop(Role::kTemporary);
        FailChanged();
      }
      // The target is as it was: written into instead, for whatever reason
      // the rename failed.
      if (!target_.exists) Drop(Role::kTemporary, error);
      return Instead(error);
    }
    return Written();
  }

 private:
  // Fails with `reason` and what the failure left behind.
  [[noreturn]] void Fail(const std::string& reason) { write::Fail(name_, reason + left_); }
  [[noreturn]] void FailChanged() {
    throw FileChanged("write", name_, "another program changed it since it was read" + left_);
  }

  // Raises FileChanged when the file is not the one of the expected stamp.
  void Changed() {
    if (expected_ && !SameFile(target_.exists && target_.regular ? target_.stamp : FileStamp(), *expected_))
      FailChanged();
  }

  // Whether another program changed the file since the write began: it must
  // still be there, be the file opened, and match the expected stamp.
  bool ChangedSince() {
    FileStamp now = s_.StampAtName();
    if (target_.exists &&
        (!now.exists || now.device != target_.stamp.device || now.index != target_.stamp.index))
      return true;
    return expected_ && !SameFile(now, *expected_);
  }

  // Removes the temporary or the copy; with an error, then fails with it,
  // naming the file when it could not be removed.
  void Drop(Role role) {
    if (Error error = s_.Remove(role))
      left_ += "; '" + s_.Shown(role) + "' could not be removed (" + s_.Message(error) + ")";
  }
  // The temporary goes, and the text is written into the file instead;
  // where the temporary cannot go, the write stops there and names it.
  FileStamp Instead(Error error = 0) {
    Drop(Role::kTemporary);
    if (!left_.empty()) Fail(error ? s_.Message(error) : "a new file cannot be given all it has");
    return InPlace();
  }
  [[noreturn]] void Drop(Role role, Error error) {
    std::string reason = s_.Message(error);
    Drop(role);
    Fail(reason);
  }

  FileStamp Written() {
    FileStamp stamp;
    if (Error error = s_.Stamp(Role::kTarget, stamp)) Fail(s_.Message(error));
    return stamp;
  }

  FileStamp InPlace() {
    // Beside the file, or where its folder cannot take it (no rights, or it
    // would keep the copy for ever) in the temporary folder.
    Error made = kNoPlace;
    if (s_.Removable(Where::kBeside)) made = s_.Create(Role::kCopy, Where::kBeside);
    if ((made == kNoPlace || s_.NoRights(made)) && s_.Removable(Where::kTemporaryFolder))
      made = s_.Create(Role::kCopy, Where::kTemporaryFolder);
    if (made == kNoPlace)
      Fail(
          "its folder keeps every entry made in it (append-only), and the temporary folder cannot take a copy "
          "of the new text");
    if (made) {
      if (s_.NoRights(made))
        Fail("neither its folder nor the temporary folder can take a copy of the new text");
      Fail(s_.Message(made));
    }
    if (Error error = s_.Write(Role::kCopy, bytes_)) Drop(Role::kCopy, error);
    if (Error error = s_.Sync(Role::kCopy)) Drop(Role::kCopy, error);
    if (Error error = s_.ReadBack(Role::kCopy, bytes_)) Drop(Role::kCopy, error);
    if (ChangedSince()) {
      Drop(Role::kCopy);
      FailChanged();
    }
    if (Error error = s_.Reserve(Role::kTarget, bytes_.size())) Drop(Role::kCopy, error);
    if (Error error = s_.Keep()) Drop(Role::kCopy, error);
    auto broken = [&](Error error) {
      Fail(s_.Message(error) + "; it was written in part, and its new text is kept whole in '" +
           s_.Shown(Role::kCopy) + "'");
    };
    if (Error error = s_.Write(Role::kTarget, bytes_)) broken(error);
    if (Error error = s_.Cut(Role::kTarget, bytes_.size())) broken(error);
    if (Error error = s_.Sync(Role::kTarget)) broken(error);
    if (Error error = s_.ReadBack(Role::kTarget, bytes_)) broken(error);
    Drop(Role::kCopy);
    return Written();
  }

  // No folder may take the copy.
  static constexpr Error kNoPlace = 0xF00000FF;

  Steps& s_;
  const std::string& name_;
  std::string_view bytes_;
  const FileStamp* expected_;
  Target target_;
  std::string left_;  // what a failure left behind, for its reason
};

}  // namespace

FileStamp Replace(Steps& steps, const std::string& name, std::string_view bytes, const FileStamp* expected) {
  return Protocol(steps, name, bytes, expected).Run();
}

}  // namespace write

FileStamp ReplaceFile(const std::string& name, std::string_view bytes, const FileStamp* expected) {
  return write::Replace(*write::SystemSteps(), name, bytes, expected);
}

}  // namespace vormel::platform
