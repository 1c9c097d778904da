// What the subcommands share: loading the module the options name, and
// finding fields and units by the names the user gives.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "format.h"
#include "module.h"
#include "options.h"
#include "reasons.h"

namespace vormel::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The settings cannot be used: there are none, or the module cannot load
// them. Exit status 2, like a command line that cannot be followed.
struct SettingsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The module of --module, or the one beside the command; with --settings, a
// private copy that reads that file.
std::unique_ptr<Module> OpenModule(const Options& options,
                                   const std::optional<std::filesystem::path>& settings);

// Passes on what the module said while loading; false when it said anything
// (its settings could not be used). With `settings_fault`, raises a
// SettingsError instead that names the settings file, the line and the
// reason.
bool ReportLoadMessages(const Module& module, bool settings_fault = false);

// Raises a SettingsError when there is no settings file where the module
// looks for it.
void RequireSettings(const Module& module);

// Says on stderr that the module offers no fields from its settings file
// (which is there), and why: the reason and place check gives.
void ReportNoFields(const Module& module);

// The module for a command that reads files, with its fields; null, after
// saying why on stderr, when it could not use its settings or offers no fields.
std::unique_ptr<Module> OpenForReading(const Options& options, std::vector<Field>& fields);

// A field named by its name, by its number, or either followed by [UNIT].
struct FieldRef {
  const Field* field = nullptr;
  std::optional<std::string> unit;
};
FieldRef ResolveField(const std::vector<Field>& fields, const std::string& wanted);

// The unit index for a unit given by its name in the field's unit list, or
// else as a number counted from 1. With `within_units`, a number past the
// field's units is refused, as a file manager never asks for one.
int ResolveUnit(const Field& field, const std::string& unit, bool within_units = false);

// A unit's name in the field's unit list (its number from 1 past the list's end).
std::string UnitName(const Field& field, int unit);

// The heading of a field's column: its name (#N when it has none), with
// [unit] for a field that has units.
std::string ColumnName(const Field& field, int unit);

// A fault of the settings the module reads, as "FILE:LINE: LEAD reason".
std::string SettingsPlace(const Module& module, const SettingsFault& fault, const std::string& lead = "");

// A module's answer as a cell of a table.
Cell ToCell(const Answer& answer);

}  // namespace vormel::cli
