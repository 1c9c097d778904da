// Serialising the tree, without recursion, in the document's own encoding.
#include <memory>
#include <utility>
#include <vector>

#include "platform/charset.h"
#include "xmldom/document_impl.h"

namespace vormel::xmldom {

namespace {

using A = DocumentAccess;
using Impl = Document::Impl;

class Writer {
 public:
  Writer(Impl& impl, bool as_saved, std::string_view source, LineEnds line_ends)
      : d_(impl), as_saved_(as_saved), source_(source), keep_line_ends_(line_ends == LineEnds::kKeep) {}
  std::string Run();

 private:
  // Markup and names: every character must exist in the target encoding.
  void Markup(std::string_view text) { Put(text, false); }
  // Text and attribute values, escaped; missing characters become references.
  void Escaped(std::string_view text, bool attribute);
  // Writes layout number `number` (none for 0).
  void Layout(std::uint32_t number);
  // The layout before node n, and the one before the end of `parent`'s
  // content: kept line ends take it from the source where it still stands
  // there between two nodes that do. `sourced` is the nearest sibling
  // before n, or the last child of `parent`, that stands in the source;
  // null when none does.
  void LayoutBefore(Node* n, Node* sourced);
  void LayoutAtEnd(Node* parent, Node* sourced);
  // Copies source bytes [begin, end) when they are white space that reads as
  // layout `number`; false when they are not.
  bool CopiedLayout(std::size_t begin, std::size_t end, std::uint32_t number);
  // ASCII white space of the source, as it stood: its line ends unconverted.
  void Raw(std::string_view ascii) {
    Flush();
    out_ += ascii;
  }
  // The white space of an element's source start tag: before each attribute
  // (by name, UTF-8) and before its closing ">" or "/>". Empty when the
  // element stands in no source or the tag cannot be decoded.
  struct TagSpace {
    std::vector<std::pair<std::string, std::string>> before;
    std::string tail;
    const std::string* Before(std::string_view name) const {
      for (const auto& [attribute, space] : before)
        if (attribute == name) return &space;
      return nullptr;
    }
  };
  TagSpace SourceTagSpace(Node* element);
  // The source's first line end (CR LF, LF or CR), LF when it has none.
  std::string FirstLineEnd() const;
  void CData(std::string_view text);
  void Declaration(Node* pi);
  void Put(std::string_view utf8, bool char_refs);
  void Flush();
  void StartTag(Node* element);
  void EndTag(Node* element);
  // Nodes that no edit touched are copied as they stood in the source.
  bool HasSource(Node* n) const;
  bool Untouched(Node* n) const;
  void CopySource(std::size_t begin, std::size_t end);
  // Where node n stood in the source, [begin, end); false when unknown.
  bool SourceRange(Node* n, std::size_t& begin, std::size_t& end) const;
  // Writes an element's start tag and its closing ">", copied when it can be.
  void OpenTag(Node* element);
  // Where the element's start tag ends in the source; npos when unknown.
  std::size_t SourceTagEnd(Node* element) const;
  // Where the element's end tag ("</") begins in the source; npos when the
  // element closed at once or stands in no source.
  std::size_t SourceEndTag(Node* element) const;
  // The source's character (UTF-16 code unit in a wide form) at byte i, and
  // whether the start tag ending at tag_end closes its element ("/>").
  unsigned SourceChar(std::size_t i) const;
  bool ClosesAtOnce(std::size_t tag_end) const { return SourceChar(tag_end - (wide_ ? 4 : 2)) == '/'; }
  // Text, CDATA, comments and processing instructions in the writer's form.
  void WriteGenerated(Node* n);
  // The converter from a wide source to UTF-8.
  platform::Charset* WideCharset();

  Impl& d_;
  bool as_saved_;
  std::string_view source_;  // the bytes the tree was read from; empty when unknown
  bool keep_line_ends_;
  std::string newline_ = "\n";  // a line break written anew
  bool wide_ = false;           // read as UTF-16: written as UTF-8 with a new declaration
  std::unique_ptr<platform::Charset> charset_;
  std::unique_ptr<platform::Charset> wide_charset_;
  std::string out_;
  std::string pending_;  // UTF-8 waiting to be converted, all of one kind
  bool pending_refs_ = false;
};

void Writer::Put(std::string_view utf8, bool char_refs) {
  std::string with_newlines;
  if (newline_ != "\n" && utf8.find('\n') != std::string_view::npos) {
    for (char c : utf8) {
      if (c == '\n') {
        with_newlines += newline_;
      } else {
        with_newlines += c;
      }
    }
    utf8 = with_newlines;
  }
  if (!charset_) {
    out_ += utf8;
    return;
  }
  if (char_refs != pending_refs_) Flush();
  pending_refs_ = char_refs;
  pending_ += utf8;
}

void Writer::Flush() {
  if (pending_.empty()) return;
  try {
    charset_->Encode(pending_, out_, pending_refs_);
  } catch (const platform::CharsetError& e) {
    throw Error(ErrorCode::kNotEncodable, std::string("The document cannot be written: ") + e.what());
  }
  pending_.clear();
}

void Writer::Escaped(std::string_view text, bool attribute) {
  std::string escaped;
  std::size_t done = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* replacement = nullptr;
    switch (text[i]) {
      case '&': replacement = "&amp;"; break;
      case '<': replacement = "&lt;"; break;
      case '>':
        if (!attribute && i >= 2 && text[i - 1] == ']' && text[i - 2] == ']') replacement = "&gt;";
        break;
      case '"':
        if (attribute) replacement = "&quot;";
        break;
      case '\r': replacement = "&#13;"; break;
      case '\n':
        if (attribute) replacement = "&#10;";
        break;
      case '\t':
        if (attribute) replacement = "&#9;";
        break;
      default: break;
    }
    if (!replacement) continue;
    escaped.append(text.substr(done, i - done));
    escaped += replacement;
    done = i + 1;
  }
  if (done == 0) {
    Put(text, true);
  } else {
    escaped.append(text.substr(done));
    Put(escaped, true);
  }
}

void Writer::Layout(std::uint32_t number) {
  if (!number) return;
  std::string_view layout = d_.LayoutText(number);
  if (layout.find('\r') == std::string_view::npos) {
    Markup(layout);
    return;
  }
  for (char c : layout) {
    if (c == '\r') {
      Markup("&#13;");
    } else {
      Markup(std::string_view(&c, 1));
    }
  }
}

bool Writer::CopiedLayout(std::size_t begin, std::size_t end, std::uint32_t number) {
  if (!keep_line_ends_ || begin > end || end > source_.size()) return false;
  // White space is ASCII in every form the source may have; a wide one has
  // it in code units of two bytes.
  const std::size_t unit = wide_ ? 2 : 1;
  std::string raw;
  for (std::size_t i = begin; i + unit <= end; i += unit) {
    const unsigned c = SourceChar(i);
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    raw += static_cast<char>(c);
  }
  std::string_view layout = d_.LayoutText(number);
  std::size_t at = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\r') {
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      c = '\n';
    }
    if (at == layout.size() || layout[at++] != c) return false;
  }
  if (at != layout.size()) return false;
  Raw(raw);
  return true;
}

void Writer::LayoutBefore(Node* n, Node* sourced) {
  std::uint32_t number = d_.Layout(n);
  Node* parent = d_.At(A::Parent(n));
  if (keep_line_ends_ && HasSource(n) && parent) {
    // The source between n and the node before it there: nodes added
    // between them stand in no source.
    std::size_t begin = std::string_view::npos;
    if (sourced) {
      begin = A::SourceEnd(sourced);
    } else if (parent->Kind() == NodeKind::kDocument) {
      begin = d_.form == TextForm::kUtf8Bom && source_.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    } else {
      std::size_t tag_end = SourceTagEnd(parent);
      if (tag_end != std::string_view::npos && !ClosesAtOnce(tag_end)) begin = tag_end;
    }
    if (begin != std::string_view::npos && CopiedLayout(begin, A::SourceBegin(n), number)) return;
  }
  Layout(number);
}

void Writer::LayoutAtEnd(Node* parent, Node* sourced) {
  std::uint32_t number = d_.LayoutEnd(parent);
  if (keep_line_ends_) {
    Node* last = sourced;
    std::size_t begin = std::string_view::npos, end = std::string_view::npos;
    if (parent->Kind() == NodeKind::kDocument) {
      if (last) begin = A::SourceEnd(last);
      end = source_.size();
    } else if (std::size_t open = SourceEndTag(parent); open != std::string_view::npos) {
      // Up to the source's end tag.
      end = open;
      if (last) {
        begin = A::SourceEnd(last);
      } else {
        std::size_t tag_end = SourceTagEnd(parent);
        if (tag_end != std::string_view::npos && !ClosesAtOnce(tag_end)) begin = tag_end;
      }
    }
    if (begin != std::string_view::npos && end != std::string_view::npos && CopiedLayout(begin, end, number))
      return;
  }
  Layout(number);
}

std::string Writer::FirstLineEnd() const {
  std::size_t unit = wide_ ? 2 : 1;
  for (std::size_t i = 0; i + unit <= source_.size(); i += unit) {
    unsigned c = SourceChar(i);
    if (c == '\n') return "\n";
    if (c == '\r') return i + 2 * unit <= source_.size() && SourceChar(i + unit) == '\n' ? "\r\n" : "\r";
  }
  return "\n";
}

void Writer::CData(std::string_view text) {
  std::string body;
  std::size_t done = 0;
  for (std::size_t at = text.find("]]>"); at != std::string_view::npos; at = text.find("]]>", at + 1)) {
    body.append(text.substr(done, at + 2 - done));
    body += "]]><![CDATA[";
    done = at + 2;
  }
  body.append(text.substr(done));
  if (charset_) {
    // A character the encoding lacks cannot be referenced inside a CDATA
    // section: such a section is written as escaped text instead.
    std::string probe;
    try {
      charset_->Encode(body, probe, false);
    } catch (const platform::CharsetError&) {
      Escaped(text, false);
      return;
    }
  }
  Markup("<![CDATA[");
  Markup(body);
  Markup("]]>");
}

void Writer::Declaration(Node* pi) {
  if (!wide_) {
    Markup("<?xml ");
    Markup(d_.Str(A::Value(pi)));
    Markup("?>");
    return;
  }
  Markup("<?xml version=\"");
  Markup(d_.version.empty() ? "1.0" : d_.version);
  Markup("\" encoding=\"UTF-8\"");
  if (d_.standalone >= 0) Markup(d_.standalone ? " standalone=\"yes\"" : " standalone=\"no\"");
  Markup("?>");
}

platform::Charset* Writer::WideCharset() {
  if (!wide_charset_) {
    wide_charset_ = platform::Charset::Open(d_.form == TextForm::kUtf16Le ? "UTF-16LE" : "UTF-16BE");
    if (!wide_charset_)
      throw Error(ErrorCode::kUnknownEncoding, "The document cannot be written: no UTF-16 converter",
                  "UTF-16");
  }
  return wide_charset_.get();
}

bool Writer::HasSource(Node* n) const { return A::SourceEnd(n) != 0 && A::SourceEnd(n) <= source_.size(); }

bool Writer::Untouched(Node* n) const {
  return HasSource(n) && !(A::Bits(n) & (kAttributesChanged | kContentChanged | kBelowChanged));
}

void Writer::CopySource(std::size_t begin, std::size_t end) {
  std::string_view bytes = source_.substr(begin, end - begin);
  if (wide_) {
    platform::Charset* charset = WideCharset();
    std::string utf8;
    try {
      charset->Decode(bytes, utf8);
    } catch (const platform::CharsetError& e) {
      throw Error(ErrorCode::kNotEncodable, std::string("The document cannot be written: ") + e.what());
    }
    out_ += utf8;
    return;
  }
  // The source is in the output's own encoding.
  Flush();
  out_ += bytes;
}

unsigned Writer::SourceChar(std::size_t i) const {
  auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(source_[k])); };
  if (!wide_) return byte(i);
  return d_.form == TextForm::kUtf16Le ? byte(i) | byte(i + 1) << 8 : byte(i) << 8 | byte(i + 1);
}

std::size_t Writer::SourceTagEnd(Node* element) const {
  if (!HasSource(element)) return std::string_view::npos;
  std::size_t unit = wide_ ? 2 : 1;
  unsigned quote = 0;
  for (std::size_t i = A::SourceBegin(element); i + unit <= A::SourceEnd(element); i += unit) {
    unsigned c = SourceChar(i);
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + unit;
    }
  }
  return std::string_view::npos;
}

std::size_t Writer::SourceEndTag(Node* element) const {
  if (!HasSource(element)) return std::string_view::npos;
  const std::size_t unit = wide_ ? 2 : 1;
  const std::size_t begin = A::SourceBegin(element), end = A::SourceEnd(element);
  if (end < begin + 2 * unit || SourceChar(end - 2 * unit) == '/') return std::string_view::npos;
  for (std::size_t i = end; i >= begin + 2 * unit;) {
    i -= unit;
    if (SourceChar(i) == '<') return SourceChar(i + unit) == '/' ? i : std::string_view::npos;
  }
  return std::string_view::npos;
}

Writer::TagSpace Writer::SourceTagSpace(Node* element) {
  TagSpace space;
  const std::size_t tag_end = SourceTagEnd(element);
  if (tag_end == std::string_view::npos) return space;
  std::string_view bytes = source_.substr(A::SourceBegin(element), tag_end - A::SourceBegin(element));
  std::string decoded;
  if (wide_ || charset_) {
    try {
      (wide_ ? WideCharset() : charset_.get())->Decode(bytes, decoded);
    } catch (const platform::CharsetError&) {
      return space;
    }
    bytes = decoded;
  }
  // <name (space name space? = space? "value")* space? /?>
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t i = 1;
  while (i < bytes.size() && !is_space(bytes[i]) && bytes[i] != '/' && bytes[i] != '>') ++i;
  while (i < bytes.size()) {
    const std::size_t space_begin = i;
    while (i < bytes.size() && is_space(bytes[i])) ++i;
    if (i >= bytes.size() || bytes[i] == '/' || bytes[i] == '>') {
      space.tail = bytes.substr(space_begin, i - space_begin);
      break;
    }
    const std::size_t name_begin = i;
    while (i < bytes.size() && !is_space(bytes[i]) && bytes[i] != '=') ++i;
    space.before.emplace_back(bytes.substr(name_begin, i - name_begin),
                              bytes.substr(space_begin, name_begin - space_begin));
    while (i < bytes.size() && bytes[i] != '"' && bytes[i] != '\'') ++i;
    if (i >= bytes.size()) return {};
    const std::size_t close = bytes.find(bytes[i], i + 1);
    if (close == std::string_view::npos) return {};
    i = close + 1;
  }
  return space;
}

bool Writer::SourceRange(Node* n, std::size_t& begin, std::size_t& end) const {
  begin = A::SourceBegin(n);
  end = A::SourceEnd(n);
  if (!(A::Bits(n) & kContentOfParent)) return true;
  // Between the element's start tag and its end tag, the last "<".
  std::size_t tag_end = SourceTagEnd(n);
  if (tag_end == std::string_view::npos || ClosesAtOnce(tag_end)) return false;
  std::size_t unit = wide_ ? 2 : 1;
  for (std::size_t i = end; i >= tag_end + unit;) {
    i -= unit;
    if (SourceChar(i) == '<') {
      begin = tag_end;
      end = i;
      return true;
    }
  }
  return false;
}

void Writer::OpenTag(Node* element) {
  // The source's start tag, unless its attributes changed or it closed the
  // element at once (it now has content).
  std::size_t tag_end = SourceTagEnd(element);
  if (tag_end != std::string_view::npos && !(A::Bits(element) & kAttributesChanged) &&
      !ClosesAtOnce(tag_end)) {
    CopySource(A::SourceBegin(element), tag_end);
    return;
  }
  StartTag(element);
  Markup(">");
}

void Writer::StartTag(Node* element) {
  std::string_view name = d_.Str(d_.NameOf(element).qname);
  Markup("<");
  Markup(name);
  // With the file's line ends kept, so is the white space around the
  // attributes that stay: a tag written over several lines stays so.
  const TagSpace kept = keep_line_ends_ ? SourceTagSpace(element) : TagSpace();
  for (Node* a = d_.At(A::FirstAttr(element)); a; a = d_.At(A::Next(a))) {
    if (A::Bits(a) & kDefaulted) continue;
    if (const std::string* space = kept.Before(d_.Str(d_.NameOf(a).qname))) {
      Raw(*space);
    } else {
      Markup(" ");
    }
    // An attribute whose value refers to entities, as it stood, while no edit set it.
    if (HasSource(a) && !(A::Bits(a) & kContentChanged)) {
      CopySource(A::SourceBegin(a), A::SourceEnd(a));
      continue;
    }
    Markup(d_.Str(d_.NameOf(a).qname));
    Markup("=\"");
    Escaped(d_.Str(A::Value(a)), true);
    Markup("\"");
  }
  if (!kept.tail.empty()) Raw(kept.tail);
}

void Writer::EndTag(Node* element) {
  // The source's end tag (it may hold white space before its ">"); a wide
  // source's only where its line ends are kept.
  if (std::size_t open = (!wide_ || keep_line_ends_) ? SourceEndTag(element) : std::string_view::npos;
      open != std::string_view::npos) {
    CopySource(open, A::SourceEnd(element));
    return;
  }
  Markup("</");
  Markup(d_.Str(d_.NameOf(element).qname));
  Markup(">");
}

void Writer::WriteGenerated(Node* n) {
  std::uint32_t bits = A::Bits(n);
  switch (static_cast<NodeKind>(bits & kKindMask)) {
    case NodeKind::kText: Escaped(d_.Str(A::Value(n)), false); break;
    case NodeKind::kCData: CData(d_.Str(A::Value(n))); break;
    case NodeKind::kComment:
      Markup("<!--");
      Markup(d_.Str(A::Value(n)));
      Markup("-->");
      break;
    case NodeKind::kProcessingInstruction: {
      if (bits & kDeclaration) {
        Declaration(n);
        break;
      }
      Markup("<?");
      Markup(d_.Str(d_.NameOf(n).qname));
      std::string_view data = d_.Str(A::Value(n));
      if (!data.empty()) {
        Markup(" ");
        Markup(data);
      }
      Markup("?>");
      break;
    }
    default: break;
  }
}

std::string Writer::Run() {
  if (as_saved_) {
    switch (d_.form) {
      case TextForm::kUtf8: break;
      case TextForm::kUtf8Bom: out_ = "\xEF\xBB\xBF"; break;
      case TextForm::kUtf16Le:
      case TextForm::kUtf16Be: wide_ = true; break;
      case TextForm::kCharset:
        charset_ = platform::Charset::Open(d_.charset);
        if (!charset_)
          throw Error(ErrorCode::kUnknownEncoding,
                      "The document cannot be written in encoding \"" + d_.charset + "\"", d_.charset);
        break;
    }
  }
  if (keep_line_ends_) newline_ = FirstLineEnd();
  Node* doc = d_.At(d_.document_node);
  if (wide_ && !d_.has_declaration) Markup("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");

  // Of the document and each element being written, the last child written
  // that stands in the source: what the layout after it is copied from.
  std::vector<Node*> sourced{nullptr};
  Node* n = d_.At(A::FirstChild(doc));
  while (n) {
    LayoutBefore(n, sourced.back());
    std::uint32_t bits = A::Bits(n);
    bool descend = false;
    switch (static_cast<NodeKind>(bits & kKindMask)) {
      case NodeKind::kElement: {
        if (Untouched(n)) {
          CopySource(A::SourceBegin(n), A::SourceEnd(n));
          break;
        }
        if (!(bits & (kContentChanged | kBelowChanged))) {
          // Only the attributes changed: a new start tag, then the rest as it stood.
          std::size_t tag_end = SourceTagEnd(n);
          if (tag_end != std::string_view::npos) {
            StartTag(n);
            if (ClosesAtOnce(tag_end)) {
              Markup("/>");
            } else {
              Markup(">");
              CopySource(tag_end, A::SourceEnd(n));
            }
            break;
          }
        }
        std::string_view embedded = (bits & kEmbeddedText) ? d_.Str(A::Value(n)) : std::string_view();
        if (!embedded.empty()) {
          OpenTag(n);
          Escaped(embedded, false);
          EndTag(n);
        } else if (A::FirstChild(n)) {
          OpenTag(n);
          descend = true;
        } else if (!d_.LayoutEnd(n) && (bits & kSelfClosing)) {
          StartTag(n);
          Markup("/>");
        } else {
          OpenTag(n);
          LayoutAtEnd(n, nullptr);
          EndTag(n);
        }
        break;
      }
      case NodeKind::kText:
      case NodeKind::kCData:
      case NodeKind::kComment:
      case NodeKind::kProcessingInstruction:
        if (Untouched(n) && (!wide_ || !(bits & kDeclaration))) {
          std::size_t begin, end;
          if (SourceRange(n, begin, end)) {
            CopySource(begin, end);
            break;
          }
        }
        WriteGenerated(n);
        break;
      case NodeKind::kDocumentType:
        if (keep_line_ends_ && HasSource(n)) {
          CopySource(A::SourceBegin(n), A::SourceEnd(n));
        } else {
          Markup(d_.Str(A::Value(n)));
        }
        break;
      default: break;
    }
    if (descend) {
      sourced.push_back(nullptr);
      n = d_.At(A::FirstChild(n));
      continue;
    }
    // Next in document order, closing the elements that end here.
    while (n) {
      if (HasSource(n)) sourced.back() = n;
      if (A::Next(n)) {
        n = d_.At(A::Next(n));
        break;
      }
      Node* parent = d_.At(A::Parent(n));
      if (parent == doc || !parent) {
        n = nullptr;
        break;
      }
      LayoutAtEnd(parent, sourced.back());
      sourced.pop_back();
      EndTag(parent);
      n = parent;
    }
  }
  LayoutAtEnd(doc, sourced.back());
  Flush();
  return std::move(out_);
}

}  // namespace

std::string Serialize(Document::Impl& impl, bool as_saved, std::string_view source, LineEnds line_ends) {
  Writer writer(impl, as_saved, source, line_ends);
  return writer.Run();
}

}  // namespace vormel::xmldom
