// The module's state and the work behind its entry points.
//
// The state is seven globals, set at load (the settings five:
// SettingsDocument, SettingsNode, RootNodeName, TargetReading, KeepLineEnds)
// and by value and change requests (the target two: TargetDocument,
// TargetFileName). Every entry point holds one
// library-wide lock for the whole call, so calls from the host's threads
// never overlap. No static destructor tears the state down: the host may
// exit while one of its threads is inside a call (CloseLibrary).
#pragma once

#include <memory>
#include <string>

#include "xmldom/xmldom.h"

namespace vormel {

extern std::shared_ptr<xmldom::Document>& SettingsDocument;  // null: no usable settings
extern xmldom::Node* SettingsNode;  // the "settings" element; null with SettingsDocument
extern std::string& RootNodeName;   // name of the targets' top-level element (host code page)
// How target documents are read: the settings' "reading" (whole files
// unless it says "as-needed").
extern xmldom::Reading TargetReading;
// How written files end their lines: the settings' "lineends" (CR LF unless
// it says "keep", which keeps each line end as the file has it).
extern bool KeepLineEnds;
extern std::shared_ptr<xmldom::Document>& TargetDocument;  // the one held target document
extern std::string& TargetFileName;                        // the file name TargetDocument was opened for

// Reads "Vormel.xml" from the module's folder. No file, or no top-level
// element "wdx_Vormel", leaves no settings. Raises when the file exists but
// cannot be parsed, or "RootNode" holds more than a single text. A
// "reading" that holds more than a single text reads whole files.
void LoadSettings();
// Empties the two strings (freeing their memory), drops the three documents
// and sets whole-file reading again; writes nothing.
void ReleaseDocuments();

// Load and unload, from the library main. OpenLibrary before the settings
// are loaded. CloseLibrary at unload or exit never waits for a call: when
// no call holds the library lock, it releases everything the module holds
// (`release`; at the end of a process nothing need be), else nothing, as
// a call still uses it; either way every later call answers as when no
// settings are loaded. A child forked while a call was in progress (or
// waiting for the lock) answers so too: that call's thread is not in it.
void OpenLibrary();
void CloseLibrary(bool release);

// The field definition for `index`: child node `index` of the settings'
// "fields" element (looked up with creation); null when no settings are
// loaded or the index is outside the list.
xmldom::Node* FieldNode(int index);

// The text of the first child element `name` of `parent` in the host code
// page; "" when there is none. Raises when it holds more than a single text.
std::string ChildText(xmldom::Node* parent, const char* name);
// The same, with the element created (empty) when it is missing.
std::string ChildTextWithCreation(xmldom::Node* parent, const char* name);

// Copies `text` into the host buffer: at most maxlen - 1 bytes and a zero
// byte; nothing when maxlen < 1.
void BoundedCopy(char* buffer, const std::string& text, int maxlen);

// The work of the entry points, called with the lock held; they may raise.
// ContentGetSupportedField: 8 with name and unit list, or 0.
int GetSupportedField(int index, char* name, char* units, int maxlen);
// ContentGetValue: 8, 1, -1, -2 or -3.
int GetValue(const char* file_name, int index, int unit, void* value, int maxlen, int flags);
// ContentSetValue: 0 or -2.
int SetValue(const char* file_name, int index, int unit, int type, const void* value, int flags);

}  // namespace vormel
