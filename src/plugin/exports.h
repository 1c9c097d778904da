// The host interface's exports: C linkage, the Windows API calling
// convention on Windows, visible by name; everything else in the module is
// hidden. On Windows Vormel.def lists the exports, under their plain names.
#pragma once

#ifdef _WIN32
#define VORMEL_CALL __stdcall
#define VORMEL_EXPORT extern "C"
#else
#define VORMEL_CALL
#define VORMEL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

VORMEL_EXPORT void VORMEL_CALL ContentGetDetectString(char* DetectString, int maxlen);
VORMEL_EXPORT int VORMEL_CALL ContentGetSupportedField(int FieldIndex, char* FieldName, char* Units,
                                                       int maxlen);
VORMEL_EXPORT int VORMEL_CALL ContentGetSupportedFieldFlags(int FieldIndex);
VORMEL_EXPORT int VORMEL_CALL ContentGetValue(char* FileName, int FieldIndex, int UnitIndex, void* FieldValue,
                                              int maxlen, int flags);
VORMEL_EXPORT int VORMEL_CALL ContentSetValue(char* FileName, int FieldIndex, int UnitIndex, int FieldType,
                                              void* FieldValue, int flags);
