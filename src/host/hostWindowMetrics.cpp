// Settings, system metrics, system colours and monitors.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "hostError.h"
#include "hostViewerTest.h"
#include "hostWindowState.h"

// Settings made before the window system starts win over the environment.
static bool screenSet, monitorsSet, classSuccessesSet;

static void makeFramebuffer();

bool scriptStartLocked(const char *path);

// Reads the environment once, on the first call that needs the window system. Each setting already
// made through a host function with a flag keeps its value. The lock must be held.
void windowsStart() {
  if (hostWindows.started) return;
  // Set before the work below, so a nested call returns at once instead of starting again.
  hostWindows.started = true;
  if (!screenSet) {
    hostWindows.width = 1024, hostWindows.height = 768, hostWindows.depth = 32;
    const char *screen = getenv("HOST_SCREEN");
    if (screen && !*screen) screen = nullptr;  // set but empty: the default
    int w, h, d;
    // All three numbers must parse and be in range, or the whole setting is dropped: 800x600x15
    // gives 1024x768x32 with a message, not 800x600 at another depth.
    if (screen && sscanf(screen, "%dx%dx%d", &w, &h, &d) == 3 && w > 0 && h > 0 && w <= 16384 && h <= 16384 &&
        (d == 1 || d == 2 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32))
      hostWindows.width = w, hostWindows.height = h, hostWindows.depth = d;
    else if (screen)
      fprintf(stderr, "HOST_SCREEN=%s is not WxHxD with D 1, 2, 4, 8, 16, 24 or 32; using 1024x768x32\n", screen);
  }
  if (!monitorsSet) {
    const char *monitors = getenv("HOST_MONITORS");
    hostWindows.monitors = monitors ? atoi(monitors) : 1;
    // Text that is no number reads as 0 and so also ends up as one monitor.
    if (hostWindows.monitors < 1 || hostWindows.monitors > 64) hostWindows.monitors = 1;
  }
  if (!classSuccessesSet) {
    const char *successes = getenv("HOST_CLASS_REGISTRATIONS");
    // Unset or empty means no limit, while "0" makes the very first registration fail.
    hostWindows.classSuccesses = successes && *successes ? atoi(successes) : -1;
  }
  hostWindows.nextAtom = 0xC000;
  hostWindows.windows.push_back(nullptr);  // serial 0: the desktop
  hostWindows.clock = 1000;
  const char *swap = getenv("HOST_SWAP_BUTTONS"), *drag = getenv("HOST_DRAG_FULL_WINDOWS");
  hostWindows.swapButtons = swap && atoi(swap) != 0;
  // Dragging full windows is on unless the variable reads as 0, whereas swapped buttons are off
  // unless it is non-zero.
  hostWindows.dragFullWindows = !drag || atoi(drag) != 0;
  // Needs the final size and depth, so it follows the settings; the script and the viewer start
  // after it, when there is a screen.
  makeFramebuffer();
  const char *script = getenv("HOST_INPUT_SCRIPT");
  if (script && *script) scriptStartLocked(script);
  const char *viewer = getenv("HOST_VIEWER");
  if (viewer && !strcmp(viewer, "1")) hostViewerStart();
}

// Depths below 8 are not packed: a pixel of 1, 2 or 4 bits still takes a whole byte. Depth 24
// takes 3 bytes.
static int bytesPerPixel() { return hostWindows.depth <= 8 ? 1 : hostWindows.depth / 8; }

static void makeFramebuffer() {
  hostPaletteReset();
  // Replaces the old pixels whatever the size was. At 1024x768x32 this is 1024 * 768 * 4 = 3145728
  // bytes; the cast comes first so that the product is computed as size_t.
  hostWindows.framebuffer.assign((size_t)hostWindows.width * hostWindows.height * bytesPerPixel(), 0);
  RECT all = {0, 0, hostWindows.width, hostWindows.height};
  screenFill({all}, systemColour(COLOR_BACKGROUND));
}

// Before the start only the values and the flag are stored, and windowsStart makes the framebuffer
// from them. Afterwards it is remade here, which loses what was drawn. The arguments are not
// checked, unlike those from the environment.
void hostSetScreen(int width, int height, int depth) {
  hostWaitLock();
  screenSet = true;
  hostWindows.width = width, hostWindows.height = height, hostWindows.depth = depth;
  if (hostWindows.started) makeFramebuffer();
  hostWaitUnlock();
}

void hostSetMonitors(int count) {
  hostWaitLock();
  monitorsSet = true;
  hostWindows.monitors = count < 1 ? 1 : count;
  hostWaitUnlock();
}

void hostSetSwapButtons(bool swapped) {
  hostWaitLock();
  // There is no flag for this setting, so the start must come first; otherwise a later
  // windowsStart would overwrite the value from the environment. hostSetDragFullWindows depends on
  // the same order.
  windowsStart();
  hostWindows.swapButtons = swapped;
  hostWaitUnlock();
}

void hostSetDragFullWindows(bool on) {
  hostWaitLock();
  windowsStart();
  hostWindows.dragFullWindows = on;
  hostWaitUnlock();
}

// RegisterClassExW counts this down: 2 lets two more classes through, 0 fails the next and a
// negative number lifts the limit. Calling it again replaces what is left.
void hostFailClassRegistrations(int successes) {
  hostWaitLock();
  classSuccessesSet = true;
  hostWindows.classSuccesses = successes;
  hostWaitUnlock();
}

// Monitor i of n covers the i-th of n equal columns of the screen; the
// primary is monitor 0.
RECT monitorRect(int index) {
  int n = hostWindows.monitors, w = hostWindows.width;
  // Multiplying before dividing spreads the remainder and leaves no gaps, since each right edge is
  // the next left edge. A width of 1000 over 3 monitors gives 0-333, 333-666 and 666-1000. The
  // 64-bit product can't overflow.
  return {(LONG)((int64_t)w * index / n), 0, (LONG)((int64_t)w * (index + 1) / n), hostWindows.height};
}

RECT virtualScreen() { return {0, 0, hostWindows.width, hostWindows.height}; }

// The metrics; entries of -1 are computed from the screen below.
static const struct {
  int index, value;
} metricTable[] = {
    {SM_CXSCREEN, -1},     {SM_CYSCREEN, -1},         {SM_CYCAPTION, 20},       {SM_CXBORDER, 1},
    {SM_CYBORDER, 1},      {SM_CXFIXEDFRAME, 3},      {SM_CYFIXEDFRAME, 3},     {SM_CXICON, 32},
    {SM_CYICON, 32},       {SM_CXCURSOR, 32},         {SM_CYCURSOR, 32},        {SM_CYMENU, 20},
    {SM_CXFULLSCREEN, -1}, {SM_CYFULLSCREEN, -1},     {SM_SWAPBUTTON, -1},      {SM_CXMIN, 112},
    {SM_CYMIN, 27},        {SM_CXSIZEFRAME, 4},       {SM_CYSIZEFRAME, 4},      {SM_CXDOUBLECLK, 4},
    {SM_CYDOUBLECLK, 4},   {SM_CXSMICON, 16},         {SM_CYSMICON, 16},        {SM_CYSMCAPTION, 16},
    {SM_XVIRTUALSCREEN, 0}, {SM_YVIRTUALSCREEN, 0},   {SM_CXVIRTUALSCREEN, -1}, {SM_CYVIRTUALSCREEN, -1},
    {SM_CMONITORS, -1},
};

// The full-screen client area is the primary monitor less a caption.
int metric(int index) {
  // Computed metrics must be caught in the switch, before the table, whose entry for them would
  // return -1. An index found in neither gives 0.
  RECT primary = monitorRect(0);
  switch (index) {
  case SM_CXSCREEN:
  case SM_CXFULLSCREEN: return primary.right - primary.left;
  case SM_CYSCREEN: return primary.bottom - primary.top;
  // With a 768 line screen this is 768 - 20 = 748.
  case SM_CYFULLSCREEN: return primary.bottom - primary.top - metric(SM_CYCAPTION);
  case SM_SWAPBUTTON: return hostWindows.swapButtons;
  case SM_CXVIRTUALSCREEN: return hostWindows.width;
  case SM_CYVIRTUALSCREEN: return hostWindows.height;
  case SM_CMONITORS: return hostWindows.monitors;
  default: break;
  }
  for (auto &m : metricTable)
    if (m.index == index) return m.value;
  return 0;
}

int GetSystemMetrics(int index) {
  hostWaitLock();
  windowsStart();
  int value = metric(index);
  hostWaitUnlock();
  return value;
}

// The system colours, 0x00BBGGRR, by index.
static const DWORD colourTable[] = {
    0xC8C8C8,  // COLOR_SCROLLBAR
    0x808000,  // COLOR_BACKGROUND (the desktop)
    0x800000,  // COLOR_ACTIVECAPTION
    0x808080,  // COLOR_INACTIVECAPTION
    0xC8D0D4,  // COLOR_MENU
    0xFFFFFF,  // COLOR_WINDOW
    0x000000,  // COLOR_WINDOWFRAME
    0x000000,  // COLOR_MENUTEXT
    0x000000,  // COLOR_WINDOWTEXT
    0xFFFFFF,  // COLOR_CAPTIONTEXT
    0xC8D0D4,  // COLOR_ACTIVEBORDER
    0xB4B4B4,  // COLOR_INACTIVEBORDER
    0x808080,  // COLOR_APPWORKSPACE
    0x6A240A,  // COLOR_HIGHLIGHT
    0xFFFFFF,  // COLOR_HIGHLIGHTTEXT
    0xC8D0D4,  // COLOR_BTNFACE
    0x808080,  // COLOR_BTNSHADOW
    0x808080,  // COLOR_GRAYTEXT
    0x000000,  // COLOR_BTNTEXT
    0xC8D0D4,  // COLOR_INACTIVECAPTIONTEXT
    0xFFFFFF,  // COLOR_BTNHIGHLIGHT
    0x404040,  // COLOR_3DDKSHADOW
    0xC8D0D4,  // COLOR_3DLIGHT
    0x000000,  // COLOR_INFOTEXT
    0xE1FFFF,  // COLOR_INFOBK
    0xB5B5B5,  // 25, unnamed
    0x800000,  // COLOR_HOTLIGHT
    0xF0CAA6,  // COLOR_GRADIENTACTIVECAPTION
    0xC0C0C0,  // COLOR_GRADIENTINACTIVECAPTION
    0x6A240A,  // COLOR_MENUHILIGHT
    0xC8D0D4,  // COLOR_MENUBAR
};

DWORD systemColour(int index) {
  // An index outside the table gives 0, which is also the value of black, so callers can't tell
  // the two apart.
  return index >= 0 && index < (int)(sizeof colourTable / sizeof colourTable[0]) ? colourTable[index] : 0;
}

DWORD GetSysColor(int index) { return systemColour(index); }

// Borders: a sizing frame, else a fixed (dialog) frame, else a thin border;
// a caption (WS_CAPTION whole) adds its height, small for tool windows.
void frameInsets(DWORD style, DWORD exStyle, RECT *insets) {
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME together, so it is compared whole: WS_BORDER
  // alone must fall through to the thin border.
  int border = (style & WS_THICKFRAME) ? metric(SM_CXSIZEFRAME)
               : ((style & WS_CAPTION) == WS_DLGFRAME || (style & WS_CAPTION) == WS_CAPTION || (exStyle & WS_EX_DLGMODALFRAME))
                   ? metric(SM_CXFIXEDFRAME)
               : (style & WS_BORDER) ? metric(SM_CXBORDER)
                                     : 0;
  // A sizable window with a caption gets 4, 4 + 20 = 24, 4, 4; as a tool window its top is 4 + 16
  // = 20.
  int caption = (style & WS_CAPTION) == WS_CAPTION ? metric((exStyle & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION) : 0;
  *insets = {border, border + caption, border, border};
}

BOOL SystemParametersInfoW(UINT action, UINT param, LPVOID data, UINT winIni) {
  hostWaitLock();
  windowsStart();
  bool known = true, broadcast = false;
  // A query with null data falls through to the unknown case and fails with
  // ERROR_INVALID_PARAMETER.
  if (action == SPI_GETDRAGFULLWINDOWS && data) *(BOOL *)data = hostWindows.dragFullWindows;
  else if (action == SPI_SETDRAGFULLWINDOWS) hostWindows.dragFullWindows = param != 0, broadcast = winIni & 2;
  else known = false;
  hostWaitUnlock();
  if (!known) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Announced only after the lock is released, and only for a change whose winIni has the bit 2
  // set.
  if (broadcast) hostSettingChange(action);
  return TRUE;
}

// The serial is the index plus one, so the primary is 0x04000001 and serial 0 names no monitor.
static HMONITOR monitorHandle(int index) { return (HMONITOR)(uintptr_t)handleValue(kindMonitor, (uint32_t)index + 1); }

// The inverse of monitorHandle; -1 for another kind of handle, for serial 0 and for an index
// beyond the current count.
static int monitorIndex(HMONITOR monitor) {
  uint32_t value = (uint32_t)(uintptr_t)monitor;
  int index = (int)handleSerial(value) - 1;
  return handleKind(value) == kindMonitor && index >= 0 && index < hostWindows.monitors ? index : -1;
}

BOOL EnumDisplayMonitors(HDC dc, const RECT *clip, MONITORENUMPROC callback, LPARAM data) {
  hostWaitLock();
  windowsStart();
  int n = hostWindows.monitors;
  // The lock is released before the loop, so the callback can make window calls of its own. The
  // count is the one taken at the start.
  hostWaitUnlock();
  if (!callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (int i = 0; i < n; i++) {
    RECT r = monitorRect(i);
    // The callback gets only the part inside clip, and monitors that clip misses are skipped.
    if (clip && !IntersectRect(&r, &r, clip)) continue;
    if (!callback(monitorHandle(i), dc, &r, data)) break;
  }
  return TRUE;
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO *info) {
  hostWaitLock();
  windowsStart();
  int i = monitorIndex(monitor);
  hostWaitUnlock();
  if (i < 0 || !info || info->cbSize < sizeof(MONITORINFO)) {
    // A bad handle is reported ahead of a bad structure when both are wrong.
    SetLastError(i < 0 ? ERROR_INVALID_MONITOR_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // No space is set aside on the screen, so the work area equals the whole monitor.
  info->rcMonitor = info->rcWork = monitorRect(i);
  info->dwFlags = i == 0 ? (DWORD)MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

// Returns the index of the monitor holding the point, or -1 - index of the nearest when none does,
// so one number carries both answers. Lock held.
static int nearestMonitor(POINT p) {
  int best = 0;
  long bestDistance = -1;
  for (int i = 0; i < hostWindows.monitors; i++) {
    RECT r = monitorRect(i);
    // Right edges are exclusive, hence the + 1. With two monitors on a width of 1024, x = 1100 is
    // 1100 - 512 + 1 = 589 from monitor 0 and 77 from monitor 1.
    long dx = p.x < r.left ? r.left - p.x : p.x >= r.right ? p.x - r.right + 1 : 0;
    long dy = p.y < r.top ? r.top - p.y : p.y >= r.bottom ? p.y - r.bottom + 1 : 0;
    long d = dx + dy;
    // Strictly less, so on a tie the lower index wins.
    if (bestDistance < 0 || d < bestDistance) best = i, bestDistance = d;
  }
  return bestDistance == 0 ? best : -1 - best;
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  hostWaitLock();
  windowsStart();
  int i = nearestMonitor(point);
  hostWaitUnlock();
  if (i >= 0) return monitorHandle(i);
  if (flags == MONITOR_DEFAULTTOPRIMARY) return monitorHandle(0);
  // Undoes the encoding: -2 becomes -1 + 2 = 1, the second monitor.
  if (flags == MONITOR_DEFAULTTONEAREST) return monitorHandle(-1 - i);
  return nullptr;
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
  RECT r;
  if (!GetWindowRect(window, &r)) return nullptr;
  // The centre of the window decides, not the monitor it overlaps most.
  return MonitorFromPoint({(r.left + r.right) / 2, (r.top + r.bottom) / 2}, flags);
}

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
  if (!rect) return FALSE;
  *rect = {left, top, right, bottom};
  return TRUE;
}

BOOL SetRectEmpty(LPRECT rect) { return SetRect(rect, 0, 0, 0, 0); }
BOOL IsRectEmpty(const RECT *rect) { return !rect || rect->right <= rect->left || rect->bottom <= rect->top; }

BOOL UnionRect(LPRECT out, const RECT *a, const RECT *b) {
  if (!out || !a || !b) return FALSE;
  // An empty rectangle adds nothing to the union, even if its coordinates lie far outside the
  // other one.
  if (IsRectEmpty(a)) *out = IsRectEmpty(b) ? RECT{} : *b;
  else if (IsRectEmpty(b)) *out = *a;
  else *out = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right), std::max(a->bottom, b->bottom)};
  return !IsRectEmpty(out);
}

BOOL IntersectRect(LPRECT out, const RECT *a, const RECT *b) {
  if (!out || !a || !b) return FALSE;
  // Built in a local first, so out may be a or b, as EnumDisplayMonitors needs. Rectangles that
  // only touch give an empty result, stored as all zeros.
  RECT r = {std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
  *out = IsRectEmpty(&r) ? RECT{} : r;
  return !IsRectEmpty(out);
}

BOOL OffsetRect(LPRECT rect, int dx, int dy) {
  if (!rect) return FALSE;
  rect->left += dx, rect->right += dx, rect->top += dy, rect->bottom += dy;
  return TRUE;
}

// Left and top are inside, right and bottom are not, so a point on a shared edge belongs to just
// one of two adjoining rectangles.
BOOL PtInRect(const RECT *rect, POINT p) { return rect && p.x >= rect->left && p.x < rect->right && p.y >= rect->top && p.y < rect->bottom; }

// Compares coordinates, so two empty rectangles at different places are not equal; a null on
// either side gives FALSE.
BOOL EqualRect(const RECT *a, const RECT *b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
