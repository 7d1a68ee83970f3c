/*
 * Locks and unlocks byte ranges of a file. Both public calls go through setLock, which joins the
 * 32-bit halves, checks the range and makes one request that fails at once instead of waiting.
 */
#include <cerrno>
#include <fcntl.h>
#include "hostError.h"
#include "hostFile.h"

static BOOL setLock(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh, short type) {
  int fd = hostFileDescriptor(file);
  if (fd < 0) return FALSE;
  uint64_t start = ((uint64_t)offsetHigh << 32) | offsetLow, length = ((uint64_t)lengthHigh << 32) | lengthLow;
  // Must come before the request: to fcntl a length of 0 means everything up to the end of the
  // file.
  if (length == 0) return TRUE;
  // Written as a subtraction so that the test itself cannot overflow.
  if (start > (uint64_t)INT64_MAX || length > (uint64_t)INT64_MAX - start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Zeroing matters: these commands require l_pid to be 0.
  struct flock64 lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = (off64_t)start;
  lock.l_len = (off64_t)length;
  // fcntl64: the record-lock commands of a 32-bit process take 64-bit ranges.
  if (fcntl64(fd, F_OFD_SETLK, &lock) != 0) {
    SetLastError(errno == EAGAIN || errno == EACCES ? ERROR_LOCK_VIOLATION : hostErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh) {
  return setLock(file, offsetLow, offsetHigh, lengthLow, lengthHigh, F_WRLCK);
}

BOOL UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh) {
  return setLock(file, offsetLow, offsetHigh, lengthLow, lengthHigh, F_UNLCK);
}
