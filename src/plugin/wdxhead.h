// The numbers of the host interface: field types, result codes and flags.
#pragma once

namespace vormel::wdx {

// Field types answered by ContentGetSupportedField, and result codes of
// ContentGetValue.
inline constexpr int kNoMoreFields = 0;    // ContentGetSupportedField: index past the last field
inline constexpr int kFieldNumeric32 = 1;  // a signed 32-bit number at the start of the buffer
inline constexpr int kFieldString = 8;     // a zero-terminated 8-bit string
inline constexpr int kNoSuchField = -1;    // no field definition for this index
inline constexpr int kFileError = -2;      // the file cannot be read, or the request failed
inline constexpr int kFieldEmpty = -3;     // the field's path finds nothing in this file

// Result codes of ContentSetValue.
inline constexpr int kSetOk = 0;
inline constexpr int kSetFailed = -2;

// ContentGetSupportedFieldFlags: the field may be edited.
inline constexpr int kFlagEditable = 1;
// ContentSetValue flags: the last change for this file; write it back.
inline constexpr int kSetFlagLastChange = 2;

// The detect string: offered for files with the extension XML.
inline constexpr char kDetectString[] = "ext=\"XML\"";

}  // namespace vormel::wdx
