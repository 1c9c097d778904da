#include "plugin/cache.h"

#include <exception>

#include "platform/files.h"
#include "plugin/field.h"
#include "plugin/wdx_xml.h"
#include "xmldom/follow.h"

namespace vormel {

void OpenTargetDocument(std::shared_ptr<xmldom::Document>& document, const std::string& file_name) {
  try {
    if (!document) {
      document = xmldom::Document::Create();
      document->SetOptions(0);
    }
    document->LoadFromFile(file_name, TargetReading);
  } catch (const std::exception&) {
    // The document's first use raises the load error again.
  }
}

namespace {

// Before the held document answers: a document without changes whose file
// changed on disk, in its content or only in its status, is read again.
void FollowFile() {
  if (TargetDocument->IsActive() && !TargetDocument->IsModified() &&
      !platform::SameFile(platform::StampOf(TargetFileName), xmldom::FileStampOf(*TargetDocument))) {
    OpenTargetDocument(TargetDocument, TargetFileName);
    TargetDocument->SetOptions(0);
  }
}

}  // namespace

bool SaveTargetDocument(const std::shared_ptr<xmldom::Document>& document, const std::string& file_name) {
  if (!document || file_name.empty() || !document->IsActive() || !document->IsModified()) return true;
  try {
    // Found changed here already, the file is not even read for the bytes
    // of the nodes no edit touched. A change of its status alone (rights,
    // attributes) leaves the user's edits standing while the file still
    // holds the bytes the document stands for; the write then expects the
    // file as it is now.
    platform::FileStamp expected = platform::StampOf(file_name);
    if (!platform::SameFile(expected, xmldom::FileStampOf(*document)) &&
        (!platform::SameExceptStatus(expected, xmldom::FileStampOf(*document)) ||
         !xmldom::FileHoldsItsBytes(*document, file_name)))
      return false;
    std::string text = TextToWrite(*document, KeepLineEnds);
    if (!xmldom::ReadsBackAs(text, *document)) return false;
    xmldom::MarkWritten(*document, platform::ReplaceFile(file_name, text, &expected), text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::shared_ptr<xmldom::Document> SwitchTargetForRead(const std::string& file_name) {
  if (TargetDocument && file_name == TargetFileName) {
    FollowFile();
    return TargetDocument;
  }
  // The changes are written before the document makes way; when they cannot
  // be, they are dropped with it.
  SaveTargetDocument(TargetDocument, TargetFileName);
  TargetFileName = file_name;
  OpenTargetDocument(TargetDocument, TargetFileName);
  TargetDocument->SetOptions(0);
  return TargetDocument;
}

bool SwitchTargetForEdit(const std::string& file_name) {
  if (TargetDocument && file_name == TargetFileName) {
    FollowFile();
    return true;
  }
  if (!SaveTargetDocument(TargetDocument, TargetFileName)) {
    DropTargetDocument();
    return false;
  }
  TargetFileName = file_name;
  OpenTargetDocument(TargetDocument, TargetFileName);
  TargetDocument->SetOptions(0);
  return true;
}

void FlushTargetDocument() {
  SaveTargetDocument(TargetDocument, TargetFileName);
  DropTargetDocument();
}

void DropTargetDocument() { TargetDocument = nullptr; }

}  // namespace vormel
