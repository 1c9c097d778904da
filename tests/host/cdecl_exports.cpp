// The five exports without the Windows calling convention: what the module
// would be if it lost __stdcall. The calling-convention check must refuse it.
extern "C" {
void ContentGetDetectString(char*, int) {}
int ContentGetSupportedField(int, char*, char*, int) { return 0; }
int ContentGetSupportedFieldFlags(int) { return 0; }
int ContentGetValue(char*, int, int, void*, int, int) { return 0; }
int ContentSetValue(char*, int, int, int, void*, int) { return 0; }
}
