/*
 * Implements file handles on top of POSIX descriptors. CreateFileW opens a descriptor and wraps it
 * in a HostFile object; the calls that take a handle get the descriptor back through
 * hostFileDescriptor and give up when it is -1. System errors are translated from errno into the
 * last error. The file position belongs to the descriptor, so ReadFile, WriteFile,
 * SetFilePointerEx and SetEndOfFile all work from the same one.
 */
#include "hostFile.h"
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "hostError.h"
#include "hostHandle.h"

struct HostFile : HostObject {
  int fd;
  bool ownsDescriptor;
};

// Pairs with the calloc in hostFileHandle: the object is released with free, so HostFile must not
// gain members that need a destructor.
static void destroyFile(HostObject *object) {
  HostFile *f = (HostFile *)object;
  if (f->ownsDescriptor) close(f->fd);
  free(f);
}

// A handle on an open descriptor; the standard handles do not own theirs.
HANDLE hostFileHandle(int fd, bool ownsDescriptor) {
  HostFile *f = (HostFile *)calloc(1, sizeof(HostFile));
  if (!f) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  hostObjectInit(f, hostKindFile, 1, destroyFile);
  f->fd = fd;
  f->ownsDescriptor = ownsDescriptor;
  return f;
}

// On -1 the callers return without setting an error of their own.
int hostFileDescriptor(HANDLE file) {
  HostFile *f = (HostFile *)hostObjectOf(file, hostKindFile);
  return f ? f->fd : -1;
}


HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  if (!name || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = wideToUtf8(name);
  bool reading = access & GENERIC_READ, writing = access & GENERIC_WRITE;
  // O_NONBLOCK keeps the open of a FIFO from waiting for its other end; O_CLOEXEC keeps the
  // descriptor out of programs started later.
  int flags = O_CLOEXEC | O_NONBLOCK | O_LARGEFILE;
  // A call that asks for neither generic access still gets a read-only descriptor, as open has no
  // mode without access.
  flags |= reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
  // Indexed by disposition, which the check above keeps within 1 to 5; slot 0 is filler.
  // OPEN_EXISTING (3) adds no flag, so a missing file fails.
  static const int dispositionFlags[] = {0, O_CREAT | O_EXCL, O_CREAT | O_TRUNC, 0, O_CREAT, O_TRUNC};
  flags |= dispositionFlags[disposition];
  // Looked up before the open, because afterwards a file that was just created looks like one that
  // was there already. The answer decides the last error at the end.
  struct stat64 before;
  bool existed = stat64(path.c_str(), &before) == 0;
  if (existed && S_ISDIR(before.st_mode) && !(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // The system refuses to open a directory for writing, so a backup-style open is reduced to a
  // read-only one whatever access was asked for.
  if (existed && S_ISDIR(before.st_mode)) flags = (flags & ~(O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) | O_DIRECTORY;
  int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) {
    // When the open may create the file, ENOENT cannot mean that the file itself is missing, so it
    // is reported as a missing folder.
    if (errno == EEXIST) SetLastError(ERROR_FILE_EXISTS);
    else if (errno == ENOENT && (flags & O_CREAT)) SetLastError(ERROR_PATH_NOT_FOUND);
    else hostSetErrorFromErrno(errno);
    return INVALID_HANDLE_VALUE;
  }
  // Only a FIFO keeps the non-blocking mode, so opening never waits.
  struct stat64 after;
  if (fstat64(fd, &after) == 0 && !S_ISFIFO(after.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  HANDLE handle = hostFileHandle(fd, true);
  if (handle == INVALID_HANDLE_VALUE) {
    // hostFileHandle takes over the descriptor only when it succeeds, so on failure it is still
    // ours to close.
    close(fd);
    return handle;
  }
  bool reportsExisting = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  // The last error is set on success too: callers of CREATE_ALWAYS and OPEN_ALWAYS read it to
  // learn whether the file was there, and a stale value would mislead them.
  SetLastError(existed && reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// One read, repeated only when a signal interrupts it. It may deliver less than count, as from a
// pipe; at end of file it answers TRUE with *done at 0.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, DWORD *done, void *overlapped) {
  if (done) *done = 0;
  int fd = hostFileDescriptor(file);
  if (fd < 0) return FALSE;
  if (overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ssize_t n;
  do n = read(fd, buffer, count);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    hostSetErrorFromErrno(errno);
    return FALSE;
  }
  if (done) *done = (DWORD)n;
  return TRUE;
}

// Unlike ReadFile, loops until all count bytes are out. After a failure *done tells how many were
// written before it.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, DWORD *done, void *overlapped) {
  if (done) *done = 0;
  int fd = hostFileDescriptor(file);
  if (fd < 0) return FALSE;
  if (overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD written = 0;
  while (written < count) {
    ssize_t n = write(fd, (const char *)buffer + written, count - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (done) *done = written;
      hostSetErrorFromErrno(errno);
      return FALSE;
    }
    written += (DWORD)n;
  }
  if (done) *done = written;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  int fd = hostFileDescriptor(file);
  struct stat64 s;
  if (fd < 0) return FALSE;
  if (fstat64(fd, &s) != 0) {
    hostSetErrorFromErrno(errno);
    return FALSE;
  }
  size->QuadPart = s.st_size;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method) {
  int fd = hostFileDescriptor(file);
  if (fd < 0) return FALSE;
  // Indexed by FILE_BEGIN, FILE_CURRENT and FILE_END (0 to 2), hence the range check before its
  // use.
  static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (method > FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  off64_t position = lseek64(fd, distance.QuadPart, whence[method]);
  if (position < 0) {
    // whence is known to be valid here, so EINVAL points to a resulting position before the start
    // of the file.
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : hostErrorFromErrno(errno));
    return FALSE;
  }
  if (newPosition) newPosition->QuadPart = position;
  return TRUE;
}

// Cuts or extends the file to the current position, which a seek of 0 bytes reads without moving
// it. An extended part reads as zeros.
BOOL SetEndOfFile(HANDLE file) {
  int fd = hostFileDescriptor(file);
  if (fd < 0) return FALSE;
  off64_t position = lseek64(fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate64(fd, position) != 0) {
    hostSetErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  int fd = hostFileDescriptor(file);
  if (fd < 0) return FALSE;
  // fsync answers EINVAL for descriptors that cannot be synchronised, such as pipes; that counts
  // as success.
  if (fsync(fd) != 0 && errno != EINVAL) {
    hostSetErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileType(HANDLE file) {
  int fd = hostFileDescriptor(file);
  struct stat64 s;
  if (fd < 0 || fstat64(fd, &s) != 0) return FILE_TYPE_UNKNOWN;
  if (S_ISREG(s.st_mode) || S_ISDIR(s.st_mode) || S_ISBLK(s.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(s.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(s.st_mode) || S_ISSOCK(s.st_mode)) return FILE_TYPE_PIPE;
  // Clears the last error, so a caller can tell an unknown type from a failed call, which also
  // answers FILE_TYPE_UNKNOWN.
  SetLastError(ERROR_SUCCESS);
  return FILE_TYPE_UNKNOWN;
}

DWORD GetFileAttributesW(LPCWSTR name) {
  struct stat64 s;
  std::string path = wideToUtf8(name);
  if (stat64(path.c_str(), &s) != 0) {
    hostSetErrorFromErrno(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = 0;
  if (S_ISDIR(s.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  else if (!S_ISREG(s.st_mode)) attributes |= FILE_ATTRIBUTE_DEVICE;
  // access asks what this process may do, so a user who may not write sees read-only even if the
  // owner can write. The find functions look at the mode bits instead.
  if (access(path.c_str(), W_OK) != 0) attributes |= FILE_ATTRIBUTE_READONLY;
  // FILE_ATTRIBUTE_NORMAL is used only alone, when no other attribute applies.
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

BOOL DeleteFileW(LPCWSTR name) {
  std::string path = wideToUtf8(name);
  struct stat64 s;
  // stat64 follows links, so a link to a directory is refused as well.
  if (stat64(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlink(path.c_str()) != 0) {
    hostSetErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}
