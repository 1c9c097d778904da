// vormel show: one row per file, one column per field and unit.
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

struct Column {
  const Field* field;
  int unit;
  std::string name;
};

std::vector<Column> ChooseColumns(const Options& options, const std::vector<Field>& fields) {
  std::vector<FieldRef> chosen;
  if (options.fields.empty()) {
    for (const auto& field : fields) chosen.push_back({&field, std::nullopt});
  } else {
    for (const auto& wanted : options.fields) chosen.push_back(ResolveField(fields, wanted));
  }
  std::vector<Column> columns;
  std::set<std::string> names;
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
    std::optional<std::string> unit = ref.unit ? ref.unit : field.units.empty() ? std::nullopt : options.unit;
    if (unit) {
      add(field, ResolveUnit(field, *unit));
    } else if (field.units.empty()) {
      add(field, 0);
    } else {
      for (std::size_t u = 0; u < field.units.size(); ++u) add(field, static_cast<int>(u));
    }
  }
  return columns;
}

// Why a file answered an error: the file's reason, or each failed column's.
std::string ErrorReason(Explainer& explainer, const std::string& file, const std::vector<Column>& columns,
                        const std::vector<Answer>& answers) {
  if (std::optional<Verdict> problem = explainer.FileProblem(file)) return problem->reason;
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
    if (verdict.whole_file && Agrees(answers[c], verdict)) return verdict.reason;
    reasons += (reasons.empty() ? "" : "; ") + columns[c].name + ": " + ReasonFor(answers[c], verdict);
  }
  return reasons;
}

}  // namespace

int RunShow(const Options& options) {
  AllowOnly(options, {"-r", "--fields", "--unit", "--format", "--max-width"});
  if (options.words.empty()) throw UsageError("show needs a file or folder (see vormel show --help)");
  std::vector<Field> fields;
  auto module = OpenForReading(options, fields);
  if (!module) return kExitFailed;
  std::vector<Column> columns = ChooseColumns(options, fields);

  std::string detect = module->DetectString();
  DetectRule rule = ParseDetectString(detect);
  if (!rule.understood)
    std::fprintf(stderr, "vormel: warning: detect string '%s' read only for its ext=\"...\" terms\n",
                 detect.c_str());
  FileList list = CollectFiles(options.words, options.recursive, rule);
  for (const auto& problem : list.problems) std::fprintf(stderr, "vormel: %s\n", problem.c_str());

  Grid grid;
  grid.headers.push_back("File");
  for (const auto& column : columns) grid.headers.push_back(column.name);
  std::size_t failed_files = 0;
  std::vector<std::string> reasons(list.files.size());  // why each file in error is one
  // Made at the first error; at once when the settings read files as
  // needed, to read each file beside the module as far as it reads it, and
  // count the files not checked to their end.
  std::unique_ptr<Explainer> explainer = std::make_unique<Explainer>(module->settings_file().string());
  const bool as_needed = explainer->reading() == xmldom::Reading::kAsNeeded;
  if (!as_needed) explainer = nullptr;
  std::size_t read_in_part = 0;
  {
    Progress progress(list.files.size(), "files");
    for (std::size_t i = 0; i < list.files.size(); ++i) {
      std::error_code error;
      std::filesystem::path full = std::filesystem::absolute(list.files[i], error);
      std::vector<Cell> row{Cell::Text(list.files[i])};
      bool failed = false;
      std::vector<Answer> answers;
      for (const auto& column : columns) {
        answers.push_back(module->Value(full.string(), column.field->index, column.unit));
        row.push_back(ToCell(answers.back()));
        failed = failed || row.back().failed();
      }
      if (as_needed) {
        for (std::size_t c = 0; c < columns.size(); ++c)
          if (answers[c].code != kNoSuchField)
            explainer->Field(full.string(), columns[c].field->index, columns[c].unit);
        // A file in error says why below the table, a fault met included.
        if (!failed && !explainer->CheckedToEnd(full.string())) ++read_in_part;
      }
      if (failed) {
        ++failed_files;
        if (!explainer) explainer = std::make_unique<Explainer>(module->settings_file().string());
        reasons[i] = ErrorReason(*explainer, full.string(), columns, answers);
      }
      grid.rows.push_back(std::move(row));
      progress.Step(i + 1);
    }
  }

  std::string summary = std::to_string(list.files.size()) + (list.files.size() == 1 ? " file" : " files");
  if (failed_files) summary += ", " + std::to_string(failed_files) + " with a file error";
  if (read_in_part)
    summary += ", " + std::to_string(read_in_part) +
               " read as needed and not checked to their end (vormel explain FILE says how far)";
  if (!list.problems.empty())
    summary += ", " + std::to_string(list.problems.size()) +
               (list.problems.size() == 1 ? " path" : " paths") + " not found";
  bool ok = failed_files == 0 && list.problems.empty();

  switch (options.format) {
    case Format::kTable:
      PrintTable(std::cout, grid, options.max_width);
      std::cout << "\n";
      for (std::size_t i = 0; i < reasons.size(); ++i)
        if (!reasons[i].empty()) std::cout << list.files[i] << ": " << reasons[i] << "\n";
      std::cout << (failed_files ? "\n" : "") << summary << "\n";
      break;
    case Format::kTsv:
      PrintTsv(std::cout, grid);
      for (std::size_t i = 0; i < reasons.size(); ++i)
        if (!reasons[i].empty())
          std::fprintf(stderr, "vormel: %s: %s\n", list.files[i].c_str(), reasons[i].c_str());
      if (!ok || read_in_part) std::fprintf(stderr, "vormel: %s\n", summary.c_str());
      break;
    case Format::kJson: {
      std::cout << "{\n  \"columns\": [";
      for (std::size_t c = 0; c < columns.size(); ++c) {
        const Column& column = columns[c];
        std::cout << (c ? ",\n    " : "\n    ") << "{\"name\": " << JsonString(column.name)
                  << ", \"field\": " << column.field->index
                  << ", \"field_name\": " << JsonString(column.field->name) << ", \"unit\": "
                  << (column.field->units.empty() ? "null" : JsonString(UnitName(*column.field, column.unit)))
                  << "}";
      }
      std::cout << "\n  ],\n  \"files\": [";
      for (std::size_t r = 0; r < grid.rows.size(); ++r) {
        const auto& row = grid.rows[r];
        std::cout << (r ? ",\n    " : "\n    ") << "{\"file\": " << JsonString(row[0].text)
                  << ", \"values\": {";
        std::string errors;
        for (std::size_t c = 1; c < row.size(); ++c) {
          std::cout << (c > 1 ? ", " : "") << JsonString(grid.headers[c]) << ": " << JsonValue(row[c]);
          if (row[c].failed()) errors += (errors.empty() ? "" : ", ") + JsonString(grid.headers[c]);
        }
        std::cout << "}, \"errors\": [" << errors
                  << "], \"error\": " << (reasons[r].empty() ? "null" : JsonString(reasons[r])) << "}";
      }
      std::cout << (grid.rows.empty() ? "]" : "\n  ]")
                << ",\n  \"summary\": {\"files\": " << list.files.size()
                << ", \"files_with_errors\": " << failed_files;
      if (as_needed) std::cout << ", \"files_not_checked_to_their_end\": " << read_in_part;
      std::cout << ", \"paths_not_found\": " << list.problems.size() << "}\n}\n";
      if (!ok || read_in_part) std::fprintf(stderr, "vormel: %s\n", summary.c_str());
      break;
    }
  }
  std::cout.flush();
  return ok ? kExitOk : kExitFailed;
}

}  // namespace vormel::cli
