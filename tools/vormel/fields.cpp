// vormel fields: the field list as a host receives it.
#include <cstdio>
#include <iostream>

#include "commands.h"
#include "format.h"
#include "session.h"

namespace vormel::cli {

// Lists the fields a loaded module offers; --format is the only option it accepts, and any
// positional word is a usage error naming the first one.
int RunFields(const Options& options) {
  AllowOnly(options, {"--format"});
  if (!options.words.empty()) throw UsageError("fields takes no arguments, not '" + options.words[0] + "'");
  auto module = OpenModule(options, options.settings);
  ReportLoadMessages(*module, true);
  std::vector<Field> fields = module->Fields();
  // With no fields, RequireSettings runs before ReportNoFields so that absent settings are
  // reported as such; the exit is then kExitUsage.
  if (fields.empty()) {
    // Settings that give no fields cannot be used, as missing ones.
    RequireSettings(*module);
    ReportNoFields(*module);
    return kExitUsage;
  }
  if (options.format == Format::kJson) {
    std::cout << "[";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Objects go one per line with leading commas, as "[\n {...},\n {...}\n]"; a field with no
      // units gets "units": [].
      std::cout << (i ? ",\n " : "\n ") << "{\"index\": " << fields[i].index
                << ", \"name\": " << JsonString(fields[i].name) << ", \"units\": [";
      for (std::size_t u = 0; u < fields[i].units.size(); ++u)
        std::cout << (u ? ", " : "") << JsonString(fields[i].units[u]);
      std::cout << "]}";
    }
    std::cout << "\n]\n";
  } else {
    Grid grid{{"Index", "Name", "Units"}, {}};
    for (const auto& field : fields)
      grid.rows.push_back({Cell::Number(field.index), Cell::Text(field.name), Cell::Text(field.unit_list)});
    if (options.format == Format::kTsv) PrintTsv(std::cout, grid);
    else PrintTable(std::cout, grid, 0);
  }
  std::cout.flush();
  return kExitOk;
}

}  // namespace vormel::cli
