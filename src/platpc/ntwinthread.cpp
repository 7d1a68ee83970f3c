// The windows thread: it owns every engine window, creates them on the
// engine thread's request through its hidden command window, and carries
// out the private messages that change them.
#include <cstdlib>
#include "exError.h"
#include "exExit.h"
#include "nthandle.h"
#include "nthostevent.h"
#include "ntpoll.h"
#include "ntherald.h"
#include "ntstart.h"
#include "ntwinclass.h"
#include "hostError.h"
#include "hostMemory.h"
#include "hostThread.h"

// Window creation crosses from the calling thread to a message loop: ntCreateWindow fills a zeroed
// record and a creation request and sends the request to commandWindow, whose procedure makes the
// window on the loop's thread. Later changes take the same route, with ntSendMessage carrying a
// private message and ntPrivateMessage acting on it. ntStartWindowThread has to run first, because
// it sets up the event queue and waits until commandWindow exists. The two sides share
// recordTaken, which settles who frees a record when a creation fails.
HWND commandWindow;
DWORD windowThreadId;
static HANDLE startSemaphore;
// The record that the window procedure took on WM_NCCREATE during the
// creation in progress: its WM_DESTROY frees it when the creation fails.
static uint32_t *recordTaken;

void ntRecordTaken(uint32_t *record) { recordTaken = record; }

DWORD ntWindowThread(LPVOID) {
  commandWindow = CreateWindowExW(0, u"QARN5", u"CommandWindow", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, ntInstance,
                                  nullptr);
  UpdateWindow(commandWindow);
  // Sharing one input state lets GetActiveWindow on the engine thread see windows that this thread
  // owns. It is done before the semaphore is released, so the starter never runs on without it.
  AttachThreadInput(GetCurrentThreadId(), engineThreadId, TRUE);
  ReleaseSemaphore(startSemaphore, 1, nullptr);
  MSG message;
  // The test is > 0 because GetMessageW answers 0 for WM_QUIT and -1 for an error; both end the
  // loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

void ntStartWindowThread() {
  // A second call does nothing once the command window exists.
  if (commandWindow) return;
  if (!ntHostEventQueueInitialize())
    reportError("Unable to create host event queue semaphore.", 0x2400, __FILE__, __LINE__);
  // The count starts at 0, so the wait below blocks until ntWindowThread has stored commandWindow.
  startSemaphore = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  exitSetEngineThread();
  HANDLE thread = CreateThread(nullptr, 0, ntWindowThread, nullptr, 0, &windowThreadId);
  if (!thread || !startSemaphore) reportError("couldn't create windows thread", 0x2400, __FILE__, __LINE__);
  WaitForSingleObject(startSemaphore, INFINITE);
}

LRESULT ntCommandWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != MsgCreate) return DefWindowProcW(window, message, wParam, lParam);
  // The request lies on the sender's stack; it stays valid here because SendMessageW does not
  // return before this procedure answers.
  const CreateWindowRequest *r = reinterpret_cast<const CreateWindowRequest *>(lParam);
  // Cleared first, so that a record taken by an earlier creation cannot be mistaken for this
  // one's.
  recordTaken = nullptr;
  return (LRESULT)CreateWindowExW(r->exStyle, r->className, r->title, r->style, r->x, r->y, r->width, r->height,
                                  r->parent, r->menu, r->instance, r->record);
}

LRESULT ntOverlayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Answering nonzero tells Windows that the background is already erased, so the class brush is
  // not painted.
  if (message == WM_ERASEBKGND) return 1;
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT ntSendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ntPollEvents();
  // Cleared after the poll, which may itself set an error, so that a later GetLastError speaks of
  // this send.
  SetLastError(0);
  return SendMessageW(window, message, wParam, lParam);
}

static bool isEngineWindow(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // The z-order walks also meet windows of other processes, so the process is tested before the
  // handle is looked up.
  return process == GetCurrentProcessId() && ntHandleId((uint32_t)(uintptr_t)window, HandleTypeWindow) != 0;
}

static uint32_t kindOf(HWND window) {
  uint32_t *record = ntWindowRecord(window);
  return record ? record[RecTypeFlags] & WindowKindMask : 0;
}

// Without an active window the walks start from the top window, so that
// modal windows still disable and re-enable the others.
static HWND activeOrTop() {
  HWND active = GetActiveWindow();
  return active ? active : GetTopWindow(nullptr);
}

// Walks from the bottom of the z-order to the top. ntCreateWindow calls it before the new modal
// window exists, so that window is not disabled with the rest.
static void disableForModal() {
  for (HWND w = GetWindow(activeOrTop(), GW_HWNDLAST); w; w = GetWindow(w, GW_HWNDPREV))
    if (isEngineWindow(w)) ntSendMessage(w, MsgEnable, 0, 0);
}

// Walks from the top down, enabling engine windows until it has enabled another modal window. With
// closing modal C above modal B above A, C and B are enabled and A stays disabled, since B still
// blocks it. A null window starts the walk at activeOrTop.
void ntEnableAfterModal(HWND window) {
  for (HWND w = GetWindow(window ? window : activeOrTop(), GW_HWNDFIRST); w; w = GetWindow(w, GW_HWNDNEXT)) {
    if (!isEngineWindow(w)) continue;
    ntSendMessage(w, MsgEnable, 1, 0);
    if (w != window && kindOf(w) == KindModal) break;
  }
}

struct KindRow {
  LPCWSTR className;
  DWORD style, exStyle, adjustStyle;
};

static KindRow kindRow(uint32_t kind, int y) {
  const DWORD dialog = 0x0AC80000, resizable = 0x0ACF0000;
  switch (kind) {
  case 0: return {u"QARN3", 0x88000000, 0x08000080, WS_POPUP};
  case 6: return {u"QARN3", 0x88000000, 0x00000080, WS_POPUP};
  case 1: return {u"QARN2", dialog | 0x80, 0x00040001, dialog | 0x80};
  case 3:
  case 4: return {u"QARN2", dialog, 0x00040001, dialog};
  case 5: return {u"QARN2", resizable, 0x00000088, resizable};
  case KindStrip:
    // A strip at or above y = 0 becomes a layered popup; placed lower it is an ordinary resizable
    // window. ntCreateWindow repeats this test and must agree with it.
    if (y <= 0) return {u"QARN2", WS_POPUP, WS_EX_LAYERED, WS_POPUP};
    [[fallthrough]];
  default: return {u"QARN2", resizable, 0x00040000, resizable};
  }
}

// The frame size of a client size, for the tracking limits; 0 x 0 for none.
static void frameSize(int width, int height, const KindRow &row, uint32_t *words) {
  if (!width && !height) {
    words[0] = words[1] = 0;
    return;
  }
  RECT r = {0, 0, width, height};
  AdjustWindowRectEx(&r, row.adjustStyle, FALSE, row.exStyle);
  words[0] = (uint32_t)(r.right - r.left);
  words[1] = (uint32_t)(r.bottom - r.top);
}

// Keeps a corner at least 20 units inside the far edge: for a range of 0 to 1920, 1950 gives 1900
// and -50 gives 0.
static int clampToScreen(LONG value, LONG low, LONG high) {
  LONG v = value < low ? low : value;
  return v < high - 20 ? v : high - 20;
}

static void trimSystemMenu(HWND window) {
  HMENU menu = GetSystemMenu(window, FALSE);
  for (UINT command : {SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE, SC_TASKLIST, SC_SIZE})
    RemoveMenu(menu, command, MF_BYCOMMAND);
  // Positions count in the menu as already shortened, so these two removals depend on the ones
  // above and on their own order.
  RemoveMenu(menu, 1, MF_BYPOSITION);
  RemoveMenu(menu, 2, MF_BYPOSITION);
  ntSendMessage(window, MsgDrawMenuBar, 0, 0);
}

HWND ntCreateWindow(HWND parent, int x, int y, int width, int height, uint32_t typeFlags, int minWidth,
                    int minHeight, int maxWidth, int maxHeight) {
  ntHeraldDestroy();
  uint32_t *record = static_cast<uint32_t *>(calloc(WindowRecordWords, sizeof(uint32_t)));
  if (!record) return nullptr;
  RECT frame = {x, y, x + width, y + height};
  uint32_t kind = typeFlags & WindowKindMask;
  KindRow row = kindRow(kind, y);
  if (kind == KindModal) disableForModal();
  bool strip = kind == KindStrip && y <= 0;
  // The strip is cut to the screen and starts at 26: y = 0 and height 1100 on a screen ending at
  // 1080 give a bottom of 1054 and a height of 1028. The record still keeps the requested size.
  if (strip) {
    if (frame.right > virtualScreenRect.right) frame.right = virtualScreenRect.right;
    if (frame.bottom > virtualScreenRect.bottom) frame.bottom = virtualScreenRect.bottom - 26;
  }
  AdjustWindowRectEx(&frame, row.adjustStyle, FALSE, row.exStyle);
  if (strip) frame.top = 26;
  record[RecX] = (uint32_t)x;
  record[RecY] = (uint32_t)y;
  record[RecWidth] = (uint32_t)width;
  record[RecHeight] = (uint32_t)height;
  record[RecTypeFlags] = typeFlags;
  record[RecMinimised] = (typeFlags & WindowStartMinimised) ? 1 : 0;
  // frameSize writes two words, so the height limit must directly follow the width limit in the
  // record.
  frameSize(minWidth, minHeight, row, &record[RecMinWidth]);
  frameSize(maxWidth, maxHeight, row, &record[RecMaxWidth]);
  DWORD exStyle = row.exStyle | ((typeFlags & WindowTopmost) ? (DWORD)WS_EX_TOPMOST : 0);
  CreateWindowRequest request = {exStyle, row.className, applicationName, row.style,
                                 clampToScreen(frame.left, virtualScreenRect.left, virtualScreenRect.right),
                                 clampToScreen(frame.top, virtualScreenRect.top, virtualScreenRect.bottom),
                                 frame.right - frame.left, frame.bottom - frame.top, parent, nullptr, ntInstance,
                                 record};
  HWND window = (HWND)ntSendMessage(commandWindow, MsgCreate, 0, (LPARAM)&request);
  // On failure the windows that disableForModal switched off are enabled again, and the record is
  // freed here only if no window took it.
  if (!window) {
    if (kind == KindModal) ntEnableAfterModal(GetActiveWindow());
    // A window that took its record and then failed was destroyed, and
    // its WM_DESTROY freed the record.
    if (recordTaken != record) free(record);
    return nullptr;
  }
  // From here the window owns the record; it is stored only if the window's first extra word is
  // still empty.
  if (GetWindowLongW(window, 0) == 0) SetWindowLongW(window, 0, (LONG)(uintptr_t)record);
  if (kind == 1 || kind == 3 || kind == KindModal) trimSystemMenu(window);
  return window;
}

static void activateNextBelow(HWND window) {
  for (HWND w = GetWindow(window, GW_HWNDNEXT); w; w = GetWindow(w, GW_HWNDNEXT))
    if (IsWindowVisible(w)) {
      SetActiveWindow(w);
      return;
    }
}

typedef LRESULT (*InputMethodFunction)(HWND window, HGLOBAL block);

// Copies five chosen words into the global block whose handle is word 8, then calls the function
// whose address came as the message's wParam. The block stays locked during the call; if it cannot
// be locked, the answer is 0 and no call is made.
static LRESULT inputMethodCall(HWND window, WPARAM function, const uint32_t *block) {
  HGLOBAL handle = (HGLOBAL)(uintptr_t)block[8];
  uint32_t *locked = static_cast<uint32_t *>(GlobalLock(handle));
  if (!locked) return 0;
  for (int i : {0, 1, 5, 6, 7}) locked[i] = block[i];
  LRESULT answer = reinterpret_cast<InputMethodFunction>(function)(window, handle);
  GlobalUnlock(handle);
  return answer;
}

// Answers whether the message was one of the private ones; *answer is 1 unless the input method
// call sets it.
bool ntPrivateMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT *answer) {
  *answer = 1;
  switch (message) {
  case MsgDrawMenuBar: DrawMenuBar(window); return true;
  case MsgSetFocus: SetFocus(window); return true;
  case MsgSetWindowPos: {
    const int32_t *w = reinterpret_cast<const int32_t *>(wParam);
    SetWindowPos(window, (HWND)(intptr_t)w[0], w[1], w[2], w[3], w[4], (UINT)w[5]);
    return true;
  }
  case MsgEnable: EnableWindow(window, (BOOL)wParam); return true;
  case MsgInputMethod: *answer = inputMethodCall(window, wParam, reinterpret_cast<const uint32_t *>(lParam)); return true;
  case MsgCaptionInactive:
    if ((HWND)lParam != window) DefWindowProcW(window, WM_NCACTIVATE, FALSE, 0);
    return true;
  case MsgClose:
    // The next window is chosen before the destruction, while this one still has a place in the
    // z-order to search from.
    if (GetActiveWindow() == window) activateNextBelow(window);
    DestroyWindow(window);
    return true;
  case MsgHide:
    ShowWindow(window, SW_HIDE);
    EnableWindow(window, FALSE);
    return true;
  case MsgMap: {
    EnableWindow(window, TRUE);
    uint32_t *record = ntWindowRecord(window);
    // A window recorded as minimised is shown that way and gets neither focus nor an immediate
    // repaint.
    if (record && record[RecMinimised]) {
      ShowWindow(window, SW_MINIMIZE);
      return true;
    }
    ShowWindow(window, SW_RESTORE);
    SetFocus(window);
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    return true;
  }
  case MsgRestore:
    ShowWindow(window, SW_RESTORE);
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    return true;
  case MsgMinimise: ShowWindow(window, SW_MINIMIZE); return true;
  case MsgDismiss: return true;
  default: return false;
  }
}
