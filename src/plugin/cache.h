// The target document cache: the one held target document (TargetDocument)
// and the file name it was opened for (TargetFileName).
//
// A run of requests for one file parses it once. The held document is
// written back when a change request carries the last-change flag, when a
// request moves on to another file while it holds changes (a change request
// writes it back even without changes), and at the host's end-of-batch call;
// never on unload. Changes the host was told had succeeded are not thrown
// away while the module is loaded: a file that cannot be loaded surfaces at
// the first use of its document, and a write that fails leaves the file as
// it was and the document held with its changes, for the next trigger.
#pragma once

#include <memory>
#include <string>

#include "xmldom/xmldom.h"

namespace vormel {

// Creates `document` when there is none, then loads `file_name` into it.
// After a failed load it holds no tree and stays bound to the name.
void OpenTargetDocument(std::shared_ptr<xmldom::Document>& document, const std::string& file_name);
// Writes the document's text to `file_name`, every line ending in CR LF,
// replacing the file in one step. Nothing when there is no document, no
// name, or no tree.
void SaveTargetDocument(const std::shared_ptr<xmldom::Document>& document, const std::string& file_name);

// Makes the held document the one of `file_name` before a read, and returns
// the document to read; a held document of another file that holds changes
// is written back first. When that write fails, the changes stay held and
// the returned document is one opened aside for this read only.
std::shared_ptr<xmldom::Document> SwitchTargetForRead(const std::string& file_name);
// The same before a change: the held document of another file is written
// back, changed or not. False, with nothing switched, when it holds changes
// that could not be written: the change must then be refused.
bool SwitchTargetForEdit(const std::string& file_name);
// The end-of-batch call: writes the held document back and drops it (kept
// held when it holds changes that could not be written).
void FlushTargetDocument();
// Drops the held document without writing it.
void DropTargetDocument();

// The text as it is written to a file: line breaks (CR LF, CR or LF) as CR
// LF, and a CR LF after the last line.
std::string WithCrLf(std::string_view text);

}  // namespace vormel
