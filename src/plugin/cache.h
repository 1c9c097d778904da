// The target document cache: the one held target document (TargetDocument)
// and the file name it was opened for (TargetFileName).
//
// A run of requests for one file parses it once. The held document follows
// its file: before it answers a read or takes a change, the file's stamp
// (size, modification time, identity: one stat) is compared with the one it
// was read with, and a file that changed is read again, unless the document
// holds changes not yet written; then it answers as it is, and the write
// decides.
//
// Only a document with changes is written, once per change: when a change
// request carries the last-change flag, when a request moves on to another
// file, and at the host's end-of-batch call; never on unload, never a file
// only looked at. A write never overwrites another program's change (the
// file is checked again right before it is replaced), never leaves a file
// the module could not read back as the tree it holds, and never fails
// unnoticed: the request that asked for it answers it, and the document is
// dropped, so the next request reads the file as it is on disk.
#pragma once

#include <memory>
#include <string>

#include "xmldom/xmldom.h"

namespace vormel {

// Creates `document` when there is none, then loads `file_name` into it,
// read as TargetReading says. After a failed load it holds no tree and stays
// bound to the name.
void OpenTargetDocument(std::shared_ptr<xmldom::Document>& document, const std::string& file_name);
// Writes the document's text to `file_name` when the document holds
// changes: its line ends as KeepLineEnds says (each kept where the file has
// it, or every one CR LF: TextToWrite), by platform::ReplaceFile, which swaps a finished
// temporary in for the file or, where that would not keep the file the same
// file, writes into it behind a verified copy. True
// when it did or had nothing to write. False, with the file left as it is,
// when the file is no longer the one the document was read from, the text
// would not read back as the document's tree, or the write failed.
bool SaveTargetDocument(const std::shared_ptr<xmldom::Document>& document, const std::string& file_name);

// Makes the held document the one of `file_name` before a read, and returns
// it; a held document of another file that holds changes is written back
// first (and dropped when that fails).
std::shared_ptr<xmldom::Document> SwitchTargetForRead(const std::string& file_name);
// The same before a change. False, with the held document dropped and
// nothing opened, when the held document of another file holds changes that
// could not be written: the change must then be refused.
bool SwitchTargetForEdit(const std::string& file_name);
// The end-of-batch call: writes the held document back when it holds
// changes, and drops it.
void FlushTargetDocument();
// Drops the held document without writing it.
void DropTargetDocument();

}  // namespace vormel
