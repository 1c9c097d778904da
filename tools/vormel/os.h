// What the command needs from the operating system, one source file per
// system: loading a module and finding its exports, a private temporary
// folder, the command's own folder, and the standard error stream captured
// while a module loads (in memory: only a command that needs the temporary
// folder touches it). Text conversions are the platform library's.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace vormel::cli::os {

// An opened module, or null with a reason in `error`.
void* OpenLibrary(const std::filesystem::path& file, std::string& error);
void* FindExport(void* library, const char* name);
void CloseLibrary(void* library);

// The temporary folder cannot be used: it is not there, or no folder can be
// made in it. The message names the folder, why, and what to set.
struct TemporaryFolderError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The temporary folder as the system names it, whether it is usable or not,
// with the variable that names it in brackets where one does ("/tmp",
// "/nonexistent (TMPDIR)").
std::string TemporaryFolderName();

// A new empty folder only this user can enter, in the temporary folder, made
// for `purpose` (said in the error: "--settings loads ... from there");
// throws TemporaryFolderError when the temporary folder cannot be used.
std::filesystem::path MakePrivateFolder(const std::string& purpose);

// The folder that holds the running command ("" when unknown).
std::filesystem::path CommandFolder();

// The file name a module of this build has on this system.
const char* DefaultModuleName();

// Whether the words of the command line are UTF-8 (POSIX systems), rather
// than text in the ANSI code page that the module converts (Windows).
bool ArgumentsAreUtf8();

// Whether `stream` is a terminal (for the progress line).
bool IsTerminal(std::FILE* stream);

// Why no new file can be made in `folder` (the system's reason), or nothing
// when one can.
std::optional<std::string> FolderProblem(const std::filesystem::path& folder);

// From now on until TakeDeferredInterrupt, an interrupt (Ctrl-C, SIGINT,
// SIGTERM, SIGHUP; on Windows the console's Ctrl-C, Ctrl-Break and close)
// waits: the module's write is never cut short.
void DeferInterrupts();
// Ends the wait; the interrupt that came meanwhile (a signal number; on
// Windows the console event plus one), or 0 for none. An interrupt the
// command was started to ignore never counts.
int TakeDeferredInterrupt();
// Ends the command as the interrupt `which` ends a process.
[[noreturn]] void EndAsInterrupted(int which);

// Where the standard error stream goes while it is captured, and how it is
// put back.
struct Capture {
  int saved = -1;           // the stream's own descriptor; -1: nothing is captured
  int held = -1;            // POSIX: the file in memory the stream goes to
  void* reader = nullptr;   // Windows: the thread that empties the pipe it goes to
  void* pending = nullptr;  // Windows: what that thread has read
};

// Begins and ends a capture; used by CaptureStderr. Where no capture can be
// made, the stream stays where it was and nothing is returned.
Capture BeginStderrCapture();
std::string EndStderrCapture(Capture& capture);

// Runs `action` while the standard error stream of the process is captured,
// and returns what was written to it.
template <typename F>
std::string CaptureStderr(F&& action) {
  Capture capture = BeginStderrCapture();
  try {
    action();
  } catch (...) {
    EndStderrCapture(capture);
    throw;
  }
  return EndStderrCapture(capture);
}

}  // namespace vormel::cli::os
