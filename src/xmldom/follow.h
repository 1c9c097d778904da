// How a held document follows its file: the stamp the file had when the
// tree was read from it or last written to it, and whether the file still
// holds the bytes the tree stands for. The target document cache decides
// with these whether a held document is still true to its file, and whether
// a write may go ahead; the document component fills them as it reads.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"
#include "xmldom/xmldom.h"

namespace vormel::xmldom {

// The stamp of the file `document` stands for: taken when LoadFromFile
// opened it, or given by MarkWritten after the caller wrote the tree to the
// file. A stamp of no file for a document read from bytes.
const platform::FileStamp& FileStampOf(const Document& document);

// After the caller wrote `bytes`, the tree's text, to the file: the file's
// stamp as written, and the tree holds no unwritten changes (MarkSaved).
void MarkWritten(Document& document, const platform::FileStamp& stamp, std::string_view bytes);

// Whether the file `file_name` holds exactly the bytes the tree stands for:
// those it was read from, when it was read to its end, or those last given
// to MarkWritten. It reads the whole file, in pieces; false when it cannot.
bool FileHoldsItsBytes(Document& document, const std::string& file_name);

}  // namespace vormel::xmldom
