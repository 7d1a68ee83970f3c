// What tests (and HOST_INPUT_SCRIPT) do to the window system from outside:
// settings, injected input, the message clock, pixel reads, window lists,
// message traces and pictures.
//
// Input goes where the platform's would: pointer and button messages to the
// capture, else the topmost visible window under the pointer (none to a
// disabled one), the wheel and keys to the focus window, else the active
// one (the wheel: else the one under the pointer).  Each is an input message
// of the owner thread's queue, stamped with the virtual clock, which moves
// on 10 ms with every message injected.
//
// Keys and characters (TranslateMessage) follow one layout table:
//
// | virtual key                      | character plain | with Shift |
// |----------------------------------|-----------------|------------|
// | 'A' to 'Z' (0x41-0x5A)           | 'a' to 'z'      | 'A'-'Z'    |
// | '0' to '9' (0x30-0x39)           | '0' to '9'      | ")!@#$%^&*(" |
// | VK_SPACE                         | ' '             | ' '        |
// | VK_RETURN                        | 13              | 13         |
// | VK_BACK                          | 8               | 8          |
// | VK_TAB                           | 9               | 9          |
// | VK_ESCAPE                        | 27              | 27         |
// | other keys                       | none            | none       |
//
// With Control held, 'A' to 'Z' give 1 to 26 and Backspace 127.  hostType
// sends characters of the table as their keys; any other character (above
// 0x7F too) as a WM_CHAR alone, as an input method would.
#pragma once
#include <cstdint>
#include <cstdio>
#include "hostGdi.h"

// Settings, read from the environment at the window system's start unless
// set before it.  Depth 1 is accepted so that the engine can refuse it.
// hostSetScreen after the start makes the framebuffer anew, all desktop:
// windows are not redrawn.
void hostSetScreen(int width, int height, int depth);
void hostSetMonitors(int count);
void hostSetSwapButtons(bool swapped);
void hostSetDragFullWindows(bool on);
// The next count class registrations succeed, the ones after fail; -1
// makes none fail.
void hostFailClassRegistrations(int successes);
// The next CreateWindowExW (on any thread) sends WM_NCCREATE and WM_CREATE
// as usual, then fails as if WM_CREATE had answered -1: the window is
// destroyed (WM_DESTROY, WM_NCDESTROY) and the call answers null.
void hostFailNextCreation();

// Pointer to a screen point (WM_MOUSEMOVE); buttons 1 left, 2 middle,
// 3 right (physical: swapped buttons exchange the messages of 1 and 3).
void hostPointerMove(int x, int y);
void hostButton(int button, bool down);
// A second press within SM_CXDOUBLECLK and 500 ms of the clock of a class
// with CS_DBLCLKS gives the double-click message.
void hostClick(int button);
void hostWheel(int delta);
// A key going down (repeat times: the first WM_KEYDOWN, then auto-repeats
// with bit 30 of lParam set) or up.  Alt held gives the WM_SYS* messages.
void hostKey(int virtualKey, bool down, int repeat);
void hostType(const char16_t *text);
// WM_SYSCOMMAND SC_CLOSE to the active window.
void hostCloseActive();
// WM_QUERYENDSESSION to every top-level window, in Z order, until one
// answers 0; then WM_ENDSESSION with the outcome.  Answers the outcome.
bool hostEndSession();
// WM_SETTINGCHANGE (action) / WM_SYSCOLORCHANGE / WM_DEVICECHANGE
// (DBT_DEVNODES_CHANGED) / WM_DISPLAYCHANGE to every top-level window.
void hostSettingChange(UINT action);
void hostSysColorChange();
void hostDeviceChange();
// A size/move loop on the active window: WM_ENTERSIZEMOVE, then n steps
// each moving the frame's left/top by dx/n, dy/n and its size by dw/n,
// dh/n (the last step takes the rest), WM_EXITSIZEMOVE.  With full-window
// drag each step moves the window; without, only the end does.
void hostSizeMove(int dx, int dy, int dw, int dh, int steps);

// One step of an input script: "move X Y", "down B", "up B", "click B",
// "wheel D", "key VK" (down and up), "keydown VK [REPEAT]", "keyup VK",
// "type TEXT" (UTF-8, the rest of the line, blanks around it dropped), "close", "endsession",
// "sizemove DX DY DW DH N", "settingchange ACTION", "syscolor",
// "devicechange", "png FILE" (the screen), "overlay" (nothing, but the
// feeder below holds it until a window of class QARN4 exists), "#..."
// (nothing).  Numbers are
// decimal or 0x hex.  Answers false, with a message on standard error, for
// a line it cannot read.
bool hostScriptStep(const char *line);
// The script of HOST_INPUT_SCRIPT (or of hostScriptStart) is fed one step
// whenever every thread that made window calls (created windows,
// registered classes or called GetMessageW) sleeps in a message wait
// with nothing ready for it.  A thread that owns a window of class QARN4
// (the engine's drag overlay, whose loop polls the pointer) takes the next
// step itself at each GetCursorPos, unless one is still running.
// hostScriptDone tells whether all its steps ran.  hostScriptStart refuses while a script runs or when the file
// cannot be read.
bool hostScriptStart(const char *path);
bool hostScriptDone();
// Returns once every other thread that made window calls sleeps in a
// message wait with nothing ready for it (at once when there is none): the
// quiescence at which scripts feed their steps, not counting the caller.
void hostWaitQuiet();
// How often the window's update region grew, without and with erasing.
bool hostInvalidations(HWND window, int *plain, int *erasing);

// The virtual message clock in milliseconds (starts at 1000).
DWORD hostClockNow();
void hostClockAdvance(DWORD milliseconds);

// The screen as seen: the framebuffer with layered windows composed.
// Pixels read as COLORREF.
COLORREF hostScreenPixel(int x, int y);
// The framebuffer's stored pixel value at its depth.
uint32_t hostScreenRawPixel(int x, int y);
// Top-level windows in Z order, topmost first; answers how many exist
// (writing at most size).
int hostListWindows(HWND *windows, int size);
// Writes "thread window message wParam lParam" lines of every message a
// procedure receives (null stops).
void hostTraceMessages(FILE *out);

// PNG pictures: the screen, or one top-level window's frame as it lies on
// the screen (covered parts as seen).  Answer false when the file cannot
// be written.  HOST_SCREEN_PNG names a file for the screen at exit,
// HOST_WINDOW_PNG_DIR a folder receiving NNNN.png of each top-level window
// when it is destroyed and of each left at exit.
bool hostScreenPng(const char *path);
// The screen with the current cursor composed at the pointer.
bool hostScreenPngWithCursor(const char *path);
bool hostWindowPng(HWND window, const char *path);
// The pictures of the exit (ExitProcess makes them).
void hostWindowsAtExit();
