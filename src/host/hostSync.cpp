/*
 * Makes semaphores and events that the shared wait code can wait on, and critical sections that
 * bypass it. A semaphore or event is a zeroed allocation set up by hostObjectInit and given two
 * callbacks, one telling whether it is signalled and one taking the signal. Releasing or setting
 * one changes its state under hostWaitLock and wakes the waiters before unlocking. Critical
 * sections are recursive pthread mutexes in the caller's own memory.
 */
#include <cstdlib>
#include "hostError.h"
#include "hostThread.h"
#include "hostWait.h"

struct HostSemaphore : HostWaitable {
  LONG count;
  LONG maximum;
};

struct HostEvent : HostWaitable {
  bool manualReset;
  bool signalled;
};

// free needs the address calloc returned, so HostObject must stay at the start of both structures.
// No destructor runs, so their fields must not need one.
static void destroyObject(HostObject *object) { free(object); }

static bool semaphoreSignalled(HostWaitable *object) { return ((HostSemaphore *)object)->count > 0; }
static void semaphoreAcquire(HostWaitable *object) { ((HostSemaphore *)object)->count--; }
static bool eventSignalled(HostWaitable *object) { return ((HostEvent *)object)->signalled; }

static void eventAcquire(HostWaitable *object) {
  HostEvent *event = (HostEvent *)object;
  // An automatic event is used up by the wait it satisfies; a manual one stays signalled until
  // ResetEvent.
  if (!event->manualReset) event->signalled = false;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HostSemaphore *s = (HostSemaphore *)calloc(1, sizeof(HostSemaphore));
  if (!s) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  hostObjectInit(s, hostKindSemaphore, 1, destroyObject);
  s->isSignalled = semaphoreSignalled;
  s->acquire = semaphoreAcquire;
  s->count = initialCount;
  s->maximum = maximumCount;
  return s;
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG *previousCount) {
  HostSemaphore *s = (HostSemaphore *)hostObjectOf(semaphore, hostKindSemaphore);
  if (!s) return FALSE;
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  hostWaitLock();
  // The sum is made in 64 bits because a large releaseCount could overflow LONG. A release is all
  // or nothing: with count 2 and maximum 3, releasing 2 fails and leaves count and *previousCount
  // untouched.
  BOOL ok = (int64_t)s->count + releaseCount <= s->maximum;
  if (ok) {
    if (previousCount) *previousCount = s->count;
    s->count += releaseCount;
    hostWaitWakeAll();
  }
  hostWaitUnlock();
  if (!ok) SetLastError(ERROR_TOO_MANY_POSTS);
  return ok;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  HostEvent *e = (HostEvent *)calloc(1, sizeof(HostEvent));
  if (!e) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  hostObjectInit(e, hostKindEvent, 1, destroyObject);
  e->isSignalled = eventSignalled;
  e->acquire = eventAcquire;
  e->manualReset = manualReset != FALSE;
  e->signalled = initialState != FALSE;
  return e;
}

static BOOL setEventState(HANDLE event, bool state) {
  HostEvent *e = (HostEvent *)hostObjectOf(event, hostKindEvent);
  if (!e) return FALSE;
  hostWaitLock();
  e->signalled = state;
  // Clearing an event cannot satisfy a wait, so only setting it wakes the waiters.
  if (state) hostWaitWakeAll();
  hostWaitUnlock();
  return TRUE;
}

BOOL SetEvent(HANDLE event) { return setEventState(event, true); }
BOOL ResetEvent(HANDLE event) { return setEventState(event, false); }

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Recursive, so a thread that owns the section can enter again without deadlock; each entry, a
  // successful try included, needs its own leave.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(&section->mutex); }
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) { return pthread_mutex_trylock(&section->mutex) == 0; }
void LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(&section->mutex); }
void DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(&section->mutex); }
