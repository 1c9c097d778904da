// Windows hosts pass 8-bit strings in their ANSI code pages: the calling
// thread's (CP_THREAD_ACP, which follows SetThreadLocale) for configured names
// and paths and for texts handed back, the system's (CP_ACP) for file names
// and new values. Both directions use the system's standard conversion, so a
// character a code page lacks becomes its best-fit look-alike or the code
// page's default character, and an invalid byte sequence the replacement
// character, as in every other program on that system.
#include "platform/codepage.h"
#include "platform/wide_win.h"

namespace vormel::platform {
namespace {

std::string AnsiToUtf8(UINT cp, std::string_view ansi) {
  std::string out;
  if (auto wide = win::ToWide(cp, ansi, 0)) win::AppendNarrow(CP_UTF8, *wide, out);
  return out;
}

std::string Utf8ToAnsi(UINT cp, std::string_view utf8) {
  std::string out;
  if (auto wide = win::ToWide(CP_UTF8, utf8, 0)) win::AppendNarrow(cp, *wide, out);
  return out;
}

}  // namespace

std::string ThreadAnsiToUtf8(std::string_view ansi) { return AnsiToUtf8(CP_THREAD_ACP, ansi); }
std::string Utf8ToThreadAnsi(std::string_view utf8) { return Utf8ToAnsi(CP_THREAD_ACP, utf8); }
std::string SystemAnsiToUtf8(std::string_view ansi) { return AnsiToUtf8(CP_ACP, ansi); }

}  // namespace vormel::platform
