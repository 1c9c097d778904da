// The settings document "Vormel.xml": loading it, and the field definitions.
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/module.h"
#include "plugin/field.h"
#include "plugin/schema.h"
#include "plugin/wdx_xml.h"
#include "xmlpath/XMLShared.h"

namespace vormel {

void LoadSettings() {
  std::string file_name = platform::ModuleFolder() + "Vormel.xml";
  if (!platform::FileExists(file_name)) return;
  SettingsDocument = xmldom::Document::FromFile(file_name);
  xmldom::Node* top = FindTopNode(*SettingsDocument, schema::Name(schema::kTop));
  if (!top) {
    SettingsDocument = nullptr;
    return;
  }
  // The settings document keeps automatic creation on: a missing element
  // reads as an empty one, which is added in memory and never written.
  SettingsNode = top->FindOrCreateChild(schema::Name(schema::kSettings));
  RootNodeName = ChildTextWithCreation(SettingsNode, schema::Name(schema::kRootNode));
  // An optional setting: a text that cannot be read is no reason to refuse
  // the whole file.
  TargetReading = ReadingOf(SettingsNode);
  KeepLineEnds = LineEndsKeptOf(SettingsNode);
}

void ReleaseDocuments() {
  std::string().swap(RootNodeName);
  TargetReading = xmldom::Reading::kWhole;
  KeepLineEnds = false;
  std::string().swap(TargetFileName);
  SettingsNode = nullptr;
  SettingsDocument = nullptr;
  TargetDocument = nullptr;
}

xmldom::Node* FieldNode(int index) {
  if (!SettingsNode || index < 0) return nullptr;
  xmldom::Node* fields = SettingsNode->FindOrCreateChild(schema::Name(schema::kFields));
  // Walk once: the list may be long and position lookups start from the front.
  xmldom::Node* field = fields->FirstChild();
  for (int i = 0; field && i < index; ++i) field = field->NextSibling();
  return field;
}

std::string ChildText(xmldom::Node* parent, const char* name) {
  xmldom::Node* child = parent->FindChild(name);
  return child ? platform::Utf8ToThreadAnsi(child->Text()) : std::string();
}

std::string ChildTextWithCreation(xmldom::Node* parent, const char* name) {
  return platform::Utf8ToThreadAnsi(parent->FindOrCreateChild(name)->Text());
}

}  // namespace vormel
