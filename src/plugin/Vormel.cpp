// The library main: the module's state, set up when the module is loaded and
// released when it is unloaded.
//
// Windows calls DllMain; a settings file that cannot be read then refuses
// the load with a message box. Other systems construct this file's static
// objects at load and destroy them at unload or exit; their loaders cannot
// be refused, so a bad settings file is reported on stderr and the module
// stays loaded without settings.
#include <exception>
#include <string>

#include "platform/lasting.h"
#include "platform/module.h"
#include "plugin/wdx_xml.h"
#include "xmldom/xmldom.h"

namespace vormel {

namespace {
// The state's objects, which no static destructor tears down (CloseLibrary
// releases what they hold). Made before the load below runs: DllMain runs
// after every static is made, module_lifetime is defined after them.
platform::Lasting<std::shared_ptr<xmldom::Document>> settings_document;
platform::Lasting<std::string> root_node_name;
platform::Lasting<std::shared_ptr<xmldom::Document>> target_document;
platform::Lasting<std::string> target_file_name;
}  // namespace

std::shared_ptr<xmldom::Document>& SettingsDocument = settings_document.value;
xmldom::Node* SettingsNode = nullptr;
std::string& RootNodeName = root_node_name.value;
xmldom::Reading TargetReading = xmldom::Reading::kWhole;
bool KeepLineEnds = false;
std::shared_ptr<xmldom::Document>& TargetDocument = target_document.value;
std::string& TargetFileName = target_file_name.value;

namespace {

// Loads the settings; false (after telling the user) when they are unusable.
bool LibraryLoad() {
  OpenLibrary();
  try {
    LoadSettings();
    return true;
  } catch (const std::exception& e) {
    const char* kind = dynamic_cast<const xmldom::Error*>(&e) ? "XML document error" : "error";
    ReleaseDocuments();
    platform::ReportLoadFailure("Vormel: the settings file " + platform::ModuleFolder() +
                                "Vormel.xml cannot be used (" + kind + " in module " +
                                platform::ModuleFileName() + "): " + e.what());
    return false;
  }
}

}  // namespace

}  // namespace vormel

#ifdef _WIN32
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: return vormel::LibraryLoad() ? TRUE : FALSE;
    // With `reserved` set the process is ending: its other threads are gone,
    // maybe in the middle of a call, and its memory goes with it.
    case DLL_PROCESS_DETACH: vormel::CloseLibrary(reserved == nullptr); break;
    default: break;
  }
  return TRUE;
}
#else
namespace {
// Destroyed at unload and at exit, when another thread may be inside a call.
struct ModuleLifetime {
  ModuleLifetime() { vormel::LibraryLoad(); }
  ~ModuleLifetime() { vormel::CloseLibrary(true); }
} module_lifetime;
}  // namespace
#endif
