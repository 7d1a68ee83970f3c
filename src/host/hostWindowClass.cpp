// Window classes and atoms, the default window procedure, system menus.
#include <cstdlib>
#include <algorithm>
#include "hostError.h"
#include "hostGdi.h"
#include "hostWindowState.h"

// Registers window classes, keeps a system menu per window and gives messages their default
// handling, all on shared state guarded by the wait lock. Registration stores the class name in
// lower case, so findClass matches names whatever their ASCII case, or matches atoms directly.
// Menu records sit in a table indexed by the serial inside the handle and are made at a window's
// first GetSystemMenu. DefWindowProcW answers from the window's fields with the lock held, then
// releases it before the actions that can run window procedures.
static std::u16string folded(LPCWSTR name) {
  std::u16string s;
  for (; *name; name++) s += (*name >= 'A' && *name <= 'Z') ? (char16_t)(*name + 32) : *name;
  return s;
}

// An atom comes as a small integer cast to a pointer, so it must be recognised before the name is
// read as a string. A failed lookup sets no error; the callers choose their own.
HostClass *findClass(LPCWSTR name) {
  if (!name) return nullptr;
  if (IS_INTRESOURCE(name)) {
    for (HostClass *c = hostWindows.classes; c; c = c->next)
      if (c->atom == (ATOM)(uintptr_t)name) return c;
    return nullptr;
  }
  std::u16string key = folded(name);
  for (HostClass *c = hostWindows.classes; c; c = c->next)
    if (c->name == key) return c;
  return nullptr;
}

ATOM RegisterClassExW(const WNDCLASSEXW *windowClass) {
  if (!windowClass || windowClass->cbSize != sizeof(WNDCLASSEXW) || !windowClass->lpszClassName ||
      !windowClass->lpfnWndProc || IS_INTRESOURCE(windowClass->lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  hostWaitLock();
  windowsStart();
  DWORD error = ERROR_SUCCESS;
  // The allowance is tested before the name, so once it is 0 even a duplicate reports
  // ERROR_NOT_ENOUGH_MEMORY.
  if (hostWindows.classSuccesses == 0) error = ERROR_NOT_ENOUGH_MEMORY;
  else if (findClass(windowClass->lpszClassName)) error = ERROR_CLASS_ALREADY_EXISTS;
  ATOM atom = 0;
  if (!error) {
    // A negative allowance is unlimited and stays as it is. From 2 it goes to 1, then 0, and the
    // third registration fails; failed attempts use up nothing.
    if (hostWindows.classSuccesses > 0) hostWindows.classSuccesses--;
    HostClass *c = new HostClass();
    c->atom = atom = hostWindows.nextAtom++;
    c->name = folded(windowClass->lpszClassName);
    c->info = *windowClass;
    // The caller's strings need not outlive the call, so their pointers are dropped; c->name holds
    // the copy that lookups use.
    c->info.lpszClassName = nullptr;
    c->info.lpszMenuName = nullptr;
    c->next = hostWindows.classes;
    hostWindows.classes = c;
  }
  hostWaitUnlock();
  if (error) SetLastError(error);
  return atom;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
  hostWaitLock();
  windowsStart();
  HostClass *c = findClass(className);
  // Windows point straight at their class record, so it can't be deleted while any still count on
  // it.
  DWORD error = !c ? (DWORD)ERROR_CLASS_DOES_NOT_EXIST : c->windows ? (DWORD)ERROR_CLASS_HAS_WINDOWS : (DWORD)ERROR_SUCCESS;
  if (!error) {
    // Walking the links rather than the records lets the head be removed like any other. The loop
    // ends because findClass found c in this list under the same lock.
    HostClass **link = &hostWindows.classes;
    while (*link != c) link = &(*link)->next;
    *link = c->next;
    delete c;
  }
  hostWaitUnlock();
  if (error) SetLastError(error);
  return !error;
}

DWORD GetClassLongW(HWND window, int index) {
  hostWaitLock();
  HostWin *w = windowOf(window);
  DWORD answer = 0;
  if (w && index == GCW_ATOM) answer = w->cls->atom;
  else if (w && index == GCL_STYLE) answer = w->cls->info.style;
  else if (w) SetLastError(ERROR_INVALID_INDEX);
  hostWaitUnlock();
  return answer;
}

// System menus: a list of command ids (0 a separator) per window.
struct HostMenuRecord {
  std::vector<UINT> items;
};
static std::vector<HostMenuRecord *> &menus = *new std::vector<HostMenuRecord *>(1);  // never destroyed

static const UINT standardSystemMenu[] = {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, 0, SC_CLOSE};

static HostMenuRecord *menuOf(HMENU menu) {
  return handleRecord(menus, menu, kindMenu, ERROR_INVALID_MENU_HANDLE);
}

void hostMenuFree(HMENU menu) {
  HostMenuRecord *m = menu ? menuOf(menu) : nullptr;
  if (!m) return;
  // The slot is emptied, not erased, so the serials of other menus stay valid and the old handle
  // no longer finds a record.
  menus[handleSerial((uint32_t)(uintptr_t)menu)] = nullptr;
  delete m;
}

HMENU GetSystemMenu(HWND window, BOOL revert) {
  hostWaitLock();
  HostWin *w = windowOf(window);
  HMENU answer = nullptr;
  if (w && (w->style & WS_SYSMENU)) {
    HostMenuRecord *m = w->systemMenu ? menuOf(w->systemMenu) : nullptr;
    if (!m) {
      m = new HostMenuRecord();
      // The size before push_back is the index the record will get. Slot 0 is filled from the
      // start, so the first menu has serial 1.
      w->systemMenu = (HMENU)(uintptr_t)handleValue(kindMenu, (uint32_t)menus.size());
      menus.push_back(m);
      // A new record is empty and must be filled whatever the caller asked. Later calls keep
      // removed items out until revert is true.
      revert = TRUE;
    }
    if (revert) m->items.assign(std::begin(standardSystemMenu), std::end(standardSystemMenu));
    answer = w->systemMenu;
  }
  hostWaitUnlock();
  return answer;
}

BOOL RemoveMenu(HMENU menu, UINT item, UINT flags) {
  hostWaitLock();
  HostMenuRecord *m = menuOf(menu);
  bool removed = false;
  if (m && (flags & MF_BYPOSITION)) {
    if (item < m->items.size()) m->items.erase(m->items.begin() + item), removed = true;
  } else if (m) {
    auto at = std::find(m->items.begin(), m->items.end(), item);
    // Separators are stored as 0, so a removal by command refuses 0; they can go only by position.
    if (item && at != m->items.end()) m->items.erase(at), removed = true;
  }
  hostWaitUnlock();
  if (m && !removed) SetLastError(ERROR_NOT_FOUND);
  return removed;
}

int GetMenuItemCount(HMENU menu) {
  hostWaitLock();
  HostMenuRecord *m = menuOf(menu);
  int count = m ? (int)m->items.size() : -1;
  hostWaitUnlock();
  return count;
}

UINT GetMenuItemID(HMENU menu, int position) {
  hostWaitLock();
  HostMenuRecord *m = menuOf(menu);
  UINT id = m && position >= 0 && (size_t)position < m->items.size() ? m->items[position] : (UINT)-1;
  hostWaitUnlock();
  return id;
}

BOOL DrawMenuBar(HWND window) { return IsWindow(window); }

static LRESULT hitTest(HostWin *w, LPARAM lParam) {
  // The casts through SHORT keep the sign: a low word of 0xFFF6 is x = -10, not 65526.
  POINT p = {(SHORT)(lParam & 0xFFFF), (SHORT)((lParam >> 16) & 0xFFFF)};
  RECT c = clientRect(w), f = w->frame;
  if (p.x < f.left || p.x >= f.right || p.y < f.top || p.y >= f.bottom) return HTNOWHERE;
  if (p.x >= c.left && p.x < c.right && p.y >= c.top && p.y < c.bottom) return HTCLIENT;
  // Only the strip straight above the client area is caption; the corners beside it count as
  // border.
  return p.y < c.top && p.x >= c.left && p.x < c.right ? HTCAPTION : HTBORDER;
}

static LRESULT eraseWithClassBrush(HWND window, HDC dc) {
  hostWaitLock();
  HostWin *w = windowOf(window, false);
  HBRUSH brush = w ? w->cls->info.hbrBackground : nullptr;
  // The brush is read under the lock, but the painting calls come after its release.
  hostWaitUnlock();
  if (!brush) return 0;
  RECT r;
  GetClientRect(window, &r);
  FillRect(dc, &r, brush);
  return 1;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  hostWaitLock();
  HostWin *w = windowOf(window);
  if (!w) {
    hostWaitUnlock();
    return 0;
  }
  LRESULT answer = 0;
  switch (message) {
  case WM_NCCREATE: {
    const CREATESTRUCTW *create = (const CREATESTRUCTW *)lParam;
    if (create && create->lpszName) w->title = create->lpszName;
    answer = TRUE;
    break;
  }
  case WM_SETTEXT:
    w->title = lParam ? (const char16_t *)lParam : u"";
    answer = TRUE;
    break;
  case WM_GETTEXTLENGTH: answer = (LRESULT)w->title.size(); break;
  case WM_GETTEXT: {
    int size = (int)wParam;
    LPWSTR out = (LPWSTR)lParam;
    if (out && size > 0) {
      // One place is kept for the terminator: with size 5 and a title of 8, 4 characters are
      // copied and 4 is returned.
      int n = std::min(size - 1, (int)w->title.size());
      std::copy(w->title.begin(), w->title.begin() + n, out);
      out[n] = 0;
      answer = n;
    }
    break;
  }
  case WM_NCACTIVATE:
    w->active = wParam != 0;
    drawFrame(w);
    answer = TRUE;
    break;
  case WM_MOUSEACTIVATE: answer = MA_ACTIVATE; break;
  case WM_NCHITTEST: answer = hitTest(w, lParam); break;
  case WM_QUERYENDSESSION: answer = TRUE; break;
  case WM_SETICON:
    // The old icon must be taken as the answer before the new one overwrites it.
    if (wParam == ICON_BIG) answer = (LRESULT)w->iconBig, w->iconBig = (WPARAM)lParam;
    else answer = (LRESULT)w->iconSmall, w->iconSmall = (WPARAM)lParam;
    break;
  case WM_GETICON: answer = (LRESULT)(wParam == ICON_BIG ? w->iconBig : w->iconSmall); break;
  default: break;
  }
  hostWaitUnlock();
  // The second switch runs unlocked, as procedures called from here must not find the lock held.
  // The window may be gone by now, so it uses the handle, not w.
  switch (message) {
  case WM_CLOSE: DestroyWindow(window); break;
  case WM_ERASEBKGND: answer = eraseWithClassBrush(window, (HDC)wParam); break;
  case WM_PAINT: {
    PAINTSTRUCT paint;
    BeginPaint(window, &paint);
    EndPaint(window, &paint);
    break;
  }
  case WM_SYSCOMMAND:
    // The low four bits are not part of the command: 0xF063 is handled as SC_CLOSE, 0xF060.
    switch (wParam & 0xFFF0) {
    // Closing goes through the window's own procedure, which can decline; the window is destroyed
    // only if WM_CLOSE comes back here.
    case SC_CLOSE: callWindow(window, WM_CLOSE, 0, 0); break;
    case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); break;
    case SC_RESTORE:
    case SC_MAXIMIZE: ShowWindow(window, SW_RESTORE); break;
    case SC_SIZE:
    case SC_MOVE: sizeMoveLoop(window); break;
    default: break;
    }
    break;
  default: break;
  }
  return answer;
}
