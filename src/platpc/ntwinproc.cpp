// Runs on the windows thread only: the modifier word, the activation and
// sizing flags are its own.  Every record carries the message as it
// arrived; a message no rule names becomes a raw record.
#include "ntwinproc.h"
#include <cstdlib>
#include "exVariable.h"
#include "mmObject.h"
#include "ntalarm.h"
#include "ntanim.h"
#include "ntcodepage.h"
#include "ntcursor.h"
#include "ntgraph.h"
#include "nthostevent.h"
#include "nttime.h"
#include "ntwinclass.h"
#include "hostCodePage.h"
#include "hostGdi.h"
#include "hostThread.h"

// Set from WM_ENTERSIZEMOVE to WM_EXITSIZEMOVE when windows are dragged with their contents and
// repainting meanwhile is off. While it is set, paint collects damage in the record instead of
// posting it.
int sizingFlag;
BOOL fullWindowDrag;
int applicationActive;
int endSessionPending;
// Set with lastActivated by an activation and used up by the next mouse move, which posts a
// button-down for that window.
static int moveAfterActivation;
static HWND lastActivated;

struct VirtualKeyRow {
  uint32_t virtualKey, value;
};
// Searched in order up to the row with key 0. The function keys 0x70 to 0x87 run parallel to their
// values: 0x74 gives 0x20020 + 4 = 0x20024.
static const VirtualKeyRow virtualKeyTable[] = {
    {VK_HOME, 0x20001},   {VK_LEFT, 0x20002},   {VK_RIGHT, 0x20003}, {VK_UP, 0x20004},   {VK_DOWN, 0x20005},
    {VK_PRIOR, 0x20006},  {VK_NEXT, 0x20007},   {VK_END, 0x20008},   {VK_INSERT, 0x2000E}, {VK_NUMLOCK, 0x2001B},
    {0x70, 0x20020}, {0x71, 0x20021}, {0x72, 0x20022}, {0x73, 0x20023}, {0x74, 0x20024}, {0x75, 0x20025},
    {0x76, 0x20026}, {0x77, 0x20027}, {0x78, 0x20028}, {0x79, 0x20029}, {0x7A, 0x2002A}, {0x7B, 0x2002B},
    {0x7C, 0x2002C}, {0x7D, 0x2002D}, {0x7E, 0x2002E}, {0x7F, 0x2002F}, {0x80, 0x20030}, {0x81, 0x20031},
    {0x82, 0x20032}, {0x83, 0x20033}, {0x84, 0x20034}, {0x85, 0x20035}, {0x86, 0x20036}, {0x87, 0x20037},
    {VK_HELP, 0x20017},   {0, 0},
};

enum : uint32_t { KeyShift = 0x2000F, KeyControl = 0x20011, KeyAlt = 0x20015 };

// 0 means the key has no row; the key handler then leaves it as a raw record.
uint32_t ntVirtualKeyValue(uint32_t virtualKey) {
  for (const VirtualKeyRow *row = virtualKeyTable; row->virtualKey; row++)
    if (row->virtualKey == virtualKey) return row->value;
  return 0;
}

// The halves are signed because coordinates left of or above the main monitor are negative: 0xFFF6
// must become -10, not 65526.
static int16_t lowWord(uint32_t v) { return (int16_t)(v & 0xFFFF); }
static int16_t highWord(uint32_t v) { return (int16_t)(v >> 16); }

// One message as the procedure sees it: the record, the id, the time and
// the raw block of the message as it arrived.
struct Arrival {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  uint32_t *record;
  uint32_t id;
  uint32_t time;
  uint32_t raw[5];
};

static void post(const Arrival &a, int32_t type, const int32_t *data, int32_t state = 0) {
  ntPostWindowEvent(type, a.id, a.time, state, data, a.raw);
}

static LRESULT passOn(const Arrival &a) { return DefWindowProcW(a.window, a.message, a.wParam, a.lParam); }

// The raw block keeps the wParam that arrived, while the default procedure gets the one given
// here; WM_NCACTIVATE uses this to change the drawing but not the record.
static LRESULT rawStep(const Arrival &a, WPARAM wParam) {
  ntPostWindowEvent(EventRaw, a.id, 0, 0, nullptr, a.raw);
  return DefWindowProcW(a.window, a.message, wParam, a.lParam);
}
static LRESULT rawStep(const Arrival &a) { return rawStep(a, a.wParam); }

// Screen and client coordinates of a point given in one of them.
struct Position {
  int32_t clientX, clientY, screenX, screenY;
};

static Position fromScreen(HWND window, int32_t x, int32_t y) {
  POINT p = {x, y};
  ScreenToClient(window, &p);
  return {p.x, p.y, x, y};
}

static Position fromClient(HWND window, int32_t x, int32_t y) {
  POINT p = {x, y};
  ClientToScreen(window, &p);
  return {x, y, p.x, p.y};
}

// GetMessagePos answers the cursor in screen coordinates as of the last message retrieved, which
// serves messages that carry no position of their own, such as keys and activation.
static Position messagePosition(HWND window) {
  DWORD pos = GetMessagePos();
  return fromScreen(window, lowWord(pos), highWord(pos));
}

static void postAtPosition(const Arrival &a, int32_t type, const Position &p, int32_t d4, int32_t state = 0) {
  int32_t data[5] = {p.clientX, p.clientY, p.screenX, p.screenY, d4};
  post(a, type, data, state);
}

// The WM_MOVE of a minimise comes before its WM_SIZE: an iconic window
// counts as minimised, so that the record keeps the last real position.
static bool minimised(const Arrival &a) { return (a.record && a.record[RecMinimised]) || IsIconic(a.window); }

// A window not yet registered is being created: its first WM_SIZE is no
// restore, so a window made to start minimised keeps its flag.
static LRESULT moveOrSize(const Arrival &a) {
  bool posted = false;
  if (a.message == WM_SIZE && a.record) {
    // Only a change of state is posted: a plain resize arrives as SIZE_RESTORED with RecMinimised
    // already 0 and falls through to the move record below.
    if (a.wParam == SIZE_MINIMIZED) {
      a.record[RecMinimised] = 1;
      post(a, EventIconified, nullptr);
      posted = true;
    } else if (a.wParam == SIZE_MAXIMIZED || (a.wParam == SIZE_RESTORED && a.record[RecMinimised] && a.id)) {
      a.record[RecMinimised] = 0;
      post(a, EventRestored, nullptr);
      posted = true;
    }
  }
  // A minimise that has already posted its own record must not add a raw one for the same message.
  // The return also keeps iconic coordinates out of the record.
  if (minimised(a)) return posted ? passOn(a) : rawStep(a);
  RECT client;
  GetClientRect(a.window, &client);
  POINT origin = {0, 0};
  ClientToScreen(a.window, &origin);
  int32_t data[5] = {origin.x, origin.y, client.right - client.left, client.bottom - client.top, 0};
  // RecX, RecY, RecWidth and RecHeight are consecutive words, so i = 2 stores the width in word 6.
  if (a.record)
    for (int i = 0; i < 4; i++) a.record[RecX + i] = (uint32_t)data[i];
  post(a, EventMoved, data);
  return passOn(a);
}

// The message is posted with lParam 0, so the popup only hides itself and does not send
// MsgCaptionInactive to its owner.
static BOOL dismissPopup(HWND window, LPARAM except) {
  if ((LPARAM)window != except && ntIsPopup(window) && IsWindowVisible(window)) PostMessageW(window, MsgDismiss, 0, 0);
  return TRUE;
}

static LRESULT activate(const Arrival &a) {
  swappedButtons = GetSystemMetrics(SM_SWAPBUTTON);
  Position p = messagePosition(a.window);
  // A low word of 0 means deactivation. When a popup loses the activation to a window that is no
  // popup, the other visible popups are dismissed and no deactivation record is posted; in the
  // other cases one is.
  if (lowWord((uint32_t)a.wParam) != 0) {
    postAtPosition(a, EventActivated, p, (int32_t)modifierWord);
    moveAfterActivation = 1;
    lastActivated = a.window;
  } else if (ntIsPopup(a.window) && !ntIsPopup((HWND)a.lParam)) {
    EnumThreadWindows(GetCurrentThreadId(), dismissPopup, (LPARAM)a.window);
  } else {
    postAtPosition(a, EventDeactivated, p, (int32_t)modifierWord);
  }
  return passOn(a);
}

static RECT damageOf(const uint32_t *record) {
  return {(LONG)record[RecDamageLeft], (LONG)record[RecDamageTop], (LONG)record[RecDamageRight],
          (LONG)record[RecDamageBottom]};
}

static void setDamage(uint32_t *record, const RECT &r) {
  record[RecDamageLeft] = (uint32_t)r.left;
  record[RecDamageTop] = (uint32_t)r.top;
  record[RecDamageRight] = (uint32_t)r.right;
  record[RecDamageBottom] = (uint32_t)r.bottom;
}

static void postExpose(const Arrival &a, const RECT &r) {
  int32_t data[5] = {r.left, r.top, r.right - r.left, r.bottom - r.top, 0};
  post(a, EventExpose, data);
}

static LRESULT paint(const Arrival &a) {
  if (minimised(a)) {
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint validate the window; without the pair the system would keep sending
    // WM_PAINT.
    BeginPaint(a.window, &ps);
    HICON icon = a.record ? (HICON)(uintptr_t)a.record[RecSmallIcon] : nullptr;
    if (icon) {
      RECT client;
      GetClientRect(a.window, &client);
      HDC dc = GetWindowDC(a.window);
      // The icon is centred: a client area 32 wide and an icon 16 wide put it at (32 - 16) >> 1 =
      // 8.
      DrawIcon(dc, (client.right - GetSystemMetrics(SM_CXSMICON)) >> 1,
               (client.bottom - GetSystemMetrics(SM_CYSMICON)) >> 1, icon);
      ReleaseDC(a.window, dc);
    }
    EndPaint(a.window, &ps);
    return rawStep(a);
  }
  RECT update = {};
  // The update rectangle must be read before it is validated, since validating removes it. From
  // here on the damage exists only in the local copy, which has to be posted or merged into the
  // record.
  GetUpdateRect(a.window, &update, FALSE);
  ValidateRect(a.window, &update);
  if (sizingFlag && a.record) {
    // Damage 0,0,10,10 and an update of 5,5,20,20 merge to 0,0,20,20. UnionRect ignores an empty
    // rectangle, so a cleared record adds nothing. ntFlushDamage posts the sum when the sizing
    // ends.
    RECT damage = damageOf(a.record), merged;
    UnionRect(&merged, &damage, &update);
    setDamage(a.record, merged);
    return 0;
  }
  postExpose(a, update);
  return passOn(a);
}

static LRESULT eraseBackground(const Arrival &a) {
  HDC dc = (HDC)a.wParam;
  HBRUSH brush = a.record && a.record[RecBrush] ? (HBRUSH)(uintptr_t)a.record[RecBrush]
                                                : (HBRUSH)GetStockObject(WHITE_BRUSH);
  HPALETTE oldPalette = nullptr;
  // The palette has to be selected and realised before the fill so that the brush colour is mapped
  // through it; the old palette and brush go back into the context, which belongs to the caller.
  if (screenPalette.palette) {
    oldPalette = SelectPalette(dc, screenPalette.palette, FALSE);
    RealizePalette(dc);
  }
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  RECT client;
  GetClientRect(a.window, &client);
  client.right++;
  client.bottom++;
  FillRect(dc, &client, brush);
  SelectObject(dc, oldBrush);
  if (oldPalette) SelectPalette(dc, oldPalette, FALSE);
  // A nonzero answer tells the system the background is done. The default procedure could not do
  // it, as the classes have no brush.
  return 1;
}

// The key is an object word: a SmallInteger for the named keys and modifiers, a character for
// everything else. The position is the cursor's at the time of the message.
static void keyRecord(const Arrival &a, bool press, uint32_t key) {
  Position p = messagePosition(a.window);
  ntPostKeyEvent(a.id, a.time, p.clientX, p.clientY, p.screenX, p.screenY, press, modifierWord, key, 0, a.raw);
}

static LRESULT key(const Arrival &a) {
  bool press = a.message == WM_KEYDOWN || a.message == WM_SYSKEYDOWN;
  uint32_t vk = (uint32_t)a.wParam;
  if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) {
    uint32_t bit = vk == VK_SHIFT ? ModShift : vk == VK_CONTROL ? ModControl : ModAlt;
    // Auto-repeat sends further presses while the key is held; with the bit already set they
    // become raw records, so one press gives one key record.
    if (press && (modifierWord & bit)) return rawStep(a);
    // The word changes before the record is posted, so a Shift press already shows Shift as down
    // and its release shows it as up.
    modifierWord = press ? modifierWord | bit : modifierWord & ~bit;
    keyRecord(a, press, smallIntegerOop((int32_t)(vk == VK_SHIFT ? KeyShift : vk == VK_CONTROL ? KeyControl : KeyAlt)));
    // Alt is kept from the default procedure, which would use it to activate the menu.
    return vk == VK_MENU ? 1 : passOn(a);
  }
  // Without Control these keys come again as WM_CHAR, and the character handler posts them; a
  // record here too would double the keystroke.
  if (vk == VK_BACK || vk == VK_TAB) {
    if (modifierWord & ModControl) keyRecord(a, press, characterOop(vk));
    return passOn(a);
  }
  // Delete produces no WM_CHAR, so both its press and its release are recorded here, as character
  // 127.
  if (vk == VK_DELETE) {
    keyRecord(a, press, characterOop(127));
    return passOn(a);
  }
  uint32_t value = ntVirtualKeyValue(vk);
  // Letters, digits and other keys without a row get only a raw record here; their key records
  // come from the WM_CHAR that follows.
  if (!value) return rawStep(a);
  keyRecord(a, press, smallIntegerOop((int32_t)value));
  return passOn(a);
}

// A character message has no release, so each code is posted as a press followed at once by a
// release. Outside raw mode the unit is converted to the code page first: a double-byte character
// gives two such pairs, lead byte first, and a failed conversion gives none.
static LRESULT character(const Arrival &a) {
  WCHAR unit = (WCHAR)(a.wParam & 0xFFFF);
  uint32_t codes[4];
  int n = 1;
  codes[0] = unit;
  if (!ucs2RawMode) {
    char bytes[4];
    n = WideCharToMultiByte(CP_ACP, 0, &unit, 1, bytes, 4, nullptr, nullptr);
    // The cast keeps bytes above 127 positive: 0xE9 becomes 233 rather than -23.
    for (int i = 0; i < n; i++) codes[i] = (uint8_t)bytes[i];
  }
  for (int i = 0; i < n; i++) {
    keyRecord(a, true, characterOop(codes[i]));
    keyRecord(a, false, characterOop(codes[i]));
  }
  // Characters typed with Alt are not passed on, since the default procedure would look for a menu
  // mnemonic.
  return a.message == WM_SYSCHAR ? 1 : passOn(a);
}

static LRESULT mouseMove(const Arrival &a) {
  // The button-down comes before the move that triggers it, with window id 0 and the position
  // relative to the activated window, which need not be the one the mouse is over. Clearing the
  // flag limits it to one per activation.
  if (moveAfterActivation) {
    uint32_t state = ntModifierState();
    DWORD pos = GetMessagePos();
    Position p = fromScreen(lastActivated, lowWord(pos), highWord(pos));
    int32_t data[5] = {p.clientX, p.clientY, p.screenX, p.screenY, 0};
    ntPostWindowEvent(EventButtonDown, 0, a.time, (int32_t)state, data, a.raw);
    moveAfterActivation = 0;
  }
  Position p = fromClient(a.window, lowWord((uint32_t)a.lParam), highWord((uint32_t)a.lParam));
  postAtPosition(a, EventPointerMove, p, (int32_t)modifierWord);
  return passOn(a);
}

// The mouse is captured from the first press until no button is down, so releases outside the
// window still arrive. With left and right held, releasing left keeps the capture. A double click
// replaces the second press and so sets the bit as well.
static LRESULT button(const Arrival &a, int number, uint32_t bit, int32_t type) {
  if (type == EventButtonUp) {
    modifierWord &= ~bit;
    if (!(modifierWord & (ModLeft | ModMiddle | ModRight))) ReleaseCapture();
  } else {
    modifierWord |= bit;
    SetCapture(a.window);
  }
  Position p = fromClient(a.window, lowWord((uint32_t)a.lParam), highWord((uint32_t)a.lParam));
  // The state is taken after the change: a press includes its own button, a release no longer
  // does.
  postAtPosition(a, type, p, number, (int32_t)modifierWord);
  return passOn(a);
}

static LRESULT wheel(const Arrival &a) {
  // Unlike the button and move messages, the wheel message gives its position in screen
  // coordinates.
  Position p = fromScreen(a.window, lowWord((uint32_t)a.lParam), highWord((uint32_t)a.lParam));
  // The distance is negated: one notch forward, 120, is posted as -120. The low word holds the
  // keys and buttons held down.
  postAtPosition(a, EventWheel, p, (int32_t)(a.wParam & 0xFFFF), -(int32_t)highWord((uint32_t)a.wParam));
  return passOn(a);
}

// The window's own palette goes before the shared screen palette; the answer is null when neither
// exists.
static HPALETTE windowPalette(const Arrival &a) {
  if (a.record && a.record[RecPalette]) return (HPALETTE)(uintptr_t)a.record[RecPalette];
  return screenPalette.palette;
}

static LRESULT queryNewPalette(const Arrival &a) {
  HPALETTE palette = applicationActive ? nullptr : windowPalette(a);
  if (!palette) return 0;
  HDC dc = GetDC(a.window);
  SelectPalette(dc, palette, FALSE);
  UINT changed = RealizePalette(dc);
  // A repaint is due when realising changed colours, or when earlier UpdateColors calls left
  // approximated ones, which RecPaletteChanges counts.
  if (a.record && (changed || a.record[RecPaletteChanges])) {
    InvalidateRect(a.window, nullptr, FALSE);
    a.record[RecPaletteChanges] = 0;
  }
  ReleaseDC(a.window, dc);
  return 1;
}

static LRESULT paletteChanged(const Arrival &a) {
  HPALETTE palette = windowPalette(a);
  // The window that caused the change is left out, because realising its palette again in answer
  // to its own message could go round without end.
  if ((updateColorsSetting == 1 || updateColorsSetting == 2) && (HWND)a.wParam != a.window && palette && a.record) {
    HDC dc = GetDC(a.window);
    SelectPalette(dc, palette, FALSE);
    if (RealizePalette(dc)) {
      if (updateColorsSetting == 2) {
        InvalidateRect(a.window, nullptr, FALSE);
      } else if (a.record[RecPaletteChanges] > 2) {
        // UpdateColors loses accuracy each time it is applied. The count goes 0, 1, 2, 3 over
        // three updates; the fourth change finds 3 > 2, repaints in full and starts again from 0.
        InvalidateRect(a.window, nullptr, TRUE);
        a.record[RecPaletteChanges] = 0;
      } else {
        UpdateColors(dc);
        a.record[RecPaletteChanges]++;
      }
    }
    ReleaseDC(a.window, dc);
  }
  return rawStep(a);
}

LRESULT ntWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Arrival a = {window, message, wParam, lParam, ntWindowRecord(window), 0, (uint32_t)GetMessageTime(), {}};
  // The id is copied out of the record because WM_DESTROY frees the record before its event is
  // posted. It is 0 for a window without a record, which includes messages sent before WM_NCCREATE
  // has stored the address.
  a.id = a.record ? a.record[RecWindowId] : 0;
  uint32_t raw[5] = {0, a.id, message, (uint32_t)wParam, (uint32_t)lParam};
  for (int i = 0; i < 5; i++) a.raw[i] = raw[i];
  switch (message) {
  case WM_NULL: return 0;
  case WM_NCCREATE: {
    // The last argument of CreateWindowExW arrives here as lpCreateParams. Storing it in word 0
    // lets ntWindowRecord find it for later messages; this first one is still recorded with id 0.
    uint32_t *record = static_cast<uint32_t *>(reinterpret_cast<const CREATESTRUCTW *>(lParam)->lpCreateParams);
    SetWindowLongW(window, 0, (LONG)(uintptr_t)record);
    ntRecordTaken(record);
    return rawStep(a);
  }
  case WM_DESTROY:
    // The word is cleared before the memory is freed, so a later lookup answers null instead of a
    // dead address. Nothing after the free may use a.record.
    SetWindowLongW(window, 0, 0);
    free(a.record);
    post(a, EventDestroyed, nullptr);
    return passOn(a);
  case WM_MOVE:
  case WM_SIZE: return moveOrSize(a);
  case WM_ACTIVATE:
  case WM_CHILDACTIVATE: return activate(a);
  case WM_PAINT: return paint(a);
  // The default procedure would destroy the window, so the message stops here and the window
  // remains until it is closed by other means.
  case WM_CLOSE: post(a, EventCloseRequest, nullptr); return 0;
  case WM_QUERYENDSESSION:
    // Answering 0 refuses the end of the session.
    if (!acceptQuitEvents) return 0;
    __atomic_store_n(&endSessionPending, 1, __ATOMIC_SEQ_CST);
    ntPollRequest(ThreadPause);
    post(a, EventEndSession, nullptr);
    return 1;
  case WM_ERASEBKGND: return animEraseSuppressed ? passOn(a) : eraseBackground(a);
  case WM_SYSCOLORCHANGE:
    ntPostWindowEvent(EventSysColours, 0, 0, 0, nullptr, a.raw);
    return rawStep(a);
  case WM_SETTINGCHANGE:
    if (wParam == SPI_SETDRAGFULLWINDOWS) SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &fullWindowDrag, 0);
    return rawStep(a);
  case WM_ACTIVATEAPP:
    if (wParam == 0) postAtPosition(a, EventDeactivated, messagePosition(window), (int32_t)modifierWord);
    applicationActive = wParam == 1;
    return rawStep(a);
  case WM_SETCURSOR:
    // The classes have no cursor, so the default procedure called afterwards does not replace this
    // one inside the client area.
    if ((a.lParam & 0xFFFF) == HTCLIENT && ntCurrentCursor) SetCursor(ntCurrentCursor);
    return rawStep(a);
  // The window is activated and the click itself is still delivered.
  case WM_MOUSEACTIVATE: return MA_ACTIVATE;
  case WM_GETMINMAXINFO:
    // This message can come before WM_NCCREATE, when there is no record yet. A limit of 0 keeps
    // the system's value.
    if (a.record) {
      MINMAXINFO *m = reinterpret_cast<MINMAXINFO *>(lParam);
      if (a.record[RecMinWidth]) m->ptMinTrackSize.x = (LONG)a.record[RecMinWidth];
      if (a.record[RecMinHeight]) m->ptMinTrackSize.y = (LONG)a.record[RecMinHeight];
      if (a.record[RecMaxWidth]) m->ptMaxTrackSize.x = (LONG)a.record[RecMaxWidth];
      if (a.record[RecMaxHeight]) m->ptMaxTrackSize.y = (LONG)a.record[RecMaxHeight];
    }
    return rawStep(a);
  case WM_QUERYDRAGICON: return a.record ? (LRESULT)a.record[RecIcon] : 0;
  case WM_NCACTIVATE: {
    HWND other = (HWND)lParam;
    // lParam is taken as the other window of the change. When a popup takes over, the caption is
    // drawn with wParam 1 and so keeps its active look; when the activation comes back, the popup
    // is dismissed first.
    if (!ntIsPopup(other)) return rawStep(a);
    if (wParam) {
      SendMessageW(other, MsgDismiss, 0, (LPARAM)window);
      return rawStep(a);
    }
    return rawStep(a, 1);
  }
  case WM_KEYDOWN:
  case WM_KEYUP:
  case WM_SYSKEYDOWN:
  case WM_SYSKEYUP: return key(a);
  case WM_CHAR:
  case WM_SYSCHAR: return character(a);
  // A key menu command with lParam 0 comes from pressing Alt or F10 alone; swallowing it keeps the
  // window out of menu mode.
  case WM_SYSCOMMAND: return wParam == SC_KEYMENU && lParam == 0 ? 1 : passOn(a);
  case WM_MOUSEMOVE: return mouseMove(a);
  case WM_LBUTTONDOWN: return button(a, 1, ModLeft, EventButtonDown);
  case WM_MBUTTONDOWN: return button(a, 2, ModMiddle, EventButtonDown);
  case WM_RBUTTONDOWN: return button(a, 3, ModRight, EventButtonDown);
  case WM_LBUTTONDBLCLK: return button(a, 1, ModLeft, EventDoubleClick);
  case WM_MBUTTONDBLCLK: return button(a, 2, ModMiddle, EventDoubleClick);
  case WM_RBUTTONDBLCLK: return button(a, 3, ModRight, EventDoubleClick);
  case WM_LBUTTONUP: return button(a, 1, ModLeft, EventButtonUp);
  case WM_MBUTTONUP: return button(a, 2, ModMiddle, EventButtonUp);
  case WM_RBUTTONUP: return button(a, 3, ModRight, EventButtonUp);
  case WM_MOUSEWHEEL: return wheel(a);
  case WM_DEVICECHANGE:
    // The next reading of ntMicrosecondClock then anchors the clock at the system time again.
    clockState.recalibrate = true;
    return rawStep(a);
  case WM_ENTERSIZEMOVE:
    if (!repaintDuringResizeOrMove && fullWindowDrag) sizingFlag = 1;
    return rawStep(a);
  case WM_EXITSIZEMOVE:
    if (sizingFlag) {
      sizingFlag = 0;
      ntFlushDamage();
    }
    return rawStep(a);
  case WM_QUERYNEWPALETTE: return queryNewPalette(a);
  case WM_PALETTECHANGED: return paletteChanged(a);
  // Timers leave no raw record. MsgCreate is in the private range but is meant for the command
  // window, so it goes to the default procedure and not to ntPrivateMessage.
  case WM_TIMER:
  case MsgCreate: return passOn(a);
  default: {
    LRESULT answer;
    if (message >= PrivateMessageFirst && message <= PrivateMessageLast)
      return ntPrivateMessage(window, message, wParam, lParam, &answer) ? answer : passOn(a);
    return rawStep(a);
  }
  }
}

static BOOL flushWindow(HWND window, LPARAM) {
  uint32_t *record = ntWindowRecord(window);
  // TRUE goes on to the next window; minimised windows and those of other classes keep whatever
  // damage their record holds.
  if (!record || GetClassLongW(window, GCW_ATOM) != windowClassAtom || record[RecMinimised]) return TRUE;
  RECT update = {}, damage = damageOf(record), merged;
  GetUpdateRect(window, &update, FALSE);
  // Adds what the system has not yet delivered as WM_PAINT, so each window gets a single expose
  // for both. Validating the union afterwards prevents a second one for the same area.
  UnionRect(&merged, &update, &damage);
  setDamage(record, RECT{0, 0, 0, 0});
  if (IsRectEmpty(&merged)) return TRUE;
  ValidateRect(window, &merged);
  // No message is being handled for this window, so a WM_PAINT arrival is made up to give the
  // expose record its id, time and raw block.
  Arrival a = {window, WM_PAINT, 0, 0, record, record[RecWindowId], (uint32_t)GetMessageTime(), {}};
  uint32_t raw[5] = {0, a.id, WM_PAINT, 0, 0};
  for (int i = 0; i < 5; i++) a.raw[i] = raw[i];
  postExpose(a, merged);
  return TRUE;
}

void ntFlushDamage() { EnumThreadWindows(GetCurrentThreadId(), flushWindow, 0); }

LRESULT ntPopupWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case MsgCaptionInactive: {
    // With nested popups the message climbs from owner to owner until it reaches a window that is
    // no popup, which handles it as a private message.
    HWND parent = GetWindow(window, GW_OWNER);
    if (parent) SendMessageW(parent, MsgCaptionInactive, 0, lParam);
    return 1;
  }
  case MsgDismiss:
    ShowWindow(window, SW_HIDE);
    // A dismissal with lParam 0 only hides the popup; a nonzero one also tells the chain of
    // owners.
    if (lParam) SendMessageW(window, MsgCaptionInactive, 0, lParam);
    return 1;
  // Bypasses the caption handling of ntWindowProc, which would dismiss other popups.
  case WM_NCACTIVATE: return DefWindowProcW(window, message, wParam, lParam);
  case WM_CLOSE: return 0;
  case WM_ACTIVATEAPP:
    // When the whole application loses the activation, the popup hides and its owners' captions
    // are told, before the common handling posts its records.
    if (wParam == 0) {
      ShowWindow(window, SW_HIDE);
      SendMessageW(window, MsgCaptionInactive, 0, 0);
    }
    return ntWindowProc(window, message, wParam, lParam);
  default: return ntWindowProc(window, message, wParam, lParam);
  }
}
