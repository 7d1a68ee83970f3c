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

HANDLE ntOpenImageFile(const WCHAR *path, bool forWrite, uint32_t *error) {
  if (imageFileOpen) ntCloseImageFile(openImageFile);
  HANDLE file;
  if (forWrite)
    file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | SequentialScan, nullptr);
  else
    file = CreateFileW(path, GENERIC_READ, (DWORD)ntIniGetInt(u"SnapshotFileShared", FILE_SHARE_READ), nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | SequentialScan, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return file;
  }
  *error = 0;
  openImageFile = file;
  imageFileOpen = true;
  return file;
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

uint32_t ntWriteFully(HANDLE file, const void *buffer, uint32_t n, uint32_t *error) {
  const uint8_t *from = static_cast<const uint8_t *>(buffer);
  DWORD done = 0;
  *error = 0;
  if (WriteFile(file, from, n, &done, nullptr)) {
    if (!FlushFileBuffers(file)) *error = GetLastError();
    return done;
  }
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
