// The window system: messages across threads, the order GetMessageW takes
// them in, waits woken by messages, scripts fed only when every GUI thread
// is idle, class registration, Z order and activation, saved bits.  Every
// wait is time-limited.
#include <gtest/gtest.h>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>
#include <unistd.h>
#include "hostChild.h"
#include "hostDesktop.h"
#include "hostError.h"
#include "hostSystem.h"
#include "hostThread.h"
#include "hostWindowTest.h"
#include "tqtest.h"

namespace {

// These tests call the window system from one or several threads and check which messages arrive,
// in what order and on which thread, and what the screen then holds. logProc records each message
// in seen under a lock, since windows of different threads share it; takeSeen empties that log and
// drain serves the calling thread's queue. answerHook lets a test answer messages from WM_USER up.
// Worker threads signal an event once their window exists, before the test uses it. Registered
// classes and screen settings outlast a test, so tests take class names of their own and restore
// the screen.
struct Seen {
  HWND window;
  UINT message;
  WPARAM wParam;
  DWORD thread;
};

std::mutex seenLock;
std::vector<Seen> seen;
// What the logging procedure answers to a message, when set.
LRESULT (*answerHook)(HWND, UINT, WPARAM, LPARAM);

LRESULT CALLBACK logProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  {
    // The lock is let go before the hook or the default procedure runs. Either may send a message
    // that enters logProc again, on this thread or another, and a std::mutex held across that
    // would block for good.
    std::lock_guard<std::mutex> g(seenLock);
    seen.push_back({w, m, wp, GetCurrentThreadId()});
  }
  // The hook sees only messages from WM_USER up. A hook answering 0 to WM_NCCREATE would make
  // window creation fail.
  if (answerHook && m >= WM_USER) return answerHook(w, m, wp, lp);
  return DefWindowProcW(w, m, wp, lp);
}

std::vector<Seen> takeSeen() {
  std::lock_guard<std::mutex> g(seenLock);
  std::vector<Seen> out;
  // The swap leaves the log empty, so each call gives only what came since the last one. Tests
  // also call it just to discard creation messages.
  out.swap(seen);
  return out;
}

// Registers a class of its own for each test (classes outlive tests).
std::u16string classFor(const char *name, UINT style = 0) {
  std::u16string wide = utf8ToWide(name);
  // The 4 is the number of extra bytes in each window, which makes index 0 valid for
  // GetWindowLongW and SetWindowLongW.
  WNDCLASSEXW c = {sizeof(WNDCLASSEXW), style, logProc, 0, 4, nullptr, nullptr, nullptr, nullptr, nullptr, wide.c_str(), nullptr};
  RegisterClassExW(&c);
  return wide;
}

HWND makeWindow(const std::u16string &cls, int x, int y, int w, int h, DWORD style = WS_POPUP, DWORD ex = 0, HWND owner = nullptr) {
  // The owner goes in as the parent argument, which for a window without WS_CHILD sets the owner.
  return CreateWindowExW(ex, cls.c_str(), u"t", style, x, y, w, h, owner, nullptr, nullptr, nullptr);
}

// Serves everything waiting on this thread.
void drain() {
  // There is no TranslateMessage here, so key presses served by this loop produce no WM_CHAR.
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

std::vector<HWND> zOrder();
void fillClient(HWND w, COLORREF colour);

TEST(HostWindow, SendAcrossThreadsWhileTheReceiverSendsBack) {
  auto cls = classFor("SendBack");
  HWND mine = makeWindow(cls, 0, 0, 10, 10);
  ASSERT_NE(mine, nullptr);
  struct Shared {
    std::u16string cls;
    HWND mine, theirs;
    HANDLE ready;
  } shared = {cls, mine, nullptr, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  // Their window asks ours for twice the value, answering that plus one.
  answerHook = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    // Our thread is still blocked in its own SendMessageW when this one arrives, with our window's
    // handle in lParam. It has to serve the inner message while it waits, or both threads would
    // hang. For 7 the inner answer is 14 and the outer one 15.
    if (m == WM_USER + 1) return SendMessageW((HWND)lp, WM_USER + 2, wp, 0) + 1;
    if (m == WM_USER + 2) return (LRESULT)wp * 2;
    return 0;
  };
  DWORD id;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID d) -> DWORD {
        Shared *s = (Shared *)d;
        // A window belongs to the thread that creates it, so it must be made here, where the
        // message loop runs. The event is set afterwards, so theirs is filled in when the test
        // reads it.
        s->theirs = makeWindow(s->cls, 0, 0, 10, 10);
        SetEvent(s->ready);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        DestroyWindow(s->theirs);
        return 0;
      },
      &shared, 0, &id);
  ASSERT_EQ(WaitForSingleObject(shared.ready, 10000), WAIT_OBJECT_0);
  // Drops the creation messages of both windows, so that the log holds exactly two entries for
  // each of the four cases.
  takeSeen();
  struct Case {
    WPARAM value;
    LRESULT answer;
  } cases[] = {{1, 3}, {7, 15}, {1000, 2001}, {0, 1}};
  for (const Case &c : cases) EXPECT_EQ(SendMessageW(shared.theirs, WM_USER + 1, c.value, (LPARAM)mine), c.answer) << c.value;
  // Each request ran on their thread, each answer back on ours.
  std::vector<Seen> log = takeSeen();
  ASSERT_EQ(log.size(), 8u);
  // Even entries are the requests, run on the other thread; odd entries are the questions sent
  // back, run on this one.
  for (size_t i = 0; i < log.size(); i++) {
    EXPECT_EQ(log[i].message, i % 2 ? WM_USER + 2 : WM_USER + 1);
    EXPECT_EQ(log[i].thread, i % 2 ? GetCurrentThreadId() : id);
  }
  // A window of another thread is not ours to destroy.
  EXPECT_FALSE(DestroyWindow(shared.theirs));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  // WM_QUIT makes GetMessageW return 0, which ends the loop and lets the thread destroy its own
  // window.
  PostThreadMessageW(id, WM_QUIT, 0, 0);
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
  CloseHandle(shared.ready);
  // The hook is cleared only after the thread has ended, since that thread reads it without a
  // lock.
  answerHook = nullptr;
  EXPECT_FALSE(IsWindow(shared.theirs));
  // A stale handle is refused, never followed.
  EXPECT_EQ(SendMessageW(shared.theirs, WM_USER + 2, 5, 0), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(mine);
}

TEST(HostWindow, GetMessageTakesSentPostedInputThenPaint) {
  auto cls = classFor("Order");
  HWND w = makeWindow(cls, 20, 20, 50, 50, WS_POPUP | WS_VISIBLE);
  ASSERT_NE(w, nullptr);
  // Injected keys go to the focus window, so the WM_KEYDOWN expected below depends on this.
  EXPECT_EQ(GetFocus(), w);
  drain();
  takeSeen();
  // Everything arrives in the opposite order to the one it is taken in.
  InvalidateRect(w, nullptr, FALSE);
  hostKey('Q', true, 1);
  PostMessageW(w, WM_USER + 5, 0, 0);
  struct Shared {
    HWND w;
  } shared = {w};
  // The sending thread stays blocked until this thread serves its message inside GetMessageW. That
  // is why it is joined only at the end.
  HANDLE sender = CreateThread(
      nullptr, 0, [](LPVOID d) -> DWORD { return (DWORD)SendMessageW(((Shared *)d)->w, WM_USER + 9, 0, 0); }, &shared, 0, nullptr);
  // Waits until the sent message is really pending, without serving it. Otherwise the first
  // GetMessageW could run before the send and the order would depend on thread timing.
  ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_SENDMESSAGE), WAIT_OBJECT_0);
  // The first call runs the procedure for WM_USER + 9 and then returns the posted WM_USER + 5. The
  // key comes next, and the paint last, although the window was invalidated first.
  struct Step {
    UINT taken;       // what GetMessageW answers
    UINT servedFirst;  // a message the procedure got inside the call, or 0
  } steps[] = {{WM_USER + 5, WM_USER + 9}, {WM_KEYDOWN, 0}, {WM_PAINT, 0}};
  for (const Step &s : steps) {
    MSG m = {};
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    std::vector<Seen> log = takeSeen();
    EXPECT_EQ(m.message, s.taken);
    EXPECT_EQ(m.hwnd, w);
    if (s.servedFirst) {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].message, s.servedFirst);
    } else {
      // Taking a queued message does not call the procedure; that happens only in
      // DispatchMessageW.
      EXPECT_TRUE(log.empty());
    }
    // The default handling of WM_PAINT validates the window. Without this dispatch the paint would
    // stay pending and the final PeekMessageW would find it.
    DispatchMessageW(&m);
    takeSeen();
  }
  hostKey('Q', false, 1);
  drain();
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  WaitForSingleObject(sender, 10000);
  CloseHandle(sender);
  DestroyWindow(w);
}

TEST(HostWindow, MessageWaitsWakeForTheirKind) {
  auto cls = classFor("Wake");
  HWND w = makeWindow(cls, 0, 0, 10, 10, WS_POPUP | WS_VISIBLE);
  drain();
  // Cases that must wake have ten seconds to do so. Cases that must not wake use a zero time-out,
  // so they answer at once from what is pending.
  struct Case {
    const char *what;
    void (*cause)(HWND);
    DWORD mask, timeout, answer;
  } cases[] = {
      {"a post wakes a wait for posts", [](HWND w) { PostMessageW(w, WM_USER, 0, 0); }, QS_POSTMESSAGE, 10000, WAIT_OBJECT_0},
      {"a post does not wake a wait for keys", [](HWND w) { PostMessageW(w, WM_USER, 0, 0); }, QS_KEY, 0, WAIT_TIMEOUT},
      {"a key wakes a wait for keys", [](HWND w) { hostKey('K', true, 1); }, QS_KEY, 10000, WAIT_OBJECT_0},
      {"a paint wakes a wait for paints", [](HWND w) { InvalidateRect(w, nullptr, TRUE); }, QS_PAINT, 10000, WAIT_OBJECT_0},
      {"nothing new: no wake", [](HWND w) {}, QS_ALLINPUT, 0, WAIT_TIMEOUT},
  };
  for (const Case &c : cases) {
    c.cause(w);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, c.timeout, c.mask), c.answer) << c.what;
    // Leaves nothing pending for the next case; the one that expects no wake relies on it.
    drain();
  }
  // A post from another thread wakes a thread sleeping with no time-out.
  struct Shared {
    HWND w;
  } shared = {w};
  HANDLE poster = CreateThread(
      nullptr, 0, [](LPVOID d) -> DWORD { return PostMessageW(((Shared *)d)->w, WM_USER + 3, 0, 0); }, &shared, 0, nullptr);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_POSTMESSAGE), WAIT_OBJECT_0);
  WaitForSingleObject(poster, 10000);
  CloseHandle(poster);
  drain();
  // drain took the first post, and WaitMessage sleeps until something new comes, so a second
  // thread posts again.
  poster = CreateThread(
      nullptr, 0, [](LPVOID d) -> DWORD { return PostMessageW(((Shared *)d)->w, WM_USER + 3, 0, 0); }, &shared, 0, nullptr);
  EXPECT_TRUE(WaitMessage());
  MSG posted;
  // The filter takes just the posted message, which shows that WaitMessage left it in the queue.
  EXPECT_TRUE(PeekMessageW(&posted, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
  WaitForSingleObject(poster, 10000);
  CloseHandle(poster);
  hostKey('K', false, 1);
  drain();
  DestroyWindow(w);
}

TEST(HostWindow, ScriptStepsComeOnlyWhenEveryGuiThreadIsIdle) {
  auto cls = classFor("Script");
  HWND w = makeWindow(cls, 0, 0, 10, 10, WS_POPUP | WS_VISIBLE);
  drain();
  takeSeen();
  std::string script = tqTempPath("script-XXXXXX"), png = tqTempPath("script-png-XXXXXX");
  FILE *f = fopen(script.c_str(), "w");
  // The keys 65, 66 and 67 are A, B and C. The picture step sits between the last two, so C
  // arriving also shows that the script went on after writing the file.
  fprintf(f, "# three keys and a picture\nkey 65\nkey 66\npng %s\nkey 67\n", png.c_str());
  fclose(f);
  ASSERT_TRUE(hostScriptStart(script.c_str()));
  // While this thread is busy (asleep, but not waiting for messages) no
  // further step may arrive: the next key must not be queued yet.
  std::string keys;
  bool early = false;
  MSG m;
  // Waiting for messages is what makes this thread count as idle and lets the next step in. The
  // loop ends after three keys, or when ten seconds pass without any input.
  while (keys.size() < 3 && MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_ALLINPUT) == WAIT_OBJECT_0) {
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_KEYDOWN) {
        keys += (char)m.wParam;
        Sleep(20);
        MSG next;
        // Looks without removing, so a key that came too soon is noted and still counted by the
        // outer loop. The filter is for WM_KEYDOWN alone, because the release of the present key
        // may rightly be queued already.
        if (PeekMessageW(&next, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE)) early = true;
      }
      DispatchMessageW(&m);
    }
  }
  EXPECT_EQ(keys, "ABC");
  EXPECT_FALSE(early);
  // The last key can be seen before the script is marked as finished, so this polls for up to five
  // seconds, 1000 times 5 ms.
  for (int i = 0; i < 1000 && !hostScriptDone(); i++) Sleep(5);
  EXPECT_TRUE(hostScriptDone());
  FILE *picture = fopen(png.c_str(), "rb");
  ASSERT_NE(picture, nullptr);
  unsigned char signature[8] = {};
  EXPECT_EQ(fread(signature, 1, 8, picture), 8u);
  // The second to fourth bytes of every PNG file spell its name, so a P here tells that a picture
  // was written and not just an empty file.
  EXPECT_EQ(signature[1], 'P');
  fclose(picture);
  remove(png.c_str());
  remove(script.c_str());
  DestroyWindow(w);
}

TEST(HostWindow, WaitQuietReturnsOnceOtherThreadsHandledTheirInput) {
  auto cls = classFor("Quiet");
  struct Shared {
    std::u16string cls;
    HWND w;
    HANDLE ready;
  } shared = {cls, nullptr, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  DWORD id;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID d) -> DWORD {
        Shared *s = (Shared *)d;
        s->w = makeWindow(s->cls, 0, 0, 10, 10, WS_POPUP | WS_VISIBLE);
        SetEvent(s->ready);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
          if (m.message == WM_KEYDOWN) Sleep(20);  // busy, but not waiting for messages
          DispatchMessageW(&m);
        }
        DestroyWindow(s->w);
        return 0;
      },
      &shared, 0, &id);
  ASSERT_EQ(WaitForSingleObject(shared.ready, 10000), WAIT_OBJECT_0);
  // Lets the other thread finish with its creation and activation messages before the log is
  // emptied.
  hostWaitQuiet();
  takeSeen();
  for (int key : {'X', 'Y'}) {
    hostKey(key, true, 1);
    hostKey(key, false, 1);
  }
  // The other thread sleeps 20 ms for each press, so the keys are still in work when this is
  // called. Returning before they are done would leave the string below short.
  hostWaitQuiet();
  std::string keys;
  for (const Seen &s : takeSeen())
    if (s.message == WM_KEYUP) keys += (char)s.wParam;
  // Releases are counted because each is the last message of its key: XY means that both keys were
  // handled to the end, and in order.
  EXPECT_EQ(keys, "XY");
  PostThreadMessageW(id, WM_QUIT, 0, 0);
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
  CloseHandle(shared.ready);
}

TEST(HostWindow, AChildOfForkKeepsOnlyItsOwnThreadsQueue) {
  auto cls = classFor("Fork");
  HWND mine = makeWindow(cls, 0, 0, 10, 10);
  struct Shared {
    std::u16string cls;
    HANDLE ready;
  } shared = {cls, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  DWORD id;
  // A GUI thread that is busy when the fork comes, so it would never look idle.
  HANDLE busy = CreateThread(
      nullptr, 0,
      [](LPVOID d) -> DWORD {
        Shared *s = (Shared *)d;
        HWND w = makeWindow(s->cls, 0, 0, 10, 10);
        SetEvent(s->ready);
        // The thread owns a window but does not wait for messages, so it counts as busy for the
        // whole time in which the child is made and runs its check.
        Sleep(300);
        DestroyWindow(w);
        return 0;
      },
      &shared, 0, &id);
  ASSERT_EQ(WaitForSingleObject(shared.ready, 10000), WAIT_OBJECT_0);
  HostChildResult r = hostRunChild(
      [](void *data) {
        // If the next call never returned, the alarm signal would end the child after ten seconds,
        // and its status would no longer be 0.
        alarm(10);
        // Only the forking thread exists in the child. If the busy thread's queue still counted
        // there, this wait would have no end.
        hostWaitQuiet();
        HWND w = *(HWND *)data;
        PostMessageW(w, WM_USER + 4, 0, 0);
        MSG m = {};
        bool got = PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE) && m.message == WM_USER + 4;
        // _exit leaves without running the exit handlers inherited from the test process. Status 0
        // needs all three: the posted message came back, a direct send was answered and the window
        // still exists.
        _exit(got && SendMessageW(w, WM_NULL, 0, 0) == 0 && IsWindow(w) ? 0 : 1);
      },
      &mine);
  EXPECT_EQ(r.status, 0) << r.err;
  WaitForSingleObject(busy, 10000);
  CloseHandle(busy);
  CloseHandle(shared.ready);
  DestroyWindow(mine);
}

TEST(HostWindow, AThreadThatEndsTakesItsWindows) {
  auto cls = classFor("Ends");
  // Static, so that the thread function can reach it without a capture; a lambda that captures
  // cannot be passed to CreateThread.
  static HWND left;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID d) -> DWORD {
        // The thread returns without destroying its window, leaving that to the clean-up at thread
        // end.
        left = makeWindow(*(std::u16string *)d, 500, 500, 20, 20, WS_POPUP | WS_VISIBLE);
        return 0;
      },
      &cls, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
  // The thread counts as ended a little before its last clean-up runs.
  for (int i = 0; i < 5000 && IsWindow(left); i++) Sleep(1);
  EXPECT_FALSE(IsWindow(left));
  for (HWND w : zOrder()) EXPECT_NE(w, left);
  // The point lies inside the 20 by 20 window at (500, 500), so the desktop must have been painted
  // over it again.
  EXPECT_EQ(hostScreenPixel(510, 510), GetSysColor(COLOR_BACKGROUND));
}

TEST(HostWindow, TheDesktopIsRepaintedWhereAWindowLeaves) {
  auto cls = classFor("Leaves");
  struct Case {
    const char *what;
    void (*leave)(HWND);
  } cases[] = {
      {"destroyed", [](HWND w) { DestroyWindow(w); }},
      {"hidden", [](HWND w) { ShowWindow(w, SW_HIDE); }},
      {"moved away", [](HWND w) { SetWindowPos(w, nullptr, 900, 700, 20, 20, SWP_NOZORDER | SWP_NOACTIVATE); }},
      {"minimised", [](HWND w) { ShowWindow(w, SW_MINIMIZE); }},
  };
  for (const Case &c : cases) {
    HWND w = makeWindow(cls, 700, 100, 40, 30, WS_POPUP | WS_VISIBLE);
    fillClient(w, RGB(9, 8, 7));
    // Proves that the window's colour was on the screen before it leaves; without this the
    // background check could pass for a window that was never shown.
    ASSERT_EQ(hostScreenPixel(720, 110), RGB(9, 8, 7)) << c.what;
    c.leave(w);
    EXPECT_EQ(hostScreenPixel(720, 110), GetSysColor(COLOR_BACKGROUND)) << c.what;
    // The corner is tested as well as the inside, so a repaint that misses the edge is caught.
    EXPECT_EQ(hostScreenPixel(700, 100), GetSysColor(COLOR_BACKGROUND)) << c.what;
    // In the first case the window is already gone and this call is merely refused.
    DestroyWindow(w);
  }
  drain();
}

TEST(HostWindow, ExitProcessWritesTheScreenPicture) {
  std::string png = tqTempPath("exit-XXXXXX");
  HostChildResult r = hostRunChild(
      [](void *path) {
        setenv("HOST_SCREEN_PNG", ((std::string *)path)->c_str(), 1);
        // An exit status keeps only the low eight bits, so 0x103 is seen by the parent as 3.
        ExitProcess(0x103);
      },
      &png);
  EXPECT_EQ(r.status, 3);
  FILE *f = fopen(png.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char signature[4] = {};
  EXPECT_EQ(fread(signature, 1, 4, f), 4u);
  EXPECT_EQ(signature[1], 'P');
  fclose(f);
  remove(png.c_str());
}

TEST(HostWindow, TraceListsEveryMessageAProcedureGets) {
  auto cls = classFor("Trace");
  HWND w = makeWindow(cls, 0, 0, 10, 10);
  FILE *trace = tmpfile();
  // Tracing begins after the window is made, so creation messages are not among the lines.
  hostTraceMessages(trace);
  SendMessageW(w, WM_USER + 7, 0x11, 0x22);
  PostMessageW(w, WM_USER + 8, 0, -1);
  // A posted message is traced when the procedure gets it, not when it is posted, so it must be
  // served before tracing stops.
  drain();
  hostTraceMessages(nullptr);
  // Sent with tracing off: it must add no third line.
  SendMessageW(w, WM_USER + 9, 0, 0);
  rewind(trace);
  char line[128];
  std::vector<std::string> lines;
  while (fgets(line, sizeof line, trace)) lines.push_back(line);
  fclose(trace);
  char expected[2][128];
  // The fields are thread, window, message, wParam and lParam, with the last four in hexadecimal.
  // WM_USER is 0x400, so WM_USER + 7 prints as 0407. In the second line the lParam of -1 is cut to
  // 32 bits and prints as ffffffff.
  snprintf(expected[0], 128, "%lu %08lx 0407 00000011 00000022\n", (unsigned long)GetCurrentThreadId(), (unsigned long)(uintptr_t)w);
  snprintf(expected[1], 128, "%lu %08lx 0408 00000000 ffffffff\n", (unsigned long)GetCurrentThreadId(), (unsigned long)(uintptr_t)w);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], expected[0]);
  EXPECT_EQ(lines[1], expected[1]);
  DestroyWindow(w);
}

TEST(HostWindow, CreationFailsAfterCreateWhenAsked) {
  auto cls = classFor("Refused");
  takeSeen();
  hostFailNextCreation();
  EXPECT_EQ(makeWindow(cls, 0, 0, 10, 10), nullptr);
  std::vector<UINT> messages;
  for (const Seen &s : takeSeen()) messages.push_back(s.message);
  // The failure comes after WM_CREATE, so the window is taken down again with WM_DESTROY and
  // WM_NCDESTROY before CreateWindowExW returns null.
  std::vector<UINT> expected = {WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_DESTROY, WM_NCDESTROY};
  EXPECT_EQ(messages, expected);
  HWND w = makeWindow(cls, 0, 0, 10, 10);  // only the next one fails
  EXPECT_NE(w, nullptr);
  DestroyWindow(w);
}

TEST(HostWindow, ScriptLinesThatCannotBeReadAreRefused) {
  // Comments and empty lines count as done. Numbers may be hexadecimal, and too few or too many
  // arguments are both refused, as are button 4 and an unknown command. A well-formed step can
  // still fail when it runs, as the picture in a missing folder does.
  struct Case {
    const char *line;
    bool done;
  } cases[] = {
      {"# a comment", true},      {"", true},           {"move 5 0x10", true},     {"move 5", false},
      {"move 5 6 7", false},      {"click 4", false},   {"click 2", true},         {"keydown 65 3", true},
      {"keyup 65", true},         {"wheel -120", true}, {"sizemove 1 2 3", false}, {"fly 1", false},
      {"png /nonexistent/x/y.png", false},
  };
  for (const Case &c : cases) EXPECT_EQ(hostScriptStep(c.line), c.done) << c.line;
  // The accepted lines really injected their input, so it is served here and not left for the next
  // test.
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

TEST(HostWindow, ClassRegistrationFailsAsSet) {
  // Two more registrations may succeed before the rest fail for want of memory. The refused
  // duplicate does not use up one of the two, since FailSecond still registers after it.
  hostFailClassRegistrations(2);
  struct Case {
    const char *name;
    bool registered;
    DWORD error;
  } cases[] = {
      {"FailFirst", true, 0},
      {"failfirst", false, ERROR_CLASS_ALREADY_EXISTS},  // names compare without case
      {"FailSecond", true, 0},
      {"FailThird", false, ERROR_NOT_ENOUGH_MEMORY},
      {"FailFourth", false, ERROR_NOT_ENOUGH_MEMORY},
  };
  ATOM atoms[5] = {};
  for (size_t i = 0; i < 5; i++) {
    std::u16string wide = utf8ToWide(cases[i].name);
    WNDCLASSEXW c = {sizeof(WNDCLASSEXW), 0, logProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, wide.c_str(), nullptr};
    // Cleared before each call, so that the code checked below cannot be one left by the previous
    // case.
    SetLastError(0);
    atoms[i] = RegisterClassExW(&c);
    EXPECT_EQ(atoms[i] != 0, cases[i].registered) << cases[i].name;
    if (!cases[i].registered) {
      EXPECT_EQ(GetLastError(), cases[i].error) << cases[i].name;
    }
  }
  // Lifts the limit again; otherwise classFor could register nothing in the tests that follow.
  hostFailClassRegistrations(-1);
  // A window made by atom reports that atom; its class cannot go while it lives.
  HWND w = CreateWindowExW(0, MAKEINTATOM(atoms[0]), u"", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(GetClassLongW(w, GCW_ATOM), atoms[0]);
  // The live window holds its class. The same call succeeds after DestroyWindow, and from then on
  // the name is unknown to CreateWindowExW.
  EXPECT_FALSE(UnregisterClassW(u"FailFirst", nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_HAS_WINDOWS);
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClassW(u"FailFirst", nullptr));
  EXPECT_EQ(CreateWindowExW(0, u"FailFirst", u"", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANNOT_FIND_WND_CLASS);
}

std::vector<HWND> zOrder() {
  std::vector<HWND> all(64);
  // The list is cut to the number of handles returned, so no empty entries follow the real
  // windows.
  all.resize((size_t)hostListWindows(all.data(), (int)all.size()));
  return all;
}

TEST(HostWindow, ZOrderAndActivation) {
  auto cls = classFor("Zed");
  HWND a = makeWindow(cls, 0, 0, 30, 30, WS_OVERLAPPED | WS_CAPTION);
  HWND b = makeWindow(cls, 10, 0, 30, 30, WS_OVERLAPPED | WS_CAPTION);
  HWND c = makeWindow(cls, 20, 0, 30, 30, WS_OVERLAPPED | WS_CAPTION);
  HWND top = makeWindow(cls, 40, 0, 30, 30, WS_POPUP, WS_EX_TOPMOST);
  HWND quiet = makeWindow(cls, 50, 0, 30, 30, WS_POPUP, WS_EX_NOACTIVATE);
  HWND owned = makeWindow(cls, 60, 0, 30, 30, WS_POPUP, 0, b);
  // The letters below run parallel to this array: the handle at index i is written as letters[i],
  // and the steps choose their target by the same index.
  HWND names[] = {a, b, c, top, quiet, owned};
  const char *letters = "abctqo";
  // These lambdas capture nothing, so they convert to the plain function pointer that Step holds.
  auto show = [](HWND w) { ShowWindow(w, SW_SHOW); };
  auto hide = [](HWND w) { ShowWindow(w, SW_HIDE); };
  auto raise = [](HWND w) { SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); };
  auto lower = [](HWND w) { SetWindowPos(w, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); };
  auto destroy = [](HWND w) { DestroyWindow(w); };
  // Each step starts from the order the last one left. Showing b turns taoqcb into tobaqc: b rises
  // to just below the topmost t and takes its owned o above it. When a is hidden, t stands first
  // but was never shown, so o becomes active. After b and o are destroyed, t and c were never
  // shown, a is hidden and q refuses activation, so none is active.
  struct Step {
    const char *what;
    void (*act)(HWND);
    int target;
    const char *order;  // our windows in Z order, topmost first
    char active;        // '-' for none
  } steps[] = {
      {"creation puts each on top; the topmost one stays above", nullptr, 0, "toqcba", '-'},
      {"showing activates and raises", show, 0, "taoqcb", 'a'},
      {"a second one takes over; its owned window moves above it", show, 1, "tobaqc", 'b'},
      {"an owned window shows above its owner", show, 5, "tobaqc", 'o'},
      {"raising the owner keeps the owned window above it", raise, 1, "tobaqc", 'b'},
      {"raising stays below the topmost window", raise, 0, "taobqc", 'a'},
      {"a no-activate window shows without activation", show, 4, "taobqc", 'a'},
      {"nor does it take the focus", [](HWND w) { SetFocus(w); }, 4, "taobqc", 'a'},
      {"lowering leaves activation", lower, 0, "tobqca", 'a'},
      {"hiding the active one activates the first that can be in Z order", hide, 0, "tobqca", 'o'},
      {"destroying the owner takes the owned window first", destroy, 1, "tqca", '-'},
  };
  for (const Step &s : steps) {
    if (s.act) s.act(names[s.target]);
    drain();
    std::string order;
    // Windows that are not in names are passed over, so others in the list do not disturb the
    // comparison.
    for (HWND w : zOrder())
      for (int i = 0; i < 6; i++)
        if (w == names[i]) order += letters[i];
    EXPECT_EQ(order, s.order) << s.what;
    HWND active = GetActiveWindow();
    char letter = '-';
    for (int i = 0; i < 6; i++)
      if (active == names[i]) letter = letters[i];
    EXPECT_EQ(letter, s.active) << s.what;
  }
  // Two of these went with the destroying step; their stale handles are refused without effect.
  for (HWND w : names) DestroyWindow(w);
}

TEST(HostWindow, ActivationSendsItsSequence) {
  auto cls = classFor("Sequence");
  HWND a = makeWindow(cls, 0, 0, 30, 30, WS_POPUP | WS_VISIBLE);
  HWND b = makeWindow(cls, 40, 0, 30, 30, WS_POPUP);
  drain();
  takeSeen();
  ShowWindow(b, SW_SHOW);
  // b is shown and placed first. Then a loses the activation before b gains it, and the focus
  // moves last. Each focus message carries the other window in wParam: the one gaining it for
  // WM_KILLFOCUS, the one losing it for WM_SETFOCUS.
  struct Expected {
    HWND window;
    UINT message;
    WPARAM wParam;
  } expected[] = {
      {b, WM_SHOWWINDOW, TRUE},         {b, WM_WINDOWPOSCHANGING, 0}, {b, WM_WINDOWPOSCHANGED, 0},
      {a, WM_NCACTIVATE, FALSE},        {a, WM_ACTIVATE, WA_INACTIVE}, {b, WM_NCACTIVATE, TRUE},
      {b, WM_ACTIVATE, WA_ACTIVE},      {a, WM_KILLFOCUS, (WPARAM)b},  {b, WM_SETFOCUS, (WPARAM)a},
  };
  std::vector<Seen> log = takeSeen();
  // Stops the test on a different length, since the loop indexes expected by the position in the
  // log.
  ASSERT_EQ(log.size(), sizeof expected / sizeof expected[0]);
  for (size_t i = 0; i < log.size(); i++) {
    EXPECT_EQ(log[i].window, expected[i].window) << i;
    EXPECT_EQ(log[i].message, expected[i].message) << i;
    // The two position messages are matched by window and message alone.
    if (expected[i].message != WM_WINDOWPOSCHANGING && expected[i].message != WM_WINDOWPOSCHANGED) {
      EXPECT_EQ(log[i].wParam, expected[i].wParam) << i;
    }
  }
  DestroyWindow(a);
  DestroyWindow(b);
}

// The screen pixels of a rectangle, as stored.
std::vector<uint32_t> grab(const RECT &r) {
  std::vector<uint32_t> out;
  // Rows from top to bottom, with the right and bottom edges left out as in any RECT, so two grabs
  // of one rectangle compare pixel for pixel.
  for (LONG y = r.top; y < r.bottom; y++)
    for (LONG x = r.left; x < r.right; x++) out.push_back(hostScreenRawPixel(x, y));
  return out;
}

void fillClient(HWND w, COLORREF colour) {
  // Draws straight through the window's context and leaves its update region alone, so a caller
  // that needs the window valid must call ValidateRect.
  HDC dc = GetDC(w);
  RECT r;
  GetClientRect(w, &r);
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  ReleaseDC(w, dc);
}

TEST(HostWindow, SavedBitsComeBackExactly) {
  auto plain = classFor("Below");
  auto saving = classFor("Saving", CS_SAVEBITS);
  auto notSaving = classFor("NotSaving");
  HWND below = makeWindow(plain, 100, 100, 200, 150, WS_POPUP | WS_VISIBLE);
  drain();
  // A pattern that a wrong restore would show: stripes of four colours.
  HDC dc = GetDC(below);
  for (int i = 0; i < 20; i++) {
    // Twenty stripes of 10 pixels fill the whole width of 200, so bits put back in the wrong
    // column would show.
    RECT stripe = {i * 10, 0, i * 10 + 10, 150};
    HBRUSH brush = CreateSolidBrush(RGB(i * 12, 255 - i * 12, (i * 37) & 255));
    FillRect(dc, &stripe, brush);
    DeleteObject(brush);
  }
  ReleaseDC(below, dc);
  // Reaches 10 pixels past the lower window on each side, so damage outside it is noticed too.
  RECT area = {90, 90, 310, 260};
  struct Case {
    const char *what;
    const std::u16string *cls;
    bool same;         // the pixels are back as they were
    RECT exposed;      // the update rectangle of the window below (client coordinates)
  } cases[] = {
      {"saved bits: put back, nothing exposed", &saving, true, {0, 0, 0, 0}},
      {"no saved bits: the window below is exposed", &notSaving, false, {50, 40, 130, 100}},
  };
  for (const Case &c : cases) {
    // Taken anew for each case, just before the upper window covers the area.
    std::vector<uint32_t> before = grab(area);
    HWND over = makeWindow(*c.cls, 150, 140, 80, 60, WS_POPUP);
    // Shown without activation, so the windows' activation does not change during the comparison.
    ShowWindow(over, SW_SHOWNA);
    fillClient(over, RGB(1, 2, 3));
    ValidateRect(over, nullptr);
    ShowWindow(over, SW_HIDE);
    RECT update;
    GetUpdateRect(below, &update, FALSE);
    EXPECT_EQ(grab(area) == before, c.same) << c.what;
    // The upper window covers (150, 140) to (230, 200) on the screen. The lower one starts at
    // (100, 100), so the exposed part is (50, 40) to (130, 100) in its client coordinates.
    EXPECT_TRUE(EqualRect(&update, &c.exposed)) << c.what << ": " << update.left << "," << update.top << "," << update.right
                                                << "," << update.bottom;
    // Empties the update region, so the next check sees only what its own window exposes.
    ValidateRect(below, nullptr);
    DestroyWindow(over);
  }
  // Saved bits go stale when the window below moves under them.
  HWND over = makeWindow(saving, 150, 140, 80, 60, WS_POPUP);
  ShowWindow(over, SW_SHOWNA);
  // The lower window now starts at x = 110, so the area uncovered by the hide begins at 150 - 110
  // = 40 and ends at 120. Putting the old bits back would show the picture from before the move.
  SetWindowPos(below, nullptr, 110, 100, 200, 150, SWP_NOZORDER | SWP_NOACTIVATE);
  // Removes what the move itself exposed; only the hide may account for the rectangle found below.
  ValidateRect(below, nullptr);
  ShowWindow(over, SW_HIDE);
  RECT update;
  EXPECT_TRUE(GetUpdateRect(below, &update, FALSE));
  RECT expected = {40, 40, 120, 100};
  EXPECT_TRUE(EqualRect(&update, &expected));
  DestroyWindow(over);
  DestroyWindow(below);
  drain();
}

TEST(HostWindow, MonitorsDivideTheScreen) {
  // Each edge is divided separately with whole numbers, so columns meet without a gap: 1000 by 3
  // gives edges at 333, 666 and 1000, and the last column is one pixel wider.
  struct Case {
    int width, height, count;
    std::vector<RECT> rects;  // the documented columns: i * W / N to (i + 1) * W / N
  } cases[] = {
      {1920, 1080, 1, {{0, 0, 1920, 1080}}},
      {1920, 1080, 3, {{0, 0, 640, 1080}, {640, 0, 1280, 1080}, {1280, 0, 1920, 1080}}},
      {1000, 500, 3, {{0, 0, 333, 500}, {333, 0, 666, 500}, {666, 0, 1000, 500}}},
  };
  for (const Case &c : cases) {
    hostSetScreen(c.width, c.height, 32);
    hostSetMonitors(c.count);
    std::vector<RECT> seen;
    EnumDisplayMonitors(nullptr, nullptr,
                        [](HMONITOR m, HDC, LPRECT r, LPARAM d) -> BOOL {
                          MONITORINFO info = {};
                          info.cbSize = sizeof info;
                          // The rectangle handed to the callback and the one GetMonitorInfoW gives
                          // for the same handle must agree.
                          EXPECT_TRUE(GetMonitorInfoW(m, &info));
                          EXPECT_TRUE(EqualRect(&info.rcMonitor, r));
                          ((std::vector<RECT> *)d)->push_back(*r);
                          // TRUE asks for the next monitor; FALSE would end the enumeration early.
                          return TRUE;
                        },
                        (LPARAM)&seen);
    ASSERT_EQ(seen.size(), c.rects.size()) << c.count;
    for (size_t i = 0; i < seen.size(); i++) EXPECT_TRUE(EqualRect(&seen[i], &c.rects[i])) << c.count << " #" << i;
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), c.count);
    // The plain screen width is that of the first monitor, while the virtual screen spans them
    // all: with three monitors on 1920 they are 640 and 1920.
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), c.rects[0].right);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), c.width);
    EXPECT_EQ(GetSystemMetrics(SM_CYFULLSCREEN), c.height - GetSystemMetrics(SM_CYCAPTION));
    // A point beyond the right edge belongs to no monitor, or to the nearest.
    EXPECT_EQ(MonitorFromPoint({c.width + 5, 10}, MONITOR_DEFAULTTONULL), nullptr);
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    EXPECT_TRUE(GetMonitorInfoW(MonitorFromPoint({c.width + 5, 10}, MONITOR_DEFAULTTONEAREST), &info));
    EXPECT_TRUE(EqualRect(&info.rcMonitor, &c.rects.back()));
  }
  // Back to one monitor and the size the other tests count on.
  hostSetMonitors(1);
  hostSetScreen(1024, 768, 32);
}

TEST(HostWindow, StaleAndForgedHandlesAreRefused) {
  auto cls = classFor("Stale");
  HWND gone = makeWindow(cls, 0, 0, 10, 10);
  DestroyWindow(gone);
  HWND live = makeWindow(cls, 0, 0, 10, 10);
  EXPECT_NE(live, gone);  // handles are never reused
  // One handle that was valid once and three numbers that belong to no window here.
  HWND forged[] = {gone, (HWND)(uintptr_t)0x01FFFFFF, (HWND)(uintptr_t)0x12345678, (HWND)(uintptr_t)4};
  struct Case {
    const char *what;
    // Returns true when the call turned the handle down, whatever that call's own sign of failure
    // is.
    bool (*refused)(HWND);
  } cases[] = {
      {"IsWindow", [](HWND w) { return !IsWindow(w); }},
      {"ShowWindow", [](HWND w) { return !ShowWindow(w, SW_SHOW); }},
      {"SetWindowPos", [](HWND w) { return !SetWindowPos(w, HWND_TOP, 0, 0, 5, 5, 0); }},
      {"GetWindowRect", [](HWND w) { RECT r; return !GetWindowRect(w, &r); }},
      {"GetWindowLongW", [](HWND w) { return GetWindowLongW(w, 0) == 0; }},
      {"SetWindowLongW", [](HWND w) { return SetWindowLongW(w, 0, 7) == 0; }},
      {"DestroyWindow", [](HWND w) { return !DestroyWindow(w); }},
      {"PostMessageW", [](HWND w) { return !PostMessageW(w, WM_USER, 0, 0); }},
      {"SendMessageW", [](HWND w) { return SendMessageW(w, WM_USER, 0, 0) == 0; }},
      {"InvalidateRect", [](HWND w) { return !InvalidateRect(w, nullptr, TRUE); }},
      {"EnableWindow", [](HWND w) { return !EnableWindow(w, FALSE) && !IsWindowEnabled(w); }},
      {"GetSystemMenu", [](HWND w) { return GetSystemMenu(w, FALSE) == nullptr; }},
      {"GetDC", [](HWND w) { return GetDC(w) == nullptr; }},
      {"GetWindow", [](HWND w) { return GetWindow(w, GW_HWNDNEXT) == nullptr; }},
      {"SetCapture", [](HWND w) { return SetCapture(w) == nullptr && GetCapture() == nullptr; }},
  };
  for (HWND w : forged)
    for (const Case &c : cases) {
      SetLastError(0);
      EXPECT_TRUE(c.refused(w)) << c.what << " " << w;
      // IsWindow is a question, not a failed call, so it must leave the cleared error code alone.
      // The other calls have to set the invalid handle error.
      EXPECT_EQ(GetLastError(), c.what == std::string("IsWindow") ? 0u : (DWORD)ERROR_INVALID_WINDOW_HANDLE) << c.what << " " << w;
    }
  // Other kinds of handle are refused too, whatever the number.
  EXPECT_EQ(GetMenuItemCount((HMENU)live), -1);
  EXPECT_EQ(GetMenuItemCount((HMENU)(uintptr_t)0x02FFFFFF), -1);
  RECT r = {0, 0, 5, 5};
  EXPECT_FALSE(FillRect((HDC)live, &r, (HBRUSH)(COLOR_WINDOW + 1)));
  EXPECT_FALSE(ReleaseDC(live, (HDC)(uintptr_t)0x05FFFFFF));
  EXPECT_FALSE(DeleteObject((HGDIOBJ)live));
  EXPECT_FALSE(DeleteObject(GetStockObject(WHITE_BRUSH)));  // stock objects stay
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  EXPECT_FALSE(GetMonitorInfoW((HMONITOR)live, &info));
  // None of the refused calls may have harmed the window whose handle they were given.
  EXPECT_TRUE(IsWindow(live));
  DestroyWindow(live);
}

// A thread that owns a window of class QARN4 (the engine's drag overlay)
// takes one script step at each of its pointer reads, "overlay" among
// them; without such a window its reads take none, nor do other threads'.
TEST(HostWindow, PointerReadsOfTheOverlayOwnerTakeScriptSteps) {
  auto cls = classFor("QARN4");
  std::string script = tqTempPath("pointer-XXXXXX");
  FILE *f = fopen(script.c_str(), "w");
  fprintf(f, "move 10 20\noverlay\nmove 30 40\n");
  fclose(f);
  // A known starting place: a read that still gives x = 1 has taken no script step.
  hostPointerMove(1, 1);
  // The other thread is made first: while a thread is being made, its
  // maker counts as idle for the feeder.
  static POINT other;
  static HANDLE go;
  go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The thread sleeps on the event until the overlay exists, then reads the pointer once. It owns
  // no window, so its read must not advance the script.
  HANDLE thread = CreateThread(
      nullptr, 0, [](LPVOID) -> DWORD { return WaitForSingleObject(go, 10000) == WAIT_OBJECT_0 && GetCursorPos(&other); },
      nullptr, 0, nullptr);
  ASSERT_TRUE(hostScriptStart(script.c_str()));
  POINT p = {};
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 1) << "no overlay yet";
  HWND overlay = makeWindow(cls, 0, 0, 10, 10);
  SetEvent(go);
  // The other thread's read has to be over before this thread's own reads move the pointer, or it
  // could see 10.
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
  CloseHandle(go);
  EXPECT_EQ(other.x, 1) << "another thread's read";
  // Three reads use up three steps. The first moves to (10, 20), the second takes the overlay
  // line, which leaves the pointer where it is, and the third moves to (30, 40).
  POINT reads[] = {{10, 20}, {10, 20}, {30, 40}};
  for (const POINT &want : reads) {
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, want.x);
    EXPECT_EQ(p.y, want.y);
  }
  // No message wait took place in between, so the reads alone must have used up the script.
  EXPECT_TRUE(hostScriptDone());
  DestroyWindow(overlay);
  drain();
  remove(script.c_str());
}

}  // namespace
