// A checking reader of its own for the common document: UTF-8 or ASCII
// (undeclared, or declared "UTF-8" or "US-ASCII"; with or without a UTF-8
// byte order mark) and without a document type declaration. It holds such a
// document to every well-formedness rule that applies to it and gives what
// expat gives for it, without namespace processing: the declaration, start
// tags with their attributes as written (line ends and literal tabs in
// values read as spaces, references decoded), end tags, texts with CR and
// CR LF read as LF, comments, processing instructions and CDATA sections,
// each with the input bytes it stands at.
//
// Anything else (another encoding, a document type declaration, a fault of
// any kind, a tag beyond the reader's limits) the reader hands over: the
// caller then reads the document with expat from its first byte, so every
// error and every tree of such a document is expat's. Delivered when
// checked, the sink hears nothing of a document that is handed over;
// delivered as read (as a document loads, a window at a time), it has heard
// a part, which it drops.
#pragma once

#include <cstddef>
#include <string_view>

namespace vormel::xmldom {

class ByteSource;

// Where an event stands in the input: bytes [begin, end). The end of an
// empty-element tag has no bytes: begin == end == where that tag ends.
struct ReadSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// An attribute as written in its start tag, its value as expat gives it.
// (The tree's builder takes attributes in this form from either reader; the
// fields after the value are the expat reader's alone.)
struct ReadAttribute {
  std::string_view name;
  std::string_view value;
  bool defaulted = false;  // supplied by a default of the document type declaration
  // Where the attribute stands in the tag when its value was read through
  // references to entities, so that it is written as it stood; else [0, 0).
  std::size_t source_begin = 0;
  std::size_t source_end = 0;
};

// What the reader tells of a document it takes, in document order. The
// views live until the read returns. Each event answers whether to go on:
// a sink that finds a fault of its own (a builder's unbound prefix or limit)
// answers false, and the read stops there and hands the document over; what
// the sink made of the events before is its own to discard.
class ReadSink {
 public:
  // The XML declaration; `encoding` is empty when the declaration names
  // none; `standalone` is -1 when it says nothing, else 0 ("no") or 1.
  virtual bool Declaration(std::string_view version, std::string_view encoding, int standalone,
                           ReadSpan at) = 0;
  // A start tag or an empty-element tag; `declares` when an attribute's name
  // starts with "xmlns".
  virtual bool StartElement(std::string_view name, const ReadAttribute* attributes, std::size_t count,
                            bool declares, ReadSpan at) = 0;
  virtual bool EndElement(ReadSpan at) = 0;
  // A text between two pieces of markup, or the text of a CDATA section,
  // whole (never empty). Outside the root element there is none: what
  // stands there between markup is white space, which the caller reads
  // from the input as it wants.
  virtual bool Text(std::string_view text, ReadSpan at) = 0;
  virtual bool Comment(std::string_view data, ReadSpan at) = 0;
  virtual bool ProcessingInstruction(std::string_view target, std::string_view data, ReadSpan at) = 0;
  virtual bool StartCdata(ReadSpan at) = 0;
  virtual bool EndCdata(ReadSpan at) = 0;

 protected:
  ~ReadSink() = default;
};

enum class ReadResult {
  kTaken,       // well-formed; every event has gone to the sink
  kHandedOver,  // not read here: the sink has heard nothing, or stopped the read
};

// The most attributes a start tag may have here; one with more is handed
// over (duplicates are found by comparing each name with those before it).
inline constexpr std::size_t kReaderMaxAttributes = 64;

// When the sink hears the events.
enum class Delivery {
  // Once the whole document has been read and found well-formed: a document
  // handed over leaves no trace. The events are kept meanwhile, each with
  // copies of its strings, several times the document's size.
  kWhenChecked,
  // As they are read, each event's strings alive only during its call: no
  // memory that grows with the document, but a document handed over has
  // told the sink a part of it, which the sink must then drop.
  kAsRead,
};

// Reads the whole document `input`.
ReadResult ReadCommonDocument(std::string_view input, ReadSink& sink,
                              Delivery delivery = Delivery::kWhenChecked);

// An input of known length held a window at a time, from input offset
// base() on. An input of at most `most` bytes is held whole, read with a
// single pass of reads. A larger one is held `first` bytes at a time at
// first (so that a document found faulty early costs no more to read), and
// the window doubles with each slide, up to `most` bytes.
class InputWindow {
 public:
  // `size` is the input's length as known beforehand; no more is read.
  InputWindow(ByteSource& source, std::size_t size, std::size_t most, std::size_t first);
  ~InputWindow();
  InputWindow(const InputWindow&) = delete;
  InputWindow& operator=(const InputWindow&) = delete;
  std::string_view bytes() const { return {buffer_, filled_}; }
  std::size_t base() const { return base_; }
  std::size_t capacity() const { return capacity_; }
  // Whether the window reaches the input's end.
  bool ended() const { return ended_; }
  // Drops the bytes before input offset `from` (which the window holds) and
  // reads on after what it keeps.
  void Slide(std::size_t from);
  // Whether the window holds the input bytes [begin, end).
  bool Holds(std::size_t begin, std::size_t end) const {
    return begin >= base_ && begin <= end && end <= base_ + filled_;
  }

 private:
  void Fill();
  static char* Block(std::size_t need, std::size_t& size);
  void Release(char* block, std::size_t size) const;

  ByteSource& source_;
  std::size_t size_;  // the input's length as said
  std::size_t left_;  // input bytes not yet read
  std::size_t capacity_;
  std::size_t most_;
  char* buffer_;  // a memory block of the documents' (not cleared first: the reads fill it)
  std::size_t block_size_ = 0;
  std::size_t filled_ = 0;
  std::size_t base_ = 0;
  bool ended_ = false;
};

// Reads the document held by `input`, delivering as read: the reader slides
// the window on between pieces of markup, once less than half of it is left,
// so that a text with the piece of markup after it, together up to half the
// window's capacity at that point, is read whole; a longer one, as every
// fault, hands the document over. The sink's offsets are input offsets, and the bytes
// between them are in the window while the sink hears of them.
ReadResult ReadCommonDocument(InputWindow& input, ReadSink& sink);

}  // namespace vormel::xmldom
