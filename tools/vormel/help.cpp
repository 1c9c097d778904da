// The help texts.
#include <iostream>

#include "commands.h"
#include "settings_reference.h"

namespace vormel::cli {

namespace {

// The general help, printed by PrintHelp for an empty command name. It is a raw string literal, so
// its text is printed exactly as written, with the indentation kept, no leading newline after the
// opening delimiter and one trailing newline before the closing one. Text added to it must never
// contain a closing parenthesis followed by a double quote, which would end the literal early. The
// exit statuses listed here, shared by every command, are restated for check at the end of kCheck,
// so a change to either list should be made in both.
const char kOverview[] = R"(vormel: what the Vormel content module shows for XML files, without a file manager

Usage:
  vormel fields                       the fields the module offers
  vormel show PATH...                 a table of the fields' values, one row per file
  vormel explain FILE [FIELD...]      each field's value, and why it is an error or empty
  vormel set FILE FIELD VALUE         change a value in a file (--diff: preview it)
  vormel check [FILE]                 report on a settings file
  vormel COMMAND --help               more about one command
  vormel help settings                how to write a settings file (Vormel.xml)

Options for every command:
  --module PATH      the module to load (default: Vormel.wdx beside this command)
  --settings FILE    the settings file the module reads, instead of the
                     Vormel.xml beside the module; the module is loaded as a
                     private copy from a temporary folder holding that file
                     (TMPDIR; without --settings none is used)
  -h, --help         help
  --version          the version of this command

Exit status, the same for every command:
  0  all went well; for set also an interrupt that came while the change
     was written: it waits until the write is over, and is then said
     ("interrupted after the change was written")
  1  a file or folder could not be read or found (show, explain; a field
     that answers an error on a file that reads is no failure), or a
     change was refused or could not be written (set; with --diff or
     --dry-run: would be refused); the reason is said
  2  the command line cannot be followed, the module cannot be loaded, or
     the settings cannot be used: there are none, the module cannot load
     them (their line is named), or they give no fields; or the temporary
     folder cannot be used where a settings file given needs it (named,
     with what to set)
and for check, whose subject is the settings file:
  0  the settings are usable (warnings allowed, unless --strict)
  1  the settings have errors (a file that is not well-formed included),
     or with --strict, warnings
  2  a wrong command line, or a settings file that cannot be opened (no
     settings file beside the module included), or an unusable temporary
     folder
An interrupt (Ctrl-C, SIGINT, SIGTERM, SIGHUP) otherwise ends a command as
the signal ends it: set's too when nothing was written.

Example:
  vormel show --settings examples/ebooks/Vormel.xml examples/ebooks/books
)";

// The help for "fields". It names the three --format values (table, tsv and json) and only the
// exit status 2. The other statuses and options are left to the general help, so a new option of
// the fields command needs a line here and, if it is shared by every command, one in kOverview as
// well. Like the other texts, it starts directly with its Usage line and ends with a newline, so
// PrintHelp can write it out unchanged.
const char kFields[] = R"(Usage: vormel fields [--settings FILE] [--format table|tsv|json]

Lists the fields as a file manager receives them from the module: the field's
number, its name, and its units (separated by "|"), which a file manager
offers for a field that reads one of several repeated items.

  --format FORMAT   table (default), tsv, or json

Exit status 2 when there are no settings, or they give no fields.
)";

// The help for "show", the longest of these texts. It quotes the json key names (unread,
// another_kind, settings_fault, skipped, files_not_read, files_with_field_errors,
// files_with_errors, files_not_checked_to_their_end) and the table markers such as <error>. A
// reader of this text may script against them, so any rename in the output should be made here
// too. The exit-status paragraph separates failures from what is no error: files of another kind
// found in a folder, and field errors on files that read.
const char kShow[] = R"(Usage: vormel show [options] PATH...

One row per XML file, one column per field, each cell what the module answers
for that file and field. Files named are always read, whatever their name; a
folder gives the files the module is offered for (extension .xml, any letter
case), sorted by name.

  -r, --recursive      walk subfolders too
  -L, --follow-links   with -r, walk links to folders too (each folder once:
                       a link back into the walk is named, not followed)
  --ext LIST           walk files of these extensions too, separated by
                       commas (--ext svg,conf), any letter case
  --fields LIST        only these fields, by name or number, separated by
                       commas (FIELD[UNIT] for one unit of a field with units)
  --unit UNIT          for fields with units: only this unit, by its name or
                       its number from 1 (default: one column per unit)
  --format FORMAT      table (default), tsv (tab-separated, for scripts), or
                       json
  --max-width N        cut table cells after N characters (default 40, 0: never)

In the table, numbers are right-aligned, an empty field is an empty cell, and
a field the module answered an error for shows <error>; under the table one
line per such file says why, and a summary line counts them apart: files
with a file error (the file could not be read) and files with a field error
(the file reads, and a field answers an error, such as special field 2 on an
element without children). In tsv the same
markers stand in the cells and the reasons go to stderr; in json an empty or
failed value is null (an empty text the module answers, such as the
encoding of a file without an XML declaration, stays ""), and each file
lists its failed columns under "errors"
and why under "error" (null when none failed), with "unread": true for a
file that could not be read; the summary counts "files_not_read" and
"files_with_field_errors" ("files_with_errors": both). With settings that
read files as needed, the summary also counts the files whose values came
from a part of the file, not checked to its end (json:
"files_not_checked_to_their_end").
`vormel explain` tells why a cell is empty, and how far such a file was
checked.

A folder gives only the files the module is offered (.xml) or --ext names,
and without -r not its subfolders: what it left out, and why, is said under
the table (on stderr beside tsv; "skipped" in json), one line per kind with
the first names: links to folders not followed, entries that are no regular
file (a FIFO, a socket, a device: never opened), links to nothing, and
folders that could not be read. A file whose top element is not the
one the settings' RootNode names is of another kind: its cells stay empty
and it is counted apart from files in error (in json "another_kind": true).
A column that the settings cannot fill (a comment among the field
definitions takes a field number) stays empty too, and one line on stderr
names its line in the settings (in json the column's "settings_fault").
When stderr is a terminal and the work runs past a second, a line there
counts the files and bytes done of the total; it is rewritten in place, and
erased before anything else is written.

Exit status 1 when a file could not be read, a folder could not be read, a
file named on the command line is of another kind or no regular file, or a
path was not found (files of another kind found in a folder are no error,
nor is a field that answers an error on a file that reads); 2 as for every
command (vormel --help).
)";

// The help for "explain". Its last list item says a path that matched nothing gets its hint in the
// words of vormel check. habits.h gives PathHint as the one place both commands take those words
// from, so this promise holds only while explain and check keep calling the same function. The
// listed causes (a leading '/', '//', '[1]', 'text()', backslashes, spaces around the path) should
// follow what PathHint reports. The --max-width default of 40 is also stated for show and should
// stay the same in both.
const char kExplain[] = R"(Usage: vormel explain [--settings FILE] [--ext LIST] FILE [FIELD[UNIT]...]

For each field of FILE (all by default; FIELD by name or number, [UNIT] for
one unit of a field with units, else every unit) the value as the module
answers it and, where it is an error or empty, why:
  - the file: cannot be opened, is empty, is not well-formed (with the line
    and a caret under the column), names an encoding that is not known,
    refers to an entity that is not declared, or holds no top-level element
    named as the settings' RootNode says;
  - a path: the step that matched nothing, where, and the names that were
    there (one that differs only in letter case or namespace prefix first,
    or one of that name in another namespace, naming both namespaces);
  - an attribute step that names no attribute (the attributes there);
  - a unit past the last item, a template with no items, a special field on
    a node that does not exist or has no children, an element holding more
    than a text;
  - a value cut at the host's buffer (its whole length).
  - where a path that matched nothing is written as the settings never read
    one (a leading '/', '//', '[1]', 'text()', backslashes, spaces around
    it), the fix, in the words of vormel check.
The values come from the module; the reasons are worked out beside it, with
the same document component and path functions, from the same settings.
With settings that read files as needed, FILE is read as far as the module
reads it, and when that is not to its end, a line under the table says
where checking stopped (a line and column of the file, or the fault that
ended the reading) and how many of its bytes were read (a fault after that
point would not show).

  --max-width N   cut values after N characters (default 40, 0: never)
  --ext LIST      more extensions a second file name is known by, as for
                  vormel show (FILE itself is read whatever its name)

Exit status 1 when the file could not be read (or, which should never be,
the reading here disagrees with the module's answer: the Why column then
says so). A field that answers an error on a file that reads is no failure:
a line under the table counts such fields, and the status stays 0.
)";

// The help for "set", with three usage forms: one field with a value, one field with --remove, and
// a batch of FIELD=VALUE pairs written once. Its example, where Author[5] is added as Author[2],
// shows the wording printed when a unit number lies past the last item. The exit statuses here are
// specific to set: 1 for a refused or failed write, with nothing of the batch written, and 2 for a
// value that is not UTF-8. The general table in kOverview repeats the refused-or-unwritten case
// for set.
const char kSet[] = R"(Usage: vormel set FILE FIELD VALUE [--unit UNIT | --new] [--diff | --dry-run]
       vormel set FILE FIELD --remove [--unit UNIT]
       vormel set FILE FIELD=VALUE [FIELD=VALUE...]

Changes values in FILE through the module, which writes the file back; then
prints what each changed field reads in the written file. FIELD is a field's
name or number; for a field with units add [UNIT] (for example
Author[2]=Ivers) or use --unit.

  --unit UNIT   which repeated item: a unit name, or a number from 1 (default:
                the first); a number past the last item adds a new item after
                the last one, and the output says which number it got:
                Author[2]: Ivers (Author[5] is past the last item: added as
                Author[2])
  --new         add a new item before the first one
  --remove      remove what the field names (for a field with units: that
                item's value, and the item when nothing is left in it)
  --diff        write nothing: show what set would write, as a unified diff
                of the file (in its own encoding, shown as UTF-8)
  --dry-run     write nothing: print what set would print
A field without units takes no unit and no --new (exit status 2).

FIELD=VALUE pairs (one or more) are sent as one batch and the file is written
once. An empty value removes the element or attribute the field names, in
either form: FIELD "" as --remove does, and FIELD= in a pair.

The written file: the module keeps the file's own encoding and layout and
changes only what the values need, except that its line ends become CR LF
unless the settings say <lineends>keep</lineends> (which keeps each line end
as the file has it), and a file in UTF-16 is written as UTF-8 (its
declaration says so); set says so on stderr, once, when its write changed
either. It is written to a temporary file beside it (without a name where
the file system allows, else .NAME.vormel-XXXXXX, six random letters and
digits) that then takes the file's place, or (where that would change the
file: a second name, another
user's file, a rename that fails) into the file itself after a complete
copy of the new text; a write into the file that stops part-way keeps that
copy (.NAME.vormel-copy-XXXXXX) and names it. Ctrl-C (SIGINT, SIGTERM,
SIGHUP) waits while the change is written: when the change was written, set
says "interrupted after the change was written" and exits 0; when nothing
was written, it ends as the signal ends it, the file as it was.

--diff and --dry-run make the changes as the module makes them, by its own
change routine, on a copy held in memory, and leave the file untouched:
exit status 0 when the module would write the file, 1 when it would refuse
a change (the reason is said). A dry run cannot foresee a write that fails
(a full disk, a folder that cannot be written to, another program changing
the file meanwhile).

Exit status 1, with the reason, when the module refused a change (a template
or special field, a file it cannot read, an item that is not there to
remove, ...) or the file could not be written (a folder that cannot be
written to, the file changed on disk by another program while vormel ran,
...): nothing is written then, not even the other changes of the batch.
Exit status 2 for a value that is not UTF-8 (the byte is named): the
module would write U+FFFD in its place.
)";

// The help for "check". Its warning list corresponds to the helpers declared in habits.h. Paths
// written as in XPath go with PathHint, a '*' in a template or special field with StarHint, an
// element spelt wrong ("did you mean") with NearestName, an empty RootNode with RootNodeHint, and
// the <reading> and <lineends> texts with ReadingHint and LineEndsHint. A new hint there should be
// listed here. Check's exit statuses differ from every other command's, which is why kOverview
// repeats them under a heading of their own.
const char kCheck[] = R"(Usage: vormel check [FILE] [--strict]
       vormel check --settings FILE [--strict]

Loads the module with the settings FILE (default: Vormel.xml beside the
module) and reports like a compiler, FILE:LINE: message:
  - an error when the module cannot load the file, with the line and column;
  - each field with its number, name, kind (plain, starred, template,
    special 1, 2 or 3), what it reads, and its units;
  - warnings, FILE:LINE:COLUMN, with the fix, for what will never give a
    value: a field without a name, a template without a path, a special
    text other than 1, 2 or 3, an empty RootNode, a node among the fields
    that is no element; an element spelt wrong (did you mean ...?), one
    outside <settings>, a second <settings>; paths written as in XPath (a
    leading '/', '//', '[1]', 'text()', '.'), with backslashes or spaces
    around them; a step after an attribute step; a '*' in the path of a
    template or special field, where it is part of a name; units
    separated by ',' in <positions>; a '[' without ']' in a template; a
    <div> of white space alone; a <reading> other than whole or as-needed
    (files are then read whole); a <lineends> other than keep or crlf
    (written files then get CR LF line ends).
  - how files are read, when <reading> says: whole, or as needed (values
    come from the part of a file parsed up to the answer: a fault in it
    fails the field, one after it does not show, and a field the file lacks
    needs the file read to its end).
  - how written files end their lines: CR LF (also when there is no
    <lineends>), or as the file has them (keep).
  - the findings in the order of their lines.
  --strict   warnings make the exit status 1, for a CI step.
Nothing of this changes what the module does with the file; see
vormel help settings for the format.
Exit status:
  0  the settings are usable (warnings allowed, unless --strict)
  1  the settings have errors: the module cannot load them (a file that is
     not well-formed included), or they give no fields; with --strict, also
     when there are warnings
  2  a wrong command line, or a settings file that cannot be opened (no
     settings file beside the module included), or an unusable temporary
     folder (a private copy of the module reads FILE there)
)";

}  // namespace

// Writes the help text chosen by `command` to std::cout and returns true, or writes nothing and
// returns false for any other name. The comparison is exact and case-sensitive, so "Show" or "
// show" returns false. "settings" is a help topic, not a command. Its text, kSettingsReference,
// comes from settings_reference.h and not from this file. The caller decides what to report when
// false comes back.
bool PrintHelp(const std::string& command) {
  // An empty name means no command was given, so the general overview with the shared exit
  // statuses is shown, rather than the help of one command.
  if (command.empty()) std::cout << kOverview;
  else if (command == "fields") std::cout << kFields;
  else if (command == "show") std::cout << kShow;
  else if (command == "explain") std::cout << kExplain;
  else if (command == "set") std::cout << kSet;
  else if (command == "check") std::cout << kCheck;
  else if (command == "settings") std::cout << kSettingsReference;
  else return false;
  // Reached only after one of the seven branches above has written its text, so true always means
  // exactly one help text was printed.
  return true;
}

}  // namespace vormel::cli
