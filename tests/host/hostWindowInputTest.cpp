// Injected input as the windows receive it: pointer, buttons, double
// clicks, the wheel, keys with auto-repeat and the layout table, Alt keys,
// swapped buttons, capture, activation by a click, closing, session end,
// the size/move loop; global memory blocks and the double-byte code page.
#include <gtest/gtest.h>
#include <cstdlib>
#include <vector>
#include "hostCodePage.h"
#include "hostError.h"
#include "hostLocale.h"
#include "hostMemory.h"
#include "hostThread.h"
#include "hostWindowTest.h"

namespace {

// Each test injects input through host calls and takes it back as window messages. inputProc
// appends the chosen messages to got, pump empties the thread's queue and returns a copy of got,
// and expectMessages compares that copy with a list, entry by entry. The log, the answer to
// session end and the host's pointer, button and key state outlast a test. Tests therefore pump
// after opening windows, to drop what creation caused, and put back the settings they change. The
// last two tests use no windows: they check global memory handles and code page conversion.
struct Got {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Got> got;
LRESULT queryEndSessionAnswer = TRUE;

// The tests compare exact counts, so everything outside this set, such as WM_PAINT or the creation
// messages, must stay out of the log. The two ranges take in the pointer messages with the wheel,
// and the key messages with WM_CHAR and WM_SYSCHAR.
bool logged(UINT m) {
  return (m >= WM_MOUSEMOVE && m <= WM_MOUSEWHEEL) || (m >= WM_KEYDOWN && m <= WM_SYSCHAR) || m == WM_SYSCOMMAND ||
         m == WM_CLOSE || m == WM_MOUSEACTIVATE || m == WM_ACTIVATE || m == WM_QUERYENDSESSION || m == WM_ENDSESSION ||
         m == WM_ENTERSIZEMOVE || m == WM_EXITSIZEMOVE || m == WM_GETMINMAXINFO || m == WM_SIZE || m == WM_MOVE;
}

LRESULT CALLBACK inputProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // Logged before the default procedure runs, because that procedure may send further messages to
  // the same window. WM_SYSCOMMAND thus stands ahead of the WM_CLOSE it leads to.
  if (logged(m)) got.push_back({w, m, wp, lp});
  if (m == WM_QUERYENDSESSION) return queryEndSessionAnswer;
  return DefWindowProcW(w, m, wp, lp);
}

HWND open(int x, int y, int w, int h, DWORD style = WS_POPUP) {
  static bool registered;
  // A class name can be registered only once in a process, so later calls reuse the class.
  // CS_DBLCLKS is needed for WM_LBUTTONDBLCLK; without it a quick second press would arrive as a
  // plain WM_LBUTTONDOWN.
  if (!registered) {
    WNDCLASSEXW c = {sizeof(WNDCLASSEXW), CS_DBLCLKS, inputProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"Input", nullptr};
    registered = RegisterClassExW(&c) != 0;
  }
  return CreateWindowExW(0, u"Input", u"", style | WS_VISIBLE, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
}

// Takes and translates everything queued, as a message loop does.
std::vector<Got> pump() {
  // Clearing first drops messages that were sent directly since the last pump. A test that wants
  // those has to read got itself, as the session end test does.
  got.clear();
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  std::vector<Got> out;
  for (const Got &g : got)
    if (g.message != WM_SETCURSOR) out.push_back(g);
  return out;
}

// Masking each half to 16 bits lets negative coordinates through: at(-10, 5) gives 0x0005FFF6. The
// cast through DWORD stops the sign from spreading into the upper half of a wider LPARAM.
LPARAM at(int x, int y) { return (LPARAM)(DWORD)((x & 0xFFFF) | (y & 0xFFFF) << 16); }

struct Expect {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

void expectMessages(const char *what, HWND w, const std::vector<Got> &seen, std::initializer_list<Expect> expected) {
  // A wrong count leaves this helper at once, which keeps seen[i] within bounds below. It does not
  // end the calling test, whose later steps still run.
  ASSERT_EQ(seen.size(), expected.size()) << what;
  size_t i = 0;
  for (const Expect &e : expected) {
    EXPECT_EQ(seen[i].window, w) << what << " #" << i;
    EXPECT_EQ(seen[i].message, e.message) << what << " #" << i;
    EXPECT_EQ(seen[i].wParam, e.wParam) << what << " #" << i;
    EXPECT_EQ(seen[i].lParam, e.lParam) << what << " #" << i;
    i++;
  }
}

TEST(HostWindowInput, MessagesOfInjectedInput) {
  // A popup without a frame has its client origin at its window origin, so screen (210, 220)
  // becomes client (10, 20) in the first step.
  HWND w = open(200, 200, 100, 100);
  pump();
  // The lParam of a key message has the repeat count in its low word, bit 29 for Alt, bit 30 for a
  // key that was already down and bit 31 for a release. A release of a held key with count 1 is
  // thus 0xC0000001, and with Alt 0xE0000001.
  const LPARAM up = (LPARAM)0xC0000001, repeat = 0x40000001, altDown = 0x20000001, altUp = (LPARAM)0xE0000001;
  // The steps form one sequence: each starts from the pointer place, held buttons and held keys
  // the previous one left, so they cannot be reordered alone. The double click, for instance,
  // needs the press and release just before it. The wheel's -120 is 0xFF88 as a 16-bit value,
  // hence 0xFF880000 in the high word of wParam.
  struct Step {
    const char *what;
    void (*act)();
    std::initializer_list<Expect> expected;
  } steps[] = {
      {"move", [] { hostPointerMove(210, 220); }, {{WM_MOUSEMOVE, 0, at(10, 20)}}},
      {"press", [] { hostButton(1, true); }, {{WM_LBUTTONDOWN, MK_LBUTTON, at(10, 20)}}},
      {"release", [] { hostButton(1, false); }, {{WM_LBUTTONUP, 0, at(10, 20)}}},
      {"a second press soon after is a double click", [] { hostClick(1); },
       {{WM_LBUTTONDBLCLK, MK_LBUTTON, at(10, 20)}, {WM_LBUTTONUP, 0, at(10, 20)}}},
      {"a third starts again", [] { hostButton(1, true); }, {{WM_LBUTTONDOWN, MK_LBUTTON, at(10, 20)}}},
      {"moving with the button held", [] { hostPointerMove(215, 221); }, {{WM_MOUSEMOVE, MK_LBUTTON, at(15, 21)}}},
      {"release there", [] { hostButton(1, false); }, {{WM_LBUTTONUP, 0, at(15, 21)}}},
      {"the wheel towards the user, in screen coordinates", [] { hostWheel(-120); },
       {{WM_MOUSEWHEEL, (WPARAM)0xFF880000, at(215, 221)}}},
      {"Shift held: the first press, then auto-repeats", [] { hostKey(VK_SHIFT, true, 3); },
       {{WM_KEYDOWN, VK_SHIFT, 1}, {WM_KEYDOWN, VK_SHIFT, repeat}, {WM_KEYDOWN, VK_SHIFT, repeat}}},
      {"a key with Shift gives the capital", [] { hostKey('A', true, 1); }, {{WM_KEYDOWN, 'A', 1}, {WM_CHAR, 'A', 1}}},
      {"the key goes up", [] { hostKey('A', false, 1); }, {{WM_KEYUP, 'A', up}}},
      {"Shift goes up", [] { hostKey(VK_SHIFT, false, 1); }, {{WM_KEYUP, VK_SHIFT, up}}},
      {"without Shift the small letter", [] { hostKey('A', true, 1); }, {{WM_KEYDOWN, 'A', 1}, {WM_CHAR, 'a', 1}}},
      {"up", [] { hostKey('A', false, 1); }, {{WM_KEYUP, 'A', up}}},
      {"Control with a letter", [] { hostKey(VK_CONTROL, true, 1), hostKey('C', true, 1), hostKey('C', false, 1), hostKey(VK_CONTROL, false, 1); },
       {{WM_KEYDOWN, VK_CONTROL, 1}, {WM_KEYDOWN, 'C', 1}, {WM_CHAR, 3, 1}, {WM_KEYUP, 'C', up}, {WM_KEYUP, VK_CONTROL, up}}},
      {"Alt makes system keys", [] { hostKey(VK_MENU, true, 1), hostKey('X', true, 1), hostKey('X', false, 1), hostKey(VK_MENU, false, 1); },
       {{WM_SYSKEYDOWN, VK_MENU, altDown}, {WM_SYSKEYDOWN, 'X', altDown}, {WM_SYSCHAR, 'x', altDown}, {WM_SYSKEYUP, 'X', altUp},
        {WM_SYSKEYUP, VK_MENU, altUp}}},
      {"typing through the layout table", [] { hostType(u"B!"); },
       {{WM_KEYDOWN, VK_SHIFT, 1}, {WM_KEYDOWN, 'B', 1}, {WM_CHAR, 'B', 1}, {WM_KEYUP, 'B', up}, {WM_KEYUP, VK_SHIFT, up},
        {WM_KEYDOWN, VK_SHIFT, 1}, {WM_KEYDOWN, '1', 1}, {WM_CHAR, '!', 1}, {WM_KEYUP, '1', up}, {WM_KEYUP, VK_SHIFT, up}}},
      {"a character outside the table comes alone", [] { hostType(u"\u00e9"); }, {{WM_CHAR, 0xE9, 1}}},
      {"moving off the window sends it nothing", [] { hostPointerMove(10, 10); }, {}},
      {"closing the active window destroys it, taking its activation", [] { hostCloseActive(); }, {{WM_SYSCOMMAND, SC_CLOSE, at(10, 10)}, {WM_CLOSE, 0, 0}, {WM_ACTIVATE, WA_INACTIVE, 0}}},
  };
  for (const Step &s : steps) {
    s.act();
    expectMessages(s.what, w, pump(), s.expected);
  }
  // The last step destroyed the window through the default handling of WM_CLOSE, so no
  // DestroyWindow call is needed here.
  EXPECT_FALSE(IsWindow(w));
}

TEST(HostWindowInput, AsyncStateSwappedButtonsAndCapture) {
  HWND w = open(300, 300, 50, 50);
  hostPointerMove(310, 310);
  pump();
  // GetAsyncKeyState reads the physical buttons; the messages follow the swap.
  hostSetSwapButtons(true);
  EXPECT_EQ(GetSystemMetrics(SM_SWAPBUTTON), 1);
  // Button 1 is the physical left button. While swapped it reads as VK_LBUTTON in the asynchronous
  // state but reaches the window as WM_RBUTTONDOWN with MK_RBUTTON.
  hostButton(1, true);
  EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON) & 0x8000, 0x8000);
  EXPECT_EQ(GetAsyncKeyState(VK_RBUTTON) & 0x8000, 0);
  expectMessages("swapped press", w, pump(), {{WM_RBUTTONDOWN, MK_RBUTTON, at(10, 10)}});
  // Captured, the pointer's moves off the window still come to it.
  SetCapture(w);
  // The client origin is (300, 300), so this point is (-10, 5): captured moves keep client
  // coordinates and go negative left of the window.
  hostPointerMove(290, 305);
  expectMessages("captured move", w, pump(), {{WM_MOUSEMOVE, MK_RBUTTON, at(-10, 5)}});
  hostButton(1, false);
  expectMessages("swapped release", w, pump(), {{WM_RBUTTONUP, 0, at(-10, 5)}});
  // The swap is a setting of the host, not of this window, and would turn round the buttons in
  // later tests.
  hostSetSwapButtons(false);
  ReleaseCapture();
  hostPointerMove(289, 305);
  expectMessages("released", w, pump(), {});
  // Bit 0 tells of a press since the last look.
  hostKey('Z', true, 1);
  hostKey('Z', false, 1);
  // Exactly 1 means that the key is up now, with the high bit clear, but was pressed since the
  // last read. Reading clears bit 0, so the second call gives 0.
  EXPECT_EQ(GetAsyncKeyState('Z'), 1);
  EXPECT_EQ(GetAsyncKeyState('Z'), 0);
  pump();
  DestroyWindow(w);
}

TEST(HostWindowInput, ClicksActivateOnlyWindowsThatCanBe) {
  HWND a = open(400, 0, 50, 50), b = open(460, 0, 50, 50), disabled = open(520, 0, 50, 50);
  EnableWindow(disabled, FALSE);
  // Fixes which window is active before the click, so that the change from a to b has a known
  // start.
  SetActiveWindow(a);
  pump();
  hostPointerMove(470, 10);
  hostButton(1, true);
  std::vector<Got> seen = pump();
  // The activation comes between the move and the press: the window is asked with
  // WM_MOUSEACTIVATE, a is deactivated, b is activated by click, and only then does b get its
  // button message.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].message, (UINT)WM_MOUSEMOVE);
  EXPECT_EQ(seen[1].message, (UINT)WM_MOUSEACTIVATE);
  EXPECT_EQ(seen[2].window, a);
  EXPECT_EQ(seen[2].message, (UINT)WM_ACTIVATE);
  EXPECT_EQ(seen[2].wParam, (WPARAM)WA_INACTIVE);
  EXPECT_EQ(seen[3].window, b);
  EXPECT_EQ(seen[3].wParam, (WPARAM)WA_CLICKACTIVE);
  EXPECT_EQ(seen[4].message, (UINT)WM_LBUTTONDOWN);
  EXPECT_EQ(GetActiveWindow(), b);
  hostButton(1, false);
  // Button 1 went up while the pointer was still over b, so b gets that release. The move and
  // click after it fall on the disabled window.
  hostPointerMove(530, 10);
  hostClick(1);
  seen = pump();
  EXPECT_EQ(seen.size(), 1u);  // b's release; the disabled window gets nothing
  EXPECT_EQ(GetActiveWindow(), b);
  for (HWND w : {a, b, disabled}) DestroyWindow(w);
}

TEST(HostWindowInput, SessionEndAsksEveryWindowUntilOneRefuses) {
  HWND a = open(600, 0, 20, 20), b = open(630, 0, 20, 20);
  pump();
  // With TRUE both windows are asked. With FALSE the first refusal stops the asking after one
  // query, yet both windows are still told the outcome, with wParam 0.
  struct Case {
    LRESULT answer;
    bool ends;
    size_t queries;
  } cases[] = {{TRUE, true, 2}, {FALSE, false, 1}};
  for (const Case &c : cases) {
    queryEndSessionAnswer = c.answer;
    // hostEndSession has the messages delivered before it returns, so the log is read without
    // pump, which would clear it.
    got.clear();
    EXPECT_EQ(hostEndSession(), c.ends);
    size_t queries = 0, ends = 0;
    for (const Got &g : got) {
      queries += g.message == WM_QUERYENDSESSION;
      if (g.message == WM_ENDSESSION) {
        ends++;
        EXPECT_EQ(g.wParam, (WPARAM)c.ends);
      }
    }
    EXPECT_EQ(queries, c.queries);
    EXPECT_EQ(ends, 2u);
  }
  queryEndSessionAnswer = TRUE;
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(HostWindowInput, SizeMoveLoopInSteps) {
  // A full drag sends WM_SIZE at each step, four for four steps. An outline drag changes the
  // window once, at the end of the loop, however many steps it took.
  struct Case {
    bool fullDrag;
    int steps;
    size_t sizes;  // WM_SIZE messages during the loop
  } cases[] = {{true, 4, 4}, {false, 4, 1}, {true, 1, 1}};
  for (const Case &c : cases) {
    hostSetDragFullWindows(c.fullDrag);
    HWND w = open(100, 400, 200, 100, WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME);
    pump();
    // Moves the left edge by 10 and adds 40 to the width and 21 to the height, giving 110, 240 and
    // 121 below. The 21 does not divide by four steps, so the last step must land on the exact
    // total.
    hostSizeMove(10, 0, 40, 21, c.steps);
    std::vector<Got> seen = pump();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].message, (UINT)WM_SYSCOMMAND);
    EXPECT_EQ(seen[1].message, (UINT)WM_ENTERSIZEMOVE);
    EXPECT_EQ(seen[2].message, (UINT)WM_GETMINMAXINFO);
    EXPECT_EQ(seen.back().message, (UINT)WM_EXITSIZEMOVE);
    size_t sizes = 0;
    for (const Got &g : seen) sizes += g.message == WM_SIZE;
    EXPECT_EQ(sizes, c.sizes);
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 110);
    EXPECT_EQ(r.top, 400);
    EXPECT_EQ(r.right - r.left, 240);
    EXPECT_EQ(r.bottom - r.top, 121);
    DestroyWindow(w);
  }
  hostSetDragFullWindows(true);
}

TEST(HostWindowInput, GlobalMemoryBlocks) {
  // GHND asks for a movable, zeroed block whose handle must be locked to get its address. The
  // handle of a GMEM_FIXED block is the address itself.
  HGLOBAL movable = GlobalAlloc(GHND, 16), fixed = GlobalAlloc(GMEM_FIXED, 8);
  ASSERT_NE(movable, nullptr);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(GlobalLock(fixed), (LPVOID)fixed);
  uint8_t *p = (uint8_t *)GlobalLock(movable);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; i++) EXPECT_EQ(p[i], 0);
  // A second lock gives the same address and raises the lock count to two, which the two unlocks
  // below take back.
  EXPECT_EQ(GlobalLock(movable), (LPVOID)p);
  EXPECT_EQ(GlobalSize(movable), 16u);
  EXPECT_TRUE(GlobalUnlock(movable));   // one lock left
  EXPECT_FALSE(GlobalUnlock(movable));  // none
  // GlobalUnlock returns FALSE both when the last lock goes and when it fails; the error code
  // tells the two apart.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  EXPECT_EQ(GlobalFree(movable), nullptr);
  EXPECT_EQ(GlobalFree(fixed), nullptr);
  for (HGLOBAL stale : {movable, fixed, (HGLOBAL)0x1234}) {
    EXPECT_EQ(GlobalLock(stale), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    // GlobalFree answers null on success and hands the handle back on failure.
    EXPECT_EQ(GlobalFree(stale), stale);
  }
}

TEST(HostWindowInput, DoubleByteCodePage) {
  // GetACP follows the variable when it is set and again when it is removed below, so the code
  // page is not fixed at the first call.
  setenv("HOST_ANSI_CODEPAGE", "932", 1);
  EXPECT_EQ(GetACP(), 932u);
  // Python: '日'.encode('cp932') == b'\x93\xfa', '本' b'\x96\x7b', 'ｱ' b'\xb1'.
  struct Case {
    char16_t wide;
    const char *bytes;
  } cases[] = {{u'\u65e5', "\x93\xfa"}, {u'\u672c', "\x96\x7b"}, {u'\uff71', "\xb1"}, {u'A', "A"}};
  for (const Case &c : cases) {
    char out[8] = {};
    int n = WideCharToMultiByte(CP_ACP, 0, &c.wide, 1, out, sizeof out, nullptr, nullptr);
    // The conversion of one character writes no terminator, so the string is built from the
    // returned length: two bytes for a kanji, one for the half-width kana.
    EXPECT_EQ(std::string(out, n), c.bytes) << (int)c.wide;
    EXPECT_EQ(IsDBCSLeadByte((BYTE)c.bytes[0]), strlen(c.bytes) == 2) << (int)c.wide;
    WCHAR back[4] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, c.bytes, (int)strlen(c.bytes), back, 4), 1);
    EXPECT_EQ(back[0], c.wide);
  }
  char out[4];
  BOOL usedDefault = FALSE;
  const WCHAR thai = u'\u0e01';
  // The Thai letter has no code in page 932. It becomes the default character, and the flag
  // reports the replacement.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, &thai, 1, out, 4, nullptr, &usedDefault), 1);
  EXPECT_EQ(out[0], '?');
  EXPECT_TRUE(usedDefault);
  // Two kanji need four bytes. With room for three the call fails with 0 and does not report a
  // shortened result.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u65e5\u672c", 2, out, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  unsetenv("HOST_ANSI_CODEPAGE");
  EXPECT_EQ(GetACP(), 28591u);
  EXPECT_FALSE(IsDBCSLeadByte(0x93));
}

}  // namespace
