// Field paths: walking "/"-separated steps below a node, with a final "@name"
// attribute step, by looking nodes up or also creating what is missing.
//
// Paths and names are 8-bit host strings (thread code page); each name is
// converted to UTF-8 before it is compared with the document's names. A step
// names a child by qualified or local name, compared exactly; an empty step
// (leading "/", "//") is looked up as the empty name; a "/" at the end of a
// path adds no step. Errors of the document (xmldom::Error) pass through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xmldom/xmldom.h"

namespace vormel {

// Activates `document`; returns its top-level element named exactly `name`
// (prefix included), or null when the root element bears another name or
// there is none. Other top-level nodes (doctype, PIs, comments) are skipped.
xmldom::Node* FindTopNode(xmldom::Document& document, std::string_view name);

// One step of a field path: where its text stands in the path (an attribute
// step's "@" included) and the name it looks up, converted to UTF-8.
struct PathStep {
  std::string name;        // UTF-8; without the "@" of an attribute step
  std::size_t begin = 0;   // the step's first byte in the path
  std::size_t size = 0;    // the step's length in bytes, "@" included
  bool attribute = false;  // the step begins with "@"

  // The step as the path holds it (host code page).
  std::string_view TextIn(std::string_view path) const { return path.substr(begin, size); }
};
using PathSteps = std::vector<PathStep>;

// Room for this many steps is made at once when a path is split; most paths
// have fewer, and a longer one grows the list.
inline constexpr std::size_t kPathStepsReserved = 6;

// Cuts `path` into its steps, once: at every "/" byte, also one that is the
// second byte of a double-byte character of the thread's code page; a step
// whose first byte is "@" is an attribute step. Each name is converted from
// the thread's code page. A "/" at the end adds no step; an empty path has none.
PathSteps SplitPath(std::string_view path);

// How a walk treats a step that matches nothing.
enum class WalkMode : std::uint8_t {
  kLookup,  // the walk ends with null
  kCreate,  // a missing element or attribute is created (raises Error when it cannot be)
};

// One step of a walk as it went.
struct WalkedStep {
  xmldom::Node* from;   // the node the step looked below
  std::size_t step;     // its position in the steps walked
  xmldom::Node* found;  // what it found or created; null: it matched nothing
};
using WalkTrace = std::vector<WalkedStep>;

// Walks `steps` from `start` and returns the node they lead to: start itself
// for no steps, null when start is null or, in lookup mode, when a step
// matches nothing (the walk stops there). With a trace, appends one entry for
// each step taken, the one that matched nothing included.
xmldom::Node* Walk(xmldom::Node* start, const PathSteps& steps, WalkMode mode, WalkTrace* trace = nullptr);

// Returns the node `path` leads to from `start` (start itself for an empty
// path); null when start is null or, in lookup mode, a step matches nothing.
// Creates missing steps when the owner document's options hold doNodeAutoCreate.
xmldom::Node* ResolvePath(xmldom::Node* start, std::string_view path);

// Returns the text at `path` below `node` in host code page, never creating
// anything; empty when node is null or the path leads nowhere. Raises the
// document's error for an element without a single text child (options are
// then left without doNodeAutoCreate).
std::string ReadPathValue(xmldom::Node* node, std::string_view path);

// Removes the first child or attribute named by the last step of `path`;
// does nothing when node is null, the path is empty or its parent or target
// is missing (in creation mode missing parents are created and stay).
void DeletePathTarget(xmldom::Node* node, std::string path);

}  // namespace vormel
