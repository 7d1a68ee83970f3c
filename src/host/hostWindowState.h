// The window system's own state, shared by its files.  Everything here
// changes under the wait lock (hostWait.h); window procedures are called
// with it released.
#pragma once
#include <string>
#include <vector>
#include "hostError.h"
#include "hostWait.h"
#include "hostWindowTest.h"

struct QueuedMessage {
  QueuedMessage *next;
  MSG message;
};

// A message sent from another thread, waiting in the owner's queue until
// its procedure has answered.
struct SentMessage {
  SentMessage *next;
  MSG message;
  LRESULT result;
  bool done;
  bool notify = false;  // nobody waits: the owner frees it once served
};

struct MessageList {
  QueuedMessage *first, *last;
};

struct MessageQueue {
  MessageQueue *next;  // all queues, newest first
  DWORD threadId;
  MessageList posted, input;
  SentMessage *sent;       // oldest first
  DWORD count;             // posted + input + sent; written under the lock, read without it by the owner
  DWORD fresh;             // QS_ kinds arrived since the thread last looked; as count
  DWORD group;             // input group (AttachThreadInput)
  bool gui;                // has made a window call or waited for messages
  const HostWaitBlock *blockedIn;  // the wait the thread sleeps in, or null
  DWORD lastTime;          // GetMessageTime
  DWORD lastPos;           // GetMessagePos
  int inSend;              // depth of procedures run for other threads' sends
};

struct HostClass {
  HostClass *next;
  ATOM atom;
  std::u16string name;  // folded to lower case
  WNDCLASSEXW info;
  int windows;
};

struct HostWin {
  uint32_t handle;
  HostClass *cls;
  DWORD thread;
  HWND owner;
  DWORD style, exStyle;
  RECT frame;       // screen coordinates
  RECT restored;    // frame before minimising
  std::u16string title;
  WNDPROC proc;
  LONG userData;
  std::vector<LONG> words;  // the class's extra bytes, as 32-bit words
  bool created;     // WM_NCCREATE answered
  bool destroying;
  bool active;      // caption drawn active
  std::vector<RECT> update;  // client coordinates
  bool erase;
  int invalidations[2];      // without and with erasing (hostInvalidations)
  std::vector<uint32_t> saved;  // CS_SAVEBITS: the pixels under the frame
  bool hasSaved;
  bool layered, layeredSet;
  BYTE alpha;
  COLORREF colourKey;
  DWORD layeredFlags;
  std::vector<uint32_t> surface;  // a layered window's own pixels, 32-bit 0x00RRGGBB (layeredSurface)
  HMENU systemMenu;
  WPARAM iconBig, iconSmall;
  bool lastClickValid;
  int lastClickButton;
  DWORD lastClickTime;
  POINT lastClickPoint;
};

struct WindowSystem {
  bool started;
  int width, height, depth, monitors;
  bool swapButtons, dragFullWindows;
  int classSuccesses;  // -1: registrations never fail
  bool failNextCreation;
  std::vector<uint8_t> framebuffer;
  std::vector<HostWin *> windows;  // by serial; null once destroyed
  std::vector<HWND> zorder;        // topmost first
  HostClass *classes;
  ATOM nextAtom;
  HWND activeWindow, focusWindow, captureWindow;
  bool keyDown[256], keyPressedSince[256];  // as injected (GetAsyncKeyState)
  bool keyTaken[256], keyToggled[256];      // as of the input messages taken (GetKeyState)
  POINT pointer;
  DWORD clock;
  FILE *trace;
  int pngCount;
};

extern WindowSystem &hostWindows;

enum HostHandleKind : uint32_t {
  kindWindow = 1, kindMenu = 2, kindIcon = 3, kindMonitor = 4, kindDc = 5, kindGdi = 6, kindCursor = 7
};
inline uint32_t handleValue(HostHandleKind kind, uint32_t serial) { return (uint32_t)kind << 24 | serial; }
inline HostHandleKind handleKind(uint32_t value) { return (HostHandleKind)(value >> 24); }
inline uint32_t handleSerial(uint32_t value) { return value & 0xFFFFFF; }
// The record a handle of the kind names in a table indexed by serial, or
// null with the error set.
template <typename Record>
Record *handleRecord(const std::vector<Record *> &table, const void *handle, HostHandleKind kind, DWORD error) {
  uint32_t value = (uint32_t)(uintptr_t)handle;
  uint32_t serial = handleSerial(value);
  Record *r = handleKind(value) == kind && serial < table.size() ? table[serial] : nullptr;
  if (!r) SetLastError(error);
  return r;
}

// Starts the window system on first use: settings, framebuffer, the script.
// Called with the lock held.
void windowsStart();
// The live window of a handle, or null (ERROR_INVALID_WINDOW_HANDLE when
// set is true).  Lock held.
HostWin *windowOf(HWND window, bool set = true);
// The calling thread's queue, made on first use; marks the thread as a GUI
// thread.  Lock held.
MessageQueue *ownMessageQueue();
MessageQueue *queueOfThread(DWORD threadId);
// The queue of a thread, made when missing (the thread adopts it later).
MessageQueue *hostQueueFor(DWORD threadId);
// Every thread that made window calls (but the one excepted) sleeps in a
// message wait with nothing ready for it; needOne: and there is one.  Lock
// held.
bool allGuiThreadsQuiet(DWORD except, bool needOne);
// Appends a message to a list of a queue and wakes waiters.  Lock held.
bool queueAppend(MessageQueue *q, MessageList *list, const MSG &message, DWORD kind);
// Calls the window's procedure with the lock released: directly on the
// owner thread, else as a sent message.  Called without the lock.
LRESULT callWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Runs every message sent to the calling thread.  Called without the lock.
void serveSentMessages();

// Removes a window's record after its last message.  Lock held.
void hostWindowForget(HWND window);
void hostWindowsOfThreadGone(DWORD thread);
void hostMenuFree(HMENU menu);
// Classes by name or atom.  Lock held.
HostClass *findClass(LPCWSTR name);
// The size/move loop of DefWindowProcW (hostInput.cpp).
void sizeMoveLoop(HWND window);
// GetCursorPos on a thread that owns a window of class QARN4 first does
// the next step of the running script (hostWindowTest.h).  Lock not held.
void scriptPointerStep();
// Input taken by its thread: clicks activate.  Lock not held.
void hostInputTaken(MSG *message);

// Metrics and colours (hostWindowMetrics.cpp).
int metric(int index);
DWORD systemColour(int index);
RECT monitorRect(int index);
RECT virtualScreen();
// The frame's border widths and caption height of a style.
void frameInsets(DWORD style, DWORD exStyle, RECT *insets);

// Makes the system palette afresh for the screen's depth (hostPalette.cpp).
// Lock held.
void hostPaletteReset();
// The screen (hostScreen.cpp).  Lock held for all.
uint32_t pixelOfColour(COLORREF colour);
COLORREF colourOfPixel(uint32_t pixel);
void screenPut(int x, int y, uint32_t pixel);
uint32_t screenGet(int x, int y);
// The parts of the rectangle (screen coordinates) where the window is seen:
// not covered by a visible, non-layered window above it.
std::vector<RECT> visibleParts(const HostWin *w, const RECT &area);
// Fills the rectangles, clipped to the screen, with a colour.
void screenFill(const std::vector<RECT> &parts, COLORREF colour);
// Draws a window's frame (borders and caption, flat system colours).
void drawFrame(HostWin *w);
// Before and after a change of what covers what: the windows seen before
// are compared with those after; newly seen client parts are invalidated
// (with erasing), frames redrawn, the desktop refilled.  `going` is a
// CS_SAVEBITS window about to disappear whose saved pixels are put back.
struct ScreenLayout {
  std::vector<std::vector<RECT>> seen;  // by Z position of `order`
  std::vector<HWND> order;
  std::vector<RECT> frames;
  std::vector<RECT> desktop;
};
ScreenLayout layoutNow();
void layoutChanged(const ScreenLayout &before, HostWin *going);
// Adds a rectangle (client coordinates; null for all) to the update region.
void invalidate(HostWin *w, const RECT *rect, bool erase);
RECT clientRect(const HostWin *w);  // screen coordinates
std::vector<RECT> subtractRect(const std::vector<RECT> &from, const RECT &cut);
RECT boundsOf(const std::vector<RECT> &parts);
COLORREF composedPixel(int x, int y);
// The pixel seen with the current cursor drawn at the pointer.  Lock held.
COLORREF cursorOverPixel(int x, int y, COLORREF under);
// Fills part (screen coordinates) of a layered window's own surface.
void surfaceFill(HostWin *w, const RECT &area, COLORREF colour);
// Activation as the window system moves it (WA_ACTIVE, WA_CLICKACTIVE).
void hostActivate(HWND window, WPARAM how);
bool hostActivatable(HWND window);

// Messages traced (hostTraceMessages).
void traceMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Writes the window PNGs of HOST_WINDOW_PNG_DIR.  Lock held.
void windowPngOnDestroy(HostWin *w);
