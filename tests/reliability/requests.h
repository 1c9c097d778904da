// Helpers for the reliability tests: requests through a loaded module with
// buffers of exactly the size passed, and work run in a child process.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "../host/host.h"

namespace vormel::testing {

struct Reply {
  int code;
  std::string text;  // the string for result 8
  int number = 0;    // the number for result 1
};
// A value request; the buffer is allocated at exactly maxlen bytes.
Reply GetValue(Host& host, const std::string& file, int field, int unit = 0, int maxlen = 2048);
int SetValue(Host& host, const std::string& file, int field, int unit, const char* value, int flags = 0);
int EndBatch(Host& host);

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
std::set<std::string> Listing(const std::string& folder);

// The outcome of work run in a forked child: its message ("" when all went
// well; "skip: ..." when it could not be set up), and its peak memory.
struct ChildOutcome {
  std::string message;
  long peak_kb = 0;
};
// Runs `body` in a forked child and waits for it. A child that dies by a
// signal or an exception reports so.
ChildOutcome RunInChild(const std::function<std::string()>& body);

// Gives up root for the user "nobody", so that permission bits bind; true
// when the process runs unprivileged afterwards.
bool DropPrivileges();

// Makes "nobody" the owner of a folder and everything in it, so a child that
// gives up root afterwards can still work there; true when not root.
bool GiveToNobody(const std::filesystem::path& folder);

}  // namespace vormel::testing
