/*
 * Holds the single mutex and condition variable on which all waits of the program sleep. A wait
 * resolves its handles first, then loops under the lock: it tests the objects, then the extra
 * condition, then sleeps until a broadcast or its deadline. Whoever changes an object's state
 * holds the same lock and calls hostWaitWakeAll, so no change can slip in between a test and the
 * sleep. The public Win32 waits are thin calls of hostWaitObjects.
 */
#include "hostWait.h"
#include <cerrno>
#include <ctime>
#include <pthread.h>
#include "hostError.h"
#include "hostThread.h"

static pthread_mutex_t waitMutex = PTHREAD_MUTEX_INITIALIZER;
// Has no static initialiser because it needs the monotonic clock; hostWaitLock and hostWaitTryLock
// run the set-up once before the mutex is first taken.
static pthread_cond_t waitCondition;
static pthread_once_t waitOnce = PTHREAD_ONCE_INIT;

static void makeCondition() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  // Must be the clock that hostWaitObjects reads for its deadline, or timed waits would end at the
  // wrong moment.
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&waitCondition, &attributes);
  pthread_condattr_destroy(&attributes);
}

// A child of fork has only the forking thread: the lock is taken across the
// fork, and the child starts with a condition that no lost waiter holds.
static void lockForFork() { pthread_mutex_lock(&waitMutex); }
static void unlockAfterFork() { pthread_mutex_unlock(&waitMutex); }
static void renewInChild() {
  pthread_mutex_init(&waitMutex, nullptr);
  makeCondition();
}

static void initialiseWait() {
  makeCondition();
  pthread_atfork(lockForFork, unlockAfterFork, renewInChild);
}

void hostWaitLock() {
  pthread_once(&waitOnce, initialiseWait);
  pthread_mutex_lock(&waitMutex);
}

bool hostWaitTryLock() {
  pthread_once(&waitOnce, initialiseWait);
  return pthread_mutex_trylock(&waitMutex) == 0;
}

void hostWaitUnlock() { pthread_mutex_unlock(&waitMutex); }
void hostWaitWakeAll() { pthread_cond_broadcast(&waitCondition); }

// A handle of another kind gives null, which hostWaitObjects reports as ERROR_INVALID_HANDLE.
static HostWaitable *waitableOf(HANDLE handle) {
  static const HostObjectKind kinds[] = {hostKindThread, hostKindSemaphore, hostKindEvent};
  for (HostObjectKind kind : kinds) {
    HostObject *object = hostObjectOf(handle, kind);
    if (object) return (HostWaitable *)object;
  }
  return nullptr;
}

// Answers the index of a satisfied wait, or -1.  Called with the lock held.
static int satisfied(DWORD count, HostWaitable **objects, BOOL waitAll) {
  if (waitAll) {
    // All objects are tested before the first is taken, so a wait that cannot be satisfied yet
    // consumes nothing.
    for (DWORD i = 0; i < count; i++)
      if (!objects[i]->isSignalled(objects[i])) return -1;
    for (DWORD i = 0; i < count; i++)
      if (objects[i]->acquire) objects[i]->acquire(objects[i]);
    return 0;
  }
  for (DWORD i = 0; i < count; i++)
    if (objects[i]->isSignalled(objects[i])) {
      if (objects[i]->acquire) objects[i]->acquire(objects[i]);
      return (int)i;
    }
  return -1;
}

DWORD hostWaitObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds,
                      bool (*extra)(void *), void *extraData) {
  if (count > MAXIMUM_WAIT_OBJECTS || (count == 0 && !extra)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  HostWaitable *objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; i++) {
    objects[i] = waitableOf(handles[i]);
    if (!objects[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // Waiting for all of an object given twice would take it twice.
    for (DWORD k = 0; waitAll && k < i; k++)
      if (objects[k] == objects[i]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
      }
  }
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += (long)(milliseconds % 1000) * 1000000;
  // The timed wait rejects nanoseconds of a full second or more. With 900000000 on the clock, 1500
  // ms gives 1400000000, carried to one more second and 400000000.
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000;
  }
  hostWaitLock();
  DWORD result;
  for (;;) {
    int index = satisfied(count, objects, waitAll);
    if (index >= 0) {
      result = WAIT_OBJECT_0 + (DWORD)index;
      break;
    }
    if (extra && extra(extraData)) {
      result = WAIT_OBJECT_0 + count;
      break;
    }
    // A zero time-out tests once and leaves without sleeping.
    if (milliseconds == 0) {
      result = WAIT_TIMEOUT;
      break;
    }
    // The block lives on this stack, so the hook may use it only until the null report that
    // follows the sleep.
    HostWaitBlock block = {count, objects, extra, extraData};
    bool report = extra && hostWaitBlockHook;
    if (report) hostWaitBlockHook(&block);
    int waited = milliseconds == INFINITE ? pthread_cond_wait(&waitCondition, &waitMutex)
                                          : pthread_cond_timedwait(&waitCondition, &waitMutex, &deadline);
    if (report) hostWaitBlockHook(nullptr);
    // Any other wake-up goes round the loop again; the deadline is absolute, so repeated wake-ups
    // do not lengthen the wait.
    if (waited == ETIMEDOUT) {
      // One last look: the state may have changed with the time-out.
      index = satisfied(count, objects, waitAll);
      if (index >= 0) result = WAIT_OBJECT_0 + (DWORD)index;
      else result = extra && extra(extraData) ? WAIT_OBJECT_0 + count : WAIT_TIMEOUT;
      break;
    }
  }
  hostWaitUnlock();
  return result;
}

void (*hostWaitBlockHook)(const HostWaitBlock *block);

bool hostWaitBlockReady(const HostWaitBlock *block) {
  for (DWORD i = 0; i < block->count; i++)
    if (block->objects[i]->isSignalled(block->objects[i])) return true;
  return block->extra && block->extra(block->extraData);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return hostWaitObjects(1, &handle, FALSE, milliseconds, nullptr, nullptr);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds) {
  return hostWaitObjects(count, handles, waitAll, milliseconds, nullptr, nullptr);
}
