// The XML document component: a document object model over expat.
//
// A Document holds one parsed XML document: a tree of nodes (elements,
// attributes, text, CDATA sections, comments, processing instructions, the
// document type declaration, and the XML declaration as a top-level
// processing instruction named "xml"). Whitespace-only text is no part of the
// tree; it is kept aside as layout and written back where it stood, so that no
// count, position or lookup sees it.
//
// Ownership: the Document owns every node and string. Node handles are plain
// pointers (`Node*`, null meaning "nothing there"); they stay valid until the
// document is destroyed or loads another tree (LoadFromFile, LoadFromBytes).
// Nodes removed from the tree stay allocated until then, so a removed node's
// handle is still safe to use (it is just no longer in the tree).
//
// A DTD that a document names is never read. The HTML 4 entities read as
// their characters when the document type's public identifier names a DTD
// known to declare them (XHTML, HTML 4.01, RSS 0.91). Otherwise, in a
// document that is not standalone and has declarations it does not read (an
// external DTD, a parameter entity reference in the internal subset), a
// reference to an entity they may declare reads as written ("&name;") in a
// text and is left out of an attribute value; the source keeps it for a
// write-back. No external parsed entity is read either: a reference to one
// in a text reads as written, and one in an attribute value fails the load.
// Attributes the DTD only defaults are in the tree but never written.
//
// Strings are UTF-8 everywhere in this interface. Names are compared by their
// bytes, letter case included.
//
// Errors are raised as xmldom::Error. A document is used by one thread at a
// time; distinct documents are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vormel::xmldom {

// What went wrong, for callers to tell failures apart; the message is for
// people and may change wording.
enum class ErrorCode : std::uint8_t {
  kNotWellFormed,     // the parser refused the document (expat's reason)
  kUnknownEncoding,   // an encoding that cannot be converted; detail() is its name
  kUndeclaredEntity,  // a reference to an entity nothing declares; detail() is its name when known
  kUnboundPrefix,     // a namespace prefix no declaration binds; detail() is the prefix
  kLimit,             // a bound of the component: document size, memory, entity counts
  kNotSingleText,     // the text of an element that holds more than one text (kNotSingleTextNode)
  kInvalidName,       // not a valid element or attribute name; detail() is the name
  kInvalidText,       // a text that is not valid UTF-8 or holds characters XML cannot carry
  kNotEncodable,      // writing: a name or text the document's encoding cannot hold
  kOutOfRange,        // a position past the end of a list
  kInvalidOperation,  // an operation this node or document cannot carry out
  kInputOutput,       // the file cannot be read; detail() is the system's reason
  kInternal,          // a fault of the component itself
};

// Where in the source a parse failure or a node stands: the byte offset in
// the input (from its first byte, a byte order mark included), the line and
// the column in characters, both from 1. Line 0: no place.
struct Place {
  std::uint64_t offset = 0;
  long line = 0;
  long column = 0;
};

// Raised for every failure of the component. A parse failure carries its
// place and the encoding the input was detected in ("UTF-8", "UTF-16LE",
// "UTF-16BE", or the name the declaration gives); other failures have line
// 0 and no encoding. what() is the reason, followed by " (line N, column M)"
// for a parse failure.
class Error : public std::runtime_error {
 public:
  Error(ErrorCode code, const std::string& reason, std::string detail = {});
  Error(ErrorCode code, const std::string& reason, std::string detail, Place place, std::string encoding);
  ErrorCode code() const { return code_; }
  const std::string& reason() const { return reason_; }
  // The name or system reason the error concerns (see ErrorCode), or "".
  const std::string& detail() const { return detail_; }
  const Place& place() const { return place_; }
  std::uint64_t offset() const { return place_.offset; }
  long line() const { return place_.line; }      // 1-based; 0 when not a parse error
  long column() const { return place_.column; }  // 1-based; 0 when not a parse error
  const std::string& encoding() const { return encoding_; }

 private:
  ErrorCode code_;
  std::string reason_;
  std::string detail_;
  Place place_;
  std::string encoding_;
};

// The message of the error raised when the text of an element is asked for
// (or set) and the element holds anything but one text or CDATA node.
inline constexpr std::string_view kNotSingleTextNode = "Element does not contain a single text node";

enum class NodeKind : std::uint8_t {
  kDocument,               // the document itself; its children are the top-level nodes
  kElement,                // <a>...</a>
  kAttribute,              // a="1", also namespace declarations xmlns:p="..."
  kText,                   // text that is not whitespace only; name "#text"
  kCData,                  // <![CDATA[...]]>; name "#cdata-section"
  kComment,                // <!--...-->; name "#comment"
  kProcessingInstruction,  // <?target data?>; also the XML declaration, target "xml"
  kDocumentType,           // <!DOCTYPE name ...>; named after the document type
};

// The document option set. Only kNodeAutoCreate changes what the component
// does (child and attribute lookups with creation); the others are carried as
// a set for the callers that save and restore it.
enum Option : unsigned {
  doNodeAutoCreate = 1u << 0,
  doAttrNull = 1u << 1,
  doAutoPrefix = 1u << 2,
  doNamespaceDecl = 1u << 3,
  doNodeAutoIndent = 1u << 4,
  doAutoSave = 1u << 5,
};
using Options = unsigned;
// The option set of a newly created document.
inline constexpr Options kDefaultOptions = doNodeAutoCreate | doAttrNull | doAutoPrefix | doNamespaceDecl;

class Document;

// How much of its file a document reads.
enum class Reading : std::uint8_t {
  // All of it when it is loaded: a fault anywhere in the file fails the load.
  kWhole,
  // Only as far as the calls on the tree need, in pieces parsed in steps
  // (sizes.h): a call that reaches the end of what has been parsed (a child
  // list, an element's content or its text, the declaration) has the parse
  // go on, step by step, until the part it asks for is complete. A fault
  // the parse meets on the way ends the read: that call and every later
  // one raise it, and nothing more is read. What a call answers is what it
  // answers after a whole read; a fault beyond the step in which the
  // answers became final is never seen. A file smaller than
  // sizes::kSmallFile is read whole at once. Every change, and everything
  // that writes the tree (SaveText, Xml), reads the rest first, so a
  // document that is not well-formed is never changed or written.
  kAsNeeded,
};

// A node of a document. Obtain nodes from a Document; never construct one.
// Positions are zero-based and count child nodes of every kind in document
// order (attributes are not child nodes).
class Node {
 public:
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NodeKind Kind() const;
  Document& OwnerDocument() const;

  // Qualified name as written ("p:item"), the target of a processing
  // instruction, the name of a document type, "#text", "#cdata-section",
  // "#comment", "#document".
  std::string_view Name() const;
  // The part after the prefix for elements and attributes; the target of a
  // processing instruction; the name of a document type; empty for text,
  // CDATA sections, comments and the document.
  std::string_view LocalName() const;
  // The prefix of an element or attribute ("p" in "p:item"), else empty.
  std::string_view Prefix() const;
  // The namespace URI of an element or attribute, resolved from the xmlns
  // declarations in scope; empty when it has none. Namespace declarations
  // themselves are in "http://www.w3.org/2000/xmlns/".
  std::string_view NamespaceUri() const;

  // The parent: the element owning an attribute, the document for a
  // top-level node, null for the document and for a node that was removed.
  Node* Parent() const;

  // Child nodes. An element whose only content is one text holds that text
  // in itself, which saves a node for most elements of a document; the
  // first call that reaches the text as a node (FirstChild, ChildAt,
  // FindChild) makes that node. So these calls may allocate, and fail when
  // the document is at its size limit; what they answer is the same either
  // way. In a document read as needed (Reading::kAsNeeded) a call that
  // reaches the end of what is read has the parse go on, which appends the
  // rest of the same tree, and raises Error when the part it needs is not
  // well-formed: ChildCount and Text wait for the node's end, FirstChild
  // and HasChildNodes for its first child, NextSibling for the next one,
  // FindChild for a child of the full name (or else the parent's end).
  std::size_t ChildCount();
  bool HasChildNodes();
  // The child at `position`; raises Error when position >= ChildCount().
  Node* ChildAt(std::size_t position);
  Node* FirstChild();   // null when there is none
  Node* NextSibling();  // null after the last child
  // The position of this node among its parent's children (walks the list).
  std::size_t Position();

  // Attributes, in document order.
  // True for an attribute that stands in no start tag: the DTD only
  // defaults it, and it is never written.
  bool IsDefaulted() const;
  std::size_t AttributeCount() const;
  Node* AttributeAt(std::size_t position) const;  // raises Error when out of range
  Node* FirstAttribute() const;                   // null when there is none
  Node* NextAttribute() const;                    // for an attribute; null after the last

  // Child lookup by name. A name with a prefix ("p:item"): the first child
  // whose qualified name equals it, in whatever namespace. A name without
  // one: among the children (only those with an equal namespace URI,
  // compared ignoring ASCII letter case, when this node has a namespace
  // URI), the first whose name equals `name`, or else the first whose local
  // name does; when none of them matches, the first element in no namespace
  // named exactly `name`. Null when there is none.
  Node* FindChild(std::string_view name);
  // Attribute lookup by name: the same matching over the attributes, without
  // the namespace condition.
  Node* FindAttribute(std::string_view name) const;
  // As FindChild; when nothing matches, appends a new element named `name` as
  // the last child and returns it. An unprefixed name under a prefixed parent
  // takes the parent's prefix; the element gets the parent's namespace URI, or
  // for a prefixed name the URI that prefix is bound to at the parent.
  // Raises Error when `name` is no valid element name, its prefix is bound to
  // nothing, or this node cannot hold an element child (it is no element, or
  // the document already has its root element).
  Node* FindOrCreateChild(std::string_view name);
  // As FindAttribute; when nothing matches, adds an attribute of that name
  // with the empty value after those the start tag holds (before those the
  // DTD only defaults, as a read lists them) and returns it. Raises Error
  // when this node is no element or `name` is no valid attribute name.
  Node* FindOrCreateAttribute(std::string_view name);

  // Inserts a new element named `name` as child number `position` (equal to
  // ChildCount() appends), naming it and giving it a namespace as
  // FindOrCreateChild does. Raises Error like FindOrCreateChild, and when
  // position > ChildCount().
  Node* InsertElement(std::size_t position, std::string_view name);
  // Removes `child`, which must be a child of this node (Error otherwise).
  void RemoveChild(Node* child);
  // Removes the child that FindChild(name) would return; nothing when none.
  void DeleteChild(std::string_view name);
  // Removes the attribute that FindAttribute(name) would return; nothing when
  // none, or when it is one the DTD only defaults (it keeps its default).
  void DeleteAttribute(std::string_view name);

  // The text of the node: for an element whose only child is a text or CDATA
  // node, that node's value; for an element without children the empty
  // string (it stays without children: reading changes nothing); for any other
  // element raises Error(kNotSingleTextNode). For an attribute its value; for
  // text, CDATA and comments their text; for a processing instruction its
  // data; empty for a document type and the document.
  std::string_view Text();
  // Sets the text: an attribute's value (one the DTD defaulted is then
  // written); for an element without children a new text child; for an
  // element whose only child is a text or CDATA node that child's text (a
  // CDATA section stays one). Raises Error with
  // kNotSingleTextNode for any other element and for other kinds of node, and
  // Error when `text` is not valid UTF-8 or holds characters that XML cannot
  // carry (control characters other than tab, line feed, carriage return).
  void SetText(std::string_view text);

 private:
  friend class Document;
  friend struct DocumentAccess;
  Node() = default;
  ~Node() = default;
  // Inserts a new element before `before`, a child of this node, or appends
  // it when `before` is null.
  Node* InsertBefore(Node* before, std::string_view name);

  std::uint32_t parent_;
  std::uint32_t first_child_;
  std::uint32_t next_;  // lists of children and attributes are linked forward only
  std::uint32_t first_attr_;
  std::uint32_t value_;  // string reference
  // The whitespace written before this node and before an element's end
  // tag, both in one field (Document::Impl::Layout, LayoutEnd).
  std::uint32_t layouts_;
  std::uint32_t bits_;  // kind and flags, and the name (Document::Impl::NameIndex)
  // Where the node's markup stood in the source, [begin, end) in bytes; end
  // 0 for a node that has no source (a new one).
  std::uint32_t source_begin_;
  std::uint32_t source_end_;
};

// How SaveText writes line ends.
enum class LineEnds {
  kOwn,   // LF in what is written anew, as the source has them in what is copied
  kKeep,  // as the source has them throughout
};

class Document {
 public:
  // A new, empty document that is not bound to a file and not active.
  static std::shared_ptr<Document> Create();
  // A new document bound to `file_name` and loaded from it; raises Error.
  static std::shared_ptr<Document> FromFile(const std::string& file_name, Reading reading = Reading::kWhole);
  // A new document parsed from `bytes` (any encoding it declares); raises Error.
  static std::shared_ptr<Document> FromBytes(std::string_view bytes);

  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Discards the current tree without writing it, binds the document to
  // `file_name` and parses the file, whole or, with Reading::kAsNeeded,
  // its first piece (the file is opened again, and checked to be the same
  // file, whenever more is needed; no handle is held between calls). On
  // failure raises Error and holds no tree, still bound to the name.
  void LoadFromFile(const std::string& file_name, Reading reading = Reading::kWhole);
  // Discards the current tree and parses `bytes`; on failure raises Error and
  // holds no tree.
  void LoadFromBytes(std::string_view bytes);
  // Makes the document active: when it holds no tree, loads it from its file
  // name (raising Error as LoadFromFile does, read as it was last loaded),
  // or creates an empty tree when it is bound to no file. An active document
  // is left unchanged.
  void Activate();
  bool IsActive() const;
  // True when the whole input has been parsed: always after a whole read,
  // for a document read as needed once a call needed its end.
  bool IsReadToEnd() const;
  // Parses the rest of the input of a document read as needed; raises the
  // parse error of the rest. Nothing for a document read to its end.
  void ReadToEnd();
  // The bytes of input parsed so far.
  std::uint64_t BytesParsed() const;
  // The bytes taken from the file (or memory) so far: those parsed and
  // those of the piece read ahead.
  std::uint64_t BytesRead() const;
  // Of a document read as needed and not to its end: how far the input was
  // checked, the place where the parser stopped (before a token that the
  // last step cut off, whose rest it has not seen) or the place of the
  // fault that ended the read. No place (line 0) for a document read to
  // its end, and for one whose first step failed without a place.
  Place CheckedTo() const;
  const std::string& FileName() const;
  // How the document follows its file (its stamp, whether the file still
  // holds its bytes) is in xmldom/follow.h.

  Options GetOptions() const { return options_; }
  void SetOptions(Options options) { options_ = options; }

  // The document node; its children are the top-level nodes (the XML
  // declaration, processing instructions, comments, the document type and the
  // root element), in document order. Without a tree it has no children.
  Node* DocumentNode();
  // The root element, or null.
  Node* RootElement();

  // The encoding as the XML declaration writes it (letter case kept); empty
  // when there is no declaration or it names none. Raises Error when the
  // document holds no tree.
  std::string Encoding();

  // The external parsed entities the internal subset declares (SYSTEM or
  // PUBLIC, not NDATA), in the order declared: none is ever read, and a
  // reference to one in a text reads as written ("&name;"). Known once the
  // parse has passed the document type declaration.
  struct ExternalEntity {
    std::string name;
    std::string system_id;
  };
  const std::vector<ExternalEntity>& ExternalEntities() const;

  // The document's text as written back to its file, in the encoding the
  // document was read in (UTF-8 for a new document). A node that no edit
  // touched (itself, its attributes, anything below it) comes back as it
  // stood in the source, references, quotes and line ends included, when the
  // source is still at hand (the bytes a document was read from, or its file
  // still holding them); everything else is written in the component's own
  // form, with LF line breaks, characters the encoding lacks as character
  // references. A document read as UTF-16 is written as UTF-8, its XML
  // declaration saying encoding "UTF-8" (a declaration is added when it had
  // none, followed by a line break). Raises Error when there is no tree or a
  // name cannot be written in the document's encoding.
  // With LineEnds::kKeep, every line end stays as the source has it, also
  // in the white space between nodes that SaveText otherwise writes with LF;
  // a line break written anew takes the source's first line end (LF when it
  // has none).
  std::string SaveText(LineEnds line_ends = LineEnds::kOwn);
  // The whole tree serialised as UTF-8 in the component's own form, with the
  // declaration as it stands; nothing is copied from the source.
  std::string Xml();

  // Change recording. Between BeginChange and CommitChange or
  // RollbackChange every change to the tree is recorded; RollbackChange
  // undoes them all, leaving the tree as it was at BeginChange. Calls do not
  // nest.
  void BeginChange();
  void CommitChange();
  void RollbackChange();
  // True when the tree holds changes made since it was loaded or since
  // MarkSaved (reading the text of an empty element is no change).
  bool IsModified() const { return modified_; }
  void MarkSaved() { modified_ = false; }

  // Where `node` stands in the bytes the tree was read from: the offset of
  // its first byte (of a text, the first byte after the markup before it),
  // its line and column. An attribute stands where its element does. A node
  // has no place (line 0) when it is new, came from an entity's text, or
  // belongs to another document, and none has one once the file the tree was
  // read from holds other bytes. Worked out from the source bytes when asked:
  // a document read from a file reads them again (and keeps them).
  Place PlaceOf(const Node* node);

  // Bytes held for the tree (nodes, strings, tables) and the source bytes it
  // keeps (a document read from memory keeps a copy); for measurements.
  std::size_t MemoryUsage() const;

  struct Impl;  // the tree's storage; opaque outside the component

 private:
  friend class Node;
  friend struct DocumentAccess;
  Document();

  std::unique_ptr<Impl> impl_;
  std::string file_name_;
  Options options_ = kDefaultOptions;
  Reading reading_ = Reading::kWhole;
  bool modified_ = false;
};

// True when the two documents hold the same tree: the same nodes in the same
// order, each of the same kind, name and namespace, with the same value
// (text, data) and the same attributes in the same order. Whitespace-only
// layout, the source's spelling (references, quotes) and the XML declaration
// (which a write may change to say UTF-8) do not count, nor an empty text;
// texts next to each other count as one, as they are written.
bool SameTree(Document& a, Document& b);

// True when `bytes` parse, as a file holding them would, to the tree that
// `document` holds (SameTree); false when they do not parse or give another
// tree. The bytes are not kept.
bool ReadsBackAs(std::string_view bytes, Document& document);

// Memory blocks that documents gave back are kept for the next document
// (shared by all threads, up to a cap); this gives them all back to the
// system. A document larger than the cap gives its own back when it goes.
void ReleaseKeptMemory();

}  // namespace vormel::xmldom
