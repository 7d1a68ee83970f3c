// Posted thread messages: the queue, its filters, and the wait that sees
// both handles and messages.  Every wait is time-limited.
#include <gtest/gtest.h>
#include "hostClock.h"
#include "hostError.h"
#include "hostMessage.h"
#include "hostThread.h"

namespace {

// Removes everything left in the calling thread's queue.
void emptyQueue() {
  // The null window and the zero range let through whatever is posted. One message is taken per
  // pass, and the loop ends when the peek finds nothing.
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST(HostMessage, PeekFiltersAndRemovesInOrder) {
  ASSERT_TRUE(SetMessageQueue(20));
  emptyQueue();
  const DWORD self = GetCurrentThreadId();
  // Both parameters follow from the message number, so the checks below can recompute them:
  // WM_USER + 1 is 0x401 and carries wParam 0x802 and lParam -0x401. That number is posted twice,
  // as the oldest and the newest message.
  for (UINT n : {WM_USER + 1, WM_USER + 2, (UINT)WM_APP, WM_USER + 1})
    ASSERT_TRUE(PostThreadMessageW(self, n, n * 2, -(LPARAM)n));
  // The rows share one queue, so their order matters. After WM_APP is taken from the middle, the
  // (HWND)-1 row removes the first WM_USER + 1. That leaves WM_USER + 2 and the second WM_USER + 1
  // for the rows "next in order" and "last".
  struct Case {
    const char *what;
    HWND window;
    UINT first, last, flags;
    bool found;
    UINT message;
  } cases[] = {
      {"look at the oldest", nullptr, 0, 0, PM_NOREMOVE, true, WM_USER + 1},
      {"looking left it there", nullptr, 0, 0, PM_NOREMOVE | PM_NOYIELD, true, WM_USER + 1},
      {"a range skips older messages", nullptr, WM_APP, WM_APP, PM_REMOVE, true, WM_APP},
      {"thread messages only", (HWND)(LONG_PTR)-1, 0, 0, PM_REMOVE, true, WM_USER + 1},
      {"a window has no messages", (HWND)(LONG_PTR)0x1000, 0, 0, PM_REMOVE, false, 0},
      {"a range that none falls in", nullptr, WM_USER + 3, WM_USER + 9, PM_REMOVE, false, 0},
      {"next in order", nullptr, 0, 0, PM_REMOVE, true, WM_USER + 2},
      {"last", nullptr, 0, 0, PM_REMOVE, true, WM_USER + 1},
      {"empty", nullptr, 0, 0, PM_REMOVE, false, 0},
  };
  for (const Case &c : cases) {
    MSG m = {};
    EXPECT_EQ(PeekMessageW(&m, c.window, c.first, c.last, c.flags), c.found) << c.what;
    if (!c.found) continue;
    EXPECT_EQ(m.message, c.message) << c.what;
    EXPECT_EQ(m.wParam, (WPARAM)c.message * 2) << c.what;
    EXPECT_EQ(m.lParam, -(LPARAM)c.message) << c.what;
    EXPECT_EQ(m.hwnd, nullptr) << c.what;
  }
}

// The peek gives the thread its queue. The wait then keeps the thread alive while the test posts
// to it, for ten seconds at most.
DWORD lookAtOwnQueue(LPVOID data) {
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  WaitForSingleObject((HANDLE)data, 10000);
  return 0;
}

TEST(HostMessage, PostsNeedAQueueAndRoom) {
  // A thread has a queue once it has looked at it.
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id;
  HANDLE looker = CreateThread(nullptr, 0, lookAtOwnQueue, done, 0, &id);
  DWORD bare;
  // This thread goes straight into its wait without a message call, so it never gets a queue.
  HANDLE sleeper = CreateThread(nullptr, 0, [](LPVOID d) -> DWORD { return WaitForSingleObject((HANDLE)d, 10000); },
                                done, 0, &bare);
  // The looker may not have reached its peek yet, so the post is tried again about every
  // millisecond until it is accepted.
  for (int i = 0; i < 1000 && !PostThreadMessageW(id, WM_USER, 0, 0); i++) Sleep(1);
  // This must come before SetEvent: the sleeper has not been let go yet, so the error stands for a
  // missing queue and not for a thread that has ended.
  EXPECT_FALSE(PostThreadMessageW(bare, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  // The event is manual-reset, so one call lets both threads go. They use the handle, which is why
  // it is closed after both waits.
  SetEvent(done);
  WaitForSingleObject(looker, 10000);
  WaitForSingleObject(sleeper, 10000);
  CloseHandle(looker);
  CloseHandle(sleeper);
  CloseHandle(done);

  ASSERT_TRUE(SetMessageQueue(20));
  emptyQueue();
  DWORD self = GetCurrentThreadId();
  // wParam numbers the messages. When the queue is full the oldest must still be number 0, which
  // shows that the refused post pushed nothing out; otherwise the peek would find 1.
  for (DWORD i = 0; i < HostMessageQueueLimit; i++) ASSERT_TRUE(PostThreadMessageW(self, WM_USER, i, 0));
  EXPECT_FALSE(PostThreadMessageW(self, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 0u);
  EXPECT_TRUE(PostThreadMessageW(self, WM_USER, 0, 0)) << "room again";
  emptyQueue();
}

// Lives on the stack of the test, which must wait for the thread before the struct goes out of
// scope.
struct Poster {
  DWORD target;
  HANDLE semaphore;  // released instead of posting when set
};

DWORD postLater(LPVOID data) {
  Poster *p = (Poster *)data;
  // Gives the test time to enter its wait first. If it is late, the message or the count is still
  // there and the answer is the same.
  Sleep(20);
  if (p->semaphore) ReleaseSemaphore(p->semaphore, 1, nullptr);
  else PostThreadMessageW(p->target, WM_APP + 7, 0, 0);
  return 0;
}

// Each case: what is waiting before the wait, what another thread does
// during it, and what ends the wait.
TEST(HostMessage, WaitEndsForHandlesAndNewMessages) {
  ASSERT_TRUE(SetMessageQueue(20));
  HANDLE s = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  const DWORD self = GetCurrentThreadId();
  enum Before { Nothing, SeenMessage, NewMessage, Released };
  enum During { Idle, Post, Release };
  struct Case {
    const char *what;
    Before before;
    During during;
    // With one handle, WAIT_OBJECT_0 means the handle and WAIT_OBJECT_0 + 1 means a message. Rows
    // that expect a timeout wait 30 ms to keep the test short.
    DWORD mask, timeout, answer;
  } cases[] = {
      {"a message posted during the wait", Nothing, Post, QS_ALLINPUT, 10000, WAIT_OBJECT_0 + 1},
      {"a message already waiting and not looked at", NewMessage, Idle, QS_ALLINPUT, 10000, WAIT_OBJECT_0 + 1},
      {"a message already looked at is not new", SeenMessage, Idle, QS_ALLINPUT, 30, WAIT_TIMEOUT},
      {"the handle released during the wait", Nothing, Release, QS_ALLINPUT, 10000, WAIT_OBJECT_0},
      {"the handle released before", Released, Idle, QS_ALLINPUT, 10000, WAIT_OBJECT_0},
      {"a mask without posted messages", NewMessage, Idle, QS_KEY | QS_PAINT, 30, WAIT_TIMEOUT},
      {"nothing at all", Nothing, Idle, QS_ALLINPUT, 30, WAIT_TIMEOUT},
  };
  for (const Case &c : cases) {
    emptyQueue();
    if (c.before == SeenMessage || c.before == NewMessage) PostThreadMessageW(self, WM_APP, 0, 0);
    if (c.before == SeenMessage) {
      // Peeking without removal leaves the message in the queue but marks it as seen, so it no
      // longer ends a wait.
      MSG m;
      PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    }
    if (c.before == Released) ReleaseSemaphore(s, 1, nullptr);
    Poster p = {self, c.during == Release ? s : nullptr};
    HANDLE t = c.during == Idle ? nullptr : CreateThread(nullptr, 0, postLater, &p, 0, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &s, FALSE, c.timeout, c.mask), c.answer) << c.what;
    // The thread reads p, which belongs to this pass of the loop, so it has to finish before the
    // next pass.
    if (t) {
      WaitForSingleObject(t, 10000);
      CloseHandle(t);
    }
    // Takes back a count that the wait may have left, so that the next case starts with the
    // semaphore at zero.
    WaitForSingleObject(s, 0);
  }
  emptyQueue();
  // The wait for the handles and a message together (TRUE) is refused at once, even with a zero
  // timeout.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &s, TRUE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  MSG m = {};
  m.message = WM_APP;
  EXPECT_FALSE(TranslateMessage(&m));
  EXPECT_EQ(DispatchMessageW(&m), 0);
  CloseHandle(s);
}

TEST(HostMessage, TimerPeriods) {
  TIMECAPS caps = {};
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_GE(caps.wPeriodMax, 1000u);
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps - 1), TIMERR_NOCANDO);
  EXPECT_EQ(timeGetDevCaps(nullptr, sizeof caps), TIMERR_NOCANDO);
}

}  // namespace
