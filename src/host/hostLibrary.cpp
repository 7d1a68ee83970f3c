#include "hostLibrary.h"
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>
#include "hostError.h"

// Handles this layer gave out, with their load counts: the loader must
// never see a handle it did not make.
static std::mutex librariesLock;
static std::map<void *, uint32_t> libraries;

static bool isLoaded(HMODULE module) {
  std::lock_guard<std::mutex> hold(librariesLock);
  return libraries.count(module) != 0;
}

// Whether path names the running executable, which the loader cannot open
// as a library: it is reached through dlopen(NULL) instead.
static bool isOwnExecutable(const std::string &path) {
  char own[PATH_MAX], given[PATH_MAX];
  if (!realpath("/proc/self/exe", own) || !realpath(path.c_str(), given)) return false;
  return strcmp(own, given) == 0;
}

HMODULE LoadLibraryExW(LPCWSTR name, HANDLE, DWORD) {
  if (!name || !*name) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string path = wideToUtf8(name);
  void *handle = dlopen(isOwnExecutable(path) ? nullptr : path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(librariesLock);
  libraries[handle]++;
  return reinterpret_cast<HMODULE>(handle);
}

HMODULE LoadLibraryW(LPCWSTR name) { return LoadLibraryExW(name, nullptr, 0); }

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (!isLoaded(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((uintptr_t)name < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  dlerror();
  void *address = dlsym(module, name);
  if (!address || dlerror()) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(address);
}

BOOL FreeLibrary(HMODULE module) {
  std::lock_guard<std::mutex> hold(librariesLock);
  auto entry = libraries.find(module);
  if (entry == libraries.end() || dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--entry->second == 0) libraries.erase(entry);
  return TRUE;
}
