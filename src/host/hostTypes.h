// The scalar and handle types of the platform interface, as the engine uses
// them.  Sizes are those of a 32-bit process.
#pragma once
#include <cstddef>
#include <cstdint>
#include "hostString.h"

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef int INT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef DWORD *LPDWORD;
typedef LONG HRESULT;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef char *LPSTR;
typedef const char *LPCSTR;

typedef void *HANDLE;
typedef HANDLE *LPHANDLE;
struct HostModule;
typedef HostModule *HMODULE;
typedef HMODULE HINSTANCE;
struct HostResourceEntry;
typedef const HostResourceEntry *HRSRC;
typedef void *HGLOBAL;
struct HostWindow;
typedef HostWindow *HWND;

typedef union {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
} LARGE_INTEGER;
typedef LARGE_INTEGER *PLARGE_INTEGER;

#define WINAPI
#define CALLBACK

enum : int { FALSE = 0, TRUE = 1 };
enum : DWORD { MAX_PATH = 260, INFINITE = 0xFFFFFFFF };

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

// Integer resource names and types travel in the pointer argument.
#define MAKEINTRESOURCEW(id) ((LPCWSTR)(ULONG_PTR)(WORD)(id))
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES *LPSECURITY_ATTRIBUTES;

// Closes any handle of the host layer: files, threads, semaphores, events.
BOOL CloseHandle(HANDLE handle);
