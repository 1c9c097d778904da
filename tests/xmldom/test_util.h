// Helpers shared by the document component's tests: parsing, locating nodes,
// dumping a tree into a comparable string, catching errors, temp files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "xmldom/xmldom.h"

namespace vormel::xmldom::test {

inline std::shared_ptr<Document> Parse(std::string_view bytes) { return Document::FromBytes(bytes); }

// Runs `f` and returns the Error it raised, or nothing when it raised none.
// Any other exception propagates and fails the test.
template <class F>
std::optional<Error> CatchError(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const Error& e) {
    return e;
  }
  return std::nullopt;
}

inline const char* KindName(NodeKind kind) {
  switch (kind) {
    case NodeKind::kDocument: return "document";
    case NodeKind::kElement: return "element";
    case NodeKind::kAttribute: return "attr";
    case NodeKind::kText: return "text";
    case NodeKind::kCData: return "cdata";
    case NodeKind::kComment: return "comment";
    case NodeKind::kProcessingInstruction: return "pi";
    case NodeKind::kDocumentType: return "doctype";
  }
  return "?";
}

// Quotes a value so that control characters show in failure messages.
inline std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// One line per node: kind, name, namespace URI and (for nodes that are not
// elements) the text; attributes in order below their element. Reading the
// text of an element would change an empty one, so elements show no text.
inline void DumpInto(Node* node, int depth, std::string& out) {
  std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  out += indent + KindName(node->Kind()) + " " + std::string(node->Name());
  if (!node->NamespaceUri().empty()) out += " {" + std::string(node->NamespaceUri()) + "}";
  if (node->Kind() != NodeKind::kElement && node->Kind() != NodeKind::kDocument)
    out += " " + Quote(node->Text());
  out += "\n";
  for (Node* a = node->FirstAttribute(); a != nullptr; a = a->NextAttribute()) {
    out += indent + "  @" + std::string(a->Name());
    if (!a->NamespaceUri().empty()) out += " {" + std::string(a->NamespaceUri()) + "}";
    out += "=" + Quote(a->Text()) + "\n";
  }
  for (Node* c = node->FirstChild(); c != nullptr; c = c->NextSibling()) DumpInto(c, depth + 1, out);
}

inline std::string Dump(Node* node) {
  std::string out;
  DumpInto(node, 0, out);
  return out;
}

inline std::string Dump(Document& doc) { return Dump(doc.DocumentNode()); }

// The tree that the document's UTF-8 serialisation gives when parsed again.
inline std::string ReparsedDump(Document& doc) {
  std::string xml = doc.Xml();
  std::shared_ptr<Document> again;
  try {
    again = Document::FromBytes(xml);
  } catch (const Error& e) {
    return "written text does not parse (" + e.reason() + " at line " + std::to_string(e.line()) + "):\n" +
           xml;
  }
  return Dump(*again);
}

// Locates a node from the document node: "1/0" is child 1 of the document,
// then its child 0; a last step "@2" is attribute 2. "" is the document.
inline Node* Locate(Document& doc, std::string_view path) {
  Node* node = doc.DocumentNode();
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string step(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (step[0] == '@') node = node->AttributeAt(std::stoul(step.substr(1)));
    else node = node->ChildAt(std::stoul(step));
  }
  return node;
}

// The names of the children of `node`, joined with spaces.
inline std::string ChildNames(Node* node) {
  std::string out;
  for (Node* c = node->FirstChild(); c != nullptr; c = c->NextSibling()) {
    if (!out.empty()) out += ' ';
    out += std::string(c->Name());
  }
  return out;
}

// A directory of its own under the system temp dir, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "xmldom_test_XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Write(const std::string& name, std::string_view bytes) const {
    std::string file = (path_ / name).string();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file);
    return file;
  }
  std::string PathOf(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace vormel::xmldom::test
