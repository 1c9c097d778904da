// The subcommands; each answers the exit status.
#pragma once

#include "module.h"
#include "options.h"
#include "walk.h"

namespace vormel::cli {

// The walk the options ask for, over the files the module's detect string
// offers (a warning on stderr when it is more than ext terms) and --ext adds.
WalkRule MakeWalkRule(const Options& options, Module& module);

int RunFields(const Options& options);
int RunShow(const Options& options);
int RunExplain(const Options& options);
int RunSet(const Options& options);
int RunCheck(const Options& options);

// Help: that of one subcommand or topic, or the overview for "" (and for
// any other name, answering false).
bool PrintHelp(const std::string& command);

}  // namespace vormel::cli
