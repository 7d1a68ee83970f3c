// Injected input: pointer, buttons, wheel, keys and the layout table,
// system commands, session end, setting changes, the size/move loop and
// the virtual message clock.
#include <algorithm>
#include "hostError.h"
#include "hostThread.h"
#include "hostWindowState.h"

// Both halves are cut to 16 bits, so a negative coordinate keeps its two's complement form:
// pack(-1, 2) is 0x0002FFFF.
static LPARAM pack(int low, int high) { return (LPARAM)(DWORD)((low & 0xFFFF) | (DWORD)(high & 0xFFFF) << 16); }

DWORD hostClockNow() {
  hostWaitLock();
  windowsStart();
  DWORD now = hostWindows.clock;
  hostWaitUnlock();
  return now;
}

void hostClockAdvance(DWORD milliseconds) {
  hostWaitLock();
  windowsStart();
  hostWindows.clock += milliseconds;
  hostWaitUnlock();
}

// The queue status bit a message counts under. What is neither a move nor in the button and wheel
// range counts as a key, which includes the WM_CHAR and WM_SYSCOMMAND messages posted here.
static DWORD inputKind(UINT message) {
  if (message == WM_MOUSEMOVE) return QS_MOUSEMOVE;
  if (message >= WM_LBUTTONDOWN && message <= WM_MOUSEWHEEL) return QS_MOUSEBUTTON;
  return QS_KEY;
}

// Appends an input message for the window's thread, stamped with the clock,
// which then moves on 10 ms.  Lock held.
static void postInput(HostWin *w, UINT message, WPARAM wParam, LPARAM lParam) {
  MessageQueue *q = w ? queueOfThread(w->thread) : nullptr;
  // The stamp below is taken after this step: at clock 100 the message carries 110. Time passes
  // even when there is no window or queue to take the message.
  hostWindows.clock += 10;
  if (!q) return;
  MSG m = {(HWND)(uintptr_t)w->handle, message, wParam, lParam, hostWindows.clock, hostWindows.pointer};
  queueAppend(q, &q->input, m, inputKind(message));
}

// The window that mouse input goes to: the capture, else the topmost
// visible window under the pointer; disabled windows take none.
static HostWin *mouseTarget() {
  // A window with the capture is taken wherever the pointer is; the visibility and frame tests
  // apply to the search alone.
  HostWin *w = windowOf(hostWindows.captureWindow, false);
  if (!w)
    for (HWND window : hostWindows.zorder) {
      HostWin *o = windowOf(window, false);
      if ((o->style & WS_VISIBLE) && PtInRect(&o->frame, hostWindows.pointer)) {
        w = o;
        break;
      }
    }
  // A disabled window on top still ends the search, so its input is dropped and does not fall
  // through to the window beneath.
  return w && !(w->style & WS_DISABLED) ? w : nullptr;
}

// Keys go to the focus window, else to the active one; null when there is neither. Lock held.
static HostWin *keyTarget() {
  HostWin *w = windowOf(hostWindows.focusWindow, false);
  return w ? w : windowOf(hostWindows.activeWindow, false);
}

// The logical buttons (swapped buttons exchange left and right) and keys
// as the key-state word of mouse messages.
static bool logicalDown(int button) {
  // Buttons are 1 left, 2 middle, 3 right, so 4 - button exchanges 1 and 3. With swapped buttons,
  // logical 1 reads physical 3, which is VK_RBUTTON.
  int physical = hostWindows.swapButtons && button != 2 ? 4 - button : button;
  static const int keys[] = {0, VK_LBUTTON, VK_MBUTTON, VK_RBUTTON};
  return hostWindows.keyDown[keys[physical]];
}

// Reads keyDown as it stands, so callers update the table first: a press then includes its own
// button in the word and a release does not.
static WPARAM mouseKeys() {
  WPARAM keys = 0;
  if (logicalDown(1)) keys |= MK_LBUTTON;
  if (logicalDown(3)) keys |= MK_RBUTTON;
  if (logicalDown(2)) keys |= MK_MBUTTON;
  if (hostWindows.keyDown[VK_SHIFT]) keys |= MK_SHIFT;
  if (hostWindows.keyDown[VK_CONTROL]) keys |= MK_CONTROL;
  return keys;
}

// The pointer relative to the client area's corner. Under capture it may lie outside: pointer (5,
// 40) with the corner at (10, 30) gives -5 and 10, packed as 0x000AFFFB.
static LPARAM clientPoint(HostWin *w) {
  RECT c = clientRect(w);
  return pack(hostWindows.pointer.x - c.left, hostWindows.pointer.y - c.top);
}

void hostPointerMove(int x, int y) {
  hostWaitLock();
  windowsStart();
  // Stored before the target is looked up, since mouseTarget, clientPoint and the message itself
  // read it.
  hostWindows.pointer = {x, y};
  HostWin *w = mouseTarget();
  if (w) postInput(w, WM_MOUSEMOVE, mouseKeys(), clientPoint(w));
  else hostWindows.clock += 10;
  hostWaitUnlock();
}

// The button is the physical one, and other numbers are ignored. The key tables record the
// physical button, while the message and the click record use the logical one.
void hostButton(int button, bool down) {
  if (button < 1 || button > 3) return;
  hostWaitLock();
  windowsStart();
  static const int keys[] = {0, VK_LBUTTON, VK_MBUTTON, VK_RBUTTON};
  hostWindows.keyDown[keys[button]] = down;
  if (down) hostWindows.keyPressedSince[keys[button]] = true;
  int logical = hostWindows.swapButtons && button != 2 ? 4 - button : button;
  static const UINT downMessages[] = {0, WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
  // A button's down, up and double click messages are numbered in a row, so + 1 is the release and
  // + 2 the double click.
  UINT message = down ? downMessages[logical] : downMessages[logical] + 1;
  HostWin *w = mouseTarget();
  if (w && down) {
    // A second press near the first within 500 ms is a double click in a
    // class that asks for them.
    int slop = metric(SM_CXDOUBLECLK) / 2;
    // clock + 10 is the time postInput will stamp on this press. Two hostClick calls from clock 0
    // press at 10 and 30, so the presses are 20 ms apart and count as a double click if the class
    // wants them.
    bool twice = (w->cls->info.style & CS_DBLCLKS) && w->lastClickValid && w->lastClickButton == logical &&
                 hostWindows.clock + 10 - w->lastClickTime <= 500 && std::abs(hostWindows.pointer.x - w->lastClickPoint.x) <= slop &&
                 std::abs(hostWindows.pointer.y - w->lastClickPoint.y) <= slop;
    if (twice) message = downMessages[logical] + 2;
    // A double click clears the record, so a third quick press starts over as a plain click.
    w->lastClickValid = !twice;
    w->lastClickButton = logical;
    w->lastClickTime = hostWindows.clock + 10;
    w->lastClickPoint = hostWindows.pointer;
  }
  if (w) postInput(w, message, mouseKeys(), clientPoint(w));
  else hostWindows.clock += 10;
  hostWaitUnlock();
}

void hostClick(int button) {
  hostButton(button, true);
  hostButton(button, false);
}

// The wheel turns in the focus window, else the one under the pointer; the
// position is in screen coordinates.
void hostWheel(int delta) {
  hostWaitLock();
  windowsStart();
  HostWin *w = windowOf(hostWindows.focusWindow, false);
  if (!w) w = mouseTarget();
  // The casts keep a negative delta within the high word: -120 becomes 0xFF88 there, with the key
  // bits below it.
  if (w) postInput(w, WM_MOUSEWHEEL, mouseKeys() | (WPARAM)(WORD)(SHORT)delta << 16, pack(hostWindows.pointer.x, hostWindows.pointer.y));
  else hostWindows.clock += 10;
  hostWaitUnlock();
}

void hostKey(int virtualKey, bool down, int repeat) {
  if (virtualKey <= 0 || virtualKey > 255) return;
  hostWaitLock();
  windowsStart();
  bool wasDown = hostWindows.keyDown[virtualKey];
  hostWindows.keyDown[virtualKey] = down;
  if (down) hostWindows.keyPressedSince[virtualKey] = true;
  // When Alt itself is released its keyDown entry is already false, so the second test keeps that
  // release a WM_SYSKEYUP. Holding Control turns Alt combinations back into ordinary key messages.
  bool alt = hostWindows.keyDown[VK_MENU] || (virtualKey == VK_MENU && !down);
  bool sys = alt && !hostWindows.keyDown[VK_CONTROL];
  UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  HostWin *w = keyTarget();
  // A repeat below 1 counts as 1, and a release is sent once whatever the repeat.
  int times = down ? std::max(1, repeat) : 1;
  for (int i = 0; i < times; i++) {
    // Bit 30 of lParam tells that the key was down before. A fresh press with repeat 3 sends three
    // messages with the bit clear, set and set. Bit 29 carries Alt and bit 31 marks a release.
    bool previous = down ? (i > 0 || wasDown) : true;
    LPARAM lParam = (LPARAM)(1 | (alt ? 1u << 29 : 0) | (previous ? 1u << 30 : 0) | (down ? 0 : 1u << 31));
    if (w) postInput(w, message, (WPARAM)virtualKey, lParam);
    else hostWindows.clock += 10;
  }
  hostWaitUnlock();
}

// The layout table of hostWindowTest.h.
static const char shiftedDigits[] = ")!@#$%^&*(";

// Answers 0 when the key types nothing. Control is tested before Shift, so Control+A is 1 with or
// without Shift, and Control with a digit gives nothing. An unshifted letter becomes lower case by
// adding 32: 65 turns into 97.
static WCHAR layoutCharacter(int key, bool shift, bool control) {
  if (key >= 'A' && key <= 'Z') return control ? (WCHAR)(key - 'A' + 1) : shift ? (WCHAR)key : (WCHAR)(key + 32);
  if (control && key == VK_BACK) return 127;
  if (control) return 0;
  if (key >= '0' && key <= '9') return shift ? (WCHAR)shiftedDigits[key - '0'] : (WCHAR)key;
  switch (key) {
  case VK_SPACE: return ' ';
  case VK_RETURN: return 13;
  case VK_BACK: return 8;
  case VK_TAB: return 9;
  case VK_ESCAPE: return 27;
  default: return 0;
  }
}

// The key and Shift that type a character, or 0.
static int keyOfCharacter(char16_t c, bool *shift) {
  *shift = false;
  // Searches the table backwards, trying a key plain before shifted. The character must not be 0,
  // which would match the first key that types nothing; hostType stops at the terminator and so
  // does not ask for it.
  for (int key = 1; key < 256; key++)
    for (int s = 0; s < 2; s++)
      if (layoutCharacter(key, s, false) == c) {
        *shift = s;
        return key;
      }
  return 0;
}

// Characters of the layout go out as key presses, whose WM_CHAR comes later from TranslateMessage.
// Others, such as an accented letter, are posted directly as WM_CHAR.
void hostType(const char16_t *text) {
  for (; text && *text; text++) {
    bool shift;
    int key = keyOfCharacter(*text, &shift);
    if (!key) {
      hostWaitLock();
      windowsStart();
      HostWin *w = keyTarget();
      if (w) postInput(w, WM_CHAR, *text, 1);
      hostWaitUnlock();
      continue;
    }
    hostWaitLock();
    bool shiftHeld = hostWindows.keyDown[VK_SHIFT];
    hostWaitUnlock();
    // A Shift that is already held is neither pressed again nor released afterwards. With Shift
    // up, typing 'A' queues Shift down, A down, A up, Shift up.
    if (shift && !shiftHeld) hostKey(VK_SHIFT, true, 1);
    hostKey(key, true, 1);
    hostKey(key, false, 1);
    if (shift && !shiftHeld) hostKey(VK_SHIFT, false, 1);
  }
}

// Answers from the state at injection, even if the messages are still queued. Bit 15 is down now;
// bit 0 is pressed since the last call, and reading clears it.
SHORT GetAsyncKeyState(int key) {
  if (key <= 0 || key > 255) return 0;
  hostWaitLock();
  windowsStart();
  SHORT state = (SHORT)((hostWindows.keyDown[key] ? 0x8000 : 0) | (hostWindows.keyPressedSince[key] ? 1 : 0));
  hostWindows.keyPressedSince[key] = false;
  hostWaitUnlock();
  return state;
}

// Answers from the state as of the messages already taken through hostInputTaken, so a key that is
// still queued reads as up. Unlike GetAsyncKeyState, reading changes nothing.
SHORT GetKeyState(int key) {
  if (key <= 0 || key > 255) return 0;
  hostWaitLock();
  SHORT state = (SHORT)((hostWindows.keyTaken[key] ? 0x8000 : 0) | (hostWindows.keyToggled[key] ? 1 : 0));
  hostWaitUnlock();
  return state;
}

BOOL TranslateMessage(const MSG *message) {
  if (!message || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN)) return FALSE;
  hostWaitLock();
  // Shift and Control come from keyTaken, the state at this message's place in the queue. A Shift
  // released by later, still queued input therefore does not change the character.
  WCHAR c = layoutCharacter((int)(message->wParam & 0xFF), hostWindows.keyTaken[VK_SHIFT], hostWindows.keyTaken[VK_CONTROL]);
  hostWaitUnlock();
  if (!c) return FALSE;
  PostMessageW(message->hwnd, message->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, c, message->lParam);
  return TRUE;
}

// Input as its thread takes it: keys and buttons become the key state of
// GetKeyState; a press on a window that is not active activates it when
// WM_MOUSEACTIVATE allows (MA_ACTIVATEANDEAT and MA_NOACTIVATEANDEAT eat
// the press).
void hostInputTaken(MSG *m) {
  hostWaitLock();
  UINT n = m->message;
  if (n == WM_KEYDOWN || n == WM_SYSKEYDOWN || n == WM_KEYUP || n == WM_SYSKEYUP) {
    int key = (int)(m->wParam & 0xFF);
    bool down = n == WM_KEYDOWN || n == WM_SYSKEYDOWN;
    // A toggle flips on a press of a key that was up, so auto-repeat flips it once.
    if (down && !hostWindows.keyTaken[key]) hostWindows.keyToggled[key] = !hostWindows.keyToggled[key];
    hostWindows.keyTaken[key] = down;
  }
  bool press = n == WM_LBUTTONDOWN || n == WM_RBUTTONDOWN || n == WM_MBUTTONDOWN || n == WM_LBUTTONDBLCLK ||
               n == WM_RBUTTONDBLCLK || n == WM_MBUTTONDBLCLK;
  if (press || n == WM_LBUTTONUP || n == WM_RBUTTONUP || n == WM_MBUTTONUP) {
    // The messages run left, right, middle with three numbers to a button, so comparing with the
    // double click message finds the button.
    int key = (n <= WM_LBUTTONDBLCLK) ? VK_LBUTTON : (n <= WM_RBUTTONDBLCLK) ? VK_RBUTTON : VK_MBUTTON;
    hostWindows.keyTaken[key] = press;
  }
  bool mouse = n >= WM_MOUSEMOVE && n <= WM_MBUTTONDBLCLK;
  // Noted before WM_SETCURSOR is sent, because its handler may change the active window. The lock
  // is let go first, as both sends run window code.
  bool inactive = hostWindows.activeWindow != m->hwnd;
  hostWaitUnlock();
  if (mouse) SendMessageW(m->hwnd, WM_SETCURSOR, (WPARAM)m->hwnd, pack(HTCLIENT, (int)n));
  if (!press || !inactive) return;
  LRESULT r = SendMessageW(m->hwnd, WM_MOUSEACTIVATE, (WPARAM)m->hwnd, pack(HTCLIENT, (int)n));
  if ((r == MA_ACTIVATE || r == 2) && hostActivatable(m->hwnd)) hostActivate(m->hwnd, WA_CLICKACTIVE);
  // The eaten press is blanked in place for the caller; the key state above has already recorded
  // it.
  if (r == 2 || r == 4) *m = {};
}

// Queues the close command as input, so the window closes, if at all, when its thread handles it.
// Without an active window nothing is posted.
void hostCloseActive() {
  hostWaitLock();
  windowsStart();
  HostWin *w = windowOf(hostWindows.activeWindow, false);
  if (w) postInput(w, WM_SYSCOMMAND, SC_CLOSE, pack(hostWindows.pointer.x, hostWindows.pointer.y));
  hostWaitUnlock();
}

// The first call gives the size and the second fills the list. It is a snapshot: handlers may
// destroy windows while callers walk it, hence their IsWindow tests.
static std::vector<HWND> topLevelWindows() {
  std::vector<HWND> list(hostListWindows(nullptr, 0));
  list.resize((size_t)hostListWindows(list.data(), (int)list.size()));
  return list;
}

// The first refusal stops the questions, but WM_ENDSESSION still goes to the windows that remain,
// including those not asked, with the outcome in wParam.
bool hostEndSession() {
  std::vector<HWND> windows = topLevelWindows();
  bool ending = true;
  for (HWND w : windows)
    if (IsWindow(w) && !SendMessageW(w, WM_QUERYENDSESSION, 0, 0)) {
      ending = false;
      break;
    }
  for (HWND w : windows)
    if (IsWindow(w)) SendMessageW(w, WM_ENDSESSION, ending, 0);
  return ending;
}

static void broadcast(UINT message, WPARAM wParam, LPARAM lParam) {
  for (HWND w : topLevelWindows())
    if (IsWindow(w)) SendMessageW(w, message, wParam, lParam);
}

void hostSettingChange(UINT action) { broadcast(WM_SETTINGCHANGE, action, 0); }
void hostSysColorChange() { broadcast(WM_SYSCOLORCHANGE, 0, 0); }
void hostDeviceChange() { broadcast(WM_DEVICECHANGE, 7, 0); }

// The loop asked for by hostSizeMove, taken by the next SC_SIZE or SC_MOVE.
static struct {
  // The shift and growth are totals for the whole loop, not amounts per step.
  int dx, dy, dw, dh, steps;
} pendingLoop;

void hostSizeMove(int dx, int dy, int dw, int dh, int steps) {
  hostWaitLock();
  windowsStart();
  // Stored before the command is posted, so that sizeMoveLoop finds it. At least one step keeps
  // the divisions there from dividing by zero; a second request before the loop runs replaces the
  // first.
  pendingLoop = {dx, dy, dw, dh, std::max(1, steps)};
  HostWin *w = windowOf(hostWindows.activeWindow, false);
  if (w) postInput(w, WM_SYSCOMMAND, SC_SIZE, pack(hostWindows.pointer.x, hostWindows.pointer.y));
  hostWaitUnlock();
}

// Serves what arrives during a step of the loop, as the platform's modal
// loop does: sent messages, posted ones and paints, a bounded number.
static void pumpDuringLoop() {
  MSG m;
  // The limit lets the step end even if a window posts a new message for each one it handles.
  for (int i = 0; i < 100 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); i++) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

void sizeMoveLoop(HWND window) {
  hostWaitLock();
  // Taken and cleared, so a size command without a new request finds 0 steps: it sends the enter,
  // limits and exit messages and moves nothing.
  auto loop = pendingLoop;
  pendingLoop = {};
  bool full = hostWindows.dragFullWindows;
  RECT start = {};
  HostWin *w = windowOf(window, false);
  if (w) start = w->frame;
  MINMAXINFO limits = {{0, 0}, {hostWindows.width, hostWindows.height}, {0, 0}, {metric(SM_CXMIN), metric(SM_CYMIN)},
                       {hostWindows.width + 12, hostWindows.height + 12}};
  hostWaitUnlock();
  if (!w) return;
  callWindow(window, WM_ENTERSIZEMOVE, 0, 0);
  // Sent before the first step, so the window can change the size limits that the steps obey.
  callWindow(window, WM_GETMINMAXINFO, 0, (LPARAM)&limits);
  for (int i = 1; i <= loop.steps; i++) {
    // Reckoned from the starting frame, so rounding does not add up: a growth of 10 in 3 steps
    // gives 3, 6 and 10.
    int width = (int)(start.right - start.left) + loop.dw * i / loop.steps;
    int height = (int)(start.bottom - start.top) + loop.dh * i / loop.steps;
    // std::clamp needs its upper bound not below the lower one; the inner max ensures that, and
    // the minimum wins when the limits conflict.
    width = std::clamp(width, (int)limits.ptMinTrackSize.x, std::max((int)limits.ptMinTrackSize.x, (int)limits.ptMaxTrackSize.x));
    height = std::clamp(height, (int)limits.ptMinTrackSize.y, std::max((int)limits.ptMinTrackSize.y, (int)limits.ptMaxTrackSize.y));
    // Without full-window dragging the frame changes once, at the last step; earlier steps still
    // serve messages and move the clock.
    if (full || i == loop.steps)
      SetWindowPos(window, nullptr, start.left + loop.dx * i / loop.steps, start.top + loop.dy * i / loop.steps, width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    pumpDuringLoop();
    hostClockAdvance(10);
  }
  callWindow(window, WM_EXITSIZEMOVE, 0, 0);
}
