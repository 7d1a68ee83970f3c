// Files over POSIX with 64-bit offsets.  Names are UTF-16 and cross to the
// system as UTF-8, used as given.  A FIFO is opened without blocking, so the
// caller can see it with GetFileType and refuse it.
#pragma once
#include "hostTypes.h"
#include "hostClock.h"

enum : DWORD {
  GENERIC_READ = 0x80000000,
  GENERIC_WRITE = 0x40000000,
  FILE_SHARE_READ = 0x1,
  FILE_SHARE_WRITE = 0x2,
  FILE_SHARE_DELETE = 0x4,
  CREATE_NEW = 1,
  CREATE_ALWAYS = 2,
  OPEN_EXISTING = 3,
  OPEN_ALWAYS = 4,
  TRUNCATE_EXISTING = 5,
  FILE_ATTRIBUTE_READONLY = 0x1,
  FILE_ATTRIBUTE_DIRECTORY = 0x10,
  FILE_ATTRIBUTE_DEVICE = 0x40,      // neither a regular file nor a directory: a device, FIFO or socket
  FILE_ATTRIBUTE_NORMAL = 0x80,
  FILE_FLAG_BACKUP_SEMANTICS = 0x02000000,
  INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF,
  FILE_BEGIN = 0,
  FILE_CURRENT = 1,
  FILE_END = 2,
  FILE_TYPE_UNKNOWN = 0,
  FILE_TYPE_DISK = 1,
  FILE_TYPE_CHAR = 2,
  FILE_TYPE_PIPE = 3,
};

// CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed with the last
// error ERROR_ALREADY_EXISTS.  A directory opens only with
// FILE_FLAG_BACKUP_SEMANTICS.  The overlapped argument is not supported.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, DWORD *done, void *overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, DWORD *done, void *overlapped);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
DWORD GetFileType(HANDLE file);
DWORD GetFileAttributesW(LPCWSTR name);
BOOL DeleteFileW(LPCWSTR name);

// Directories.  An existing directory fails with ERROR_ALREADY_EXISTS; a
// directory that is not empty cannot be removed (ERROR_DIR_NOT_EMPTY).
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES attributes);
BOOL RemoveDirectoryW(LPCWSTR name);
// Never replaces an existing target (ERROR_ALREADY_EXISTS).
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
// Puts replacement in the place of the existing file replaced in one step
// (rename(2)), keeping replaced's permission bits.  A replaced name that is
// not a regular file, or is read-only, is refused (ERROR_ACCESS_DENIED);
// a missing one is ERROR_FILE_NOT_FOUND.  No backup, and flags are ignored.
BOOL ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude, LPVOID reserved);
// Only FILE_ATTRIBUTE_READONLY has an effect: it takes the write
// permissions away; without it the owner may write again.
BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes);

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;    // the status-change time: Linux keeps no creation time here
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};

// A name whose last component holds * or ? lists the matching entries of
// its folder ("." and ".." too); any other name finds that one entry.  A
// name ending in a separator finds nothing (ERROR_FILE_NOT_FOUND), as a
// drive root does; a missing folder is ERROR_PATH_NOT_FOUND.
HANDLE FindFirstFileW(LPCWSTR name, WIN32_FIND_DATAW *data);
// ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW *data);
BOOL FindClose(HANDLE find);

// Byte-range locks are open-file-description record locks: they conflict
// between handles, also within one process.  A range already locked by
// another handle fails with ERROR_LOCK_VIOLATION; a length of 0 locks nothing.
BOOL LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh);
BOOL UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh);

// A file handle on an open descriptor; closing the handle closes the
// descriptor only when ownsDescriptor is set.
HANDLE hostFileHandle(int fd, bool ownsDescriptor);
// The descriptor behind a file handle, or -1.
int hostFileDescriptor(HANDLE file);
