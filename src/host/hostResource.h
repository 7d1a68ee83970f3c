// Resources of an executable: a table appended to the executable file (see
// hostResourceFormat.h), found through /proc/self/exe for the main module.
// Only integer names and types exist.
#pragma once
#include "hostTypes.h"

#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_STRING MAKEINTRESOURCEW(6)

// null names the main module (the running executable).
HMODULE GetModuleHandleW(LPCWSTR moduleName);
// Copies the module's file path; a short buffer gets size - 1 characters and
// a terminator, answers size and sets ERROR_INSUFFICIENT_BUFFER.  Otherwise
// answers the length without the terminator; 0 on failure.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

// module null is the main module.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// Copies string resource id (at most size - 1 characters, then a
// terminator) and answers its length; size 0 stores a pointer to the
// read-only, unterminated text in *buffer instead.  0 when missing or empty.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size);

// A module whose resources come from the given file (for tools and tests);
// null when the file cannot be read.  A file without a resource table is a
// module without resources.
HMODULE hostOpenResourceModule(const char *path);
// Releases a module opened by hostOpenResourceModule; its resources become
// invalid.  The main module stays.
void hostCloseResourceModule(HMODULE module);
