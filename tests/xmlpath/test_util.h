// Helpers for the path tests: fixtures from inline XML, a short description
// of the node a walk ends on, and the two walk modes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "xmldom/xmldom.h"

namespace vormel::test {

using xmldom::Document;
using xmldom::Node;
using xmldom::NodeKind;

inline std::shared_ptr<Document> Parse(std::string_view xml, bool create) {
  auto doc = Document::FromBytes(xml);
  xmldom::Options options = doc->GetOptions();
  doc->SetOptions(create ? options | xmldom::doNodeAutoCreate
                         : options & ~xmldom::Options{xmldom::doNodeAutoCreate});
  return doc;
}

// "null"; "name a=1 b=2" for an element; "@name=value" for an attribute;
// "name:text" for any other node. Element text is not read, since reading
// it changes an empty element.
inline std::string Describe(Node* node) {
  if (node == nullptr) return "null";
  std::string out(node->Name());
  switch (node->Kind()) {
    case NodeKind::kElement:
      for (Node* a = node->FirstAttribute(); a != nullptr; a = a->NextAttribute())
        out += " " + std::string(a->Name()) + "=" + std::string(a->Text());
      return out;
    case NodeKind::kAttribute: return "@" + out + "=" + std::string(node->Text());
    default: return out + ":" + std::string(node->Text());
  }
}

// The serialisation that `xml` gets once parsed, so that expected trees can
// be written with any quoting.
inline std::string Normal(std::string_view xml) { return Document::FromBytes(xml)->Xml(); }

// Runs `f` and returns the Error it raised, or nothing when it raised none.
template <class F>
std::optional<xmldom::Error> CatchError(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const xmldom::Error& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace vormel::test
