// The library main: the module's state, set up when the module is loaded and
// released when it is unloaded.
//
// Windows calls DllMain; a settings file that cannot be read then refuses
// the load with a message box. Other systems construct this file's static
// objects at load and destroy them at unload; their loaders cannot be
// refused, so a bad settings file is reported on stderr and the module stays
// loaded without settings.
#include <exception>
#include <string>

#include "platform/module.h"
#include "plugin/wdx_xml.h"
#include "xmldom/xmldom.h"

namespace vormel {

std::shared_ptr<xmldom::Document> SettingsDocument;
xmldom::Node* SettingsNode = nullptr;
std::string RootNodeName;
xmldom::Reading TargetReading = xmldom::Reading::kWhole;
bool KeepLineEnds = false;
std::shared_ptr<xmldom::Document> TargetDocument;
std::string TargetFileName;

namespace {

// Loads the settings; false (after telling the user) when they are unusable.
bool LibraryLoad() {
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

void LibraryUnload() { ReleaseDocuments(); }

}  // namespace

}  // namespace vormel

#ifdef _WIN32
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: return vormel::LibraryLoad() ? TRUE : FALSE;
    case DLL_PROCESS_DETACH: vormel::LibraryUnload(); break;
    default: break;
  }
  return TRUE;
}
#else
namespace {
// Defined after the globals above, so constructed after and destroyed before them.
struct ModuleLifetime {
  ModuleLifetime() { vormel::LibraryLoad(); }
  ~ModuleLifetime() { vormel::LibraryUnload(); }
} module_lifetime;
}  // namespace
#endif
