// What the command needs from the operating system, one source file per
// system: loading a module and finding its exports, a private temporary
// folder, the command's own folder, and the standard error stream captured
// while a module loads. Text conversions are the platform library's.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace vormel::cli::os {

// An opened module, or null with a reason in `error`.
void* OpenLibrary(const std::filesystem::path& file, std::string& error);
void* FindExport(void* library, const char* name);
void CloseLibrary(void* library);

// A new empty folder only this user can enter; throws when none can be made.
std::filesystem::path MakePrivateFolder();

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

// Runs `action` while the standard error stream of the process goes to a file
// in `folder`, and returns what was written to it.
template <typename F>
std::string CaptureStderr(const std::filesystem::path& folder, F&& action);

// Begins and ends a capture; used by CaptureStderr.
int BeginStderrCapture(const std::filesystem::path& file);
std::string EndStderrCapture(int saved, const std::filesystem::path& file);

template <typename F>
std::string CaptureStderr(const std::filesystem::path& folder, F&& action) {
  std::filesystem::path file = folder / "stderr.txt";
  int saved = BeginStderrCapture(file);
  try {
    action();
  } catch (...) {
    EndStderrCapture(saved, file);
    throw;
  }
  return EndStderrCapture(saved, file);
}

}  // namespace vormel::cli::os
