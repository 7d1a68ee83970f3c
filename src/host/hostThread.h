// Threads, semaphores, events, critical sections and waits over pthreads.
// Every waitable object is a handle; all waits share one wait primitive, so
// that later queues (window messages) can join the same wait.
#pragma once
#include <pthread.h>
#include "hostTypes.h"

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

enum : DWORD {
  CREATE_SUSPENDED = 0x4,
  STILL_ACTIVE = 259,
  WAIT_OBJECT_0 = 0,
  WAIT_ABANDONED = 0x80,
  WAIT_TIMEOUT = 258,
  WAIT_FAILED = 0xFFFFFFFF,
  MAXIMUM_WAIT_OBJECTS = 64,
};

enum : int {
  THREAD_PRIORITY_IDLE = -15,
  THREAD_PRIORITY_LOWEST = -2,
  THREAD_PRIORITY_BELOW_NORMAL = -1,
  THREAD_PRIORITY_NORMAL = 0,
  THREAD_PRIORITY_ABOVE_NORMAL = 1,
  THREAD_PRIORITY_HIGHEST = 2,
  THREAD_PRIORITY_TIME_CRITICAL = 15,
  THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF,
};

enum : DWORD {
  IDLE_PRIORITY_CLASS = 0x40,
  NORMAL_PRIORITY_CLASS = 0x20,
  HIGH_PRIORITY_CLASS = 0x80,
  REALTIME_PRIORITY_CLASS = 0x100,
  BELOW_NORMAL_PRIORITY_CLASS = 0x4000,
  ABOVE_NORMAL_PRIORITY_CLASS = 0x8000,
};

// Pseudo handles of the calling process and thread.
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// The new thread gets its signal stack before it runs start.  stackSize 0
// is the default.  The handle is signalled when the thread ends, and in a
// child of fork, where the thread does not run.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, DWORD *threadId);
// Starts a thread made with CREATE_SUSPENDED; answers the previous suspend count.
DWORD ResumeThread(HANDLE thread);
[[noreturn]] void ExitThread(DWORD exitCode);
BOOL GetExitCodeThread(HANDLE thread, DWORD *exitCode);
// Priorities are recorded and reported; Linux does not let an unprivileged
// process raise them, so setting them always succeeds.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
DWORD GetPriorityClass(HANDLE process);

// Sleep(0) yields the processor.
void Sleep(DWORD milliseconds);

// A counting semaphore; a release that would pass maximum fails with
// ERROR_TOO_MANY_POSTS and leaves the count unchanged.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG *previousCount);

// Manual-reset events stay signalled until reset; auto-reset events release
// one waiter and reset themselves.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Answers WAIT_OBJECT_0 + index, WAIT_TIMEOUT or WAIT_FAILED.  With waitAll
// every object is taken at once or none is, and an object may not be given
// twice (ERROR_INVALID_PARAMETER).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds);

// A recursive mutex.
struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
};
typedef CRITICAL_SECTION *LPCRITICAL_SECTION;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
