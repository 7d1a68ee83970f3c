// Dynamic libraries: LoadLibraryExW, GetProcAddress and FreeLibrary over
// dlopen (RTLD_NOW | RTLD_LOCAL), dlsym and dlclose.  A library handle is
// the loader's own handle; it names no resource module.
#pragma once
#include "hostTypes.h"

enum : DWORD {
  ERROR_PROC_NOT_FOUND = 127,
  LOAD_WITH_ALTERED_SEARCH_PATH = 8,
};

typedef void (*FARPROC)();

// The name is used as given (UTF-8 to the loader).  The path of the running
// executable names the executable itself.  null and ERROR_MOD_NOT_FOUND on
// failure; file and flags are ignored.
HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);
// LoadLibraryExW without file or flags.
HMODULE LoadLibraryW(LPCWSTR name);
// An ordinal (a name below 0x10000) is never found: libraries here export by
// name only.  null and ERROR_PROC_NOT_FOUND when missing, ERROR_INVALID_HANDLE
// for a handle that LoadLibraryExW did not answer (or that is freed).
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// FALSE and ERROR_INVALID_HANDLE for a handle not loaded here.
BOOL FreeLibrary(HMODULE module);
