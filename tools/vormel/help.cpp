// The help texts.
#include <iostream>

#include "commands.h"

namespace vormel::cli {

namespace {

const char kOverview[] = R"(vormel: what the Vormel content module shows for XML files, without a file manager

Usage:
  vormel fields                       the fields the module offers
  vormel show PATH...                 a table of the fields' values, one row per file
  vormel set FILE FIELD VALUE         change a value in a file
  vormel check [FILE]                 report on a settings file
  vormel COMMAND --help               more about one command

Options for every command:
  --module PATH      the module to load (default: Vormel.wdx beside this command)
  --settings FILE    the settings file the module reads, instead of the
                     Vormel.xml beside the module; the module is loaded as a
                     private copy from a temporary folder holding that file
  -h, --help         help

Exit status: 0 when all went well, 1 when a file answered an error or could
not be read, 2 when the command line was wrong or the module cannot be loaded.

Example:
  vormel show --settings examples/ebooks/Vormel.xml examples/ebooks/books
)";

const char kFields[] = R"(Usage: vormel fields [--settings FILE] [--format table|tsv|json]

Lists the fields as a file manager receives them from the module: the field's
number, its name, and its units (separated by "|"), which a file manager
offers for a field that reads one of several repeated items.

  --format FORMAT   table (default), tsv, or json
)";

const char kShow[] = R"(Usage: vormel show [options] PATH...

One row per XML file, one column per field, each cell what the module answers
for that file and field. Files named are always read; a folder gives the files
the module is offered for (extension .xml, any letter case), sorted by name.

  -r, --recursive      walk subfolders too
  --fields LIST        only these fields, by name or number, separated by
                       commas (FIELD[UNIT] for one unit of a field with units)
  --unit UNIT          for fields with units: only this unit, by its name or
                       its number from 1 (default: one column per unit)
  --format FORMAT      table (default), tsv (tab-separated, for scripts), or
                       json
  --max-width N        cut table cells after N characters (default 40, 0: never)

In the table, numbers are right-aligned, an empty field is an empty cell, and
a file the module answered an error for shows <error>; a summary line counts
them. In tsv the same markers stand in the cells; in json an empty or failed
value is null and each file lists its failed columns under "errors".
Exit status 1 when any file answered an error or a path was not found.
)";

const char kSet[] = R"(Usage: vormel set FILE FIELD VALUE [--unit UNIT | --new]
       vormel set FILE FIELD --remove [--unit UNIT]
       vormel set FILE FIELD=VALUE [FIELD=VALUE...]

Changes one value in FILE through the module, which writes the file back in
its own encoding, keeping its layout; then prints what each changed field
reads. FIELD is a field's name or number; for a field with units add [UNIT]
(for example Author[2]=Ivers) or use --unit.

  --unit UNIT   which repeated item: a unit name, or a number from 1 (default:
                the first); a number past the last item adds a new item after it
  --new         add a new item before the first one
  --remove      remove what the field names (for a field with units: that
                item's value, and the item when nothing is left in it)

Several FIELD=VALUE pairs are sent as one batch and the file is written once;
FIELD= (no value) removes. When the module refuses any change, nothing is
written and the exit status is 1.
)";

const char kCheck[] = R"(Usage: vormel check [FILE]
       vormel check --settings FILE

Loads the module with the settings FILE (default: Vormel.xml beside the
module) and reports like a compiler, FILE:LINE: message:
  - an error when the module cannot load the file, with the line and column;
  - each field with its number, name, kind (plain, starred, template,
    special 1, 2 or 3), what it reads, and its units;
  - warnings for what will never give a value: a field without a name, a
    template without a path, a special text other than 1, 2 or 3, an empty
    RootNode, a node among the fields that is no element.
Exit status 1 when the settings cannot be used, 0 otherwise (also with warnings).
)";

}  // namespace

void PrintHelp(const std::string& command) {
  if (command == "fields") std::cout << kFields;
  else if (command == "show") std::cout << kShow;
  else if (command == "set") std::cout << kSet;
  else if (command == "check") std::cout << kCheck;
  else std::cout << kOverview;
}

}  // namespace vormel::cli
