// First bodies of the window system: every call fails cleanly until built.
#include "hostWindowTest.h"
#include "hostError.h"
#include "hostMemory.h"
#include "hostCodePage.h"

// Gives the window, input, drawing, message and global memory calls bodies that do no work, so
// code using them links and takes its failure paths. The Win32 entry points, and the host calls
// that answer a number, record ERROR_CALL_NOT_IMPLEMENTED as the last error and return 0, null or
// FALSE according to their type. The host hooks returning void are empty, and those returning bool
// answer false without touching the last error. No arguments are read, no output buffers are
// written and no callbacks run, so the last error is the one piece of state involved and the calls
// need no particular order.
ATOM RegisterClassExW(const WNDCLASSEXW *windowClass) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
DWORD GetClassLongW(HWND window, int index) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL DestroyWindow(HWND window) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// The three state queries that start here answer FALSE for whatever handle they get. FALSE is also
// an ordinary answer to such a question, so a caller that doesn't look at the last error takes it
// as "not a window", "hidden" or "disabled".
BOOL IsWindow(HWND window) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL IsWindowVisible(HWND window) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL IsWindowEnabled(HWND window) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL IsIconic(HWND window) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// In Win32 the result of ShowWindow is the earlier visibility, not success: 0 says the window was
// hidden before. EnableWindow below is similar, where 0 says the window was not disabled before.
BOOL ShowWindow(HWND window, int command) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL UpdateWindow(HWND window) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL EnableWindow(HWND window, BOOL enable) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// The rectangle is left as the caller had it. Code that ignores the FALSE goes on with whatever
// its RECT held before, so the result has to be tested before the fields are used. The same holds
// for GetClientRect and for the point conversions below.
BOOL GetWindowRect(HWND window, LPRECT rect) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL GetClientRect(HWND window, LPRECT rect) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL ClientToScreen(HWND window, POINT *point) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL ScreenToClient(HWND window, POINT *point) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// Null is also how a walk over sibling or child windows ends, so a loop of the form "while (w =
// GetWindow(w, ...))" stops at its first step and sees an empty list.
HWND GetWindow(HWND window, UINT command) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HWND GetTopWindow(HWND window) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HWND GetParent(HWND window) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HWND GetDesktopWindow() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HWND WindowFromPoint(POINT point) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// A stored window long may itself be 0, so the result alone doesn't show failure; the last error
// does.
LONG GetWindowLongW(HWND window, int index) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// Win32 returns the previous value here, which may be 0. Careful callers therefore clear the last
// error first and test it afterwards: after SetLastError(0), this call gives 0 with
// ERROR_CALL_NOT_IMPLEMENTED set, which they read as a failure.
LONG SetWindowLongW(HWND window, int index, LONG value) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// The thread id comes back as 0 and processId is not written, even when a pointer is given, so a
// caller must set its variable beforehand if it reads it regardless.
DWORD GetWindowThreadProcessId(HWND window, DWORD *processId) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC callback, LPARAM data) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// The callback is not run, so anything it would gather through data keeps its starting value.
// EnumThreadWindows above and EnumDisplayMonitors further down behave alike.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM data) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// Returns a length of 0 without storing a terminator. A caller that treats the buffer as a string
// must have put a null character in it first.
int GetWindowTextW(HWND window, LPWSTR buffer, int size) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// Messages get no default handling. A window procedure that forwards to this passes on 0, which
// for WM_NCCREATE means that creation is refused, while for many other messages it means
// "handled".
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HWND GetActiveWindow() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HWND SetActiveWindow(HWND window) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HWND GetForegroundWindow() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL SetForegroundWindow(HWND window) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HWND GetFocus() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// Win32 answers with the window that had the focus before, and null can also mean there was none.
// SetActiveWindow and SetCapture share this double meaning, so a caller that restores the old
// window later has nothing to restore.
HWND SetFocus(HWND window) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HWND GetCapture() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HWND SetCapture(HWND window) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL ReleaseCapture() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL AttachThreadInput(DWORD attach, DWORD attachTo, BOOL join) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL InvalidateRect(HWND window, const RECT *rect, BOOL erase) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL ValidateRect(HWND window, const RECT *rect) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// FALSE is also the normal answer when nothing needs painting, so a caller polling for an update
// region finds none and its rect stays unwritten.
BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL erase) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL RedrawWindow(HWND window, const RECT *rect, void *region, UINT flags) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// Neither a device context nor the PAINTSTRUCT is filled in. Paint code has to stop on the null
// result before it reads the paint rectangle or draws.
HDC BeginPaint(HWND window, PAINTSTRUCT *paint) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL EndPaint(HWND window, const PAINTSTRUCT *paint) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HMENU GetSystemMenu(HWND window, BOOL revert) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
int GetMenuItemCount(HMENU menu) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
UINT GetMenuItemID(HMENU menu, int position) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL DrawMenuBar(HWND window) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// 0 is a legitimate value for some metrics, and callers commonly use the result without a test.
// Sizes and positions computed from it come out as 0, and dividing by it would fail.
int GetSystemMetrics(int index) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL SystemParametersInfoW(UINT action, UINT param, LPVOID data, UINT winIni) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// As a COLORREF, 0 is black, so a caller that uses the result directly gets black for whatever
// index it asked for.
DWORD GetSysColor(int index) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HBRUSH GetSysColorBrush(int index) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// A clear high bit means the key is up, so polling code sees all keys released here and in
// GetKeyState.
SHORT GetAsyncKeyState(int key) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
SHORT GetKeyState(int key) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HCURSOR SetCursor(HCURSOR cursor) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HICON CreateIcon(HINSTANCE instance, int width, int height, BYTE planes, BYTE bitsPixel, const BYTE *andBits, const BYTE *xorBits) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL DestroyIcon(HICON icon) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL EnumDisplayMonitors(HDC dc, const RECT *clip, MONITORENUMPROC callback, LPARAM data) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO *info) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// Null comes back whatever flags ask for, including those that in Win32 fall back to the primary
// or nearest monitor. Callers that rely on such a flag still have to test the handle.
HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL SetLayeredWindowAttributes(HWND window, COLORREF key, BYTE alpha, DWORD flags) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// The rectangle helpers from here to EqualRect need no window, yet they don't compute either:
// output rectangles keep their old contents, and the tests answer FALSE, which reads as "not
// empty", "outside" or "different".
BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL SetRectEmpty(LPRECT rect) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL IsRectEmpty(const RECT *rect) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL UnionRect(LPRECT out, const RECT *a, const RECT *b) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL IntersectRect(LPRECT out, const RECT *a, const RECT *b) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL OffsetRect(LPRECT rect, int dx, int dy) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL PtInRect(const RECT *rect, POINT point) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL EqualRect(const RECT *a, const RECT *b) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HDC GetDC(HWND window) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HDC GetWindowDC(HWND window) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
int ReleaseDC(HWND window, HDC dc) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
int GetDeviceCaps(HDC dc, int index) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HGDIOBJ GetStockObject(int index) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// Null means nothing was selected, so there is no earlier object to put back. The usual save, draw
// and restore sequence must check for it before passing the value to a second SelectObject.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL DeleteObject(HGDIOBJ object) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HBRUSH CreateSolidBrush(COLORREF colour) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HPEN CreatePen(int style, int width, COLORREF colour) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
int SetBkMode(HDC dc, int mode) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
int FillRect(HDC dc, const RECT *rect, HBRUSH brush) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
int FrameRect(HDC dc, const RECT *rect, HBRUSH brush) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
COLORREF GetPixel(HDC dc, int x, int y) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL GdiFlush() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HDC CreateCompatibleDC(HDC dc) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL DeleteDC(HDC dc) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HPALETTE CreatePalette(const LOGPALETTE *palette) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL background) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
UINT RealizePalette(HDC dc) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
COLORREF GetNearestColor(HDC dc, COLORREF colour) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY *entries) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL UpdateColors(HDC dc) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// Settings and injected input are dropped without a trace: nothing is stored for a later call to
// find, and the last error keeps its value.
void hostSetScreen(int width, int height, int depth) {}
void hostSetMonitors(int count) {}
void hostSetSwapButtons(bool swapped) {}
void hostSetDragFullWindows(bool on) {}
void hostFailClassRegistrations(int successes) {}
void hostPointerMove(int x, int y) {}
void hostButton(int button, bool down) {}
void hostClick(int button) {}
void hostWheel(int delta) {}
void hostKey(int virtualKey, bool down, int repeat) {}
void hostType(const char16_t *text) {}
void hostCloseActive() {}
bool hostEndSession() { return false; }
void hostSettingChange(UINT action) {}
void hostSysColorChange() {}
void hostDeviceChange() {}
void hostSizeMove(int dx, int dy, int dw, int dh, int steps) {}
bool hostScriptStep(const char *line) { return false; }
// Stays false however often it is asked, so a loop that waits for true needs a limit of its own.
bool hostScriptDone() { return false; }
DWORD hostClockNow() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
void hostClockAdvance(DWORD milliseconds) {}
COLORREF hostScreenPixel(int x, int y) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
uint32_t hostScreenRawPixel(int x, int y) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// Answers a count of 0 and leaves the array alone, so a caller looping up to the count reads no
// entries.
int hostListWindows(HWND *windows, int size) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
void hostTraceMessages(FILE *out) {}
bool hostScreenPng(const char *path) { return false; }
bool hostWindowPng(HWND window, const char *path) { return false; }
void hostWindowsAtExit() {}
// 0 is the answer that stands for WM_QUIT, so a loop of the form "while (GetMessageW(...))" ends
// before its first dispatch. The MSG isn't filled in, and the call doesn't wait.
BOOL GetMessageW(MSG *message, HWND window, UINT first, UINT last) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
LONG GetMessageTime() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
DWORD GetMessagePos() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
BOOL InSendMessage() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HGLOBAL GlobalAlloc(UINT flags, SIZE_T size) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
LPVOID GlobalLock(HGLOBAL block) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// In Win32, 0 with a last error of NO_ERROR means the lock count reached zero, and 0 with another
// error means failure. The error set here selects the second reading.
BOOL GlobalUnlock(HGLOBAL block) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
HGLOBAL GlobalFree(HGLOBAL block) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
SIZE_T GlobalSize(HGLOBAL block) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
// FALSE marks the byte as a complete character, so code stepping through multibyte text advances
// one byte at a time.
BOOL IsDBCSLeadByte(BYTE byte) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
