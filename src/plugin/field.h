// The field reader: what a field definition of the settings makes of a field
// (its kind, path, template and separator, whether it has units and may be
// edited), and the answer it gives for a document and a unit.
//
// The module's entry points and the command's explanations call the same
// functions; an optional trace records how an answer came about (the walks
// of the field's paths, step by step, the item chosen, where the reading
// stopped), so that a reason is read off the trace and cannot disagree with
// the answer. Nothing here keeps state; it runs on the calling thread, on
// documents the caller holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "xmldom/xmldom.h"
#include "xmlpath/XMLShared.h"

namespace vormel {

// How a field reads its value, decided in this order: "special" exactly "1",
// "2" or "3"; a "template" that is not empty; a path that holds "*"; plain.
// Any other "special" text is no special field.
enum class FieldKind : std::uint8_t {
  kUnreadable,  // "special", or "template" of a field that is not special, holds more than a text
  kEncoding,    // special 1: the document's encoding
  kFirstChild,  // special 2: the name of the first child node of the node the path names
  kChildCount,  // special 3: the number of child nodes of that node
  kTemplate,    // the template expanded for each item below a container, joined by the separator
  kStarred,     // the text at a path inside the item the unit chooses
  kPlain,       // the text of the element or attribute the path names
};

// True for the three special kinds.
constexpr bool IsSpecial(FieldKind kind) {
  return kind == FieldKind::kEncoding || kind == FieldKind::kFirstChild || kind == FieldKind::kChildCount;
}

// The texts of a field definition's children "special", "xpath", "template"
// and "div" in the host code page: empty when the child is missing, nullopt
// when it holds more than a single text.
struct FieldTexts {
  std::optional<std::string> special;
  std::optional<std::string> xpath;
  std::optional<std::string> templ;
  std::optional<std::string> div;
};

// A field definition as the module reads it.
struct FieldDefinition {
  bool element = true;  // false: the definition is no element, and every text reads as unreadable
  FieldKind kind = FieldKind::kUnreadable;
  std::optional<std::string> special{std::in_place};    // as written; nullopt: unreadable
  std::optional<std::string> path{std::in_place};       // "xpath"
  std::optional<std::string> templ{std::in_place};      // "template"
  std::optional<std::string> separator{std::in_place};  // "div"
  // Offered with the settings' unit list: no "special" text at all (whatever
  // it says) and a "*" anywhere in the path. nullopt when the texts this
  // needs cannot be read.
  std::optional<bool> units;
  // A change request may write it: no "special" text at all, no template,
  // and a path. Special fields of every text, and templates, are refused.
  bool editable = false;
};

// The kind, units and editability that the texts give.
FieldDefinition DefineField(FieldTexts texts);
// The definition of field node `field` (a child of the settings' "fields");
// looks its children up without creating any, and reads only the texts its
// kind uses (the others stay empty: a special field has no template, special
// 1 no path, and only a template has a separator). Never raises.
FieldDefinition ReadFieldDefinition(xmldom::Node* field);

// Raised where a field cannot be read for a reason of its own: its
// definition cannot be read, or the document has no top-level element of
// the configured name, or a special 2 node has no child.
struct FieldError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The answer a field gives.
struct FieldAnswer {
  enum Kind : std::uint8_t { kString, kNumber, kEmpty };
  Kind kind = kEmpty;
  std::string text;         // kString, in the host code page (the whole value)
  std::int32_t number = 0;  // kNumber
};

// One path walked while a field was read.
struct TracedWalk {
  xmldom::Node* start = nullptr;  // null: not walked
  std::string path;               // as written (host code page)
  PathSteps steps;
  WalkTrace walk;               // one entry per step taken
  xmldom::Node* end = nullptr;  // where it led; null: a step matched nothing
};

// How a field was read, up to its answer or to the failure that ended it.
struct FieldTrace {
  enum Stage : std::uint8_t {
    kDefinition,  // a text of the definition cannot be read (`unreadable` names it)
    kEncoding,    // the document's encoding is read
    kTop,         // the top-level element is looked for
    kPath,        // the field's path, or the container's, is walked
    kItems,       // the items below the container are scanned
    kInside,      // a path inside an item is walked (starred subpath, template placeholder)
    kFirstChild,  // the first child of `read` is asked for
    kText,        // the text of `read` is read
    kDone,        // the answer was given
  };
  Stage stage = kDefinition;
  const char* unreadable = nullptr;  // kDefinition: "special", "xpath", "template" or "div"
  xmldom::Node* top = nullptr;
  TracedWalk path;               // the field's path; for starred and template fields the container's
  std::string item_name;         // starred and template fields, UTF-8
  std::int64_t wanted = 0;       // starred: the number of the item asked for (from 1)
  std::size_t items = 0;         // items seen: starred, up to the wanted one (all when it is missing);
                                 // template: up to the one being expanded
  xmldom::Node* item = nullptr;  // the item read in or being expanded
  TracedWalk inside;             // the starred subpath, or the template placeholder read last
  xmldom::Node* read = nullptr;  // the node whose text or first child was asked for last
};

// The answer of `field` for `unit` (below 0 counts as 0) of `document`,
// whose top-level element is named `root_name` (host code page). Walks in
// lookup mode: creates nothing in the document. Raises FieldError, or the
// document's Error (a text that is not a single text node), on failure;
// with a trace, its stage then says where.
FieldAnswer ReadField(xmldom::Document& document, std::string_view root_name, const FieldDefinition& field,
                      int unit, FieldTrace* trace = nullptr);

// How a change was made, as far as it went.
struct ChangeTrace {
  xmldom::Node* top = nullptr;
  std::string container_path;      // the path up to "*", or the whole path (host code page)
  std::string item_name;           // starred, UTF-8
  std::string subpath;             // starred: the path inside the item (host code page)
  std::int64_t count = 0;          // starred: the items seen (all of them when none was chosen)
  int item = -1;                   // starred: the item (from 0) the change landed on
  bool added = false;              // starred: a new item was made for it
  xmldom::Node* target = nullptr;  // the node whose text was set last
};

// Changes the text at `path` (an editable field's path; host code page) of
// `document`, whose top-level element is named `root_name`, to `new_value`
// (UTF-8), or removes what the path names when it is empty. For a path with
// "*", `unit` chooses the item: -1 a new first item, a unit past the last a
// new item after it. Walks as the document's options say (a change request
// creates what is missing). False when the change is refused: an empty value
// for an item that does not exist. Raises FieldError when the document has
// no such top-level element, and the document's Error when a node refuses.
bool ChangeField(xmldom::Document& document, std::string_view root_name, std::string path, int unit,
                 const std::string& new_value, ChangeTrace* trace = nullptr);

// One change request's work on a held document, the one routine the
// module's ContentSetValue and the command's explanation of a change share:
// reads `document` to its end (a file with a fault anywhere refuses every
// change), begins recording, makes the change with ChangeField in creation
// mode, and commits it; a change that raises is rolled back whole, the
// document left as it was before the call, and the error raised on. False,
// committed, when ChangeField refuses (a refused removal keeps the elements
// its container path created, as the module does). The document's options
// are 0 on return, however it returns.
bool MakeChange(xmldom::Document& document, std::string_view root_name, const std::string& path, int unit,
                const std::string& new_value, ChangeTrace* trace = nullptr);

// The text as it is written to a file: line breaks (CR LF, CR or LF) as CR
// LF, and a CR LF after the last line.
std::string WithCrLf(std::string_view text);
// The bytes a write of `document` gives, in its encoding: each line end
// kept where the source has it (`keep_line_ends`, the settings' <lineends>
// keep), or WithCrLf of its text.
std::string TextToWrite(xmldom::Document& document, bool keep_line_ends);

// The reading of target documents that the text of the settings' "reading"
// element names: "as-needed", with ASCII white space around it, reads a
// document only as far as the requests need; anything else ("whole", empty,
// an unknown word) reads whole files.
xmldom::Reading ReadingNamed(std::string_view text);
// The reading the settings element `settings` chooses: ReadingNamed of the
// text of its first "reading" child, looked up without creating it; whole
// when there is none or it holds more than a text. Never raises.
xmldom::Reading ReadingOf(xmldom::Node* settings);
// Whether the text of the settings' "lineends" element keeps each file's
// line ends when it is written: "keep", with ASCII white space around it;
// anything else ("crlf", empty, an unknown word) writes CR LF line ends.
bool LineEndsKeptNamed(std::string_view text);
// LineEndsKeptNamed of the text of the first "lineends" child of the
// settings element `settings`, looked up without creating it; false when
// there is none or it holds more than a text. Never raises.
bool LineEndsKeptOf(xmldom::Node* settings);

}  // namespace vormel
