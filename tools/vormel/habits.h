// Habits that make a setting match nothing: paths written as in XPath, with
// backslashes or spaces around them, and element names of the settings
// spelt wrong. `vormel check` warns of them where the settings say them and
// `vormel explain` adds the same words where such a path matched nothing, so
// both say one thing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xmldom/xmldom.h"

namespace vormel::cli {

// What is wrong with field path `path` (an "xpath" text or a template
// placeholder) and how to write it, or nothing when it looks as a path of
// these settings should. `root_name` is the settings' RootNode.
std::optional<std::string> PathHint(std::string_view path, std::string_view root_name);

// What is wrong with a "*" in the path of a special field (`special`) or of
// a template, where it marks no repeated item and is part of a name; nothing
// when the path holds none.
std::optional<std::string> StarHint(std::string_view path, bool special);

// The same for the RootNode text itself.
std::optional<std::string> RootNodeHint(std::string_view root_name);

// Why the module cannot load settings file `file`, found by reading it as
// the module does (the document, its top element, the text of RootNode):
// the place (line 0: none) and the reason. A file without a declaration
// that is not UTF-8 is said to be so, with the declaration to add.
struct SettingsProblem {
  long line = 0;
  long column = 0;
  std::string reason;
};
std::optional<SettingsProblem> SettingsLoadProblem(const std::string& file);

// Why settings file `file`, which the module loads, gives no fields: its
// top element is not "wdx_Vormel" (letter case counts), or it lacks
// <settings> or <fields>, or <fields> is empty; the place is the element
// that says so. Nothing when it defines fields, or cannot be read here.
// show, fields and check give the same reason.
std::optional<SettingsProblem> FieldlessProblem(const std::string& file);

// Where the byte order mark (or the UTF-16 form of the first bytes) of an
// XML file and the encoding its declaration names disagree, which no parser
// reads: what each says, and the fix. Nothing when they agree.
std::optional<std::string> EncodingMismatch(const std::string& bytes);

// What is wrong with a <reading> text and how to write it, or nothing for a
// text the module knows: "", "whole" or "as-needed", white space around it
// ignored.
std::optional<std::string> ReadingHint(std::string_view text);
// The same for a <lineends> text: "", "keep" or "crlf" are known.
std::optional<std::string> LineEndsHint(std::string_view text);

// The number of edits (a letter added, removed or changed, or two
// neighbouring letters swapped) that turn `a` into `b`, ASCII letter case
// ignored. Every nearness of names the command reports is measured by it,
// so that check and explain name the same one.
std::size_t EditDistance(std::string_view a, std::string_view b);

// The element of `known` that `name` is most likely a misspelling of
// (letter case, a letter or two, a word used elsewhere for it), or "".
std::string NearestName(std::string_view name, const std::vector<std::string>& known);

}  // namespace vormel::cli
