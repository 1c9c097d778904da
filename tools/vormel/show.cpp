// vormel show: one row per file, one column per field and unit.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>

#include "commands.h"
#include "format.h"
#include "reasons.h"
#include "session.h"
#include "walk.h"

namespace vormel::cli {

namespace {

// One output column: a field, an index into its `units` (0 when it has none), and a header name
// unique within the table.
struct Column {
  const Field* field;
  int unit;
  std::string name;
};

// Without --fields every field is taken in order; with it, each wanted entry is resolved in the
// order given, so a field can be asked for twice.
std::vector<Column> ChooseColumns(const Options& options, const std::vector<Field>& fields) {
  std::vector<FieldRef> chosen;
  if (options.fields.empty()) {
    for (const auto& field : fields) chosen.push_back({&field, std::nullopt});
  } else {
    for (const auto& wanted : options.fields) chosen.push_back(ResolveField(fields, wanted));
  }
  std::vector<Column> columns;
  std::set<std::string> names;
  // A repeated name gets "#" and the field index, so a second "Depth" from field 7 becomes
  // "Depth#7"; the suffixed name is recorded but not checked again.
  auto add = [&](const Field& field, int unit) {
    std::string name = ColumnName(field, unit);
    // Two fields of one name still get columns of their own.
    if (!names.insert(name).second) {
      name += "#" + std::to_string(field.index);
      names.insert(name);
    }
    columns.push_back({&field, unit, name});
  };
  for (const auto& ref : chosen) {
    const Field& field = *ref.field;
    // A unit named with the field reference wins; otherwise --unit applies only to fields that
    // have units. A field with units and no chosen unit gets one column per unit, so units m and
    // ft give two columns.
    std::optional<std::string> unit = ref.unit ? ref.unit : field.units.empty() ? std::nullopt : options.unit;
    if (unit) {
      add(field, ResolveUnit(field, *unit, true));
    } else if (field.units.empty()) {
      add(field, 0);
    } else {
      for (std::size_t u = 0; u < field.units.size(); ++u) add(field, static_cast<int>(u));
    }
  }
  return columns;
}

// Why a file answered an error: each failed column's reason, or the file's
// own, when a fault in the part a field needed failed it (`file_fault`).
std::string ErrorReason(Explainer& explainer, const std::string& file, const std::vector<Column>& columns,
                        const std::vector<Answer>& answers, bool& file_fault) {
  // Only failed cells add a reason; a column whose field the module lacks is explained here
  // without asking the explainer.
  std::string reasons;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (!ToCell(answers[c]).failed()) continue;
    if (answers[c].code == kNoSuchField) {
      reasons += (reasons.empty() ? "" : "; ") + columns[c].name + ": the module offers no field " +
                 std::to_string(columns[c].field->index);
      continue;
    }
    const Verdict verdict = explainer.Field(file, columns[c].field->index, columns[c].unit);
    // A file read as needed: a fault in the part a field needed is the
    // file's reason, said once for all its fields.
    if (verdict.whole_file && Agrees(answers[c], verdict)) {
      file_fault = true;
      return verdict.reason;
    }
    reasons += (reasons.empty() ? "" : "; ") + columns[c].name + ": " + ReasonFor(answers[c], verdict);
  }
  return reasons;
}

// "3 files", "1 file".
std::string Files(std::size_t n) { return Grouped(n) + (n == 1 ? " file" : " files"); }

// " (a, b, c, and 2 more)": the first names of `count` entries.
std::string FirstNames(const std::vector<std::string>& names, std::size_t count) {
  std::string list;
  // At most kPassedNamesShown names are listed, while "more" counts from `count`, which may exceed
  // `names.size()`: with three shown and a count of 5 this gives "a, b, c, and 2 more".
  for (std::size_t i = 0; i < names.size() && i < kPassedNamesShown; ++i) list += (i ? ", " : "") + names[i];
  if (count > kPassedNamesShown) list += ", and " + Grouped(count - kPassedNamesShown) + " more";
  return list;
}

// What the walk of a folder left out, and why.
std::string SkippedNote(const Skipped& skipped, const WalkRule& rule) {
  // Up to two parts, files not offered and subfolders not walked, joined by ";" when both are
  // present.
  std::string note = skipped.folder + ":";
  if (skipped.not_offered) {
    // Lowercases each extension and joins with ", ." and " or ." before the last: {"XML", "TXT",
    // "DAT"} gives ".xml, .txt or .dat".
    auto listed = [](const std::vector<std::string>& upper) {
      std::string extensions;
      for (std::size_t i = 0; i < upper.size(); ++i) {
        std::string lower = upper[i];
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        extensions += (i == 0 ? "." : i + 1 == upper.size() ? " or ." : ", .") + lower;
      }
      return extensions;
    };
    const std::string offered = listed(rule.detect.extensions);
    std::string why = offered.empty()
                          ? std::string("the module's detect string offers no file by its extension")
                          : "the module is offered only files ending in " + offered;
    // The --ext wording depends on whether the detect string offered any extension.
    if (!rule.extensions.empty())
      why += (offered.empty() ? ", and --ext adds files ending in " : ", and --ext those ending in ") +
             listed(rule.extensions);
    note += " " + Files(skipped.not_offered) + " skipped (" +
            FirstNames(skipped.not_offered_names, skipped.not_offered) + "): " + why +
            (offered.empty() && rule.extensions.empty() ? "" : " (any letter case)");
  }
  if (skipped.subfolders)
    note += std::string(skipped.not_offered ? ";" : "") + " " + Grouped(skipped.subfolders) +
            (skipped.subfolders == 1 ? " subfolder" : " subfolders") + " not walked (" +
            FirstNames(skipped.subfolder_names, skipped.subfolders) + "): -r walks subfolders";
  return note;
}

// "2 links to folders not followed (-L follows them): a, b"; nothing for none.
void AddPassedNote(std::vector<std::string>& notes, const std::vector<std::string>& names,
                   const std::string& one, const std::string& many, const std::string& why) {
  // An empty list adds no note at all.
  if (names.empty()) return;
  notes.push_back(Grouped(names.size()) + " " + (names.size() == 1 ? one : many) + why + ": " +
                  FirstNames(names, names.size()));
}

}  // namespace

// Builds the walk rule from the module's detect string and the command options; --ext values are
// uppercased, the case `listed` in SkippedNote lowercases for display.
WalkRule MakeWalkRule(const Options& options, Module& module) {
  WalkRule rule;
  std::string detect = module.DetectString();
  rule.detect = ParseDetectString(detect);
  // A detect string that is not fully understood still yields a rule; only a warning is printed.
  if (!rule.detect.understood)
    std::fprintf(stderr, "vormel: warning: detect string '%s' read only for its ext=\"...\" terms\n",
                 detect.c_str());
  for (std::string extension : options.extensions) {
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    rule.extensions.push_back(extension);
  }
  rule.recursive = options.recursive;
  rule.follow_links = options.follow_links;
  return rule;
}

// Checks options, opens the module, picks columns, reports columns the settings cannot fill,
// collects the files, reads every file column by column, then prints a table, TSV or JSON and
// returns kExitFailed when `ok` is false.
int RunShow(const Options& options) {
  AllowOnly(options, {"-r", "-L", "--ext", "--fields", "--unit", "--format", "--max-width"});
  if (options.follow_links && !options.recursive)
    throw UsageError("-L follows links to folders in a walk of subfolders: give -r too");
  if (options.words.empty()) throw UsageError("show needs a file or folder (see vormel show --help)");
  std::vector<Field> fields;
  auto module = OpenForReading(options, fields);
  // A module that does not open ends the command with kExitUsage, before any file is looked at.
  if (!module) return kExitUsage;
  std::vector<Column> columns = ChooseColumns(options, fields);
  const std::string settings = module->settings_file().string();
  Explainer explainer(settings);

  // Columns the settings cannot fill stay empty, and are said once.
  std::vector<std::optional<SettingsFault>> unfillable;
  for (const auto& column : columns) {
    // `unfillable` runs parallel to `columns`, one entry per column.
    unfillable.push_back(explainer.Unfillable(column.field->index));
    if (const auto& fault = unfillable.back())
      std::fprintf(stderr, "vormel: %s\n",
                   SettingsPlace(*module, *fault, "column " + column.name + " stays empty: ").c_str());
  }

  // The `!columns.empty()` test matters because all_of is true on an empty range, which would
  // otherwise count a table with no columns as having none fillable.
  const bool none_fillable = !columns.empty() && std::all_of(unfillable.begin(), unfillable.end(),
                                                             [](const auto& f) { return f.has_value(); });

  const WalkRule rule = MakeWalkRule(options, *module);
  FileList list = CollectFiles(options.words, rule);
  for (const auto& problem : list.problems) std::fprintf(stderr, "vormel: %s\n", problem.c_str());
  for (const auto& problem : list.not_read) std::fprintf(stderr, "vormel: %s\n", problem.c_str());
  std::vector<std::string> notes;  // what the walk left out
  for (const auto& skipped : list.skipped) notes.push_back(SkippedNote(skipped, rule));
  const Passed& passed = list.passed;
  AddPassedNote(notes, passed.links_not_followed, "link to a folder", "links to folders",
                " not followed (-L follows them)");
  AddPassedNote(notes, passed.links_walked, "folder", "folders",
                " reached again through a link, not walked again (a loop, or a second way in)");
  AddPassedNote(notes, passed.not_regular, "entry", "entries", " not read, as no regular file");
  AddPassedNote(notes, passed.dangling, "link", "links", " to nothing (dangling)");
  AddPassedNote(notes, passed.unreadable, "folder", "folders", " could not be read");

  Grid grid;
  grid.headers.push_back("File");
  for (const auto& column : columns) grid.headers.push_back(column.name);
  std::size_t failed_files = 0;       // files that could not be read
  std::size_t field_error_files = 0;  // files that read, with a field that answered an error
  std::size_t other_kind = 0;         // files whose top element is not RootNode
  bool named_other_kind = false;
  std::vector<std::string> reasons(list.files.size());  // why each file in error is one
  std::vector<bool> another_kind(list.files.size());
  std::vector<bool> unread(list.files.size());
  // The byte total lets the progress display advance by bytes as well as by file count.
  std::uintmax_t total_bytes = 0;
  for (const auto& file : list.files) total_bytes += file.size;
  // With settings that read files as needed, each file is read beside the
  // module as far as it reads it, to count the files not checked to their end.
  const bool as_needed = explainer.reading() == xmldom::Reading::kAsNeeded;
  std::size_t read_in_part = 0;
  {
    Progress progress(list.files.size(), total_bytes);
    std::uintmax_t bytes_done = 0;
    for (std::size_t i = 0; i < list.files.size(); ++i) {
      const ListedFile& file = list.files[i];
      std::error_code error;
      std::filesystem::path full = std::filesystem::absolute(file.path, error);
      std::vector<Cell> row{Cell::Text(file.path)};
      bool failed = false;
      std::vector<Answer> answers;
      for (std::size_t c = 0; c < columns.size(); ++c) {
        // Progress is updated before each column with the bytes of the files already finished.
        progress.Update(i, bytes_done);
        answers.push_back(module->Value(full.string(), columns[c].field->index, columns[c].unit));
        row.push_back(ToCell(answers.back()));
        // A file error in a column the settings cannot fill becomes an empty cell, so it does not
        // mark the file failed; that column's fault was already printed once above.
        if (unfillable[c] && answers.back().code == kFileError) row.back() = Cell{};
        failed = failed || row.back().failed();
      }
      bytes_done += file.size;
      // The explainer reads each answered column again so that CheckedToEnd can tell how far the
      // file was read; a failed file is not counted here, because its reason is printed instead.
      if (as_needed) {
        for (std::size_t c = 0; c < columns.size(); ++c)
          if (answers[c].code != kNoSuchField)
            explainer.Field(full.string(), columns[c].field->index, columns[c].unit);
        // A file in error says why below the table, a fault met included.
        if (!failed && !explainer.CheckedToEnd(full.string())) ++read_in_part;
      }
      // With no column the settings can fill, no answer says whether the
      // file reads: the command's own reading does.
      if (failed || none_fillable) {
        std::optional<Verdict> problem = explainer.FileProblem(full.string());
        if (problem && problem->another_kind) {
          // No field is for such a file: its cells stay empty. Found in a
          // folder it is no error; named, it is.
          ++other_kind;
          another_kind[i] = true;
          // Starts at 1 to keep the file path cell; only failed cells are emptied.
          for (std::size_t c = 1; c < row.size(); ++c)
            if (row[c].failed()) row[c] = Cell{};
          // Only a file named on the command line keeps a reason, and only then does it make `ok`
          // false.
          if (file.named) {
            named_other_kind = true;
            reasons[i] = problem->reason;
          }
        } else if (problem || failed) {
          // A problem found by FileProblem makes it a file fault from the start; otherwise
          // ErrorReason may set the flag, and the flag decides whether the file counts as unread
          // or as having a field error.
          bool file_fault = problem.has_value();
          reasons[i] =
              problem ? problem->reason : ErrorReason(explainer, full.string(), columns, answers, file_fault);
          unread[i] = file_fault;
          ++(file_fault ? failed_files : field_error_files);
        }
      }
      grid.rows.push_back(std::move(row));
    }
  }

  // The summary lists only the counts that are nonzero, after the total number of files.
  std::string summary = Files(list.files.size());
  if (other_kind)
    summary += ", " + Grouped(other_kind) + " of another kind (the top element is not " +
               (explainer.root_name().empty() ? std::string("the settings' RootNode")
                                              : "'" + explainer.root_name() + "'") +
               ")";
  if (failed_files) summary += ", " + Grouped(failed_files) + " with a file error";
  if (field_error_files)
    summary += ", " + Grouped(field_error_files) + " with a field error (the file reads)";
  if (read_in_part)
    summary += ", " + Grouped(read_in_part) +
               " read as needed and not checked to their end (vormel explain FILE says how far)";
  if (!list.problems.empty())
    summary += ", " + std::to_string(list.problems.size()) +
               (list.problems.size() == 1 ? " path" : " paths") + " not found";
  if (!list.not_read.empty())
    summary += ", " + Grouped(list.not_read.size()) + (list.not_read.size() == 1 ? " path" : " paths") +
               " not read (no regular file)";
  if (!passed.unreadable.empty())
    summary += ", " + Grouped(passed.unreadable.size()) +
               (passed.unreadable.size() == 1 ? " folder" : " folders") + " could not be read";
  // A field that answers an error on a file that reads is the settings' or
  // the file's content, no failure to read.
  bool ok = failed_files == 0 && !named_other_kind && list.problems.empty() && list.not_read.empty() &&
            passed.unreadable.empty();
  // Decides whether a blank line separates the reasons and notes from the summary in table output.
  const bool any_reason = failed_files > 0 || field_error_files > 0 || named_other_kind;

  switch (options.format) {
    case Format::kTable:
      PrintTable(std::cout, grid, options.max_width);
      std::cout << "\n";
      // Reasons follow the table in the order the files were listed; files without one print
      // nothing.
      for (std::size_t i = 0; i < reasons.size(); ++i)
        if (!reasons[i].empty()) std::cout << list.files[i].path << ": " << reasons[i] << "\n";
      for (const auto& note : notes) std::cout << note << "\n";
      std::cout << (any_reason || !notes.empty() ? "\n" : "") << summary << "\n";
      break;
    case Format::kTsv:
      PrintTsv(std::cout, grid);
      for (std::size_t i = 0; i < reasons.size(); ++i)
        if (!reasons[i].empty())
          std::fprintf(stderr, "vormel: %s: %s\n", list.files[i].path.c_str(), reasons[i].c_str());
      for (const auto& note : notes) std::fprintf(stderr, "vormel: %s\n", note.c_str());
      // TSV keeps stdout to the rows alone, and the summary goes to stderr only when some count
      // has something to say.
      if (!ok || other_kind || field_error_files || read_in_part)
        std::fprintf(stderr, "vormel: %s\n", summary.c_str());
      break;
    case Format::kJson: {
      std::cout << "{\n  \"columns\": [";
      for (std::size_t c = 0; c < columns.size(); ++c) {
        const Column& column = columns[c];
        std::cout << (c ? ",\n    " : "\n    ") << "{\"name\": " << JsonString(column.name)
                  << ", \"field\": " << column.field->index
                  << ", \"field_name\": " << JsonString(column.field->name) << ", \"unit\": "
                  << (column.field->units.empty() ? "null"
                                                  : JsonString(UnitName(*column.field, column.unit)));
        // The key appears only on columns whose field the settings cannot fill.
        if (unfillable[c]) std::cout << ", \"settings_fault\": " << JsonString(unfillable[c]->reason);
        std::cout << "}";
      }
      std::cout << "\n  ],\n  \"files\": [";
      for (std::size_t r = 0; r < grid.rows.size(); ++r) {
        const auto& row = grid.rows[r];
        std::cout << (r ? ",\n    " : "\n    ") << "{\"file\": " << JsonString(row[0].text)
                  << ", \"values\": {";
        std::string errors;
        for (std::size_t c = 1; c < row.size(); ++c) {
          std::cout << (c > 1 ? ", " : "") << JsonString(grid.headers[c]) << ": " << JsonValue(row[c]);
          // Cells emptied above, for unfillable columns or files of another kind, are not failed
          // and so are not listed as errors.
          if (row[c].failed()) errors += (errors.empty() ? "" : ", ") + JsonString(grid.headers[c]);
        }
        std::cout << "}, \"errors\": [" << errors
                  << "], \"error\": " << (reasons[r].empty() ? "null" : JsonString(reasons[r]))
                  << (another_kind[r] ? ", \"another_kind\": true" : "")
                  << (unread[r] ? ", \"unread\": true" : "") << "}";
      }
      // With no rows the array closes on the same line as it opened.
      std::cout << (grid.rows.empty() ? "]" : "\n  ]") << ",\n  \"skipped\": [";
      for (std::size_t n = 0; n < notes.size(); ++n) std::cout << (n ? ", " : "") << JsonString(notes[n]);
      std::cout << "],\n  \"summary\": {\"files\": " << list.files.size()
                << ", \"files_of_another_kind\": " << other_kind
                << ", \"files_with_errors\": " << failed_files + field_error_files
                << ", \"files_not_read\": " << failed_files
                << ", \"files_with_field_errors\": " << field_error_files;
      // The key is present only when the settings read files as needed.
      if (as_needed) std::cout << ", \"files_not_checked_to_their_end\": " << read_in_part;
      std::cout << ", \"paths_not_found\": " << list.problems.size()
                << ", \"paths_not_read\": " << list.not_read.size()
                << ", \"folders_not_read\": " << passed.unreadable.size() << "}\n}\n";
      // A summary on stderr flags failures or partial reads while stdout stays valid JSON.
      if (!ok || read_in_part) std::fprintf(stderr, "vormel: %s\n", summary.c_str());
      break;
    }
  }
  std::cout.flush();
  return ok ? kExitOk : kExitFailed;
}

}  // namespace vormel::cli
