// The settings file's vocabulary, written once: every element of
// "Vormel.xml" that the module reads, where it stands, whether the module
// offers fields without it, the words it knows and what a missing one means.
//
// The module's loader and field reader look their elements up by these
// names; `vormel check` knows the elements (and the misspellings of them)
// from this table, `vormel explain`'s hints say what it says, and the
// command's tests hold the settings reference (docs/settings.md) to it. A
// new setting is one row here and the code that acts on its value.
//
// Constant data only; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vormel::schema {

// Where an element stands.
enum class Parent : unsigned char {
  kDocument,  // the top element of the file
  kTop,       // a child of the top element
  kSettings,  // a child of "settings"
  kField,     // a child of a field definition (any child of "fields")
};

// The elements, in the order of the table below.
enum Id : unsigned char {
  kTop,
  kSettings,
  kRootNode,
  kPositions,
  kFields,
  kReading,
  kLineEnds,
  kName,
  kXPath,
  kTemplate,
  kDiv,
  kSpecial,
  kCount,
};

struct Element {
  const char* name;  // exactly, letter case included
  Parent parent;
  // True: without it the module offers no fields.
  bool required;
  // The words it knows, in the order a hint names them; empty: any text.
  std::array<std::string_view, 3> words;
  // The word a missing or empty element reads as (one of `words`); "" for
  // an element of free text, which reads as the empty text.
  std::string_view fallback;
  // What the module does when the text is none of `words` (or cannot be
  // read): the fallback's effect, said as a clause.
  const char* fallback_effect;
  // What it holds, and what a missing one means, as the reference's table
  // of elements says it (its "when missing" column).
  const char* meaning;
  const char* when_missing;
};

// The table; row `id` describes element `id`.
inline constexpr std::array<Element, kCount> kElements = {{
    {"wdx_Vormel",
     Parent::kDocument,
     true,
     {},
     "",
     "",
     "marks the file as Vormel settings",
     "no settings: no fields"},
    {"settings", Parent::kTop, true, {}, "", "", "holds everything below", "no fields"},
    {"RootNode",
     Parent::kSettings,
     false,
     {},
     "",
     "",
     "the name of the top element of the files to read",
     "no file matches: every field is empty"},
    {"positions",
     Parent::kSettings,
     false,
     {},
     "",
     "",
     "the unit names, separated by \"|\", for fields with a repeat marker",
     "such fields have no units: only the first item shows"},
    {"fields", Parent::kSettings, true, {}, "", "", "the field definitions, in order", "no fields"},
    {"reading",
     Parent::kSettings,
     false,
     {"whole", "as-needed"},
     "whole",
     "files are read whole",
     "how much of each file is read",
     "`whole`"},
    {"lineends",
     Parent::kSettings,
     false,
     {"keep", "crlf"},
     "crlf",
     "written files get CR LF line ends",
     "the line ends of a changed file",
     "`crlf`"},
    {"name", Parent::kField, false, {}, "", "", "the field's name in the file manager", "an empty name"},
    {"xpath",
     Parent::kField,
     false,
     {},
     "",
     "",
     "where the value lies: a path below RootNode",
     "the top element's own text, and the field cannot be changed"},
    {"template",
     Parent::kField,
     false,
     {},
     "",
     "",
     "a text expanded for each item the path names",
     "a plain field"},
    {"div",
     Parent::kField,
     false,
     {},
     "",
     "",
     "what goes between two expansions of a template",
     "nothing between them"},
    {"special",
     Parent::kField,
     false,
     {"1", "2", "3"},
     "",
     "",
     "1, 2 or 3: the file's encoding, the name of the first child, the number of children",
     "a plain field"},
}};

// The name of element `id`.
constexpr const char* Name(Id id) { return kElements[id].name; }

// The names of the elements that stand in `parent`, in the table's order.
std::vector<std::string> NamesIn(Parent parent);

// The row of the element named exactly `name` (no two rows share a name),
// or null.
const Element* Find(std::string_view name);

// True when `text`, without the ASCII white space around it, is `word` of
// element `id`: how the module reads a setting's word.
bool Says(Id id, std::string_view text, std::string_view word);

// The word of element `id` that `text` says (white space around it
// ignored); "" when it says none of them.
std::string_view WordOf(Id id, std::string_view text);

}  // namespace vormel::schema
