// vormel set: changes sent as one batch, the last with the last-change flag,
// then the end-of-batch call; afterwards each changed field is read back.
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "commands.h"
#include "format.h"
#include "session.h"

#ifdef _WIN32
#include <io.h>
#define access _access
#define W_OK 2
#else
#include <unistd.h>
#endif

namespace vormel::cli {

namespace {

struct Change {
  const Field* field;
  int unit;  // -1: a new item
  std::string value;
  std::string label;
};

// The unit for one change: its own [UNIT], else --new or --unit, else the first.
int UnitFor(const Options& options, const FieldRef& ref) {
  if (ref.unit) {
    if (options.new_item) throw UsageError("--new cannot go with a field that names its unit");
    return ResolveUnit(*ref.field, *ref.unit);
  }
  if (options.new_item) return -1;
  if (options.unit) return ResolveUnit(*ref.field, *options.unit);
  return 0;
}

std::vector<Change> ReadChanges(const Options& options, const std::vector<Field>& fields) {
  const auto& words = options.words;
  std::vector<Change> changes;
  auto add = [&](const FieldRef& ref, std::string value) {
    int unit = UnitFor(options, ref);
    std::string label = ColumnName(*ref.field, unit < 0 ? 0 : unit);
    changes.push_back({ref.field, unit, std::move(value), label});
  };
  // FILE FIELD VALUE, or FILE FIELD with --remove.
  if ((words.size() == 3 && !options.remove) || (words.size() == 2 && options.remove)) {
    bool single = true;
    FieldRef ref;
    try {
      ref = ResolveField(fields, words[1]);
    } catch (const UsageError&) {
      if (words.size() == 2 || words[1].find('=') == std::string::npos) throw;
      single = false;
    }
    if (single) {
      add(ref, options.remove ? std::string() : words[2]);
      return changes;
    }
  }
  if (options.remove)
    throw UsageError(
        "--remove goes with one field and no value; in FIELD=VALUE pairs write FIELD= to remove");
  // FILE FIELD=VALUE...: the field is the shortest start before a "=" that names one.
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& pair = words[i];
    bool found = false;
    for (std::size_t eq = pair.find('='); eq != std::string::npos && !found; eq = pair.find('=', eq + 1)) {
      try {
        FieldRef ref = ResolveField(fields, pair.substr(0, eq));
        add(ref, pair.substr(eq + 1));
        found = true;
      } catch (const UsageError&) {
        if (pair.find('=', eq + 1) == std::string::npos) throw;
      }
    }
    if (!found) throw UsageError("'" + pair + "' is no FIELD=VALUE pair (see vormel set --help)");
  }
  return changes;
}

std::string Shown(const Answer& answer) {
  switch (answer.code) {
    case kString: return answer.text.empty() ? "(empty text)" : answer.text;
    case kNumber: return std::to_string(answer.number);
    case kFieldEmpty: return "(field empty)";
    case kNoSuchField: return "(no such field)";
    default: return "(file error)";
  }
}

}  // namespace

int RunSet(const Options& options) {
  AllowOnly(options, {"--unit", "--new", "--remove"});
  if (options.new_item && options.unit) throw UsageError("give either --unit or --new, not both");
  if (options.words.size() < 2 || (options.words.size() == 2 && !options.remove))
    throw UsageError("set needs a file, a field and a value (see vormel set --help)");
  const std::string& file = options.words[0];
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    std::fprintf(stderr, "vormel: %s: no such file\n", file.c_str());
    return kExitFailed;
  }
  if (!std::filesystem::is_regular_file(file, error)) {
    std::fprintf(stderr, "vormel: %s: not a regular file\n", file.c_str());
    return kExitFailed;
  }
  if (access(file.c_str(), W_OK) != 0) {
    std::fprintf(stderr, "vormel: %s: the file cannot be written\n", file.c_str());
    return kExitFailed;
  }

  auto module = OpenModule(options, options.settings);
  if (!ReportLoadMessages(*module)) return kExitFailed;
  std::vector<Field> fields = module->Fields();
  std::vector<Change> changes = ReadChanges(options, fields);
  std::string full = std::filesystem::absolute(file, error).string();

  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Change& change = changes[i];
    bool last = i + 1 == changes.size();
    if (module->Set(full, change.field->index, change.unit, change.value, last ? kLastChange : 0) != 0) {
      // Unloading drops the changes held so far: the file stays as it was.
      module->Unload();
      std::fprintf(stderr, "vormel: %s: the module refused to %s %s; the file was not changed\n",
                   file.c_str(), change.value.empty() ? "remove" : "set",
                   (change.unit < 0 ? "a new item of " + change.field->name : change.label).c_str());
      return kExitFailed;
    }
  }
  module->EndBatch();

  bool ok = true;
  for (const auto& change : changes) {
    // A new item goes before the first existing one: it is read as unit 0.
    Answer answer = module->Value(full, change.field->index, change.unit < 0 ? 0 : change.unit);
    ok = ok && answer.code != kFileError && answer.code != kNoSuchField;
    std::cout << change.label << ": " << Shown(answer) << "\n";
  }
  std::cout.flush();
  return ok ? kExitOk : kExitFailed;
}

}  // namespace vormel::cli
