// The window system: classes, windows, their Z order, activation, focus,
// capture, painting state, menus, metrics and monitors.  It is in-process,
// headless and deterministic; it starts at a thread's first window call.
//
// Handles (windows, menus, monitors, icons, cursors) are numbers of their
// kind with a serial that is never reused, so a stale or forged handle is
// recognised and refused, never followed.  A window belongs to the thread
// that created it; its procedure runs only on that thread.
//
// Settings from the environment: HOST_SCREEN=WxHxD (default 1024x768x32;
// depths 1, 2, 4, 8, 16, 24, 32; 2, 4 and 8 are palette displays, see hostGdi.h), HOST_MONITORS=N (default 1; the screen divided
// into N monitors side by side, the primary leftmost), HOST_SWAP_BUTTONS=1,
// HOST_DRAG_FULL_WINDOWS=0 (default 1), HOST_CLASS_REGISTRATIONS=N (the
// registrations after the first N fail).  hostWindowTest.h sets them too.
// Metrics and system colours are the tables in hostWindowMetrics.cpp.
//
// The sequences the window system follows, messages in order:
//
// | call                      | messages                                                              |
// |---------------------------|-----------------------------------------------------------------------|
// | CreateWindowExW           | WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE(SIZE_RESTORED), WM_MOVE, |
// |                           | then ShowWindow(SW_SHOW) when WS_VISIBLE was asked for.  WM_NCCREATE   |
// |                           | answering 0 sends WM_NCDESTROY; WM_CREATE answering -1 destroys the    |
// |                           | window (below); both answer null                                       |
// | ShowWindow, showing       | WM_SHOWWINDOW(TRUE), WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, then   |
// |                           | activation unless SW_SHOWNA, SW_SHOWNOACTIVATE or WS_EX_NOACTIVATE;    |
// |                           | the frame is drawn and the whole client area invalid (erase)           |
// | ShowWindow(SW_HIDE)       | WM_SHOWWINDOW(FALSE), WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED; then  |
// |                           | activation moves on when it was active; focus and capture are dropped  |
// | SW_MINIMIZE,              | [WM_SHOWWINDOW(TRUE) when hidden], WM_WINDOWPOSCHANGING,               |
// | SW_SHOWMINNOACTIVE        | WM_WINDOWPOSCHANGED, WM_SIZE(SIZE_MINIMIZED, 0), WM_MOVE; the frame    |
// |                           | goes to (-32000, -32000), 160 x 24; activation moves on                |
// | SW_SHOWMINIMIZED          | as SW_MINIMIZE, then the window is activated                           |
// | SW_RESTORE, minimised     | WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_SIZE(SIZE_RESTORED),     |
// |                           | WM_MOVE, activation                                                    |
// | activation A -> B         | A: WM_NCACTIVATE(0, B), WM_ACTIVATE(WA_INACTIVE, B),                   |
// |                           | [WM_ACTIVATEAPP(FALSE) when B is none]; B: [WM_QUERYNEWPALETTE on the  |
// |                           | 8-bit screen], [WM_ACTIVATEAPP(TRUE) when none was active],            |
// |                           | WM_NCACTIVATE(1, A), WM_ACTIVATE(WA_ACTIVE or                          |
// |                           | WA_CLICKACTIVE, A); old focus: WM_KILLFOCUS(B); B: WM_SETFOCUS(old);   |
// |                           | B goes to the top of its band                                          |
// | SetWindowPos              | WM_WINDOWPOSCHANGING (its WINDOWPOS may be changed), WM_WINDOWPOSCHANGED,|
// |                           | WM_SIZE and WM_MOVE when moved or sized, activation unless             |
// |                           | SWP_NOACTIVATE                                                         |
// | DestroyWindow             | the owned windows of the thread first, each whole; when visible as     |
// |                           | SW_HIDE without WM_SHOWWINDOW; WM_DESTROY, WM_NCDESTROY; the handle is |
// |                           | stale from then on                                                     |
// | a press on a window that  | WM_SETCURSOR, WM_MOUSEACTIVATE, activation (WA_CLICKACTIVE), then the  |
// | is not active             | button message                                                         |
// | size/move loop            | WM_ENTERSIZEMOVE, WM_GETMINMAXINFO, then per step SetWindowPos (each   |
// | (DefWindowProcW SC_SIZE)  | step with full-window drag, else the last) and the messages that came, |
// |                           | WM_EXITSIZEMOVE                                                        |
//
// Activation moves on to the owner when it can take it, else to the first
// window in Z order that can: visible, enabled, not minimised, without
// WS_EX_NOACTIVATE.  Disabled windows take no input.  Uncovered parts of the windows below
// a moved, hidden or destroyed window join their update regions, unless
// the window's class has CS_SAVEBITS: then what it covered is put back
// exactly and the windows below learn nothing.
#pragma once
#include "hostMessage.h"

typedef WORD ATOM;
typedef DWORD COLORREF;
struct HostMenu;
typedef HostMenu *HMENU;
struct HostIcon;
typedef HostIcon *HICON;
typedef HICON HCURSOR;
struct HostMonitor;
typedef HostMonitor *HMONITOR;
struct HostDc;
typedef HostDc *HDC;
struct HostBrush;
typedef HostBrush *HBRUSH;

typedef LRESULT (*WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
typedef BOOL (*WNDENUMPROC)(HWND window, LPARAM data);

struct RECT {
  LONG left, top, right, bottom;
};
typedef RECT *LPRECT;

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};

// lParam of WM_NCCREATE and WM_CREATE.
struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy, cx, y, x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore, fIncUpdate;
  BYTE rgbReserved[32];
};

// lParam of WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED.
struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x, y, cx, cy;
  UINT flags;
};

// lParam of WM_GETMINMAXINFO; the window system fills it first.
struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
typedef BOOL (*MONITORENUMPROC)(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM data);

enum : UINT {
  CS_VREDRAW = 0x0001,
  CS_HREDRAW = 0x0002,
  CS_DBLCLKS = 0x0008,
  CS_SAVEBITS = 0x0800,
  CS_BYTEALIGNCLIENT = 0x1000,
};

enum : DWORD {
  WS_OVERLAPPED = 0x00000000,
  WS_MAXIMIZEBOX = 0x00010000,
  WS_MINIMIZEBOX = 0x00020000,
  WS_THICKFRAME = 0x00040000,
  WS_SYSMENU = 0x00080000,
  WS_DLGFRAME = 0x00400000,
  WS_BORDER = 0x00800000,
  WS_CAPTION = 0x00C00000,
  WS_MAXIMIZE = 0x01000000,
  WS_CLIPCHILDREN = 0x02000000,
  WS_CLIPSIBLINGS = 0x04000000,
  WS_DISABLED = 0x08000000,
  WS_VISIBLE = 0x10000000,
  WS_MINIMIZE = 0x20000000,
  WS_CHILD = 0x40000000,
  WS_POPUP = 0x80000000,
};

enum : DWORD {
  WS_EX_DLGMODALFRAME = 0x00000001,
  WS_EX_TOPMOST = 0x00000008,
  WS_EX_TOOLWINDOW = 0x00000080,
  WS_EX_APPWINDOW = 0x00040000,
  WS_EX_LAYERED = 0x00080000,
  WS_EX_NOACTIVATE = 0x08000000,
};

enum : int {
  SW_HIDE = 0,
  SW_SHOWNORMAL = 1,
  SW_SHOWMINIMIZED = 2,
  SW_SHOWMAXIMIZED = 3,
  SW_SHOWNOACTIVATE = 4,
  SW_SHOW = 5,
  SW_MINIMIZE = 6,
  SW_SHOWMINNOACTIVE = 7,
  SW_SHOWNA = 8,
  SW_RESTORE = 9,
};

enum : UINT {
  SWP_NOSIZE = 0x0001,
  SWP_NOMOVE = 0x0002,
  SWP_NOZORDER = 0x0004,
  SWP_NOREDRAW = 0x0008,
  SWP_NOACTIVATE = 0x0010,
  SWP_FRAMECHANGED = 0x0020,
  SWP_SHOWWINDOW = 0x0040,
  SWP_HIDEWINDOW = 0x0080,
};

#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)(LONG_PTR)-1)
#define HWND_NOTOPMOST ((HWND)(LONG_PTR)-2)

enum : UINT { GW_HWNDFIRST = 0, GW_HWNDLAST = 1, GW_HWNDNEXT = 2, GW_HWNDPREV = 3, GW_OWNER = 4 };

// Window words: GWL_* and the class's extra bytes at 0, 4, ...
enum : int { GWL_WNDPROC = -4, GWL_HINSTANCE = -6, GWL_HWNDPARENT = -8, GWL_STYLE = -16, GWL_EXSTYLE = -20, GWL_USERDATA = -21 };
enum : int { GCL_STYLE = -26, GCW_ATOM = -32 };

enum : WPARAM { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };
enum : WPARAM { WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2 };
enum : LRESULT { MA_ACTIVATE = 1, MA_NOACTIVATE = 3 };
enum : LRESULT { HTNOWHERE = 0, HTCLIENT = 1, HTCAPTION = 2, HTSYSMENU = 3, HTBORDER = 18 };
enum : WPARAM { ICON_SMALL = 0, ICON_BIG = 1 };

// System commands (WM_SYSCOMMAND wParam and the system menu's items).
enum : UINT {
  SC_SIZE = 0xF000,
  SC_MOVE = 0xF010,
  SC_MINIMIZE = 0xF020,
  SC_MAXIMIZE = 0xF030,
  SC_CLOSE = 0xF060,
  SC_KEYMENU = 0xF100,
  SC_RESTORE = 0xF120,
  SC_TASKLIST = 0xF130,
};
enum : UINT { MF_BYCOMMAND = 0x0000, MF_SEPARATOR = 0x0800, MF_BYPOSITION = 0x0400 };

enum : UINT {
  RDW_INVALIDATE = 0x0001,
  RDW_ERASE = 0x0004,
  RDW_VALIDATE = 0x0008,
  RDW_ALLCHILDREN = 0x0080,
  RDW_UPDATENOW = 0x0100,
  RDW_FRAME = 0x0400,
};

enum : int {
  VK_LBUTTON = 0x01,
  VK_RBUTTON = 0x02,
  VK_MBUTTON = 0x04,
  VK_BACK = 0x08,
  VK_TAB = 0x09,
  VK_RETURN = 0x0D,
  VK_SHIFT = 0x10,
  VK_CONTROL = 0x11,
  VK_MENU = 0x12,
  VK_ESCAPE = 0x1B,
  VK_SPACE = 0x20,
  VK_PRIOR = 0x21,
  VK_NEXT = 0x22,
  VK_END = 0x23,
  VK_HOME = 0x24,
  VK_LEFT = 0x25,
  VK_UP = 0x26,
  VK_RIGHT = 0x27,
  VK_DOWN = 0x28,
  VK_INSERT = 0x2D,
  VK_DELETE = 0x2E,
  VK_HELP = 0x2F,
  VK_F1 = 0x70,
  VK_F24 = 0x87,
  VK_NUMLOCK = 0x90,
};

// Key-state word of mouse messages (low word of wParam).
enum : WPARAM { MK_LBUTTON = 0x1, MK_RBUTTON = 0x2, MK_SHIFT = 0x4, MK_CONTROL = 0x8, MK_MBUTTON = 0x10 };

// The metrics, with their values (other indices answer 0).
enum : int {
  SM_CXSCREEN = 0,  // the primary monitor
  SM_CYSCREEN = 1,  // the primary monitor
  SM_CYCAPTION = 4,  // 20
  SM_CXBORDER = 5,  // 1
  SM_CYBORDER = 6,  // 1
  SM_CXFIXEDFRAME = 7,  // 3
  SM_CYFIXEDFRAME = 8,  // 3
  SM_CXICON = 11,  // 32
  SM_CYICON = 12,  // 32
  SM_CXCURSOR = 13,  // 32
  SM_CYCURSOR = 14,  // 32
  SM_CYMENU = 15,  // 20
  SM_CXFULLSCREEN = 16,  // the primary monitor's width
  SM_CYFULLSCREEN = 17,  // its height less SM_CYCAPTION
  SM_SWAPBUTTON = 23,  // the setting
  SM_CXMIN = 28,  // 112
  SM_CYMIN = 29,  // 27
  SM_CXSIZEFRAME = 32,  // 4
  SM_CYSIZEFRAME = 33,  // 4
  SM_CXDOUBLECLK = 36,  // 4
  SM_CYDOUBLECLK = 37,  // 4
  SM_CXSMICON = 49,  // 16
  SM_CYSMICON = 50,  // 16
  SM_CYSMCAPTION = 51,  // 16
  SM_XVIRTUALSCREEN = 76,  // 0
  SM_YVIRTUALSCREEN = 77,  // 0
  SM_CXVIRTUALSCREEN = 78,  // the screen
  SM_CYVIRTUALSCREEN = 79,  // the screen
  SM_CMONITORS = 80,  // HOST_MONITORS
};

// The system colours, 0x00BBGGRR (index 25 is 0xB5B5B5; others 0).
enum : int {
  COLOR_SCROLLBAR = 0,  // 0xC8C8C8
  COLOR_BACKGROUND = 1,  // 0x808000 (the desktop)
  COLOR_ACTIVECAPTION = 2,  // 0x800000
  COLOR_INACTIVECAPTION = 3,  // 0x808080
  COLOR_MENU = 4,  // 0xC8D0D4
  COLOR_WINDOW = 5,  // 0xFFFFFF
  COLOR_WINDOWFRAME = 6,  // 0x000000
  COLOR_MENUTEXT = 7,  // 0x000000
  COLOR_WINDOWTEXT = 8,  // 0x000000
  COLOR_CAPTIONTEXT = 9,  // 0xFFFFFF
  COLOR_ACTIVEBORDER = 10,  // 0xC8D0D4
  COLOR_INACTIVEBORDER = 11,  // 0xB4B4B4
  COLOR_APPWORKSPACE = 12,  // 0x808080
  COLOR_HIGHLIGHT = 13,  // 0x6A240A
  COLOR_HIGHLIGHTTEXT = 14,  // 0xFFFFFF
  COLOR_BTNFACE = 15,  // 0xC8D0D4
  COLOR_BTNSHADOW = 16,  // 0x808080
  COLOR_GRAYTEXT = 17,  // 0x808080
  COLOR_BTNTEXT = 18,  // 0x000000
  COLOR_INACTIVECAPTIONTEXT = 19,  // 0xC8D0D4
  COLOR_BTNHIGHLIGHT = 20,  // 0xFFFFFF
  COLOR_3DDKSHADOW = 21,  // 0x404040
  COLOR_3DLIGHT = 22,  // 0xC8D0D4
  COLOR_INFOTEXT = 23,  // 0x000000
  COLOR_INFOBK = 24,  // 0xE1FFFF
  COLOR_HOTLIGHT = 26,  // 0x800000
  COLOR_GRADIENTACTIVECAPTION = 27,  // 0xF0CAA6
  COLOR_GRADIENTINACTIVECAPTION = 28,  // 0xC0C0C0
  COLOR_MENUHILIGHT = 29,  // 0x6A240A
  COLOR_MENUBAR = 30,  // 0xC8D0D4
};

enum : UINT { SPI_SETDRAGFULLWINDOWS = 0x0025, SPI_GETDRAGFULLWINDOWS = 0x0026 };
enum : DWORD { MONITOR_DEFAULTTONULL = 0, MONITOR_DEFAULTTOPRIMARY = 1, MONITOR_DEFAULTTONEAREST = 2 };
enum : DWORD { MONITORINFOF_PRIMARY = 1 };
enum : DWORD { LWA_COLORKEY = 0x1, LWA_ALPHA = 0x2 };

// Classes.  A class is known by its name (without case) and the instance;
// the answer is its atom, which GetClassLongW(GCW_ATOM) gives back for its
// windows.  0 with ERROR_CLASS_ALREADY_EXISTS for a name already taken, and
// with ERROR_NOT_ENOUGH_MEMORY when the test setting makes it fail.
ATOM RegisterClassExW(const WNDCLASSEXW *windowClass);
// Fails with ERROR_CLASS_HAS_WINDOWS while windows of the class live.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
DWORD GetClassLongW(HWND window, int index);

// Windows.  The class is a name or an atom (MAKEINTATOM); position and size
// are those of the frame; the parent is the owner of a top-level window.
// Fails with ERROR_CANNOT_FIND_WND_CLASS, ERROR_INVALID_WINDOW_HANDLE (a
// stale parent), or as its procedure refuses the creation.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter);
#define MAKEINTATOM(atom) ((LPCWSTR)(ULONG_PTR)(WORD)(atom))
// Only the owner thread destroys a window: ERROR_ACCESS_DENIED otherwise.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window);
BOOL IsWindowEnabled(HWND window);
BOOL IsIconic(HWND window);
// Answers whether the window was visible before.
BOOL ShowWindow(HWND window, int command);
// Sends WM_PAINT at once when the window has an update region.
BOOL UpdateWindow(HWND window);
// Answers whether the window was disabled before.  Disabling the active or
// focused window leaves it so; a disabled window takes no input.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL GetWindowRect(HWND window, LPRECT rect);
// The client rectangle at (0, 0): the frame less its borders and caption.
BOOL GetClientRect(HWND window, LPRECT rect);
BOOL ClientToScreen(HWND window, POINT *point);
BOOL ScreenToClient(HWND window, POINT *point);
// Enlarges a client rectangle to the frame of a window of that style:
// borders and caption from the metrics table; a menu adds SM_CYMENU.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);
// Top-level windows in one Z order, topmost (WS_EX_TOPMOST) first.
HWND GetWindow(HWND window, UINT command);
HWND GetTopWindow(HWND window);
// The owner of a WS_POPUP window; null for other top-level windows (their
// owner is GetWindow(window, GW_OWNER)).
HWND GetParent(HWND window);
HWND GetDesktopWindow();
// The topmost visible window at the screen point, or null.
HWND WindowFromPoint(POINT point);
LONG GetWindowLongW(HWND window, int index);
LONG SetWindowLongW(HWND window, int index, LONG value);
DWORD GetWindowThreadProcessId(HWND window, DWORD *processId);
// Top-level windows of the thread (EnumThreadWindows) or all (EnumWindows),
// in Z order; stops when the callback answers FALSE.
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC callback, LPARAM data);
BOOL EnumWindows(WNDENUMPROC callback, LPARAM data);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR buffer, int size);
// The cases of the default procedure: WM_NCCREATE answers 1 (and takes the
// title); WM_CLOSE destroys the window; WM_SETTEXT/WM_GETTEXT/
// WM_GETTEXTLENGTH the title; WM_ERASEBKGND fills with the class brush;
// WM_NCACTIVATE redraws the frame as active or not and answers 1;
// WM_MOUSEACTIVATE MA_ACTIVATE; WM_NCHITTEST by the frame; WM_SYSCOMMAND:
// SC_CLOSE sends WM_CLOSE, SC_MINIMIZE/SC_RESTORE/SC_MAXIMIZE show,
// SC_SIZE/SC_MOVE run the size/move loop; WM_QUERYENDSESSION answers 1;
// WM_GETMINMAXINFO, WM_SETICON and WM_GETICON keep their words; WM_PAINT
// validates; everything else answers 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// There is one active window, one focus and one capture; a thread sees
// them (GetActiveWindow, GetFocus, GetCapture) and sets them only for
// windows of its input group: itself, or the threads joined with
// AttachThreadInput.  The key state is one for all threads.
HWND GetActiveWindow();
HWND SetActiveWindow(HWND window);
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND window);
HWND GetFocus();
// Activates a window that is not active first; a WS_EX_NOACTIVATE window
// that is not active takes neither (null).
HWND SetFocus(HWND window);
HWND GetCapture();
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
BOOL AttachThreadInput(DWORD attach, DWORD attachTo, BOOL join);

// Painting state: each window has an update region (a rectangle list) and
// an erase flag; WM_PAINT is generated while the region is not empty.
BOOL InvalidateRect(HWND window, const RECT *rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT *rect);
BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL erase);
BOOL RedrawWindow(HWND window, const RECT *rect, void *region, UINT flags);
// Takes the update region: the context is clipped to it, WM_ERASEBKGND is
// sent first when asked; the region is empty afterwards.
HDC BeginPaint(HWND window, PAINTSTRUCT *paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT *paint);

// System menus as readable state: the standard items (Restore, Move, Size,
// Minimize, Maximize, separator, Close) until changed.
HMENU GetSystemMenu(HWND window, BOOL revert);
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);
BOOL DrawMenuBar(HWND window);

int GetSystemMetrics(int index);
// SPI_GETDRAGFULLWINDOWS writes a BOOL at data; SPI_SETDRAGFULLWINDOWS sets
// it from the first argument and, with the second flag, broadcasts
// WM_SETTINGCHANGE.
BOOL SystemParametersInfoW(UINT action, UINT param, LPVOID data, UINT winIni);
DWORD GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);
// 0x8000 while the key or physical button is down (injected state), with
// bit 0 set when it went down since the last call.
SHORT GetAsyncKeyState(int key);
// The key state of the input group as of the last message taken: 0x8000
// down, 1 toggled.
SHORT GetKeyState(int key);
HCURSOR SetCursor(HCURSOR cursor);
// Icons keep their size, AND mask and colour bits (rows of 16-bit units, as
// CreateBitmap's, at 1, 4, 8, 16, 24 or 32 bits; 4 and 8 bits index the
// stock table of such bitmaps).  DrawIcon makes each destination pixel
// (destination AND mask) XOR colour: the colour where the mask is 0, the
// destination XOR the colour where it is 1.
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
HICON CreateIcon(HINSTANCE instance, int width, int height, BYTE planes, BYTE bitsPixel, const BYTE *andBits,
                 const BYTE *xorBits);
BOOL DestroyIcon(HICON icon);

// Monitors, in HOST_MONITORS order.
BOOL EnumDisplayMonitors(HDC dc, const RECT *clip, MONITORENUMPROC callback, LPARAM data);
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO *info);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
HMONITOR MonitorFromWindow(HWND window, DWORD flags);

// A layered window keeps its own surface, which its device contexts draw
// on, and is composed into the screen image once its attributes are set
// (before that it is not seen); each call replaces the flags of the last.
// Reads of the screen's context leave it out.
BOOL SetLayeredWindowAttributes(HWND window, COLORREF key, BYTE alpha, DWORD flags);

// Rectangles.
BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom);
BOOL SetRectEmpty(LPRECT rect);
BOOL IsRectEmpty(const RECT *rect);
BOOL UnionRect(LPRECT out, const RECT *a, const RECT *b);
BOOL IntersectRect(LPRECT out, const RECT *a, const RECT *b);
BOOL OffsetRect(LPRECT rect, int dx, int dy);
BOOL PtInRect(const RECT *rect, POINT point);
BOOL EqualRect(const RECT *a, const RECT *b);
