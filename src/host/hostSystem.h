// System information, the floating-point control word, the command line
// and the folder calls of start-up.
#pragma once
#include "hostTypes.h"

enum : DWORD { VER_PLATFORM_WIN32_NT = 2 };

// Ends the process: the window system's exit pictures (HOST_SCREEN_PNG,
// HOST_WINDOW_PNG_DIR), the C streams flushed, then _exit with the code's
// low byte.  Other threads may still run meanwhile.
[[noreturn]] void ExitProcess(UINT code);

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;  // 0: x86
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;        // 586
  DWORD dwAllocationGranularity;  // the page size: reservations are page aligned
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

// Answers the version of the interface the host layer offers: 6.1, build
// 7601, the NT platform.
BOOL GetVersionExW(OSVERSIONINFOW *info);
void GetSystemInfo(SYSTEM_INFO *info);

// Floating-point control word in the C runtime's abstract form; sets both
// the x87 control word and MXCSR and answers the new word.
// _controlfp(0x9001F, 0xFFFFFFFF) loads the x87 word 0x027F.
enum : UINT {
  _EM_INEXACT = 0x1,
  _EM_UNDERFLOW = 0x2,
  _EM_OVERFLOW = 0x4,
  _EM_ZERODIVIDE = 0x8,
  _EM_INVALID = 0x10,
  _EM_DENORMAL = 0x80000,
  _MCW_EM = 0x8001F,
  _RC_NEAR = 0x0,
  _RC_DOWN = 0x100,
  _RC_UP = 0x200,
  _RC_CHOP = 0x300,
  _MCW_RC = 0x300,
  _PC_64 = 0x0,
  _PC_53 = 0x10000,
  _PC_24 = 0x20000,
  _MCW_PC = 0x30000,
  _IC_AFFINE = 0x40000,
  _MCW_IC = 0x40000,
};
UINT _controlfp(UINT newValue, UINT mask);

// The process's words from /proc/self/cmdline, joined by blanks; a word
// holding a blank or starting with a quote is enclosed in the kind of
// quote it lacks.  A word that cannot be carried so (an empty word, or one
// needing quotes that holds both kinds) ends the process with a message on
// standard error and exit status 7.
LPWSTR GetCommandLineW();
// The same joining of given words; null with *problem set when a word
// cannot be carried.
LPWSTR hostJoinCommandLine(int count, const char *const *words, std::string *problem);

// Folder of the given CSIDL.  The Desktop (0 and 16) is the folder named by
// the environment variable XDG_DESKTOP_DIR; without it the call fails.
enum : int { CSIDL_DESKTOP = 0, CSIDL_DESKTOPDIRECTORY = 16 };
enum : HRESULT { S_OK = 0, E_FAIL = (HRESULT)0x80004005, E_INVALIDARG = (HRESULT)0x80070057 };
struct ITEMIDLIST;
typedef ITEMIDLIST *LPITEMIDLIST;
HRESULT SHGetSpecialFolderLocation(HWND owner, int folder, LPITEMIDLIST *list);
// buffer holds MAX_PATH characters.
BOOL SHGetPathFromIDListW(const ITEMIDLIST *list, LPWSTR buffer);
void CoTaskMemFree(LPVOID memory);

// The absolute form of path, "." and ".." resolved by the text alone;
// buffer null allocates (free with free).  Null when longer than size.
LPWSTR _wfullpath(LPWSTR buffer, LPCWSTR path, size_t size);
// Answers the length; when size is too small, the size needed with the terminator.
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR path);
