// The embedded image resource and the image file routines.
#include "ntImage.h"
#include "exError.h"
#include "ntprofile.h"
#include "ntstart.h"
#include "hostError.h"
#include "hostFile.h"
#include "hostResource.h"

// A note caused by the user and the platform: silent, the caller reports.
static const uint32_t ResourceNote = ErrorSeverityNote | ErrorCauseUser | ErrorCausePlatform;
static const DWORD SequentialScan = 0x08000000;

static HANDLE openImageFile = INVALID_HANDLE_VALUE;
static bool imageFileOpen;

int ntLoadImageResource(const uint8_t **base, uint32_t *size) {
  if (!imageResource) return 0;
  *size = SizeofResource(nullptr, imageResource);
  HGLOBAL data = LoadResource(nullptr, imageResource);
  const char *failure = nullptr;
  if (!data) failure = "failed to load virtual image resource";
  else if (!(*base = static_cast<const uint8_t *>(LockResource(data)))) failure = "failed to lock virtual image resource";
  if (!failure) return 1;
  reportError(failure, ResourceNote, __FILE__, __LINE__);
  imageResource = nullptr;
  return -1;
}

// The snapshot's temporary file: the target's name followed by ".part", in
// the target's folder, so that it can take the target's place in one rename.
static bool temporaryName(const WCHAR *path, WCHAR *name) {
  static const char16_t suffix[] = u".part";
  size_t n = 0;
  while (path[n]) n++;
  if (n + sizeof suffix / sizeof *suffix > SnapshotPathSize) return false;
  for (size_t i = 0; i < n; i++) name[i] = path[i];
  for (size_t i = 0; i < sizeof suffix / sizeof *suffix; i++) name[n + i] = suffix[i];
  return true;
}

// The folder that holds path ("." for a bare name).
static void folderName(const WCHAR *path, WCHAR *folder) {
  size_t last = 0, n = 0;
  bool separator = false;
  for (; path[n]; n++)
    if (path[n] == '/' || path[n] == '\\') last = n, separator = true;
  if (!separator) {
    folder[0] = '.';
    folder[1] = 0;
    return;
  }
  size_t end = last == 0 ? 1 : last;
  for (size_t i = 0; i < end; i++) folder[i] = path[i];
  folder[end] = 0;
}

HANDLE ntOpenImageFile(const WCHAR *path, bool forWrite, uint32_t *error) {
  if (imageFileOpen) ntCloseImageFile(openImageFile);
  HANDLE file;
  if (forWrite) {
    // Only a regular file that may be written is replaced: a folder, a
    // device or a read-only file is refused before anything is written.
    DWORD attributes = GetFileAttributesW(path), refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
                                                          FILE_ATTRIBUTE_READONLY;
    WCHAR temporary[SnapshotPathSize];
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & refused)) {
      SetLastError(ERROR_ACCESS_DENIED);
      file = INVALID_HANDLE_VALUE;
    } else if (!temporaryName(path, temporary)) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      file = INVALID_HANDLE_VALUE;
    } else {
      file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | SequentialScan,
                         nullptr);
    }
  } else {
    file = CreateFileW(path, GENERIC_READ, (DWORD)ntIniGetInt(u"SnapshotFileShared", FILE_SHARE_READ), nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | SequentialScan, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return file;
  }
  *error = 0;
  openImageFile = file;
  imageFileOpen = true;
  return file;
}

// Flushes the folder's entries to the disk, so that the rename survives a crash.
static uint32_t flushFolder(const WCHAR *path) {
  WCHAR folder[SnapshotPathSize];
  folderName(path, folder);
  HANDLE f = CreateFileW(folder, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (f == INVALID_HANDLE_VALUE) return GetLastError();
  uint32_t error = FlushFileBuffers(f) ? 0 : GetLastError();
  CloseHandle(f);
  return error;
}

// The complete temporary file takes the target's place: once on the disk
// and of the size written, it replaces the target, keeping its permission
// bits, or takes the name of a target that does not exist yet.
static uint32_t replaceTarget(HANDLE file, const WCHAR *path, const WCHAR *temporary, uint64_t bytes) {
  uint32_t error = FlushFileBuffers(file) ? 0 : GetLastError();
  uint32_t closeError = ntCloseImageFile(file);
  if (!error) error = closeError;
  if (error) return error;
  if (bytes > 0x7FFFFFFF || !ntFileHasSize(temporary, (uint32_t)bytes)) return NtImageSizeDiffers;
  if (!ReplaceFileW(path, temporary, nullptr, 0, nullptr, nullptr) &&
      (GetLastError() != ERROR_FILE_NOT_FOUND || !MoveFileW(temporary, path)))
    return GetLastError();
  return 0;
}

uint32_t ntFinishImageFile(HANDLE file, const WCHAR *path, uint32_t writeError, uint64_t bytes) {
  WCHAR temporary[SnapshotPathSize];
  temporaryName(path, temporary);
  uint32_t error = writeError;
  if (error) ntCloseImageFile(file);
  else error = replaceTarget(file, path, temporary, bytes);
  if (error) {
    DeleteFileW(temporary);
    return error;
  }
  return flushFolder(path);
}

uint32_t ntCloseImageFile(HANDLE file) {
  imageFileOpen = false;
  if (file == openImageFile) openImageFile = INVALID_HANDLE_VALUE;
  return CloseHandle(file) ? 0 : GetLastError();
}

void ntForgetImageFile() {
  imageFileOpen = false;
  openImageFile = INVALID_HANDLE_VALUE;
}

bool ntImageFileIsOpen() { return imageFileOpen; }

uint32_t ntReadFully(HANDLE file, void *buffer, uint32_t n, uint32_t *error) {
  uint8_t *to = static_cast<uint8_t *>(buffer);
  uint32_t total = 0;
  *error = 0;
  // A read may answer less than asked before the end of the file: read on
  // until the request is met or a read answers nothing.
  while (total < n) {
    DWORD done = 0;
    if (!ReadFile(file, to + total, n - total, &done, nullptr)) {
      *error = GetLastError();
      if (*error != NtErrorNoSystemResources) return total + done;
      // The system could not take a request this large: read it in halves.
      uint32_t half = (n - total) / 2;
      if (half == 0) return total;
      uint32_t first = ntReadFully(file, to + total, half, error);
      total += first;
      if (first < half) return total;
      continue;
    }
    if (done == 0) break;
    total += done;
  }
  return total;
}

// The snapshot flushes its file once, when it is complete (ntFinishImageFile).
uint32_t ntWriteFully(HANDLE file, const void *buffer, uint32_t n, uint32_t *error) {
  const uint8_t *from = static_cast<const uint8_t *>(buffer);
  DWORD done = 0;
  *error = 0;
  if (WriteFile(file, from, n, &done, nullptr)) return done;
  *error = GetLastError();
  if (*error != NtErrorNoSystemResources) return done;
  if (n < 2) return 0;
  uint32_t half = n / 2;
  uint32_t first = ntWriteFully(file, from, half, error);
  if (first < half) return first;
  return first + ntWriteFully(file, from + half, n - half, error);
}

bool ntFileHasSize(const WCHAR *path, uint32_t size) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER actual;
  bool known = GetFileSizeEx(file, &actual);
  CloseHandle(file);
  return known && actual.QuadPart == (int64_t)(int32_t)size;
}
