// The subcommands; each answers the exit status.
#pragma once

#include "options.h"

namespace vormel::cli {

int RunFields(const Options& options);
int RunShow(const Options& options);
int RunSet(const Options& options);
int RunCheck(const Options& options);

// Help: the overview, or that of one subcommand; false for an unknown name.
void PrintHelp(const std::string& command);

}  // namespace vormel::cli
