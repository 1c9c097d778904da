// xmltree FILE...: loads each file with the document component and prints its
// tree, one node per line, indented by depth: the kind, the name, the text,
// and the attributes. A file that cannot be loaded prints the error and makes
// the exit status 1.
#include <cstdio>
#include <string>

#include "xmldom/xmldom.h"

namespace {

using vormel::xmldom::Document;
using vormel::xmldom::Node;
using vormel::xmldom::NodeKind;

const char* KindName(NodeKind kind) {
  switch (kind) {
    case NodeKind::kDocument: return "document";
    case NodeKind::kElement: return "element";
    case NodeKind::kAttribute: return "attribute";
    case NodeKind::kText: return "text";
    case NodeKind::kCData: return "cdata";
    case NodeKind::kComment: return "comment";
    case NodeKind::kProcessingInstruction: return "pi";
    case NodeKind::kDocumentType: return "doctype";
  }
  return "?";
}

// Texts are shown on one line: line breaks and tabs as \n and \t.
std::string OneLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

void Print(Document& doc) {
  std::printf("encoding: \"%s\"\n", doc.Encoding().c_str());
  // Walk the tree in document order without recursion.
  Node* n = doc.DocumentNode()->FirstChild();
  int depth = 0;
  while (n) {
    std::printf("%*s%s %.*s", depth * 2, "", KindName(n->Kind()), static_cast<int>(n->Name().size()),
                n->Name().data());
    if (!n->NamespaceUri().empty())
      std::printf(" {%.*s}", static_cast<int>(n->NamespaceUri().size()), n->NamespaceUri().data());
    for (Node* a = n->FirstAttribute(); a; a = a->NextAttribute())
      std::printf(" @%.*s=\"%s\"", static_cast<int>(a->Name().size()), a->Name().data(),
                  OneLine(a->Text()).c_str());
    bool leaf = n->Kind() != NodeKind::kElement || !n->HasChildNodes();
    if (n->Kind() != NodeKind::kElement) {
      std::printf(" \"%s\"", OneLine(n->Text()).c_str());
    } else if (n->ChildCount() == 1 && n->FirstChild()->Kind() == NodeKind::kText) {
      std::printf(" = \"%s\"", OneLine(n->Text()).c_str());
      leaf = true;
    }
    std::printf("\n");
    if (!leaf) {
      n = n->FirstChild();
      ++depth;
      continue;
    }
    while (n && !n->NextSibling()) {
      n = n->Parent();
      --depth;
      if (n && n->Kind() == NodeKind::kDocument) n = nullptr;
    }
    if (n) n = n->NextSibling();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: xmltree FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    try {
      auto doc = Document::FromFile(argv[i]);
      if (argc > 2) std::printf("== %s\n", argv[i]);
      Print(*doc);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
      status = 1;
    }
  }
  return status;
}
