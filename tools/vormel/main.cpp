// vormel: a host of its own for the Vormel content module. It loads the
// module as a file manager does and shows what a file manager would show.
#include <cstdio>
#include <exception>

#include "commands.h"
#include "module.h"
#include "os.h"
#include "session.h"

using namespace vormel::cli;

int main(int argc, char** argv) {
  try {
    Options options = ParseOptions(argc, argv);
    if (options.version) {
      std::printf("vormel %s\n", VORMEL_VERSION);
      return kExitOk;
    }
    if (options.command == "help") {
      const std::string topic = options.words.empty() ? "" : options.words[0];
      if (!PrintHelp(topic))
        throw UsageError("no help on '" + topic +
                         "' (topics: fields, show, explain, set, check, settings; see vormel --help)");
      return kExitOk;
    }
    if (options.help) {
      PrintHelp(options.command);
      return kExitOk;
    }
    if (options.command.empty()) {
      std::fprintf(
          stderr,
          "vormel: no command given (commands: fields, show, explain, set, check; see vormel --help)\n");
      return kExitUsage;
    }
    if (options.command == "fields") return RunFields(options);
    if (options.command == "show") return RunShow(options);
    if (options.command == "explain") return RunExplain(options);
    if (options.command == "set") return RunSet(options);
    return RunCheck(options);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vormel: %s\n", e.what());
    return kExitUsage;
  } catch (const SettingsError& e) {
    std::fprintf(stderr, "vormel: %s\n", e.what());
    return kExitUsage;
  } catch (const ModuleError& e) {
    std::fprintf(stderr, "vormel: %s\n", e.what());
    return kExitUsage;
  } catch (const os::TemporaryFolderError& e) {
    // A setting of the environment, not of the settings file nor of a file.
    std::fprintf(stderr, "vormel: %s\n", e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vormel: %s\n", e.what());
    return kExitFailed;
  }
}
