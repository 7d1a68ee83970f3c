// Windows: creation, destruction, showing, placing, Z order, activation and
// focus, following the sequences of hostWindow.h.
#include "hostWindow.h"
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include "hostError.h"
#include "hostThread.h"
#include "hostWindowState.h"

// Never destroyed: threads may still make window calls while the process
// ends.
WindowSystem &hostWindows = *new WindowSystem();

#define DESKTOP_WINDOW ((HWND)(uintptr_t)handleValue(kindWindow, 0))

static DWORD self() { return GetCurrentThreadId(); }
static HWND handleOf(const HostWin *w) { return (HWND)(uintptr_t)w->handle; }

// Call with the lock held. The serial is an index into the window list; hostWindowForget empties a
// slot and creation only appends, so the handle of a destroyed window finds null and not a newer
// window. Pass set as false where a missing window is no error, to leave the last error alone.
HostWin *windowOf(HWND window, bool set) {
  uint32_t value = (uint32_t)(uintptr_t)window;
  uint32_t serial = handleSerial(value);
  HostWin *w = handleKind(value) == kindWindow && serial < hostWindows.windows.size() ? hostWindows.windows[serial] : nullptr;
  if (!w && set) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

// On success the lock stays held and the caller must release it; on null it has been released
// already and the last error is set.
static HostWin *lockedWindow(HWND window) {
  hostWaitLock();
  windowsStart();
  HostWin *w = windowOf(window);
  if (!w) hostWaitUnlock();
  return w;
}

// Runs the procedure directly on the window's own thread and goes through SendMessageW for any
// other. The lock must not be held by the caller, and it is released before the procedure runs,
// since that may make window calls which take it. The procedure may also destroy the window, so
// callers look their HostWin up again afterwards.
LRESULT callWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  hostWaitLock();
  HostWin *w = windowOf(window);
  if (!w) {
    hostWaitUnlock();
    return 0;
  }
  if (w->thread != self()) {
    hostWaitUnlock();
    return SendMessageW(window, message, wParam, lParam);
  }
  // Copied under the lock, because SetWindowLongW can replace the procedure at any time.
  WNDPROC proc = w->proc;
  traceMessage(window, message, wParam, lParam);
  hostWaitUnlock();
  return proc(window, message, wParam, lParam);
}

// Each half is cut to 16 bits, so negative coordinates survive as two's complement: pack(-5, 2)
// gives 0x0002FFFB.
static LPARAM pack(int low, int high) { return (LPARAM)(DWORD)((low & 0xFFFF) | (DWORD)(high & 0xFFFF) << 16); }

// The client area in screen coordinates. A frame smaller than its borders gives an empty area, not
// a reversed one: with left 10, right 15 and borders of 4, left becomes 14 and right 11, which is
// raised to 14.
RECT clientRect(const HostWin *w) {
  RECT in;
  frameInsets(w->style, w->exStyle, &in);
  RECT c = {w->frame.left + in.left, w->frame.top + in.top, w->frame.right - in.right, w->frame.bottom - in.bottom};
  if (c.right < c.left) c.right = c.left;
  if (c.bottom < c.top) c.bottom = c.top;
  return c;
}

// Z order: a window's place, its band (topmost first), moving within it.
static int zIndex(HWND window) {
  auto &z = hostWindows.zorder;
  for (size_t i = 0; i < z.size(); i++)
    if (z[i] == window) return (int)i;
  return -1;
}

static bool topmost(HWND window) {
  HostWin *w = windowOf(window, false);
  return w && (w->exStyle & WS_EX_TOPMOST);
}

static void zRemove(HWND window) {
  int i = zIndex(window);
  if (i >= 0) hostWindows.zorder.erase(hostWindows.zorder.begin() + i);
}

// Puts the window at the top of its band, its owned windows above it.
static void zToTop(HWND window) {
  // Taken out first, so that the positions found below are those of the list without it.
  zRemove(window);
  auto &z = hostWindows.zorder;
  size_t at = 0;
  // Skips the topmost band for an ordinary window: B in T1, T2, A, B goes to index 2, giving T1,
  // T2, B, A.
  if (!topmost(window))
    while (at < z.size() && topmost(z[at])) at++;
  z.insert(z.begin() + at, window);
  // Gathered before any is moved, since moving them changes the list being walked.
  std::vector<HWND> owned;
  for (HWND other : z) {
    HostWin *o = windowOf(other, false);
    if (o && o->owner == window) owned.push_back(other);
  }
  // Each goes in directly above the window, which keeps their mutual order: W, O1, O2 becomes O1,
  // W, O2 and then O1, O2, W. An owned window of the other band stays where it is, and windows
  // owned by these do not follow.
  for (HWND other : owned)
    if (topmost(other) == topmost(window)) {
      zRemove(other);
      z.insert(z.begin() + zIndex(window), other);
    }
}

static void zToBottom(HWND window) {
  zRemove(window);
  auto &z = hostWindows.zorder;
  // The bottom for a topmost window is the end of the topmost band, still above every ordinary
  // window.
  if (topmost(window)) {
    size_t at = 0;
    while (at < z.size() && topmost(z[at])) at++;
    z.insert(z.begin() + at, window);
  } else {
    z.push_back(window);
  }
}

// Does nothing when the reference window is not in the order or is the window itself. The index is
// looked up after the removal, which may shift it: A placed after C in A, B, C leaves B, C, then
// goes in at index 2.
static void zAfter(HWND window, HWND after) {
  if (zIndex(after) < 0 || after == window) return;
  zRemove(window);
  auto &z = hostWindows.zorder;
  z.insert(z.begin() + zIndex(after) + 1, window);
}

// Accepts null, so the result of a lookup can be passed without a test.
static bool activatable(const HostWin *w) {
  return w && !w->destroying && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED) && !(w->exStyle & WS_EX_NOACTIVATE) &&
         !(w->style & WS_MINIMIZE);
}

// The window to activate when `going` stops being active: its owner when
// that can be, else the first such window in Z order.  Lock held.
static HWND nextActive(HostWin *going) {
  HostWin *owner = windowOf(going->owner, false);
  if (owner && activatable(owner)) return going->owner;
  for (HWND other : hostWindows.zorder) {
    HostWin *o = windowOf(other, false);
    if (o != going && activatable(o)) return other;
  }
  return nullptr;
}

// Threads joined by AttachThreadInput share a group number; a thread without a queue counts as a
// group of its own.
static DWORD groupOf(DWORD thread) {
  MessageQueue *q = queueOfThread(thread);
  return q ? q->group : thread;
}

static bool sameGroup(const HostWin *w) { return w && groupOf(w->thread) == groupOf(self()); }

static void setFocusTo(HWND window);

static void activate(HWND window, WPARAM how);
void hostActivate(HWND window, WPARAM how) { activate(window, how); }
// Takes the lock itself, so it must not be called with the lock held.
bool hostActivatable(HWND window) {
  hostWaitLock();
  bool can = activatable(windowOf(window, false));
  hostWaitUnlock();
  return can;
}

// Moves activation; lock not held.
static void activate(HWND window, WPARAM how) {
  hostWaitLock();
  HWND old = hostWindows.activeWindow;
  // Activating the active window sends nothing, which also ends the recursion when a procedure
  // activates the same window again.
  if (old == window) {
    hostWaitUnlock();
    return;
  }
  // Must be taken before the Z order moves, so that layoutChanged has the earlier state to work
  // from.
  ScreenLayout before = layoutNow();
  // Stored before any message goes out, so that procedures asking for the active window already
  // see the new one.
  hostWindows.activeWindow = window;
  HostWin *w = windowOf(window, false);
  if (w) zToTop(window);
  layoutChanged(before, nullptr);
  bool oldAlive = windowOf(old, false) != nullptr;
  bool paletteScreen = hostWindows.depth == 8;
  hostWaitUnlock();
  // The old window hears of its loss before the new one hears of its gain. WM_ACTIVATEAPP goes out
  // only when activation leaves the windows altogether or, further down, comes back from none.
  if (oldAlive) {
    callWindow(old, WM_NCACTIVATE, FALSE, (LPARAM)window);
    callWindow(old, WM_ACTIVATE, WA_INACTIVE, (LPARAM)window);
    if (!window) callWindow(old, WM_ACTIVATEAPP, FALSE, 0);
  }
  // From here w only tells whether there was a window to activate; the messages may have destroyed
  // it, so it must not be dereferenced.
  if (!w) {
    setFocusTo(nullptr);
    return;
  }
  if (paletteScreen) callWindow(window, WM_QUERYNEWPALETTE, 0, 0);
  if (!old || !oldAlive) callWindow(window, WM_ACTIVATEAPP, TRUE, 0);
  callWindow(window, WM_NCACTIVATE, TRUE, (LPARAM)old);
  callWindow(window, WM_ACTIVATE, how, (LPARAM)old);
  hostWaitLock();
  bool focusInside = hostWindows.focusWindow == window;
  hostWaitUnlock();
  // The messages above may have focused this window or activated another. Focus moves only if
  // neither happened, so a nested activation keeps the focus it set.
  if (!focusInside && hostWindows.activeWindow == window) setFocusTo(window);
}

// The new focus is stored before WM_KILLFOCUS and WM_SETFOCUS are sent, in that order. Setting the
// same focus again sends nothing, and null takes the focus away from every window.
static void setFocusTo(HWND window) {
  hostWaitLock();
  HWND old = hostWindows.focusWindow;
  hostWindows.focusWindow = window;
  hostWaitUnlock();
  if (old == window) return;
  if (old) callWindow(old, WM_KILLFOCUS, (WPARAM)window, 0);
  if (window) callWindow(window, WM_SETFOCUS, (WPARAM)old, 0);
}

// Reports a change that is already made: what a procedure writes into the position during
// WM_WINDOWPOSCHANGING reaches the second message but not the window, unlike in SetWindowPos.
static void sendPositionChange(HWND window, UINT flags) {
  hostWaitLock();
  HostWin *w = windowOf(window, false);
  if (!w) {
    hostWaitUnlock();
    return;
  }
  WINDOWPOS pos = {window, nullptr, (int)w->frame.left, (int)w->frame.top, (int)(w->frame.right - w->frame.left),
                   (int)(w->frame.bottom - w->frame.top), flags};
  hostWaitUnlock();
  callWindow(window, WM_WINDOWPOSCHANGING, 0, (LPARAM)&pos);
  callWindow(window, WM_WINDOWPOSCHANGED, 0, (LPARAM)&pos);
}

// WM_SIZE with the client size, then WM_MOVE with the client origin.
static void sendMoveSize(HWND window, WPARAM sizeKind) {
  hostWaitLock();
  HostWin *w = windowOf(window, false);
  if (!w) {
    hostWaitUnlock();
    return;
  }
  RECT c = clientRect(w);
  hostWaitUnlock();
  // A minimised window reports a client size of 0 x 0, whatever its parked frame measures.
  callWindow(window, WM_SIZE, sizeKind, pack(sizeKind == SIZE_MINIMIZED ? 0 : c.right - c.left, sizeKind == SIZE_MINIMIZED ? 0 : c.bottom - c.top));
  callWindow(window, WM_MOVE, 0, pack(c.left, c.top));
}

// Saved pixels fit only the frame they were taken at, so moving, resizing or minimising the window
// drops them.
static void discardSaved(HostWin *w) {
  w->hasSaved = false;
  w->saved.clear();
}

// Makes the window seen: saved bits first, its frame drawn, its client
// invalid.  Lock held.
static void appear(HostWin *w) {
  ScreenLayout before = layoutNow();
  // The pixels are read before the window becomes visible and its frame is drawn; later they would
  // be its own. They are kept row by row from the top left corner of the frame, and an empty or
  // reversed frame saves none.
  if ((w->cls->info.style & CS_SAVEBITS) && !w->layered) {
    const RECT &f = w->frame;
    w->saved.assign((size_t)std::max(0L, (long)(f.right - f.left)) * std::max(0L, (long)(f.bottom - f.top)), 0);
    size_t i = 0;
    for (LONG y = f.top; y < f.bottom; y++)
      for (LONG x = f.left; x < f.right; x++) w->saved[i++] = screenGet(x, y);
    w->hasSaved = true;
  }
  w->style |= WS_VISIBLE;
  layoutChanged(before, nullptr);
  drawFrame(w);
  invalidate(w, nullptr, true);
}

// Takes the window off the screen, putting back what a save-bits window
// covered.  Lock held.
static void disappear(HostWin *w) {
  ScreenLayout before = layoutNow();
  w->style &= ~WS_VISIBLE;
  // The saved pixels are handed over here and dropped only afterwards.
  layoutChanged(before, w->hasSaved ? w : nullptr);
  discardSaved(w);
}

// After a window stopped being seen: activation and focus move on.
static void afterHidden(HWND window) {
  hostWaitLock();
  HostWin *w = windowOf(window, false);
  bool wasActive = hostWindows.activeWindow == window;
  // The successor is chosen under the lock, while the record is known to exist, but activated only
  // after the release, because activation sends messages.
  HWND next = wasActive && w ? nextActive(w) : nullptr;
  // Capture ends here without a WM_CAPTURECHANGED.
  if (hostWindows.captureWindow == window) hostWindows.captureWindow = nullptr;
  bool hadFocus = hostWindows.focusWindow == window;
  hostWaitUnlock();
  // Activation moves the focus too, so the focus is cleared separately only for a window that had
  // it without being active.
  if (wasActive) activate(next, WA_ACTIVE);
  else if (hadFocus) setFocusTo(nullptr);
}

// Answers whether the window was visible before the call, not whether the call worked. Each branch
// sends its messages unlocked and looks the window up again before touching the record, since a
// procedure may have destroyed it.
BOOL ShowWindow(HWND window, int command) {
  HostWin *w = lockedWindow(window);
  if (!w) return FALSE;
  bool wasVisible = w->style & WS_VISIBLE;
  bool minimised = w->style & WS_MINIMIZE;
  hostWaitUnlock();
  switch (command) {
  case SW_HIDE:
    if (!wasVisible) return FALSE;
    callWindow(window, WM_SHOWWINDOW, FALSE, 0);
    hostWaitLock();
    if ((w = windowOf(window, false))) disappear(w);
    hostWaitUnlock();
    sendPositionChange(window, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER);
    afterHidden(window);
    return wasVisible;
  case SW_MINIMIZE:
  case SW_SHOWMINIMIZED:
  case SW_SHOWMINNOACTIVE: {
    if (minimised && wasVisible) return TRUE;
    if (!wasVisible) callWindow(window, WM_SHOWWINDOW, TRUE, 0);
    hostWaitLock();
    if (!(w = windowOf(window, false))) {
      hostWaitUnlock();
      return wasVisible;
    }
    ScreenLayout before = layoutNow();
    // Kept only on the way into the minimised state; a hidden window that is already minimised
    // would otherwise replace its real frame with the parked one.
    if (!minimised) w->restored = w->frame;
    discardSaved(w);
    w->style |= WS_MINIMIZE | WS_VISIBLE;
    // Parks the window far off the screen with a size of 160 x 24; the real frame waits in
    // restored.
    w->frame = {-32000, -32000, -32000 + 160, -32000 + 24};
    layoutChanged(before, nullptr);
    hostWaitUnlock();
    sendPositionChange(window, SWP_NOZORDER | SWP_SHOWWINDOW);
    sendMoveSize(window, SIZE_MINIMIZED);
    // The other two commands do not activate the window; afterHidden passes activation on if this
    // window held it.
    if (command == SW_SHOWMINIMIZED) activate(window, WA_ACTIVE);
    else afterHidden(window);
    return wasVisible;
  }
  default: {
    if (!wasVisible) callWindow(window, WM_SHOWWINDOW, TRUE, 0);
    hostWaitLock();
    if (!(w = windowOf(window, false))) {
      hostWaitUnlock();
      return wasVisible;
    }
    // Only these commands bring a minimised window back; SW_SHOW and SW_SHOWNA make it visible but
    // leave it minimised.
    bool restore = minimised && (command == SW_RESTORE || command == SW_SHOWNORMAL || command == SW_SHOWMAXIMIZED ||
                                 command == SW_SHOWNOACTIVATE);
    if (restore) {
      ScreenLayout before = layoutNow();
      // WS_VISIBLE is cleared as well so that the test below calls appear, which draws the window
      // at its restored frame.
      w->style &= ~(WS_MINIMIZE | WS_VISIBLE);
      w->frame = w->restored;
      layoutChanged(before, nullptr);
    }
    if (!(w->style & WS_VISIBLE)) appear(w);
    bool activates = command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && !(w->exStyle & WS_EX_NOACTIVATE);
    hostWaitUnlock();
    // A window already visible and not restored gets no position messages, though it may still be
    // activated.
    if (!wasVisible || restore) sendPositionChange(window, SWP_NOZORDER | SWP_SHOWWINDOW);
    if (restore) sendMoveSize(window, SIZE_RESTORED);
    if (activates) activate(window, WA_ACTIVE);
    return wasVisible;
  }
  }
}

// Calls the procedure with WM_PAINT at once instead of queueing it, and sends nothing when no part
// is invalid or the window is hidden. The answer is TRUE in both cases.
BOOL UpdateWindow(HWND window) {
  HostWin *w = lockedWindow(window);
  if (!w) return FALSE;
  bool paint = !w->update.empty() && (w->style & WS_VISIBLE);
  hostWaitUnlock();
  if (paint) callWindow(window, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  HostWin *w = lockedWindow(window);
  if (!w) return FALSE;
  bool wasDisabled = w->style & WS_DISABLED;
  // True when the state really changes: a disabled window being enabled compares true with true,
  // an enabled one being disabled false with false.
  bool change = wasDisabled == (bool)enable;
  if (enable) w->style &= ~WS_DISABLED;
  else w->style |= WS_DISABLED;
  // A disabled window must not go on receiving the captured mouse.
  if (!enable && hostWindows.captureWindow == window) hostWindows.captureWindow = nullptr;
  hostWaitUnlock();
  if (change) callWindow(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
}

// Works in three steps: WM_WINDOWPOSCHANGING unlocked, the change to frame, styles and Z order
// under one hold of the lock, then the messages that report it. Activation comes last, when the
// window has its new place.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  HostWin *w = lockedWindow(window);
  if (!w) return FALSE;
  WINDOWPOS pos = {window, insertAfter, x, y, width, height, flags};
  // With SWP_NOMOVE or SWP_NOSIZE the current values are filled in, so the procedure sees real
  // numbers and the code below needs no special case.
  if (flags & SWP_NOMOVE) pos.x = w->frame.left, pos.y = w->frame.top;
  if (flags & SWP_NOSIZE) pos.cx = w->frame.right - w->frame.left, pos.cy = w->frame.bottom - w->frame.top;
  hostWaitUnlock();
  callWindow(window, WM_WINDOWPOSCHANGING, 0, (LPARAM)&pos);
  hostWaitLock();
  if (!(w = windowOf(window))) {
    hostWaitUnlock();
    return FALSE;
  }
  // Built from pos and not from the arguments, so the procedure's changes to place and size count.
  // A negative size becomes 0.
  RECT frame = {pos.x, pos.y, pos.x + std::max(0, pos.cx), pos.y + std::max(0, pos.cy)};
  bool moved = frame.left != w->frame.left || frame.top != w->frame.top;
  bool sized = frame.right - frame.left != w->frame.right - w->frame.left || frame.bottom - frame.top != w->frame.bottom - w->frame.top;
  bool minimised = w->style & WS_MINIMIZE;
  ScreenLayout before = layoutNow();
  // A minimised window stays parked; the new frame takes effect when ShowWindow restores it.
  if (minimised) w->restored = frame;
  else w->frame = frame;
  // The style must change before the Z order, because zToTop reads it to choose the band.
  if (insertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
  if (insertAfter == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
  if (!(flags & SWP_NOZORDER)) {
    if (insertAfter == HWND_BOTTOM) zToBottom(window);
    else if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) zToTop(window);
    else zAfter(window, insertAfter);
  }
  bool show = (flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE);
  bool hide = (flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE);
  if ((moved || sized) && !minimised) {
    discardSaved(w);
    if (w->style & WS_VISIBLE) {
      drawFrame(w);
      invalidate(w, nullptr, true);
    }
  }
  layoutChanged(before, nullptr);
  // After the new frame and Z order are in place, since appear saves and draws the pixels at the
  // current frame.
  if (show) appear(w);
  if (hide) disappear(w);
  // Tested after showing and hiding, so a window shown by this call can be activated and one
  // hidden by it cannot.
  bool activates = !(flags & SWP_NOACTIVATE) && activatable(w);
  hostWaitUnlock();
  callWindow(window, WM_WINDOWPOSCHANGED, 0, (LPARAM)&pos);
  if ((moved || sized) && !minimised) sendMoveSize(window, SIZE_RESTORED);
  if (hide) afterHidden(window);
  if (activates) activate(window, WA_ACTIVE);
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  // SWP_NOZORDER makes the null insertAfter irrelevant.
  return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : (UINT)SWP_NOREDRAW));
}

// Registers the window first and then sends WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE and
// WM_MOVE, so the handle works in all of them. A refusal by WM_NCCREATE or WM_CREATE removes the
// window again and answers null.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
  hostWaitLock();
  windowsStart();
  ownMessageQueue();
  HostClass *cls = findClass(className);
  if (!cls) {
    hostWaitUnlock();
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if (parent && !windowOf(parent)) {
    hostWaitUnlock();
    return nullptr;
  }
  HostWin *w = new HostWin();
  // The serial is the index the record is about to get, so nothing may be appended between this
  // line and the next.
  w->handle = handleValue(kindWindow, (uint32_t)hostWindows.windows.size());
  hostWindows.windows.push_back(w);
  w->cls = cls;
  cls->windows++;
  w->thread = self();
  w->owner = parent;
  // Kept hidden until creation has succeeded; ShowWindow at the end makes it visible with the
  // usual messages. WM_CREATE still sees the requested style.
  w->style = style & ~WS_VISIBLE;
  w->exStyle = exStyle;
  w->frame = {x, y, x + std::max(0, width), y + std::max(0, height)};
  w->restored = w->frame;
  w->proc = cls->info.lpfnWndProc;
  // Extra bytes are rounded up to whole words of 4: 6 bytes give (6 + 3) / 4 = 2 words, 0 bytes
  // give none.
  w->words.assign((size_t)std::max(0, cls->info.cbWndExtra + 3) / 4, 0);
  w->layered = exStyle & WS_EX_LAYERED;
  w->alpha = 255;
  HWND window = handleOf(w);
  zToTop(window);
  hostWaitUnlock();
  CREATESTRUCTW create = {parameter, instance, menu, parent, height, width, y, x, (LONG)style, title, className, exStyle};
  // A window refused this early gets WM_NCDESTROY but no WM_DESTROY, as WM_CREATE has not run.
  if (!callWindow(window, WM_NCCREATE, 0, (LPARAM)&create)) {
    hostWaitLock();
    if ((w = windowOf(window, false))) w->created = false;
    hostWaitUnlock();
    callWindow(window, WM_NCDESTROY, 0, 0);
    hostWaitLock();
    hostWindowForget(window);
    hostWaitUnlock();
    // Set last, because the messages before it may have changed the last error.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  hostWaitLock();
  if ((w = windowOf(window, false))) w->created = true;
  // A copy, so that the procedure can write to it without moving the window.
  RECT calc = w ? w->frame : RECT{};
  hostWaitUnlock();
  callWindow(window, WM_NCCALCSIZE, FALSE, (LPARAM)&calc);
  bool refused = callWindow(window, WM_CREATE, 0, (LPARAM)&create) == -1;
  hostWaitLock();
  // The request is used up by this creation even when the procedure refused by itself.
  refused = refused || hostWindows.failNextCreation;
  hostWindows.failNextCreation = false;
  hostWaitUnlock();
  if (refused) {
    // WM_CREATE has run, so the full destruction with WM_DESTROY is due.
    DestroyWindow(window);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The procedure may have destroyed its own window during WM_CREATE.
  if (!IsWindow(window)) return nullptr;
  sendMoveSize(window, SIZE_RESTORED);
  if (style & WS_VISIBLE) ShowWindow(window, SW_SHOW);
  return window;
}

// Removes a window's record once its last message was sent.  Lock held.
void hostWindowForget(HWND window) {
  HostWin *w = windowOf(window, false);
  if (!w) return;
  zRemove(window);
  // The slot is emptied, not erased: the handles of later windows hold their index in this list.
  hostWindows.windows[handleSerial(w->handle)] = nullptr;
  w->cls->windows--;
  // The references are cleared without messages; DestroyWindow has moved activation and focus on
  // before it comes here.
  if (hostWindows.activeWindow == window) hostWindows.activeWindow = nullptr;
  if (hostWindows.focusWindow == window) hostWindows.focusWindow = nullptr;
  if (hostWindows.captureWindow == window) hostWindows.captureWindow = nullptr;
  hostMenuFree(w->systemMenu);
  // Every HostWin pointer to this window is invalid from here on.
  delete w;
}

// A thread that ends takes its windows with it, without messages: there is
// no thread left to run their procedures.  Lock held.
void hostWindowsOfThreadGone(DWORD thread) {
  // Walks a copy, since hostWindowForget writes to the list itself.
  for (HostWin *w : std::vector<HostWin *>(hostWindows.windows)) {
    if (!w || w->thread != thread) continue;
    HWND window = handleOf(w);
    // Must come before the record goes, as it holds the pixels to put back.
    if (w->style & WS_VISIBLE) disappear(w);
    hostWindowForget(window);
  }
}

// Destroys owned windows first, then hides the window, moves activation on and sends WM_DESTROY
// and WM_NCDESTROY. The record lives until both have returned, so the procedure can still query
// its window.
BOOL DestroyWindow(HWND window) {
  HostWin *w = lockedWindow(window);
  if (!w) return FALSE;
  if (w->thread != self()) {
    hostWaitUnlock();
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A call from within the window's own destruction succeeds without starting a second one.
  if (w->destroying) {
    hostWaitUnlock();
    return TRUE;
  }
  // Listed first because each destruction changes the Z order. Windows of other threads cannot be
  // destroyed from here, so they only lose their owner.
  std::vector<HWND> owned;
  for (HWND other : hostWindows.zorder) {
    HostWin *o = windowOf(other, false);
    if (o && o->owner == window) {
      if (o->thread == self()) owned.push_back(other);
      else o->owner = nullptr;
    }
  }
  hostWaitUnlock();
  for (HWND other : owned) DestroyWindow(other);
  hostWaitLock();
  // Destroying the owned windows ran procedures that may have destroyed this one too.
  if (!(w = windowOf(window, false))) {
    hostWaitUnlock();
    return TRUE;
  }
  windowPngOnDestroy(w);
  bool visible = w->style & WS_VISIBLE;
  if (visible) disappear(w);
  // Set before activation moves on, so that activatable refuses this window from now on.
  w->destroying = true;
  hostWaitUnlock();
  if (visible) {
    sendPositionChange(window, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER);
    afterHidden(window);
  } else {
    // A window can be active while hidden, for example when activated before it was shown;
    // activation must still leave it.
    hostWaitLock();
    bool active = hostWindows.activeWindow == window;
    hostWaitUnlock();
    if (active) afterHidden(window);
  }
  callWindow(window, WM_DESTROY, 0, 0);
  callWindow(window, WM_NCDESTROY, 0, 0);
  hostWaitLock();
  hostWindowForget(window);
  hostWaitUnlock();
  return TRUE;
}

// Makes one later CreateWindowExW fail as if WM_CREATE had refused; a creation that ends before
// that point leaves the request standing.
void hostFailNextCreation() {
  hostWaitLock();
  windowsStart();
  hostWindows.failNextCreation = true;
  hostWaitUnlock();
}

BOOL IsWindow(HWND window) {
  hostWaitLock();
  bool live = windowOf(window, false) != nullptr;
  hostWaitUnlock();
  return live;
}

// A missing window gives 0, which reads as neither visible nor minimised.
static DWORD styleOf(HWND window) {
  hostWaitLock();
  HostWin *w = windowOf(window, false);
  DWORD style = w ? w->style : 0;
  hostWaitUnlock();
  return style;
}

BOOL IsWindowVisible(HWND window) { return (styleOf(window) & WS_VISIBLE) != 0; }
// Needs the separate IsWindow test, because the style 0 of a missing window would read as enabled.
BOOL IsWindowEnabled(HWND window) { return IsWindow(window) && !(styleOf(window) & WS_DISABLED); }
BOOL IsIconic(HWND window) { return (styleOf(window) & WS_MINIMIZE) != 0; }

BOOL GetWindowRect(HWND window, LPRECT rect) {
  HostWin *w = lockedWindow(window);
  if (!w) return FALSE;
  if (rect) *rect = w->frame;
  hostWaitUnlock();
  return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
  HostWin *w = lockedWindow(window);
  if (!w) return FALSE;
  RECT c = clientRect(w);
  hostWaitUnlock();
  if (rect) *rect = {0, 0, c.right - c.left, c.bottom - c.top};
  return TRUE;
}

// Adds the client origin for sign 1 and subtracts it for -1. With the client at (104, 123), client
// point (10, 5) becomes screen point (114, 128), and back.
static BOOL shiftPoint(HWND window, POINT *point, int sign) {
  HostWin *w = lockedWindow(window);
  if (!w) return FALSE;
  RECT c = clientRect(w);
  hostWaitUnlock();
  if (point) point->x += sign * c.left, point->y += sign * c.top;
  return TRUE;
}

BOOL ClientToScreen(HWND window, POINT *point) { return shiftPoint(window, point, 1); }
BOOL ScreenToClient(HWND window, POINT *point) { return shiftPoint(window, point, -1); }

// The reverse of clientRect: grows a client rectangle by the same frameInsets, plus a menu bar
// above when asked.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT in;
  frameInsets(style, exStyle, &in);
  rect->left -= in.left;
  rect->top -= in.top + (menu ? metric(SM_CYMENU) : 0);
  rect->right += in.right;
  rect->bottom += in.bottom;
  return TRUE;
}

HWND GetWindow(HWND window, UINT command) {
  HostWin *w = lockedWindow(window);
  if (!w) return nullptr;
  auto &z = hostWindows.zorder;
  int i = zIndex(window);
  HWND answer = nullptr;
  // The front of the list is the top of the screen, so GW_HWNDNEXT goes down and GW_HWNDPREV up.
  // Going past either end gives null without an error.
  switch (command) {
  case GW_HWNDFIRST: answer = z.empty() ? nullptr : z.front(); break;
  case GW_HWNDLAST: answer = z.empty() ? nullptr : z.back(); break;
  case GW_HWNDNEXT: answer = i >= 0 && i + 1 < (int)z.size() ? z[i + 1] : nullptr; break;
  case GW_HWNDPREV: answer = i > 0 ? z[i - 1] : nullptr; break;
  case GW_OWNER: answer = w->owner; break;
  default: SetLastError(ERROR_INVALID_PARAMETER);
  }
  hostWaitUnlock();
  return answer;
}

// Looks at the whole Z order whatever window is passed, and counts hidden windows.
HWND GetTopWindow(HWND window) {
  hostWaitLock();
  windowsStart();
  HWND answer = hostWindows.zorder.empty() ? nullptr : hostWindows.zorder.front();
  hostWaitUnlock();
  return answer;
}

// A popup's parent is its owner; other top-level windows have none.
HWND GetParent(HWND window) {
  HostWin *w = lockedWindow(window);
  if (!w) return nullptr;
  HWND answer = (w->style & WS_POPUP) ? w->owner : nullptr;
  hostWaitUnlock();
  return answer;
}

HWND GetDesktopWindow() { return DESKTOP_WINDOW; }

HWND WindowFromPoint(POINT point) {
  hostWaitLock();
  windowsStart();
  HWND answer = nullptr;
  for (HWND window : hostWindows.zorder) {
    // Needs no null test: hostWindowForget takes a window out of the Z order and the list under
    // the same hold of the lock.
    HostWin *w = windowOf(window, false);
    RECT &f = w->frame;
    // Right and bottom edges are outside: a frame from 0 to 100 holds 99 but not 100. The walk
    // starts at the top, so the first hit is the window seen there, disabled or not.
    if ((w->style & WS_VISIBLE) && point.x >= f.left && point.x < f.right && point.y >= f.top && point.y < f.bottom) {
      answer = window;
      break;
    }
  }
  hostWaitUnlock();
  return answer;
}

LONG GetWindowLongW(HWND window, int index) {
  HostWin *w = lockedWindow(window);
  if (!w) return 0;
  LONG answer = 0;
  switch (index) {
  case GWL_STYLE: answer = (LONG)w->style; break;
  case GWL_EXSTYLE: answer = (LONG)w->exStyle; break;
  case GWL_WNDPROC: answer = (LONG)(uintptr_t)w->proc; break;
  case GWL_HINSTANCE: answer = (LONG)(uintptr_t)w->cls->info.hInstance; break;
  case GWL_HWNDPARENT: answer = (LONG)(uintptr_t)w->owner; break;
  case GWL_USERDATA: answer = w->userData; break;
  default:
    // The index is a byte offset that must be a multiple of 4: 8 reads words[2], while 6 or an
    // offset past the end fails.
    if (index >= 0 && index % 4 == 0 && (size_t)index / 4 < w->words.size()) answer = w->words[index / 4];
    else SetLastError(ERROR_INVALID_INDEX);
  }
  hostWaitUnlock();
  return answer;
}

// Only stores the value: no message is sent and nothing is redrawn or reordered. Answers the old
// value, so 0 can mean a failure or an old value of 0.
LONG SetWindowLongW(HWND window, int index, LONG value) {
  HostWin *w = lockedWindow(window);
  if (!w) return 0;
  LONG old = 0;
  switch (index) {
  case GWL_STYLE: old = (LONG)w->style, w->style = (DWORD)value; break;
  case GWL_EXSTYLE: old = (LONG)w->exStyle, w->exStyle = (DWORD)value; break;
  // Takes effect with the next message; a procedure already running finishes undisturbed.
  case GWL_WNDPROC: old = (LONG)(uintptr_t)w->proc, w->proc = (WNDPROC)(uintptr_t)value; break;
  case GWL_USERDATA: old = w->userData, w->userData = value; break;
  default:
    if (index >= 0 && index % 4 == 0 && (size_t)index / 4 < w->words.size()) old = w->words[index / 4], w->words[index / 4] = value;
    else SetLastError(ERROR_INVALID_INDEX);
  }
  hostWaitUnlock();
  return old;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD *processId) {
  HostWin *w = lockedWindow(window);
  if (!w) return 0;
  DWORD thread = w->thread;
  hostWaitUnlock();
  if (processId) *processId = GetCurrentProcessId();
  return thread;
}

// A snapshot in Z order, so the callbacks run without the lock and may create, move or destroy
// windows.
static std::vector<HWND> windowsOfThread(DWORD thread, bool all) {
  std::vector<HWND> list;
  hostWaitLock();
  windowsStart();
  for (HWND window : hostWindows.zorder) {
    HostWin *w = windowOf(window, false);
    if (all || w->thread == thread) list.push_back(window);
  }
  hostWaitUnlock();
  return list;
}

BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC callback, LPARAM data) {
  // An earlier callback may have destroyed a later window of the snapshot, so each is tested again
  // before its turn.
  for (HWND window : windowsOfThread(threadId, false))
    if (IsWindow(window) && !callback(window, data)) return FALSE;
  return TRUE;
}

BOOL EnumWindows(WNDENUMPROC callback, LPARAM data) {
  for (HWND window : windowsOfThread(0, true))
    if (IsWindow(window) && !callback(window, data)) return FALSE;
  return TRUE;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) { return IsWindow(window) && SendMessageW(window, WM_SETTEXT, 0, (LPARAM)text); }

int GetWindowTextW(HWND window, LPWSTR buffer, int size) {
  return IsWindow(window) ? (int)SendMessageW(window, WM_GETTEXT, (WPARAM)size, (LPARAM)buffer) : 0;
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure ? procedure(window, message, wParam, lParam) : 0;
}

// Answers only for threads in the input group of the active window's thread, whereas
// GetForegroundWindow answers for any thread.
HWND GetActiveWindow() {
  hostWaitLock();
  windowsStart();
  HostWin *w = windowOf(hostWindows.activeWindow, false);
  HWND answer = sameGroup(w) ? hostWindows.activeWindow : nullptr;
  hostWaitUnlock();
  return answer;
}

// Answers the window active before, even when another input group or WS_EX_NOACTIVATE prevents the
// change.
HWND SetActiveWindow(HWND window) {
  HostWin *w = lockedWindow(window);
  if (!w) return nullptr;
  HWND old = hostWindows.activeWindow;
  bool can = sameGroup(w) && !(w->exStyle & WS_EX_NOACTIVATE);
  hostWaitUnlock();
  if (can) activate(window, WA_ACTIVE);
  return old;
}

HWND GetForegroundWindow() {
  hostWaitLock();
  HWND answer = hostWindows.activeWindow;
  hostWaitUnlock();
  return answer;
}

// Unlike SetActiveWindow it accepts a window of any input group.
BOOL SetForegroundWindow(HWND window) {
  if (!IsWindow(window)) return FALSE;
  activate(window, WA_ACTIVE);
  return TRUE;
}

HWND GetFocus() {
  hostWaitLock();
  HostWin *w = windowOf(hostWindows.focusWindow, false);
  HWND answer = sameGroup(w) ? hostWindows.focusWindow : nullptr;
  hostWaitUnlock();
  return answer;
}

// Focus goes to a window of the caller's input group; a window not active
// is activated first (which focuses it), unless it never activates.
HWND SetFocus(HWND window) {
  hostWaitLock();
  windowsStart();
  HWND old = hostWindows.focusWindow;
  // Null is a valid request to clear the focus, so it must not set an error.
  HostWin *w = windowOf(window, window != nullptr);
  bool can = !window || (sameGroup(w) && (hostWindows.activeWindow == window || !(w->exStyle & WS_EX_NOACTIVATE)));
  bool activeAlready = hostWindows.activeWindow == window;
  hostWaitUnlock();
  if (!can) return nullptr;
  if (window && !activeAlready) activate(window, WA_ACTIVE);
  // Activation may have destroyed the window. If it has focused it already, this call sends
  // nothing.
  if (IsWindow(window) || !window) setFocusTo(window);
  return old;
}

HWND GetCapture() {
  hostWaitLock();
  HostWin *w = windowOf(hostWindows.captureWindow, false);
  HWND answer = sameGroup(w) ? hostWindows.captureWindow : nullptr;
  hostWaitUnlock();
  return answer;
}

HWND SetCapture(HWND window) {
  HostWin *w = lockedWindow(window);
  if (!w) return nullptr;
  HWND old = hostWindows.captureWindow;
  // Stored before the old window hears of it, so a procedure that asks for the capture sees the
  // new holder.
  hostWindows.captureWindow = window;
  hostWaitUnlock();
  if (old && old != window) callWindow(old, WM_CAPTURECHANGED, 0, (LPARAM)window);
  return old;
}

BOOL ReleaseCapture() {
  hostWaitLock();
  HWND old = hostWindows.captureWindow;
  hostWindows.captureWindow = nullptr;
  hostWaitUnlock();
  if (old) callWindow(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

// The threads' queues are made when missing, so that a thread may be
// joined before it first looks at its queue.
BOOL AttachThreadInput(DWORD attach, DWORD attachTo, BOOL join) {
  hostWaitLock();
  windowsStart();
  MessageQueue *a = hostQueueFor(attach), *b = hostQueueFor(attachTo);
  // A thread cannot be joined to itself.
  bool done = a && b && attach != attachTo;
  if (done) {
    a->gui = b->gui = true;
    // The group number is copied, not linked: thread 7 joined to thread 9 of group 9 gets 9, and
    // keeps it if 9 later joins another. Parting gives 7 its own number back.
    a->group = join ? b->group : a->threadId;
  }
  hostWaitUnlock();
  if (!done) SetLastError(ERROR_INVALID_PARAMETER);
  return done;
}
