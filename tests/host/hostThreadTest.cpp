/*
 * Exercises semaphores, events, threads, critical sections and priorities through the Win32 calls,
 * checking return values, last-error codes and what a wait leaves behind in an object. Thread
 * bodies get their state through the single data pointer, often from the test's stack, so the
 * creator waits for the thread before that state goes away. Semaphore counts are read by draining
 * them, which empties the object, so a drain is the last check before the handle is closed.
 */
#include <gtest/gtest.h>
#include "hostError.h"
#include "hostThread.h"

// How many times a zero-time wait succeeds: the semaphore's count.
static int drain(HANDLE s) {
  // Each successful wait takes one from the count, so a count of 3 gives three rounds, the fourth
  // wait times out, and the semaphore ends empty.
  int n = 0;
  while (WaitForSingleObject(s, 0) == WAIT_OBJECT_0) n++;
  return n;
}

TEST(HostThread, SemaphoreHonoursItsMaximum) {
  struct Case {
    LONG initial, maximum, release;
    BOOL ok;
    LONG previous;
    int countAfter;
  };
  // A release is applied whole or not at all. In {2, 5, 3}, 2 + 3 = 5 just fits, so the previous
  // count is 2 and five waits succeed. In {1, 3, 3}, 1 + 3 = 4 exceeds 3, so the count stays 1.
  static const Case cases[] = {
      {0, 1, 1, TRUE, 0, 1},  {1, 1, 1, FALSE, -1, 1}, {0, 3, 3, TRUE, 0, 3}, {1, 3, 3, FALSE, -1, 1},
      {2, 5, 3, TRUE, 2, 5},  {0, 0x7FFFFFFF, 1, TRUE, 0, 1},
  };
  for (const Case &c : cases) {
    HANDLE s = CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr);
    ASSERT_NE(s, nullptr);
    // No count can be -1, so the failing rows show that a refused release leaves this variable
    // untouched.
    LONG previous = -1;
    EXPECT_EQ(ReleaseSemaphore(s, c.release, &previous), c.ok) << c.initial << "/" << c.maximum;
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    }
    EXPECT_EQ(previous, c.previous);
    EXPECT_EQ(drain(s), c.countAfter) << c.initial << "/" << c.maximum;
    CloseHandle(s);
  }
  // Pairs of initial and maximum count: a maximum of zero, an initial count above the maximum, and
  // a negative initial count.
  static const LONG bad[][2] = {{0, 0}, {2, 1}, {-1, 1}};
  for (const auto &b : bad) {
    EXPECT_EQ(CreateSemaphoreW(nullptr, b[0], b[1], nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  HANDLE s = CreateSemaphoreW(nullptr, 0, 2, nullptr);
  // A release of zero is refused; the count is still 0, so the wait below runs its full 20 ms.
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(WaitForSingleObject(s, 20), WAIT_TIMEOUT);
  CloseHandle(s);
}

TEST(HostThread, EventsManualAndAutomatic) {
  // The second argument selects manual reset and the third the starting state, so this event
  // starts unsignalled and the next one signalled.
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  SetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  // The repeated wait shows that a manual-reset event is not used up by a wait; it takes
  // ResetEvent to clear it.
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  CloseHandle(manual);
  CloseHandle(automatic);
}

TEST(HostThread, WaitForMultipleObjectsAnyAndAll) {
  // Three semaphores with the given counts; the answer and the counts left.
  struct Case {
    int counts[3];
    BOOL all;
    DWORD timeout;
    DWORD answer;
    int left[3];
  };
  // A wait for any takes from the lowest signalled index alone: {0, 1, 1} answers index 1 and
  // leaves {0, 0, 1}. A wait for all takes one from each: {1, 2, 1} leaves {0, 1, 0}.
  static const Case cases[] = {
      {{0, 0, 0}, FALSE, 0, WAIT_TIMEOUT, {0, 0, 0}},
      {{0, 0, 0}, TRUE, 10, WAIT_TIMEOUT, {0, 0, 0}},
      {{0, 1, 1}, FALSE, 0, WAIT_OBJECT_0 + 1, {0, 0, 1}},
      {{2, 0, 1}, FALSE, 10, WAIT_OBJECT_0, {1, 0, 1}},
      {{1, 1, 0}, TRUE, 10, WAIT_TIMEOUT, {1, 1, 0}},  // nothing taken when one is missing
      {{1, 2, 1}, TRUE, 0, WAIT_OBJECT_0, {0, 1, 0}},
  };
  for (const Case &c : cases) {
    HANDLE h[3];
    for (int i = 0; i < 3; i++) h[i] = CreateSemaphoreW(nullptr, c.counts[i], 10, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(3, h, c.all, c.timeout), c.answer);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(drain(h[i]), c.left[i]) << i;
      CloseHandle(h[i]);
    }
  }
  HANDLE s = CreateSemaphoreW(nullptr, 2, 2, nullptr);
  // The same handle twice is refused when waiting for all, but accepted when waiting for any,
  // which takes one of the two counts.
  HANDLE twice[2] = {s, s};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(drain(s), 1);
  CloseHandle(s);
  HANDLE bogus[2] = {nullptr, INVALID_HANDLE_VALUE};
  EXPECT_EQ(WaitForMultipleObjects(2, bogus, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // One more than the 64 handles a wait may have. The array holds only two, so the count has to be
  // rejected before the elements are read.
  EXPECT_EQ(WaitForMultipleObjects(65, bogus, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Shared by the test and its thread. The thread writes seenId, and the test reads it only after
// the thread has ended, so it needs no lock.
struct Handoff {
  HANDLE go, done;
  DWORD seenId;
};

static DWORD releaseAfterSignal(LPVOID data) {
  Handoff *h = (Handoff *)data;
  h->seenId = GetCurrentThreadId();
  // Held here until the test sets go, which lets the test observe a running thread. A failed wait
  // returns 1, which the test can tell from 77.
  if (WaitForSingleObject(h->go, INFINITE) != WAIT_OBJECT_0) return 1;
  Sleep(10);
  ReleaseSemaphore(h->done, 1, nullptr);
  return 77;
}

TEST(HostThread, ThreadsSignalTheirEndAndExitCode) {
  Handoff h = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateSemaphoreW(nullptr, 0, 1, nullptr), 0};
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, releaseAfterSignal, &h, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  // The thread cannot have finished yet, because go has not been set.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  SetEvent(h.go);
  // The wait needs both the thread's end and the semaphore's count, which arrive at different
  // moments.
  HANDLE both[2] = {t, h.done};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(h.seenId, id);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 77u);
  // A finished thread stays signalled.
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
  CloseHandle(t);
  CloseHandle(h.go);
  CloseHandle(h.done);
}

static DWORD setLater(LPVOID data) {
  Sleep(20);
  // The data pointer is the event handle itself, not the address of one.
  SetEvent((HANDLE)data);
  return 0;
}

TEST(HostThread, TimedWaitWakesWhenSignalled) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, setLater, e, 0, nullptr);
  // A long limit: the wait ends by the signal, not by the time.
  EXPECT_EQ(WaitForSingleObject(e, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);  // automatic reset
  // The thread may still be inside SetEvent when the first wait returns, so it is joined before
  // its event is closed.
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  CloseHandle(e);
}

static DWORD countUp(LPVOID data) {
  (*(int *)data)++;
  // ExitThread does not return, so the function needs no return statement; 5 becomes the exit
  // code.
  ExitThread(5);
}

TEST(HostThread, SuspendedThreadWaitsForResume) {
  int counter = 0;
  HANDLE t = CreateThread(nullptr, 0, countUp, &counter, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  EXPECT_EQ(counter, 0);
  // ResumeThread answers the suspend count from before the call: 1 for a thread created suspended.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(counter, 1);
  DWORD code;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 5u);
  CloseHandle(t);
}

struct Contention {
  CRITICAL_SECTION *section;
  BOOL entered;
};

static DWORD tryEnter(LPVOID data) {
  Contention *c = (Contention *)data;
  c->entered = TryEnterCriticalSection(c->section);
  // Only a successful try may be undone, since a thread must not leave a section it does not own.
  if (c->entered) LeaveCriticalSection(c->section);
  return 0;
}

// Ownership belongs to a thread, so the owner cannot test for exclusion itself. The helper thread
// only tries and never blocks, so the join ends even while the caller holds the section.
static BOOL otherThreadEnters(CRITICAL_SECTION *section) {
  Contention c = {section, FALSE};
  HANDLE t = CreateThread(nullptr, 0, tryEnter, &c, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  return c.entered;
}

TEST(HostThread, CriticalSectionsAreRecursive) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  // The second entry by the owner brings the depth to 2. One leave makes it 1, still closed to
  // others; the second makes it 0 and lets the other thread in.
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  EXPECT_FALSE(otherThreadEnters(&section));
  LeaveCriticalSection(&section);
  EXPECT_FALSE(otherThreadEnters(&section));
  LeaveCriticalSection(&section);
  EXPECT_TRUE(otherThreadEnters(&section));
  DeleteCriticalSection(&section);
}

TEST(HostThread, HandlesThatAreNotLiveAreRefused) {
  HANDLE s = CreateSemaphoreW(nullptr, 1, 1, nullptr);
  EXPECT_TRUE(CloseHandle(s));
  // Readable memory that is no handle object, so a refusal cannot depend on the address being
  // unmapped.
  static int notAnObject[8];
  const HANDLE bad[] = {s, nullptr, INVALID_HANDLE_VALUE, (HANDLE)0x12345678, notAnObject};
  for (HANDLE h : bad) {
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED) << h;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReleaseSemaphore(h, 1, nullptr)) << h;
    EXPECT_FALSE(SetEvent(h)) << h;
  }
  EXPECT_FALSE(CloseHandle(s));
  EXPECT_FALSE(CloseHandle((HANDLE)0x12345678));
  // The pseudo handle of the process needs no closing.
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
}

TEST(HostThread, PrioritiesAreRecorded) {
  static const int priorities[] = {THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_IDLE,
                                   THREAD_PRIORITY_NORMAL};
  // The list ends with the normal priority, which is what the test thread keeps afterwards.
  for (int p : priorities) {
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), p));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), p);
  }
  // 3 lies between the highest ordinary priority, 2, and time critical, 15, and is neither.
  EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 3));
  EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS));
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), (DWORD)HIGH_PRIORITY_CLASS);
  EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS));
  EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 0x21));
}
