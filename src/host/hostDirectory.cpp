// Directories, renames and the read-only attribute.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include "hostError.h"
#include "hostFile.h"

// Reads errno, so it must run straight after the failing call, before anything else can change it.
// It returns FALSE so a caller can set the last error and leave in one statement.
static BOOL failed() {
  hostSetErrorFromErrno(errno);
  return FALSE;
}

// EEXIST also covers a name taken by something other than a directory. The mode 0777 is cut down
// by the process's umask, and attributes is ignored.
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES attributes) {
  if (mkdir(wideToUtf8(name).c_str(), 0777) == 0) return TRUE;
  if (errno == EEXIST) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  return failed();
}

BOOL RemoveDirectoryW(LPCWSTR name) {
  if (rmdir(wideToUtf8(name).c_str()) == 0) return TRUE;
  // Some file systems answer EEXIST for a directory that still holds entries.
  if (errno == ENOTEMPTY || errno == EEXIST) {
    SetLastError(ERROR_DIR_NOT_EMPTY);
    return FALSE;
  }
  if (errno == ENOTDIR) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  return failed();
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) {
  const unsigned NoReplace = 1;  // RENAME_NOREPLACE
  // With this flag the kernel tests for the target and renames in one step, so no other process
  // can slip a file in between, as it could after a separate existence test.
  if (syscall(SYS_renameat2, AT_FDCWD, wideToUtf8(from).c_str(), AT_FDCWD, wideToUtf8(to).c_str(), NoReplace) == 0)
    return TRUE;
  if (errno == EEXIST) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  return failed();
}

BOOL ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude, LPVOID reserved) {
  if (backup || exclude || reserved) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string target = wideToUtf8(replaced), from = wideToUtf8(replacement);
  struct stat64 s;
  if (stat64(target.c_str(), &s) != 0) return failed();
  // rename(2) asks only for write permission on the folder, so without this test a read-only file
  // would be replaced.
  if (!S_ISREG(s.st_mode) || access(target.c_str(), W_OK) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The mode is set before the rename, so the target name never shows the new content with the
  // wrong permissions.
  if (chmod(from.c_str(), s.st_mode & 0777) != 0 || rename(from.c_str(), target.c_str()) != 0) return failed();
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  std::string path = wideToUtf8(name);
  struct stat64 s;
  if (stat64(path.c_str(), &s) != 0) return failed();
  mode_t mode = s.st_mode & 07777;
  // Setting read-only turns 0666 into 0444; clearing it gives back only the owner's bit, so 0444
  // becomes 0644.
  mode = attributes & FILE_ATTRIBUTE_READONLY ? mode & ~(mode_t)0222 : mode | S_IWUSR;
  if (chmod(path.c_str(), mode) != 0) return failed();
  return TRUE;
}
