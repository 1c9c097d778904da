// Text conversion at the host boundary. Inside the module every string is
// UTF-8; the host passes and receives 8-bit strings in its ANSI code page.
// Windows: the calling thread's ANSI code page for configured names and paths
// and for texts handed to the host, the system code page for file names and
// new values of change requests; characters a code page lacks are
// substituted by the system's standard conversion. POSIX hosts pass UTF-8:
// the conversions keep the bytes, replacing invalid UTF-8 with U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace vormel::platform {

// A configured name or path (thread code page) as UTF-8.
std::string ThreadAnsiToUtf8(std::string_view ansi);
// UTF-8 text for the host (thread code page).
std::string Utf8ToThreadAnsi(std::string_view utf8);
// A file name or a new value from the host (system code page) as UTF-8.
std::string SystemAnsiToUtf8(std::string_view ansi);

}  // namespace vormel::platform
