// Finding files: one entry by name, or the entries of a folder matching a
// pattern.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include "hostError.h"
#include "hostFile.h"
#include "hostHandle.h"

// The state of one search. A pattern search keeps its folder stream open here between calls; a
// search for a single entry leaves all three fields empty.
struct HostFind : HostObject {
  DIR *folder;           // null for a search of one entry
  std::string path;      // the folder, with a trailing "/"
  std::string pattern;
};

static void destroyFind(HostObject *object) {
  HostFind *f = (HostFind *)object;
  if (f->folder) closedir(f->folder);
  delete f;
}

static bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Counts 100-nanosecond steps from 1601, where UnixEpoch is the value for 1970. One second and 500
// ns after 1970 gives 10000000 + 5 + UnixEpoch. A time before 1970 wraps in the unsigned product,
// and adding UnixEpoch brings it back to the right value.
static FILETIME fileTimeOf(const struct timespec &t) {
  const uint64_t UnixEpoch = 116444736000000000ull;
  uint64_t v = (uint64_t)(int64_t)t.tv_sec * 10000000 + (uint64_t)t.tv_nsec / 100 + UnixEpoch;
  return FILETIME{(DWORD)v, (DWORD)(v >> 32)};
}

static void fill(WIN32_FIND_DATAW *data, const struct stat64 &s, const char *name) {
  memset(data, 0, sizeof *data);
  data->dwFileAttributes = S_ISDIR(s.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  // Read-only means that nobody has a write bit, whoever is asking.
  if (!(s.st_mode & 0222)) data->dwFileAttributes = (data->dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY;
  data->ftCreationTime = fileTimeOf(s.st_ctim);
  data->ftLastAccessTime = fileTimeOf(s.st_atim);
  data->ftLastWriteTime = fileTimeOf(s.st_mtim);
  data->nFileSizeHigh = (DWORD)((uint64_t)s.st_size >> 32);
  data->nFileSizeLow = (DWORD)s.st_size;
  std::u16string wide = utf8ToWide(name);
  // A longer name is cut to leave room for the terminating null, which the memset above has
  // already put there.
  size_t n = wide.size() < MAX_PATH - 1 ? wide.size() : MAX_PATH - 1;
  memcpy(data->cFileName, wide.data(), n * sizeof(WCHAR));
}

// The next matching entry of the folder; false at the end.
static bool nextEntry(HostFind *f, WIN32_FIND_DATAW *data) {
  while (struct dirent64 *e = readdir64(f->folder)) {
    // Without flags, fnmatch compares case exactly and lets * match a leading dot, so hidden
    // entries are listed too.
    if (fnmatch(f->pattern.c_str(), e->d_name, 0) != 0) continue;
    struct stat64 s;
    // lstat64 describes a link itself, so a dangling link is still listed. An entry deleted since
    // it was read is skipped.
    if (lstat64((f->path + e->d_name).c_str(), &s) != 0) continue;
    fill(data, s, e->d_name);
    return true;
  }
  return false;
}

HANDLE FindFirstFileW(LPCWSTR name, WIN32_FIND_DATAW *data) {
  std::string path = wideToUtf8(name);
  if (path.empty() || isSeparator(path.back())) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // "a/b*.txt" splits into the folder "a/" and the pattern "b*.txt"; a bare "b*" is looked up in
  // "./".
  size_t cut = path.find_last_of("/\\");
  std::string folder = cut == std::string::npos ? "./" : path.substr(0, cut + 1);
  std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
  // The parentheses zero the object, so folder is null until opendir sets it; destroyFind and
  // FindNextFileW rely on that.
  HostFind *f = new HostFind();
  hostObjectInit(f, hostKindFind, 1, destroyFind);
  if (last.find_first_of("*?") == std::string::npos) {
    struct stat64 s;
    // Follows links, unlike the listing of a folder: a single name reports the link's target, and
    // a dangling link is not found.
    if (stat64(path.c_str(), &s) != 0) {
      // The error is worked out before the release, which may change errno, and set after it.
      DWORD error = errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : hostErrorFromErrno(errno);
      hostObjectRelease(f);
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    fill(data, s, last.c_str());
    return f;
  }
  f->path = folder;
  f->pattern = last;
  f->folder = opendir(folder.c_str());
  if (!f->folder) {
    DWORD error = errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : hostErrorFromErrno(errno);
    hostObjectRelease(f);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // The first match is delivered by this call, so a pattern without matches fails here and no
  // handle is given out.
  if (!nextEntry(f, data)) {
    hostObjectRelease(f);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return f;
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW *data) {
  HostFind *f = (HostFind *)hostObjectOf(find, hostKindFind);
  if (!f) return FALSE;
  // A search for one entry has no folder and has already delivered its result, so the first call
  // here ends it.
  if (!f->folder || !nextEntry(f, data)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  HostFind *f = (HostFind *)hostObjectOf(find, hostKindFind);
  if (!f) return FALSE;
  hostObjectRelease(f);
  return TRUE;
}
