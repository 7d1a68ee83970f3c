/*
 * Keeps a set of the addresses of live counted objects, so that a handle, which is just an
 * address, can be checked before it is dereferenced. hostObjectInit enters an object, and the last
 * release takes it out and then runs its destroy routine. CloseHandle finds the object by trying
 * the closable kinds in turn and drops one reference. liveLock guards the set, while the counts
 * change by atomic operations.
 */
#include "hostHandle.h"
#include <pthread.h>
#include <unordered_set>
#include "hostError.h"
#include "hostFile.h"

static std::unordered_set<HostObject *> liveObjects;
static pthread_mutex_t liveLock = PTHREAD_MUTEX_INITIALIZER;

void hostObjectInit(HostObject *object, HostObjectKind kind, int references, void (*destroy)(HostObject *)) {
  object->kind = kind;
  object->references = references;
  object->destroy = destroy;
  pthread_mutex_lock(&liveLock);
  liveObjects.insert(object);
  pthread_mutex_unlock(&liveLock);
}

void hostObjectRetain(HostObject *object) { __atomic_add_fetch(&object->references, 1, __ATOMIC_ACQ_REL); }

void hostObjectRelease(HostObject *object) {
  if (__atomic_sub_fetch(&object->references, 1, __ATOMIC_ACQ_REL) != 0) return;
  pthread_mutex_lock(&liveLock);
  // Out of the set before destroy runs, so that later lookups refuse the address.
  liveObjects.erase(object);
  pthread_mutex_unlock(&liveLock);
  object->destroy(object);
}

HostObject *hostObjectOf(HANDLE handle, HostObjectKind kind) {
  HostObject *object = (HostObject *)handle;
  pthread_mutex_lock(&liveLock);
  bool live = liveObjects.count(object) != 0;
  pthread_mutex_unlock(&liveLock);
  // The kind is read after the set has confirmed the address; an arbitrary value is thus not
  // dereferenced.
  if (live && object->kind == kind) return object;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL CloseHandle(HANDLE handle) {
  // The pseudo handles of the process and the thread need no closing.
  if (handle == (HANDLE)(LONG_PTR)-1 || handle == (HANDLE)(LONG_PTR)-2) return TRUE;
  // Event sources and find handles are not in this list, so CloseHandle refuses them with
  // ERROR_INVALID_HANDLE.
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
