/*
 * Serves Windows-style resource calls from a table appended to an ordinary file, by default the
 * running executable. Opening a module maps the file read-only, and readTable checks the table
 * before any entry can be found. FindResourceW returns a pointer to an entry and LoadResource one
 * to its data, both inside the mapping, so they are valid only until the module is closed. A null
 * module handle stands for the executable, which is opened once on first use and stays mapped.
 */
#include "hostResource.h"
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include "hostError.h"
#include "hostResourceFormat.h"

struct HostModule {
  std::string path;             // the file the module was read from
  const uint8_t *file;          // the file mapped read-only, or null when empty
  size_t fileSize;
  const HostResourceEntry *entries;
  uint32_t count;
};

static HostModule *mainModule;
static pthread_once_t mainOnce = PTHREAD_ONCE_INIT;

// Reads byte by byte, so the trailer may start at any address.
static uint32_t littleWord(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Finds the table at the end of the mapped file; a file without a
// table is a module without resources.
static void readTable(HostModule *m) {
  m->entries = nullptr;
  m->count = 0;
  // Must come before the trailer's address is computed; it also covers an empty file, whose
  // mapping is null.
  if (m->fileSize < sizeof(HostResourceTrailer)) return;
  const uint8_t *t = m->file + m->fileSize - sizeof(HostResourceTrailer);
  uint32_t count = littleWord(t + 8), directory = littleWord(t + 12);
  if (littleWord(t) != hostResourceMagic || littleWord(t + 16) != hostResourceEndMagic ||
      littleWord(t + 4) != hostResourceVersion)
    return;
  // The sum is done in 64 bits so that a large count cannot wrap round and pass the next test.
  uint64_t directoryEnd = (uint64_t)directory + (uint64_t)count * sizeof(HostResourceEntry);
  // The directory must end exactly where the trailer begins. Its offset must be a multiple of 4
  // because the entries are read in place through a struct pointer.
  if (directoryEnd != m->fileSize - sizeof(HostResourceTrailer) || directory % 4) return;
  const HostResourceEntry *entries = (const HostResourceEntry *)(m->file + directory);
  // One entry whose data reaches past the directory's start rejects the whole table. The fields
  // are set only after this loop, so a refused table looks like none.
  for (uint32_t i = 0; i < count; i++)
    if ((uint64_t)entries[i].offset + entries[i].size > directory) return;
  m->entries = entries;
  m->count = count;
}

// The caller owns the module returned and gives it back to hostCloseResourceModule.
HMODULE hostOpenResourceModule(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    hostSetErrorFromErrno(errno);
    return nullptr;
  }
  struct stat s;
  if (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) || (uint64_t)s.st_size > SIZE_MAX / 2) {
    close(fd);
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  HostModule *m = new HostModule;
  m->fileSize = (size_t)s.st_size;
  m->file = nullptr;
  // mmap refuses a length of zero, so an empty file stays unmapped and has no resources.
  if (m->fileSize) {
    void *p = mmap(nullptr, m->fileSize, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      close(fd);
      delete m;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    m->file = (const uint8_t *)p;
  }
  // The mapping outlives the descriptor.
  close(fd);
  char resolved[PATH_MAX];
  ssize_t n = readlink(path, resolved, sizeof resolved - 1);
  // For the executable the link's target is stored, so GetModuleFileNameW reports the real file.
  // readlink adds no terminator, hence the explicit length.
  m->path = n > 0 && strcmp(path, "/proc/self/exe") == 0 ? std::string(resolved, (size_t)n) : std::string(path);
  readTable(m);
  return m;
}

// The main module is left alone, since pthread_once would not open it again and later null handles
// would meet a dangling pointer.
void hostCloseResourceModule(HMODULE module) {
  if (!module || module == mainModule) return;
  if (module->file) munmap(const_cast<uint8_t *>(module->file), module->fileSize);
  delete module;
}

static void openMainModule() { mainModule = hostOpenResourceModule("/proc/self/exe"); }

// If opening the executable failed, this returns null on every later call without another try, so
// callers must test for it.
static HostModule *moduleOrMain(HMODULE module) {
  if (module) return module;
  pthread_once(&mainOnce, openMainModule);
  return mainModule;
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (moduleName) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return moduleOrMain(nullptr);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  HostModule *m = moduleOrMain(module);
  if (!m) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  std::u16string path = utf8ToWide(m->path.c_str());
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Equality counts as too long because the terminator needs a place. A path of 10 characters with
  // size 5 stores 4 and a terminator, and returns 5.
  if (path.size() >= size) {
    memcpy(buffer, path.data(), (size - 1) * sizeof(WCHAR));
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  memcpy(buffer, path.data(), path.size() * sizeof(WCHAR));
  buffer[path.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return (DWORD)path.size();
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  HostModule *m = moduleOrMain(module);
  if (!m || !IS_INTRESOURCE(type)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  uint32_t wantedType = (uint32_t)(ULONG_PTR)type, wantedId = (uint32_t)(ULONG_PTR)name;
  // Remembers whether the type occurred at all, which decides between the two errors when no id
  // matches.
  bool typeSeen = false;
  for (uint32_t i = 0; i < m->count; i++) {
    if (m->entries[i].type != wantedType) continue;
    typeSeen = true;
    if (m->entries[i].id == wantedId) return &m->entries[i];
  }
  SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

// Nothing is copied or allocated, so there is nothing to free and the data must not be written to.
HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  HostModule *m = moduleOrMain(module);
  if (!m || !resource) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  return (HGLOBAL)(m->file + resource->offset);
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return resource->size;
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
  HostModule *m = moduleOrMain(instance);
  HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), RT_STRING);
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // MAKEINTRESOURCEW keeps only the low 16 bits, so id 0x10001 would find string 1 without the
  // range test.
  if (!r || r->size < 2 || id > 0xFFFF) {
    if (size > 0) buffer[0] = 0;
    return 0;
  }
  const WCHAR *text = (const WCHAR *)(m->file + r->offset);
  int length = (int)(r->size / 2);
  // With size 0 the buffer is taken as the place for a pointer to the text in the mapping. The
  // caller must use the returned length, as no terminator is added there.
  if (size == 0) {
    *(const WCHAR **)buffer = text;
    return length;
  }
  if (size < 0) return 0;
  // Leaves room for the terminator: a string of 10 characters with size 4 stores and returns 3.
  if (length > size - 1) length = size - 1;
  // The data need not be aligned for char16_t.
  memcpy(buffer, text, (size_t)length * sizeof(WCHAR));
  buffer[length] = 0;
  return length;
}
