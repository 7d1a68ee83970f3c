#include "hostHandle.h"
#include "hostError.h"
#include "hostFile.h"

static bool plausibleHandle(HANDLE handle) {
  ULONG_PTR value = (ULONG_PTR)handle;
  return value >= 0x10000 && value < (ULONG_PTR)-0x10000 && (value & 3) == 0;
}

void hostObjectRetain(HostObject *object) { __atomic_add_fetch(&object->references, 1, __ATOMIC_ACQ_REL); }

void hostObjectRelease(HostObject *object) {
  if (__atomic_sub_fetch(&object->references, 1, __ATOMIC_ACQ_REL) == 0) object->destroy(object);
}

HostObject *hostObjectOf(HANDLE handle, HostObjectKind kind) {
  if (plausibleHandle(handle)) {
    HostObject *object = (HostObject *)handle;
    if (object->kind == kind) return object;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL CloseHandle(HANDLE handle) {
  // The pseudo handles of the process and the thread need no closing.
  if (handle == (HANDLE)(LONG_PTR)-1 || handle == (HANDLE)(LONG_PTR)-2) return TRUE;
  static const HostObjectKind closable[] = {hostKindFile, hostKindThread, hostKindSemaphore, hostKindEvent};
  for (HostObjectKind kind : closable) {
    HostObject *object = hostObjectOf(handle, kind);
    if (object) {
      hostObjectRelease(object);
      return TRUE;
    }
  }
  return FALSE;
}
