/*
 * Runs threads as detached pthreads behind reference-counted waitable objects, and keeps
 * priorities as plain records. CreateThread starts threadMain and waits until it has published its
 * id; threadMain then waits out any suspension, runs the start routine and passes its result to
 * finishThread. Start, resume and end are all changes to the HostThread under the shared wait lock
 * followed by a wake-up, so the waiting side rechecks its condition. A fork counter makes handles
 * inherited by a child process count as ended.
 */
#include "hostThread.h"
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include "hostError.h"
#include "hostSignal.h"
#include "hostWait.h"

// These values are not object pointers, so functions that accept them compare against them before
// any handle lookup.
#define PSEUDO_PROCESS ((HANDLE)(LONG_PTR)-1)
#define PSEUDO_THREAD ((HANDLE)(LONG_PTR)-2)

// The memory comes zeroed from calloc and goes back through free, so fields must not need
// constructors or destructors.
struct HostThread : HostWaitable {
  uint32_t generation;  // the fork generation the thread runs in
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
  bool suspended;  // waiting for ResumeThread
  bool finished;
  DWORD exitCode;
  int priority;
  DWORD id;
};

// Null in a thread that CreateThread did not make, such as the main one; pseudoThreadPriority then
// holds that thread's priority.
static thread_local HostThread *currentThread;
static thread_local int pseudoThreadPriority;
static DWORD processPriorityClass = NORMAL_PRIORITY_CLASS;

HANDLE GetCurrentProcess() { return PSEUDO_PROCESS; }
HANDLE GetCurrentThread() { return PSEUDO_THREAD; }
DWORD GetCurrentThreadId() { return (DWORD)syscall(SYS_gettid); }
DWORD GetCurrentProcessId() { return (DWORD)getpid(); }

static void destroyThread(HostObject *object) { free(object); }

// A child of fork runs only the forking thread: every thread made before
// the fork counts as ended there.
static uint32_t forkGeneration;
// Registers the handler once per process. It is the child handler of pthread_atfork, so the
// parent's count stays as it was.
static pthread_once_t forkOnce = PTHREAD_ONCE_INIT;
static void countFork() { forkGeneration++; }
static void watchForks() { pthread_atfork(nullptr, nullptr, countFork); }

static bool threadSignalled(HostWaitable *object) {
  HostThread *t = (HostThread *)object;
  return t->finished || t->generation != forkGeneration;
}

// The exit code is stored before waiters can wake and read it. The release comes last because it
// drops the running thread's reference and may free t.
static void finishThread(HostThread *t, DWORD exitCode) {
  hostWaitLock();
  t->exitCode = exitCode;
  t->finished = true;
  hostWaitWakeAll();
  hostWaitUnlock();
  hostObjectRelease(t);
}

// Conditions for hostWaitObjects when it is called with no objects: the wait ends once the
// condition holds.
static bool resumed(void *argument) { return !((HostThread *)argument)->suspended; }
static bool started(void *argument) { return ((HostThread *)argument)->id != 0; }

static void *threadMain(void *argument) {
  HostThread *t = (HostThread *)argument;
  currentThread = t;
  hostSignalPrepareThread();
  hostWaitLock();
  // The id is set before the suspension wait, so CreateThread returns for a suspended thread too.
  t->id = GetCurrentThreadId();
  hostWaitWakeAll();
  hostWaitUnlock();
  hostWaitObjects(0, nullptr, FALSE, INFINITE, resumed, t);
  finishThread(t, t->start(t->parameter));
  return nullptr;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, DWORD *threadId) {
  // Zeroing also sets the starting state: id 0 means not yet running, and priority 0 is
  // THREAD_PRIORITY_NORMAL.
  HostThread *t = (HostThread *)calloc(1, sizeof(HostThread));
  if (!t) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pthread_once(&forkOnce, watchForks);
  t->isSignalled = threadSignalled;
  t->generation = forkGeneration;
  t->start = start;
  t->parameter = parameter;
  t->suspended = (flags & CREATE_SUSPENDED) != 0;
  t->exitCode = STILL_ACTIVE;
  // Both references must exist before pthread_create, since the thread can finish and release its
  // own before that call returns.
  hostObjectInit(t, hostKindThread, 2, destroyThread);  // the handle and the running thread
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins these threads; their end is seen through the handle.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Small requests are raised to 64 KB, so 4096 becomes 65536.
  if (stackSize) pthread_attr_setstacksize(&attr, stackSize < 65536 ? 65536 : stackSize);
  pthread_t thread;
  int error = pthread_create(&thread, &attr, threadMain, t);
  pthread_attr_destroy(&attr);
  if (error) {
    // The thread never ran, so its reference is dropped here along with the handle's, which frees
    // t.
    hostObjectRelease(t);
    hostObjectRelease(t);
    hostSetErrorFromErrno(error);
    return nullptr;
  }
  hostWaitObjects(0, nullptr, FALSE, INFINITE, started, t);
  if (threadId) *threadId = t->id;
  return t;
}

// Suspension is a flag, not a depth: the first call on a suspended thread answers 1, later ones 0.
DWORD ResumeThread(HANDLE thread) {
  HostThread *t = (HostThread *)hostObjectOf(thread, hostKindThread);
  if (!t) return (DWORD)-1;
  hostWaitLock();
  DWORD previous = t->suspended ? 1 : 0;
  t->suspended = false;
  hostWaitWakeAll();
  hostWaitUnlock();
  return previous;
}

// finishThread may free the object, so nothing touches currentThread between it and pthread_exit.
void ExitThread(DWORD exitCode) {
  if (currentThread) finishThread(currentThread, exitCode);
  pthread_exit(nullptr);
}

// Answers STILL_ACTIVE (259) until the thread ends; a thread that itself exits with 259 looks the
// same.
BOOL GetExitCodeThread(HANDLE thread, DWORD *exitCode) {
  HostThread *t = (HostThread *)hostObjectOf(thread, hostKindThread);
  if (!t) return FALSE;
  hostWaitLock();
  *exitCode = t->exitCode;
  hostWaitUnlock();
  return TRUE;
}

static const int validPriorities[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,
                                      THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                                      THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                                      THREAD_PRIORITY_TIME_CRITICAL};

BOOL SetThreadPriority(HANDLE thread, int priority) {
  bool valid = false;
  for (int p : validPriorities) valid = valid || p == priority;
  if (!valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The calling thread's value goes to its object as well, so GetThreadPriority answers the same
  // through a real handle.
  if (thread == PSEUDO_THREAD) {
    pseudoThreadPriority = priority;
    if (currentThread) currentThread->priority = priority;
    return TRUE;
  }
  HostThread *t = (HostThread *)hostObjectOf(thread, hostKindThread);
  if (!t) return FALSE;
  t->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  if (thread == PSEUDO_THREAD) return currentThread ? currentThread->priority : pseudoThreadPriority;
  HostThread *t = (HostThread *)hostObjectOf(thread, hostKindThread);
  return t ? t->priority : THREAD_PRIORITY_ERROR_RETURN;
}

static const DWORD validClasses[] = {IDLE_PRIORITY_CLASS,     NORMAL_PRIORITY_CLASS,       HIGH_PRIORITY_CLASS,
                                     REALTIME_PRIORITY_CLASS, BELOW_NORMAL_PRIORITY_CLASS, ABOVE_NORMAL_PRIORITY_CLASS};

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
  bool valid = false;
  for (DWORD c : validClasses) valid = valid || c == priorityClass;
  if (process != PSEUDO_PROCESS || !valid) {
    // A wrong handle is reported ahead of a wrong class when both are bad.
    SetLastError(process != PSEUDO_PROCESS ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  processPriorityClass = priorityClass;
  return TRUE;
}

DWORD GetPriorityClass(HANDLE process) {
  if (process != PSEUDO_PROCESS) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return processPriorityClass;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    // pause returns after each handled signal, so it is repeated.
    for (;;) pause();
  }
  // 1500 ms becomes 1 s and 500000000 ns. An interrupting signal leaves the unslept time in rest,
  // and the loop sleeps just that.
  timespec rest = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}
