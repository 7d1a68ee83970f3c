#include "hostConsole.h"
#include <fcntl.h>
#include <pthread.h>
#include "hostError.h"
#include "hostFile.h"
#include "hostHandle.h"

static HANDLE standardHandles[3];
static pthread_mutex_t standardLock = PTHREAD_MUTEX_INITIALIZER;

BOOL AllocConsole() { return TRUE; }
BOOL FreeConsole() { return TRUE; }

HANDLE GetStdHandle(DWORD which) {
  if (which != STD_INPUT_HANDLE && which != STD_OUTPUT_HANDLE && which != STD_ERROR_HANDLE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  int fd = (int)(STD_INPUT_HANDLE - which);
  if (fcntl(fd, F_GETFD) < 0) return nullptr;
  pthread_mutex_lock(&standardLock);
  if (!standardHandles[fd]) {
    // The table keeps a reference of its own: closing the handle leaves it.
    HANDLE h = hostFileHandle(fd, false);
    if (h != INVALID_HANDLE_VALUE) {
      hostObjectRetain((HostObject *)h);
      standardHandles[fd] = h;
    }
  }
  HANDLE h = standardHandles[fd];
  pthread_mutex_unlock(&standardLock);
  return h;
}

static bool isStandardHandle(HANDLE console) {
  return console && console != INVALID_HANDLE_VALUE &&
         (console == standardHandles[0] || console == standardHandles[1] || console == standardHandles[2]);
}

BOOL SetConsoleScreenBufferSize(HANDLE console, COORD size) {
  if (!isStandardHandle(console) || size.X <= 0 || size.Y <= 0) {
    SetLastError(isStandardHandle(console) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL SetConsoleTextAttribute(HANDLE console, WORD attributes) {
  if (!isStandardHandle(console)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

static bool namesConsole(const std::string &name) {
  if (name.size() != 3) return false;
  return (name[0] | 32) == 'c' && (name[1] | 32) == 'o' && (name[2] | 32) == 'n';
}

FILE *_wfreopen(LPCWSTR path, LPCWSTR mode, FILE *stream) {
  std::string name = wideToUtf8(path), how = wideToUtf8(mode);
  if (namesConsole(name)) {
    fflush(stream);
    clearerr(stream);
    return stream;
  }
  return freopen(name.c_str(), how.c_str(), stream);
}
