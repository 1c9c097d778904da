// The module's own place on disk, and the one message a failed load shows.
#pragma once

#include <string>

namespace vormel::platform {

// The folder of the module file (the loaded library itself, not the host's
// working folder), ending with its separator; "" when it cannot be found.
std::string ModuleFolder();
// The module's full file name; "" when it cannot be found.
std::string ModuleFileName();
// Tells the user that loading failed. Windows shows a message box; POSIX
// systems, whose loaders cannot be refused, write one line to stderr.
void ReportLoadFailure(const std::string& message);

}  // namespace vormel::platform
