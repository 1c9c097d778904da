/*
 * Turns argv into Options in a single pass, throwing UsageError on any word it cannot follow. The
 * first word without a leading dash must be a known command, and later such words go to words.
 * Each option is matched by name, and its value is taken after "=" or from the next argument. The
 * spelling of each accepted option is recorded in given, with -r and -L stored under their short
 * forms. AllowOnly later uses given to refuse options the chosen command does not take.
 */
#include "options.h"

#include <algorithm>
#include <charconv>

namespace vormel::cli {

namespace {

// Only these words can become the subcommand. Any other first word is an unknown command.
const std::vector<std::string> kCommands = {"fields", "show", "explain", "set", "check", "help"};

// Empty pieces are dropped: ",svg,,conf," gives "svg" and "conf", and "" gives nothing.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!part.empty()) parts.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
  Options options;
  bool only_words = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // An empty word and a lone "-" count as words. After "--" no word can become the command, so
    // "vormel -- show" throws an unknown-command error.
    if (only_words || word.empty() || word[0] != '-' || word == "-") {
      if (options.command.empty() && !only_words &&
          std::find(kCommands.begin(), kCommands.end(), word) != kCommands.end())
        options.command = word;
      else if (options.command.empty())
        throw UsageError("unknown command '" + word +
                         "' (commands: fields, show, explain, set, check; see vormel --help)");
      else options.words.push_back(word);
      continue;
    }
    if (word == "--") {
      only_words = true;
      continue;
    }
    std::string name = word;
    std::optional<std::string> inline_value;
    // Only words starting with "--" are split at "=". A word like "-h=x" stays whole and becomes
    // an unknown option.
    if (std::size_t eq = word.find('='); word.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = word.substr(0, eq);
      inline_value = word.substr(eq + 1);
    }
    // Advances i past the argument it takes, so the loop never reads that argument as a word or
    // option. For example, in "--module -x" the "-x" is taken as the value.
    auto value = [&]() -> std::string {
      if (inline_value) return *inline_value;
      if (i + 1 >= argc) throw UsageError(name + " needs a value");
      return argv[++i];
    };
    auto flag = [&](bool& target) {
      if (inline_value) throw UsageError(name + " takes no value");
      target = true;
    };
    if (name == "-h" || name == "--help") {
      flag(options.help);
    } else if (name == "--version") {
      flag(options.version);
    } else if (name == "-r" || name == "--recursive") {
      flag(options.recursive);
      // Stored as "-r" so that AllowOnly checks both spellings under one name.
      name = "-r";
    } else if (name == "-L" || name == "--follow-links") {
      flag(options.follow_links);
      name = "-L";
    } else if (name == "--ext") {
      std::string list = value();
      for (auto part : SplitCommas(list)) {
        while (!part.empty() && part[0] == '.') part.erase(0, 1);
        if (part.empty() || part.find_first_of("/\\*?") != std::string::npos)
          throw UsageError("--ext needs extensions separated by commas, such as svg,conf, not '" + list +
                           "'");
        options.extensions.push_back(part);
      }
      if (options.extensions.empty())
        throw UsageError("--ext needs extensions separated by commas, such as svg,conf");
    } else if (name == "--new") {
      flag(options.new_item);
    } else if (name == "--remove") {
      flag(options.remove);
    } else if (name == "--diff") {
      flag(options.diff);
    } else if (name == "--dry-run") {
      flag(options.dry_run);
    } else if (name == "--strict") {
      flag(options.strict);
    } else if (name == "--module") {
      options.module = value();
    } else if (name == "--settings") {
      options.settings = value();
    } else if (name == "--fields") {
      std::string list = value();
      for (auto& part : SplitCommas(list)) options.fields.push_back(part);
      // Repeated --fields options add to the list. A list made only of commas is refused.
      if (SplitCommas(list).empty()) throw UsageError("--fields needs a field name or number");
    } else if (name == "--unit") {
      options.unit = value();
    } else if (name == "--format") {
      std::string format = value();
      if (format == "table") options.format = Format::kTable;
      else if (format == "tsv") options.format = Format::kTsv;
      else if (format == "json") options.format = Format::kJson;
      else throw UsageError("--format must be table, tsv or json, not '" + format + "'");
    } else if (name == "--max-width") {
      std::string text = value();
      int width = -1;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), width);
      // The whole text must parse: "40px" is refused, as is a value too large for int. A width of
      // 0 means no limit.
      if (error != std::errc() || end != text.data() + text.size() || width < 0)
        throw UsageError("--max-width needs a number of characters (0: no limit), not '" + text + "'");
      options.max_width = width;
    } else {
      throw UsageError("unknown option " + name + " (see vormel --help)");
    }
    // Recorded after the option passed its checks. A repeated option is recorded each time it
    // appears.
    options.given.push_back(name);
  }
  return options;
}

void AllowOnly(const Options& options, const std::vector<std::string>& allowed) {
  for (const auto& name : options.given) {
    // These four options are accepted by every command. All others must appear in `allowed` under
    // the spelling stored in given, such as "-r" rather than "--recursive".
    if (name == "-h" || name == "--help" || name == "--module" || name == "--settings") continue;
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
      throw UsageError(options.command + " does not take " + name + " (see vormel " + options.command +
                       " --help)");
  }
}

}  // namespace vormel::cli
