/*
 * Opens the module and turns the user's words into fields and units for the subcommands.
 * OpenForReading runs the steps in a fixed order: OpenModule, then ReportLoadMessages (which
 * throws on a settings fault), then the field list. An empty list is explained by RequireSettings
 * (no file) or ReportNoFields (a file without fields). ResolveField and ResolveUnit throw
 * UsageError naming what was accepted, and UnitName and ColumnName turn a resolved unit back into
 * a name.
 */
#include "session.h"

#include <charconv>
#include <cstdio>

#include "habits.h"
#include "os.h"

namespace vormel::cli {

namespace fs = std::filesystem;

namespace {

// A whole, non-negative decimal with nothing after it: "12" gives 12, while "1x", "-3", "" and a
// value past int give nothing.
std::optional<int> WholeNumber(const std::string& text) {
  int n = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

}  // namespace

std::unique_ptr<Module> OpenModule(const Options& options, const std::optional<fs::path>& settings) {
  fs::path module = options.module ? *options.module : os::CommandFolder() / os::DefaultModuleName();
  // The error codes are not examined, so a path that cannot be checked counts as missing.
  if (settings) {
    std::error_code error;
    if (!fs::exists(*settings, error))
      throw UsageError("settings file " + settings->string() + ": no such file");
    if (!fs::is_regular_file(*settings, error))
      throw UsageError("settings file " + settings->string() + ": not a regular file");
  }
  return std::make_unique<Module>(module, settings);
}

bool ReportLoadMessages(const Module& module, bool settings_fault) {
  if (module.load_messages().empty()) return true;
  if (settings_fault) {
    const std::string file = module.settings_file().string();
    std::string said = module.load_messages();
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    if (std::optional<SettingsProblem> problem = SettingsLoadProblem(file))
      said = (problem->line > 0 ? "line " + std::to_string(problem->line) + ", column " +
                                      std::to_string(problem->column) + ": "
                                : std::string()) +
             problem->reason;
    throw SettingsError("the settings file " + file + " cannot be used: " + said + " (see vormel check " +
                        file + ")");
  }
  std::fputs(module.load_messages().c_str(), stderr);
  // back() cannot see an empty string, because an empty message list has already returned.
  if (module.load_messages().back() != '\n') std::fputc('\n', stderr);
  return false;
}

void RequireSettings(const Module& module) {
  std::error_code error;
  if (!fs::is_regular_file(module.settings_file(), error))
    throw SettingsError("no settings: the module reads " + module.settings_file().string() +
                        ", which is not there, so it offers no fields; give a settings file with --settings "
                        "FILE, or put Vormel.xml beside the module");
}

void ReportNoFields(const Module& module) {
  const std::string file = module.settings_file().string();
  if (std::optional<SettingsProblem> problem = FieldlessProblem(file)) {
    // The line and column parts are left out when they are 0, giving "FILE: reason" or "FILE:LINE:
    // reason".
    std::fprintf(stderr, "vormel: %s%s%s: %s\n", file.c_str(),
                 problem->line > 0 ? (":" + std::to_string(problem->line)).c_str() : "",
                 problem->column > 0 ? (":" + std::to_string(problem->column)).c_str() : "",
                 problem->reason.c_str());
    return;
  }
  std::fprintf(stderr, "vormel: the module offers no fields: its settings %s define none\n", file.c_str());
}

std::unique_ptr<Module> OpenForReading(const Options& options, std::vector<Field>& fields) {
  auto module = OpenModule(options, options.settings);
  ReportLoadMessages(*module, true);
  fields = module->Fields();
  if (fields.empty()) {
    // Throws when the file is missing, so ReportNoFields only ever speaks of a settings file that
    // is there.
    RequireSettings(*module);
    ReportNoFields(*module);
    return nullptr;
  }
  return module;
}

FieldRef ResolveField(const std::vector<Field>& fields, const std::string& wanted) {
  auto find = [&](const std::string& name) -> const Field* {
    for (const auto& field : fields)
      if (field.name == name) return &field;
    // Names are matched before numbers, so a field named "2" wins over field number 2. Numbers
    // count from 0.
    if (auto n = WholeNumber(name); n && *n < static_cast<int>(fields.size()))
      return &fields[static_cast<std::size_t>(*n)];
    return nullptr;
  };
  if (const Field* field = find(wanted)) return {field, std::nullopt};
  // This is tried only after the whole word fails, so a field literally named "a[1]" still wins.
  // rfind splits "a[b][c]" into field "a[b]" and unit "c".
  if (wanted.size() > 2 && wanted.back() == ']') {
    std::size_t open = wanted.rfind('[');
    if (open != std::string::npos && open > 0) {
      if (const Field* field = find(wanted.substr(0, open)))
        return {field, wanted.substr(open + 1, wanted.size() - open - 2)};
    }
  }
  std::string names;
  for (const auto& field : fields) names += (names.empty() ? "" : ", ") + field.name;
  throw UsageError("no field '" + wanted + "' (fields: " + (names.empty() ? "none" : names) +
                   "; a field may also be given by its number)");
}

int ResolveUnit(const Field& field, const std::string& unit, bool within_units) {
  for (std::size_t i = 0; i < field.units.size(); ++i)
    if (field.units[i] == unit) return static_cast<int>(i);
  const std::string units =
      field.unit_list.empty() ? std::string(" (it has no units)") : " (units: " + field.unit_list + ")";
  // Names are tried before numbers. With units {en, de}, "2" gives 1, and "3" gives 2 unless
  // within_units refuses it. "0" is no unit at all.
  if (auto n = WholeNumber(unit); n && *n >= 1) {
    if (!within_units || *n <= static_cast<int>(field.units.size())) return *n - 1;
    throw UsageError("unit " + unit + " is past the units of field " + field.name + units +
                     "; a file manager offers only these");
  }
  throw UsageError("no unit '" + unit + "' for field " + field.name + units +
                   "; give a unit name, or a number counted from 1");
}

std::string UnitName(const Field& field, int unit) {
  if (unit >= 0 && unit < static_cast<int>(field.units.size()))
    return field.units[static_cast<std::size_t>(unit)];
  // This is the reverse of ResolveUnit's numbering: unit 4 outside the list shows as "5", and -1
  // shows as "0".
  return std::to_string(unit + 1);
}

std::string ColumnName(const Field& field, int unit) {
  std::string name = field.name.empty() ? "#" + std::to_string(field.index) : field.name;
  return field.units.empty() ? name : name + "[" + UnitName(field, unit) + "]";
}

std::string SettingsPlace(const Module& module, const SettingsFault& fault, const std::string& lead) {
  // A line of 0 means the line is unknown and is left out: "FILE: lead reason".
  return module.settings_file().string() + (fault.line > 0 ? ":" + std::to_string(fault.line) : "") + ": " +
         lead + fault.reason;
}

Cell ToCell(const Answer& answer) {
  switch (answer.code) {
    case kString: return Cell::Text(answer.text);
    case kNumber: return Cell::Number(answer.number);
    case kFieldEmpty: return Cell{};
    // A missing field stays a distinct cell. Every other code, file errors included, becomes an
    // error cell.
    case kNoSuchField: return Cell{Cell::kNoField, {}, 0};
    default: return Cell{Cell::kError, {}, 0};
  }
}

}  // namespace vormel::cli
