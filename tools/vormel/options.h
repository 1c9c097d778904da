// The command line: a subcommand, common options, its own options, and the
// rest of the words. Options may stand before or after the subcommand.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vormel::cli {

// A command line that cannot be followed; exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Format { kTable, kTsv, kJson };

struct Options {
  std::string command;  // "" when none was given
  std::optional<std::filesystem::path> module;
  std::optional<std::filesystem::path> settings;
  std::vector<std::string> fields;  // --fields, split at commas
  std::optional<std::string> unit;
  Format format = Format::kTable;
  int max_width = 40;
  bool recursive = false;
  bool follow_links = false;            // -L: walk into links to folders
  std::vector<std::string> extensions;  // --ext, without dots, as given
  bool new_item = false;
  bool remove = false;
  bool diff = false;     // set: show what would be written, write nothing
  bool dry_run = false;  // set: say what would be written, write nothing
  bool strict = false;   // check: warnings fail
  bool help = false;
  bool version = false;
  std::vector<std::string> words;  // everything that is no option
  std::vector<std::string> given;  // the options given, as AllowOnly checks them
};

Options ParseOptions(int argc, char** argv);

// Refuses options that `command` does not take, by their spelling.
void AllowOnly(const Options& options, const std::vector<std::string>& allowed);

}  // namespace vormel::cli
