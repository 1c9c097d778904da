// vormel explain: each field of one file as the module answers it, and why
// an error is one and an empty field is empty.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "commands.h"
#include "reasons.h"
#include "session.h"

namespace vormel::cli {

int RunExplain(const Options& options) {
  AllowOnly(options, {"--max-width", "--ext"});
  if (options.words.empty()) throw UsageError("explain needs a file (see vormel explain --help)");
  std::vector<Field> fields;
  auto module = OpenForReading(options, fields);
  if (!module) return kExitUsage;
  const WalkRule rule = MakeWalkRule(options, *module);

  struct Asked {
    const Field* field;
    int unit;
  };
  std::vector<Asked> asked;
  auto add_field = [&](const Field& field) {
    if (field.units.empty()) asked.push_back({&field, 0});
    for (std::size_t u = 0; u < field.units.size(); ++u) asked.push_back({&field, static_cast<int>(u)});
  };
  if (options.words.size() == 1) {
    for (const auto& field : fields) add_field(field);
  }
  for (std::size_t w = 1; w < options.words.size(); ++w) {
    // A second file (one that is there, or a name a walk takes), where a
    // field is expected: explain reads one file.
    const std::string& word = options.words[w];
    std::error_code error;
    if ((std::filesystem::is_regular_file(word, error) || Offers(rule, word)) &&
        std::none_of(fields.begin(), fields.end(), [&](const Field& f) { return f.name == word; }))
      throw UsageError("explain takes one file, and " + options.words[w] +
                       " is a second one (explain FILE [FIELD...]; vormel show takes several files)");
    FieldRef ref = ResolveField(fields, options.words[w]);
    if (ref.unit) asked.push_back({ref.field, ResolveUnit(*ref.field, *ref.unit, true)});
    else add_field(*ref.field);
  }

  const std::string& file = options.words[0];
  std::error_code error;
  std::string full = std::filesystem::absolute(file, error).string();
  Explainer explainer(module->settings_file().string());

  Grid grid{{"Field", "Value", "Why"}, {}};
  bool failed = false;           // the file could not be read, or the reading here disagrees
  std::size_t field_errors = 0;  // fields that answered an error on a file that reads
  std::optional<Verdict> file_problem;
  for (const auto& [field, unit] : asked) {
    Answer answer = module->Value(full, field->index, unit);
    Cell cell = ToCell(answer);
    // No file's fault: the settings give the field no value.
    if (std::optional<SettingsFault> fault = explainer.Unfillable(field->index);
        fault && answer.code == kFileError) {
      grid.rows.push_back({Cell::Text(ColumnName(*field, unit)), Cell{},
                           Cell::Text("the settings cannot fill it: " + SettingsPlace(*module, *fault))});
      continue;
    }
    if (cell.kind == Cell::kText) cell.text = Cut(cell.text, static_cast<std::size_t>(options.max_width));
    Verdict verdict = explainer.Field(full, field->index, unit);
    std::string why = ReasonFor(answer, verdict);
    if (Agrees(answer, verdict) && verdict.whole_file) {
      file_problem = verdict;
      why = "the file (above)";
    }
    if (!Agrees(answer, verdict) || (cell.failed() && verdict.whole_file)) failed = true;
    else if (cell.failed()) ++field_errors;
    grid.rows.push_back({Cell::Text(ColumnName(*field, unit)), cell, Cell::Text(why)});
  }

  if (const std::optional<std::string>& hint = explainer.reading_hint())
    std::cout << module->settings_file().string() << ": " << *hint << "\n\n";
  if (file_problem) {
    std::cout << file << ": " << file_problem->reason << "\n";
    for (const auto& line : file_problem->context) std::cout << line << "\n";
    std::cout << "\n";
  }
  PrintTable(std::cout, grid, 0);
  // The answers came from the part of the file checked so far: what lies
  // after it was never looked at, by the module either; or a fault ended
  // the reading, said above with its place.
  if (std::optional<std::string> note = explainer.PartReadNote(full))
    std::cout << "\n" << file << ": " << *note << "\n";
  // The file reads: an error a field answers is what the settings ask of
  // this file, no failure to read it.
  if (field_errors && !file_problem)
    std::cout << "\n"
              << file << ": the file reads; " << Grouped(field_errors)
              << (field_errors == 1 ? " field answered an error" : " fields answered an error")
              << " (the Why column says why)\n";
  std::cout.flush();
  return failed ? kExitFailed : kExitOk;
}

}  // namespace vormel::cli
