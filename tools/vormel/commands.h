// The subcommands; each answers the exit status.
#pragma once

#include "options.h"

namespace vormel::cli {

int RunFields(const Options& options);
int RunShow(const Options& options);
int RunExplain(const Options& options);
int RunSet(const Options& options);
int RunCheck(const Options& options);

// Help: that of one subcommand or topic, or the overview for "" (and for
// any other name, answering false).
bool PrintHelp(const std::string& command);

}  // namespace vormel::cli
