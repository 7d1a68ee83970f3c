// Desktop services: cursors, the pointer's position, the clipboard, the
// beep, and what tests see of icons.  Cursors are AND and XOR planes (rows
// of 16-bit units, pixel 0 in the top bit of the first byte): AND 1 and XOR 0 leaves the screen, AND 0
// paints black (XOR 0) or white (XOR 1), AND 1 with XOR 1 inverts.  The
// standard cursors (LoadCursorW with no instance and an IDC_ id) are
// built-in 32 x 32 shapes, made once and shared; DestroyCursor refuses them.
// The clipboard is in-process: one thread has it open at a time, and data
// handed to it (a global block for CF_UNICODETEXT, a bitmap or a palette)
// becomes its own, freed when it is emptied or the format is set again.
#pragma once
#include <vector>
#include "hostWindow.h"

enum : WORD {
  IDC_ARROW = 32512,
  IDC_IBEAM = 32513,
  IDC_WAIT = 32514,
  IDC_CROSS = 32515,
  IDC_UPARROW = 32516,
  IDC_SIZENWSE = 32642,
  IDC_SIZENESW = 32643,
  IDC_SIZEWE = 32644,
  IDC_SIZENS = 32645,
  IDC_SIZEALL = 32646,
  IDC_NO = 32648,
  IDC_HAND = 32649,
  IDC_APPSTARTING = 32650,
  IDC_HELP = 32651,
};

enum : UINT { CF_BITMAP = 2, CF_PALETTE = 9, CF_UNICODETEXT = 13 };
enum : DWORD { ERROR_CLIPBOARD_NOT_OPEN = 1418 };

HCURSOR CreateCursor(HINSTANCE instance, int hotX, int hotY, int width, int height, const void *andPlane,
                     const void *xorPlane);
// The standard cursor of an IDC_ id (instance null), else null.
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
BOOL DestroyCursor(HCURSOR cursor);
// SetCursor (hostWindow.h) answers the previous cursor; GetCursor the current.
HCURSOR GetCursor();
BOOL GetCursorPos(POINT *point);
// Moves the injected pointer, with the WM_MOUSEMOVE of a move.
BOOL SetCursorPos(int x, int y);

BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE SetClipboardData(UINT format, HANDLE data);
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);

BOOL MessageBeep(UINT type);

// For tests: a cursor's size, hot spot and planes (2 bytes per 16 pixels a
// row); false for no cursor.  The beeps so far.
bool hostCursorPlanes(HCURSOR cursor, int *width, int *height, POINT *hot, std::vector<BYTE> *andPlane,
                      std::vector<BYTE> *xorPlane);
int hostBeepCount();
// For tests: an icon's size, AND bits and colours (one per pixel, rows
// top-down); false for no icon.  How many icons are alive.  The last
// DrawIcon of a live icon: the icon, the context's window (null for the
// screen or memory) and the point.
bool hostIconPixels(HICON icon, int *width, int *height, std::vector<BYTE> *andBits, std::vector<COLORREF> *colours);
int hostIconCount();
struct HostIconDraw {
  HICON icon;
  HWND window;
  POINT at;
};
HostIconDraw hostLastIconDraw();
