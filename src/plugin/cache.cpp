#include "plugin/cache.h"

#include <exception>

#include "platform/files.h"
#include "plugin/wdx_xml.h"

namespace vormel {

void OpenTargetDocument(std::shared_ptr<xmldom::Document>& document, const std::string& file_name) {
  try {
    if (!document) {
      document = xmldom::Document::Create();
      document->SetOptions(0);
    }
    document->LoadFromFile(file_name);
  } catch (const std::exception&) {
    // The document's first use raises the load error again.
  }
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  if (!out.empty() && !out.ends_with("\r\n")) out += "\r\n";
  return out;
}

void SaveTargetDocument(const std::shared_ptr<xmldom::Document>& document, const std::string& file_name) {
  if (!document || file_name.empty() || !document->IsActive()) return;
  try {
    platform::ReplaceFile(file_name, WithCrLf(document->SaveText()));
    document->MarkSaved();
  } catch (const std::exception&) {
    // Not reported: the document stays held with its changes, and the next
    // trigger tries again.
  }
}

std::shared_ptr<xmldom::Document> SwitchTargetForRead(const std::string& file_name) {
  if (TargetDocument && file_name == TargetFileName) return TargetDocument;
  if (TargetDocument && TargetDocument->IsModified()) {
    SaveTargetDocument(TargetDocument, TargetFileName);
    if (TargetDocument->IsModified()) {
      std::shared_ptr<xmldom::Document> aside;
      OpenTargetDocument(aside, file_name);
      return aside;
    }
  }
  TargetFileName = file_name;
  OpenTargetDocument(TargetDocument, TargetFileName);
  TargetDocument->SetOptions(0);
  return TargetDocument;
}

bool SwitchTargetForEdit(const std::string& file_name) {
  if (TargetDocument && file_name == TargetFileName) return true;
  SaveTargetDocument(TargetDocument, TargetFileName);
  if (TargetDocument && TargetDocument->IsModified()) return false;
  TargetFileName = file_name;
  OpenTargetDocument(TargetDocument, TargetFileName);
  TargetDocument->SetOptions(0);
  return true;
}

void FlushTargetDocument() {
  SaveTargetDocument(TargetDocument, TargetFileName);
  if (TargetDocument && !TargetDocument->IsModified()) DropTargetDocument();
}

void DropTargetDocument() { TargetDocument = nullptr; }

}  // namespace vormel
