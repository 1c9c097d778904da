// vormel show: one row per file, one column per field and unit.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>

#include "commands.h"
#include "format.h"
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

Cell ToCell(const Answer& answer) {
  switch (answer.code) {
    case kString: return Cell::Text(answer.text);
    case kNumber: return Cell::Number(answer.number);
    case kFieldEmpty: return Cell{};
    case kNoSuchField: return Cell{Cell::kNoField, {}, 0};
    default: return Cell{Cell::kError, {}, 0};
  }
}

}  // namespace

int RunShow(const Options& options) {
  AllowOnly(options, {"-r", "--fields", "--unit", "--format", "--max-width"});
  if (options.words.empty()) throw UsageError("show needs a file or folder (see vormel show --help)");
  auto module = OpenModule(options, options.settings);
  if (!ReportLoadMessages(*module)) return kExitFailed;
  std::vector<Field> fields = module->Fields();
  if (fields.empty()) {
    std::fprintf(stderr, "vormel: the module offers no fields: %s\n",
                 options.settings ? "its settings define none"
                                  : "give a settings file with --settings FILE, or put Vormel.xml beside the module");
    return kExitFailed;
  }
  std::vector<Column> columns = ChooseColumns(options, fields);

  std::string detect = module->DetectString();
  DetectRule rule = ParseDetectString(detect);
  if (!rule.understood)
    std::fprintf(stderr, "vormel: warning: detect string '%s' read only for its ext=\"...\" terms\n", detect.c_str());
  FileList list = CollectFiles(options.words, options.recursive, rule);
  for (const auto& problem : list.problems) std::fprintf(stderr, "vormel: %s\n", problem.c_str());

  Grid grid;
  grid.headers.push_back("File");
  for (const auto& column : columns) grid.headers.push_back(column.name);
  std::size_t failed_files = 0;
  {
    Progress progress(list.files.size(), "files");
    for (std::size_t i = 0; i < list.files.size(); ++i) {
      std::error_code error;
      std::filesystem::path full = std::filesystem::absolute(list.files[i], error);
      std::vector<Cell> row{Cell::Text(list.files[i])};
      bool failed = false;
      for (const auto& column : columns) {
        row.push_back(ToCell(module->Value(full.string(), column.field->index, column.unit)));
        failed = failed || row.back().failed();
      }
      if (failed) ++failed_files;
      grid.rows.push_back(std::move(row));
      progress.Step(i + 1);
    }
  }

  std::string summary = std::to_string(list.files.size()) + (list.files.size() == 1 ? " file" : " files");
  if (failed_files) summary += ", " + std::to_string(failed_files) + " with a file error";
  if (!list.problems.empty())
    summary += ", " + std::to_string(list.problems.size()) + (list.problems.size() == 1 ? " path" : " paths") + " not found";
  bool ok = failed_files == 0 && list.problems.empty();

  switch (options.format) {
    case Format::kTable:
      PrintTable(std::cout, grid, options.max_width);
      std::cout << "\n" << summary << "\n";
      break;
    case Format::kTsv:
      PrintTsv(std::cout, grid);
      if (!ok) std::fprintf(stderr, "vormel: %s\n", summary.c_str());
      break;
    case Format::kJson: {
      std::cout << "{\n  \"columns\": [";
      for (std::size_t c = 0; c < columns.size(); ++c) {
        const Column& column = columns[c];
        std::cout << (c ? ",\n    " : "\n    ") << "{\"name\": " << JsonString(column.name)
                  << ", \"field\": " << column.field->index << ", \"field_name\": " << JsonString(column.field->name)
                  << ", \"unit\": "
                  << (column.field->units.empty() ? "null" : JsonString(UnitName(*column.field, column.unit)))
                  << "}";
      }
      std::cout << "\n  ],\n  \"files\": [";
      for (std::size_t r = 0; r < grid.rows.size(); ++r) {
        const auto& row = grid.rows[r];
        std::cout << (r ? ",\n    " : "\n    ") << "{\"file\": " << JsonString(row[0].text) << ", \"values\": {";
        std::string errors;
        for (std::size_t c = 1; c < row.size(); ++c) {
          std::cout << (c > 1 ? ", " : "") << JsonString(grid.headers[c]) << ": " << JsonValue(row[c]);
          if (row[c].failed()) errors += (errors.empty() ? "" : ", ") + JsonString(grid.headers[c]);
        }
        std::cout << "}, \"errors\": [" << errors << "]}";
      }
      std::cout << (grid.rows.empty() ? "]" : "\n  ]") << ",\n  \"summary\": {\"files\": " << list.files.size()
                << ", \"files_with_errors\": " << failed_files << ", \"paths_not_found\": " << list.problems.size()
                << "}\n}\n";
      if (!ok) std::fprintf(stderr, "vormel: %s\n", summary.c_str());
      break;
    }
  }
  std::cout.flush();
  return ok ? kExitOk : kExitFailed;
}

}  // namespace vormel::cli
