// The settings file read on its own (with expat, not through the module), so
// that `check` can tell each field's kind and where it stands in the file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vormel::cli {

struct XmlNode {
  enum Kind { kElement, kText, kCData, kComment, kInstruction };
  Kind kind = kElement;
  std::string name;  // elements and processing instructions
  std::string text;  // text, CDATA, comments
  long line = 0;
  std::vector<XmlNode> children;

  // The first child element of that name, or null.
  const XmlNode* Child(const std::string& child_name) const;
  // The text an element holds: that of its one text or CDATA child, "" when
  // it has no children, nothing when it holds anything else.
  std::optional<std::string> Text() const;
};

struct XmlRead {
  bool ok = false;
  std::string error;  // why not
  long line = 0;
  std::vector<XmlNode> top;  // the nodes directly under the document
};

// The encoding the XML declaration at the start of `bytes` names, or "".
std::string DeclaredEncoding(const std::string& bytes);

// Reads a file in UTF-8, UTF-16 or any encoding its declaration names that
// the system can convert. White space between elements makes no node.
XmlRead ReadXmlFile(const std::string& file_name);

}  // namespace vormel::cli
