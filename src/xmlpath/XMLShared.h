// Field paths: walking "/"-separated steps below a node, with a final "@name"
// attribute step, by looking nodes up or also creating what is missing.
//
// Paths and names are 8-bit host strings (thread code page); each name is
// converted to UTF-8 before it is compared with the document's names. A step
// names a child by qualified or local name, compared exactly; an empty step
// (leading "/", "//") is looked up as the empty name; a "/" at the end of a
// path adds no step. Errors of the document (xmldom::Error) pass through.
#pragma once

#include <string>
#include <string_view>

#include "xmldom/xmldom.h"

namespace vormel {

// Activates `document`; returns its top-level element named exactly `name`
// (prefix included), or null when the root element bears another name or
// there is none. Other top-level nodes (doctype, PIs, comments) are skipped.
xmldom::Node* FindTopNode(xmldom::Document& document, std::string_view name);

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
