// A load's whole answer as one string, for comparing the module's loading
// (the reader of the common document first) with expat's alone: the error,
// or every node in document order with its place in the source, the
// encoding, the text written from the tree alone, and the written text in
// both line-end modes, before and after an edit of the root's first
// attribute.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xmldom/document_impl.h"
#include "xmldom/xmldom.h"

namespace vormel::xmldom::testing {

inline void Put(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
  out += ' ';
}

inline void PutPlace(std::string& out, Document& document, const Node* node) {
  const Place p = document.PlaceOf(node);
  out += std::to_string(p.offset) + "," + std::to_string(p.line) + "," + std::to_string(p.column) + " ";
}

// Every node in document order with its depth, kind, name, namespace, text
// (not an element's: asking adds a text node to an empty one), place and
// attributes. Without `places` no node's place in the source; without
// `declaration` no XML declaration (writing a wide document replaces it).
inline std::string Dump(Document& document, bool places = true, bool declaration = true) {
  std::string out;
  std::vector<std::pair<Node*, int>> stack;
  for (Node* top = document.DocumentNode()->FirstChild(); top; top = top->NextSibling()) {
    if (!declaration && top->Kind() == NodeKind::kProcessingInstruction && top->Name() == "xml") continue;
    stack.emplace_back(top, 0);
    while (!stack.empty()) {
      auto [node, depth] = stack.back();
      stack.pop_back();
      out += std::to_string(depth) + "/" + std::to_string(static_cast<int>(node->Kind())) + " ";
      Put(out, node->Name());
      Put(out, node->NamespaceUri());
      if (node->Kind() != NodeKind::kElement) Put(out, node->Text());
      if (places) PutPlace(out, document, node);
      for (Node* a = node->FirstAttribute(); a; a = a->NextAttribute()) {
        out += "@";
        Put(out, a->Name());
        Put(out, a->NamespaceUri());
        Put(out, a->Text());
        if (places) PutPlace(out, document, a);
      }
      out += '\n';
      std::vector<Node*> children;
      for (Node* c = node->FirstChild(); c; c = c->NextSibling()) children.push_back(c);
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
  }
  return out;
}

// What a load gave: the error, or the tree's dump, encoding and texts.
// `window`: what the reader of the common document holds at a time.
inline std::string Answer(Document& document, std::string_view bytes, Readers readers,
                          std::size_t window = sizes::kCommonReaderWindow) {
  try {
    LoadTree(document, BytesSourceOf(bytes), Reading::kWhole, readers, window);
    DocumentAccess::Of(document).source.assign(bytes);
  } catch (const Error& e) {
    return "error " + std::to_string(static_cast<int>(e.code())) + " " + e.reason() + " [" + e.detail() +
           "] " + std::to_string(e.offset()) + "," + std::to_string(e.line()) + "," +
           std::to_string(e.column()) + " " + e.encoding();
  }
  std::string out = Dump(document);
  out += "encoding " + document.Encoding() + "\n";
  // Written from the tree alone, without the source's bytes: the layout as
  // the tree holds it.
  out += "tree " + document.Xml() + "\n";
  out += "own " + document.SaveText(LineEnds::kOwn) + "\n";
  out += "keep " + document.SaveText(LineEnds::kKeep) + "\n";
  if (Node* root = document.RootElement(); root && root->FirstAttribute()) {
    root->FirstAttribute()->SetText("edited\r\n");
    out += "edited " + document.SaveText(LineEnds::kOwn) + "\n";
    out += "edited, kept " + document.SaveText(LineEnds::kKeep) + "\n";
  }
  return out;
}

}  // namespace vormel::xmldom::testing
