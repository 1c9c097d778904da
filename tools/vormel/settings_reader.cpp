/*
 * Reads an XML file into a tree of XmlNode values that keep each node's kind and starting line,
 * driven by expat's callbacks. ReadXmlFile loads the raw bytes, strips a UTF-8 byte order mark,
 * turns any declared encoding expat lacks into UTF-8 through os::ToUtf8, and feeds everything to a
 * single XML_Parse call. Builder is the parser's user data: its handlers append nodes to the
 * innermost open element, or to the document-level list, and buffer character data until the next
 * piece of markup flushes it as a text node. Child and Text then let callers look up elements and
 * their text.
 */
#include "settings_reader.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "os.h"

namespace vormel::cli {

// Scans in document order, so with duplicate names the earliest element wins; text, comment and
// instruction children never match.
const XmlNode* XmlNode::Child(const std::string& child_name) const {
  for (const auto& child : children)
    if (child.kind == kElement && child.name == child_name) return &child;
  return nullptr;
}

// Looks only at the kind and count of children: a lone comment child, or text followed by a CDATA
// section (two nodes), both give nullopt.
std::optional<std::string> XmlNode::Text() const {
  if (children.empty()) return std::string();
  if (children.size() == 1 && (children[0].kind == kText || children[0].kind == kCData))
    return children[0].text;
  return std::nullopt;
}

namespace {

// State shared by the expat callbacks: `top` holds document-level nodes, `text` gathers one run of
// character data, and `text_line` is the line where that run began.
struct Builder {
  XML_Parser parser = nullptr;
  std::vector<XmlNode> top;
  std::vector<XmlNode*> open;  // the element being filled, innermost last
  std::string text;
  long text_line = 0;
  bool in_cdata = false;

  std::vector<XmlNode>& Siblings() { return open.empty() ? top : open.back()->children; }
  long Line() const { return static_cast<long>(XML_GetCurrentLineNumber(parser)); }

  // A run made only of spaces, tabs and line breaks (indentation such as "\n  ") is dropped; a run
  // with any other character, such as " a ", is kept whole with its spaces. The buffer is cleared
  // either way.
  void Flush() {
    if (text.find_first_not_of(" \t\r\n") != std::string::npos)
      Siblings().push_back({XmlNode::kText, {}, text, text_line, {}});
    text.clear();
  }

  static Builder& Of(void* data) { return *static_cast<Builder*>(data); }
  // Attributes are ignored. Pending text is flushed first so it precedes this element among its
  // siblings; the new node is then both appended and pushed as the open element.
  static void Start(void* data, const XML_Char* name, const XML_Char**) {
    Builder& b = Of(data);
    b.Flush();
    b.Siblings().push_back({XmlNode::kElement, name, {}, b.Line(), {}});
    b.open.push_back(&b.Siblings().back());
  }
  // Flushing before the pop puts text that ends the element inside it rather than in its parent.
  static void End(void* data, const XML_Char*) {
    Builder& b = Of(data);
    b.Flush();
    b.open.pop_back();
  }
  // expat may hand one run over in several calls, so pieces are appended and the line is taken
  // only from the first piece; inside CDATA the line set by StartCData stands.
  static void Text(void* data, const XML_Char* s, int len) {
    Builder& b = Of(data);
    if (b.text.empty() && !b.in_cdata) b.text_line = b.Line();
    b.text.append(s, static_cast<std::size_t>(len));
  }
  // Text before the section becomes its own node, so the section's content starts from an empty
  // buffer.
  static void StartCData(void* data) {
    Builder& b = Of(data);
    b.Flush();
    b.in_cdata = true;
    b.text_line = b.Line();
  }
  // Unlike Flush, the section is kept even when it is empty or only white space.
  static void EndCData(void* data) {
    Builder& b = Of(data);
    b.Siblings().push_back({XmlNode::kCData, {}, b.text, b.text_line, {}});
    b.text.clear();
    b.in_cdata = false;
  }
  static void Comment(void* data, const XML_Char* s) {
    Builder& b = Of(data);
    b.Flush();
    b.Siblings().push_back({XmlNode::kComment, {}, s, b.Line(), {}});
  }
  static void Instruction(void* data, const XML_Char* target, const XML_Char* s) {
    Builder& b = Of(data);
    b.Flush();
    b.Siblings().push_back({XmlNode::kInstruction, target, s, b.Line(), {}});
  }
};

// Each byte goes through unsigned char so tolower gets a valid argument for bytes above 127;
// multibyte UTF-8 sequences pass through unchanged.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Searches only up to the first "?>" (or the whole input when there is none) and takes the text
// between the first quote after "encoding" and the next quote of the same kind, so
// `encoding='latin2'` gives "latin2". No "<?xml" at offset 0, or no closing quote, gives "".
std::string DeclaredEncoding(const std::string& bytes) {
  if (bytes.rfind("<?xml", 0) != 0) return {};
  std::size_t end = bytes.find("?>");
  std::string declaration = bytes.substr(0, end);
  std::size_t at = declaration.find("encoding");
  if (at == std::string::npos) return {};
  std::size_t quote = declaration.find_first_of("\"'", at);
  if (quote == std::string::npos) return {};
  std::size_t close = declaration.find(declaration[quote], quote + 1);
  if (close == std::string::npos) return {};
  return declaration.substr(quote + 1, close - quote - 1);
}

XmlRead ReadXmlFile(const std::string& file_name) {
  XmlRead read;
  // Binary mode keeps every byte, including line breaks, as it is on disk.
  std::ifstream in(file_name, std::ios::binary);
  if (!in) {
    read.error = "cannot be read";
    return read;
  }
  std::stringstream content;
  content << in.rdbuf();
  std::string bytes = content.str();

  // expat reads UTF-8, UTF-16 and ISO-8859-1 itself; other encodings are
  // turned into UTF-8 first, which keeps every line break where it was.
  const char* parse_as = nullptr;
  // With a UTF-16 byte order mark the bytes go to expat untouched; the ASCII "<?xml" test could
  // not match them anyway.
  bool bom16 = bytes.size() >= 2 &&
               ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
  if (!bom16) {
    // Removing the UTF-8 byte order mark puts any declaration at offset 0, where DeclaredEncoding
    // looks for it.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
    std::string label = Lower(DeclaredEncoding(bytes));
    // Labels expat reads itself leave `parse_as` null, so expat detects the encoding; any other
    // label is converted, and passing "UTF-8" to XML_ParserCreate makes expat override the label
    // still in the declaration.
    if (!label.empty() && label != "utf-8" && label != "utf8" && label != "us-ascii" &&
        label != "iso-8859-1" && label != "utf-16") {
      std::optional<std::string> converted = os::ToUtf8(label, bytes);
      if (!converted) {
        // The message repeats the label as written in the file, not the lowercased one.
        read.error = "encoding \"" + DeclaredEncoding(bytes) + "\" cannot be read here";
        return read;
      }
      bytes = *converted;
      parse_as = "UTF-8";
    }
  }

  Builder builder;
  builder.parser = XML_ParserCreate(parse_as);
  if (!builder.parser) {
    read.error = "no XML parser";
    return read;
  }
  XML_SetUserData(builder.parser, &builder);
  XML_SetElementHandler(builder.parser, Builder::Start, Builder::End);
  XML_SetCharacterDataHandler(builder.parser, Builder::Text);
  XML_SetCdataSectionHandler(builder.parser, Builder::StartCData, Builder::EndCData);
  XML_SetCommentHandler(builder.parser, Builder::Comment);
  XML_SetProcessingInstructionHandler(builder.parser, Builder::Instruction);
  // Each open element is the last node of its parent's list, and only the
  // innermost list grows, so the pointers in `open` stay valid.
  bool parsed =
      XML_Parse(builder.parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) != XML_STATUS_ERROR;
  // On failure the message and line are where expat stopped, and `top` stays empty with `ok`
  // false.
  if (!parsed) {
    read.error = XML_ErrorString(XML_GetErrorCode(builder.parser));
    read.line = static_cast<long>(XML_GetCurrentLineNumber(builder.parser));
  } else {
    read.ok = true;
    read.top = std::move(builder.top);
  }
  // Freed on both paths.
  XML_ParserFree(builder.parser);
  return read;
}

}  // namespace vormel::cli
