// The sizes by which the document component allocates and reads: string
// chunks, node pages, the layout and name tables and the pieces of input
// handed to the parser. Each is a boundary where the code changes how it
// sizes what comes next; the size tests take their lengths from here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xmldom/xmldom.h"

namespace vormel::xmldom::sizes {

// Strings: each is stored in a chunk after a header holding its length,
// whose size depends on the length (StringHeader): one byte 0xxxxxxx for a
// string under kShortStringBelow bytes (most are), two bytes 10xxxxxx
// xxxxxxxx (high bits first) under kMediumStringBelow, else
// kLongestStringHeader bytes: 0xC0 and the length in 32 bits.
// Chunks start at kFirstStringChunk bytes and double up to kStringChunk; a
// string needing more than kOwnChunkAbove bytes, header included, gets a
// chunk of its own.
inline constexpr std::size_t kShortStringBelow = 0x80;
inline constexpr std::size_t kMediumStringBelow = 0x4000;
inline constexpr std::size_t kLongestStringHeader = 1 + sizeof(std::uint32_t);
constexpr std::size_t StringHeader(std::size_t length) {
  return length < kShortStringBelow ? 1 : length < kMediumStringBelow ? 2 : kLongestStringHeader;
}
// The length of the longest string that takes at most `bytes` (at least
// one) with its header.
constexpr std::size_t LongestStringIn(std::size_t bytes) {
  if (bytes >= kMediumStringBelow + kLongestStringHeader) return bytes - kLongestStringHeader;
  if (bytes >= kShortStringBelow + 2)
    return bytes - 2 < kMediumStringBelow ? bytes - 2 : kMediumStringBelow - 1;
  return bytes - 1 < kShortStringBelow ? bytes - 1 : kShortStringBelow - 1;
}
inline constexpr std::size_t kFirstStringChunk = 4 * 1024;
inline constexpr std::size_t kStringChunk = 64 * 1024;
inline constexpr std::size_t kOwnChunkAbove = 16 * 1024;
// Chunks of kStringChunk bytes are cut from blocks of kStringBlock bytes, so
// that a large document's strings lie in whole huge pages (memory.h).
inline constexpr std::size_t kStringBlock = 2 * 1024 * 1024;
static_assert(kStringBlock % kStringChunk == 0);
// String references keep a chunk offset in 16 bits.
static_assert(kStringChunk <= 64 * 1024 && kOwnChunkAbove <= kStringChunk);
// The headers' forms hold these limits: 7 and 14 bits of length.
static_assert(kShortStringBelow == 1u << 7 && kMediumStringBelow == 1u << 14);

// Memory blocks that documents give back (node chunks, string chunks, the
// parser's text buffer) are kept for the next document up to kKeptMemory
// bytes in all (the oldest dropped first), so reading one file after another
// takes no fresh pages, while the memory of a file far larger than that is
// returned.
inline constexpr std::size_t kKeptMemory = 16 * 1024 * 1024;
// Of the blocks under kStringChunk bytes (the first node and string chunks
// of a small document) the last kKeptSmallBlocks are kept: taking them again
// costs less than aligned blocks from the heap.
inline constexpr std::size_t kKeptSmallBlocks = 16;
// Blocks of kMappedBlock bytes and more are mapped from the system.
inline constexpr std::size_t kMappedBlock = 256 * 1024;
// Text is joined from the parser's pieces in a block of at least
// kFirstTextBlock bytes (room for the longest header in front), doubled when
// full; a text that needs its own chunk keeps the block, without a copy.
inline constexpr std::size_t kFirstTextBlock = 64 * 1024;

// Nodes: pages of kPageSize bytes, each a header and kNodesPerPage nodes, in
// chunks of kFirstChunkPages pages doubling up to kMaxChunkPages (a kept
// block of up to twice the chunk's size is used whole; so is one for
// strings, up to kStringChunk bytes). A page holds 113 nodes of 36 bytes.
inline constexpr std::size_t kPageSize = 4096;
inline constexpr std::size_t kPageHeader = 16;
inline constexpr std::size_t kNodesPerPage = (kPageSize - kPageHeader) / sizeof(Node);
inline constexpr std::size_t kFirstChunkPages = 4;
inline constexpr std::size_t kMaxChunkPages = 512;

// Layouts (the whitespace runs between nodes) are numbered per document, 0
// for none. A node holds its two in 16 bits each while both are numbered
// kPackedLayouts or less; a node with one numbered above refers to a pair
// of full numbers kept aside (document_impl.h).
inline constexpr std::uint32_t kPackedLayouts = 0xFFFF;
// The table of layouts starts with room for kFirstLayouts besides none,
// and grows as a vector does.
inline constexpr std::size_t kFirstLayouts = 64;

// Names: open addressing over kFirstNameSlots slots, doubled when more than
// half are taken (slot 0 of the names is "no name").
inline constexpr std::size_t kFirstNameSlots = 64;
// A node holds the index of its name in 16 bits of its own: the first
// kNamesInNode names there, the top value saying that the index of a later
// one is held aside, in an array of 4 bytes a node for the node's page.
inline constexpr std::uint32_t kNamesInNode = 0xFFFE;
// The parser looks a name up in the table only when it is not among the
// names met last: kNameCacheSets sets of two, chosen by the name's first
// bytes, its length and namespace, each holding the two met last.
inline constexpr std::size_t kNameCacheSets = 128;
// Values: once a document holds kShareValuesFrom nodes, an attribute value
// or a text of 1 to kShortValue bytes that the parse met before, in the
// last met of kShortValueSlots slots chosen by its bytes, is stored once and
// shared (stored strings never change). A large document repeats its few
// codes, years and flags over and over; a small one is not worth the table.
inline constexpr std::size_t kShareValuesFrom = 4096;
inline constexpr std::size_t kShortValue = 8;
inline constexpr std::size_t kShortValueSlots = 1024;

// Errors: the name of an undeclared entity is read from the input where the
// parser stopped, when it has at most kLongestEntityNameShown characters.
inline constexpr std::size_t kLongestEntityNameShown = 254;

// Input: pieces of kFirstPiece bytes, doubling while they fill up to
// kMaxPiece. A document read as needed starts with kFirstPieceAsNeeded
// bytes, as what a reader asks for often stands in the first few KB, and
// each further piece is as large as all read before it (up to kMaxPiece),
// so that at most twice the bytes needed are read (of a file of kSmallFile
// bytes or more).
inline constexpr std::size_t kFirstPiece = 64 * 1024;
inline constexpr std::size_t kFirstPieceAsNeeded = 4 * 1024;
inline constexpr std::size_t kMaxPiece = 1024 * 1024;
// A document read as needed whose file holds fewer than kSmallFile bytes is
// read as a whole read reads it: in one piece, parsed at once, and so
// checked to its end. Parsing in steps costs the parser a pass over each
// step that keeps its line count, more than a small file can save.
inline constexpr std::size_t kSmallFile = kFirstPiece;
// Read as needed, a piece goes to the parser in steps, and a call stops
// after the step in which its answer became final: steps of kParseStep
// bytes, or an eighth of the input parsed so far (in whole kParseStep) when
// that is more. A token
// longer than a step is scanned again with each step by a parser that does
// not defer, and the growing steps bound that to a few times its length.
inline constexpr std::size_t kParseStep = 512;
inline constexpr std::size_t kParseStepShare = 8;

// A document read whole (its size known beforehand) is tried with the
// reader of the common document, which holds at most kCommonReaderWindow
// bytes of it at a time: a document that fits is read into one buffer of its
// size, a larger one a window at a time, of kFirstPiece bytes at first and
// doubling with each slide (reader.h). Text or markup longer than half the
// window sends the document to expat.
inline constexpr std::size_t kCommonReaderWindow = 4 * 1024 * 1024;

// Parser memory: what the parser allocates is counted, and a document may
// make it hold kParserMemoryFloor bytes, plus kParserMemoryPerInputByte for
// every byte handed to it so far. A document needs far less: its largest
// token held whole takes about 5 bytes a byte of input, 1,000,000 nested
// elements about 20. A small document that makes the parser allocate far
// more than its size (one entity referenced over and over in an attribute
// value: 600 bytes can take 8 MB) is refused, whatever the parser's version.
inline constexpr std::size_t kParserMemoryFloor = 4 * 1024 * 1024;
inline constexpr std::size_t kParserMemoryPerInputByte = 64;

}  // namespace vormel::xmldom::sizes
