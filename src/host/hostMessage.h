// Each thread's message queue.  A thread gets its queue with its first look
// at it (PeekMessageW, GetMessageW, MsgWaitForMultipleObjects), its first
// window or SetMessageQueue; before that, posts to it fail.  Queues change
// under the wait lock, so a post wakes a thread waiting in
// MsgWaitForMultipleObjects.  A message is new from its post until the
// thread next looks at its queue.  A queue holds, apart, messages sent from
// other threads, posted messages, input messages (hostWindowTest.h) and the
// paint state of the thread's windows; GetMessageW and PeekMessageW take
// them in that order.  Message times come from the virtual message clock
// (hostWindowTest.h), not the wall clock.
#pragma once
#include "hostTypes.h"

typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;

struct POINT {
  LONG x, y;
};

struct MSG {
  HWND hwnd;  // null for a thread message
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // the virtual message clock at the post (milliseconds)
  POINT pt;
};

enum : UINT {
  WM_NULL = 0x0000,
  WM_CREATE = 0x0001,
  WM_DESTROY = 0x0002,
  WM_MOVE = 0x0003,
  WM_SIZE = 0x0005,
  WM_ACTIVATE = 0x0006,
  WM_SETFOCUS = 0x0007,
  WM_KILLFOCUS = 0x0008,
  WM_ENABLE = 0x000A,
  WM_SETTEXT = 0x000C,
  WM_GETTEXT = 0x000D,
  WM_GETTEXTLENGTH = 0x000E,
  WM_PAINT = 0x000F,
  WM_CLOSE = 0x0010,
  WM_QUERYENDSESSION = 0x0011,
  WM_QUIT = 0x0012,
  WM_ERASEBKGND = 0x0014,
  WM_SYSCOLORCHANGE = 0x0015,
  WM_ENDSESSION = 0x0016,
  WM_SHOWWINDOW = 0x0018,
  WM_SETTINGCHANGE = 0x001A,
  WM_ACTIVATEAPP = 0x001C,
  WM_SETCURSOR = 0x0020,
  WM_MOUSEACTIVATE = 0x0021,
  WM_CHILDACTIVATE = 0x0022,
  WM_GETMINMAXINFO = 0x0024,
  WM_QUERYDRAGICON = 0x0037,
  WM_WINDOWPOSCHANGING = 0x0046,
  WM_WINDOWPOSCHANGED = 0x0047,
  WM_DISPLAYCHANGE = 0x007E,
  WM_GETICON = 0x007F,
  WM_SETICON = 0x0080,
  WM_NCCREATE = 0x0081,
  WM_NCDESTROY = 0x0082,
  WM_NCCALCSIZE = 0x0083,
  WM_NCHITTEST = 0x0084,
  WM_NCPAINT = 0x0085,
  WM_NCACTIVATE = 0x0086,
  WM_KEYDOWN = 0x0100,
  WM_KEYUP = 0x0101,
  WM_CHAR = 0x0102,
  WM_SYSKEYDOWN = 0x0104,
  WM_SYSKEYUP = 0x0105,
  WM_SYSCHAR = 0x0106,
  WM_SYSCOMMAND = 0x0112,
  WM_TIMER = 0x0113,
  WM_MOUSEMOVE = 0x0200,
  WM_LBUTTONDOWN = 0x0201,
  WM_LBUTTONUP = 0x0202,
  WM_LBUTTONDBLCLK = 0x0203,
  WM_RBUTTONDOWN = 0x0204,
  WM_RBUTTONUP = 0x0205,
  WM_RBUTTONDBLCLK = 0x0206,
  WM_MBUTTONDOWN = 0x0207,
  WM_MBUTTONUP = 0x0208,
  WM_MBUTTONDBLCLK = 0x0209,
  WM_MOUSEWHEEL = 0x020A,
  WM_CAPTURECHANGED = 0x0215,
  WM_DEVICECHANGE = 0x0219,
  WM_ENTERSIZEMOVE = 0x0231,
  WM_EXITSIZEMOVE = 0x0232,
  WM_QUERYNEWPALETTE = 0x030F,
  WM_PALETTECHANGED = 0x0311,
  WM_USER = 0x0400,
  WM_APP = 0x8000,
};

enum : UINT { PM_NOREMOVE = 0x0, PM_REMOVE = 0x1, PM_NOYIELD = 0x2 };

// Kinds of input a wait may return for.
enum : DWORD {
  QS_KEY = 0x1,
  QS_MOUSEMOVE = 0x2,
  QS_MOUSEBUTTON = 0x4,
  QS_POSTMESSAGE = 0x8,
  QS_TIMER = 0x10,
  QS_PAINT = 0x20,
  QS_SENDMESSAGE = 0x40,
  QS_HOTKEY = 0x80,
  QS_ALLPOSTMESSAGE = 0x100,
  QS_ALLINPUT = 0x4FF,
};

// The most messages a queue holds; a post to a full queue fails with
// ERROR_NOT_ENOUGH_QUOTA.
enum : DWORD { HostMessageQueueLimit = 10000 };

// Gives the calling thread its queue; the size is not used.
BOOL SetMessageQueue(int size);
// Appends a thread message to the queue of the thread; ERROR_INVALID_THREAD_ID
// when that thread has no queue.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Runs the messages sent from other threads, then answers the oldest
// posted, else input, message of the calling thread's queue that passes the
// filter (window: null any, (HWND)-1 thread messages only, else that
// window's; first and last: both 0 any, else the range), removing it with
// PM_REMOVE; else WM_PAINT of a window with an update region (never
// removed: painting validates).  Every call marks the waiting messages as
// seen.
BOOL PeekMessageW(MSG *message, HWND window, UINT first, UINT last, UINT removeFlags);
// As WaitForMultipleObjects with waitAll FALSE, and also answers
// WAIT_OBJECT_0 + count when a message new since the thread last looked
// waits and the mask asks for its kind (posted, sent, input).  waitAll TRUE
// is refused (ERROR_INVALID_PARAMETER).
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask);
// Waits until a message new since the thread last looked arrives.
BOOL WaitMessage();
// Waits for the next message passing the filter, serving messages sent from
// other threads meanwhile (their window procedures run inside this call):
// sent, posted, input, then WM_PAINT of a window with an update region.
// Answers 0 for WM_QUIT, -1 for a bad window filter, else 1.
BOOL GetMessageW(MSG *message, HWND window, UINT first, UINT last);
// WM_KEYDOWN and WM_SYSKEYDOWN of a key with a character in the layout
// table (hostWindowTest.h) post WM_CHAR or WM_SYSCHAR (Alt held) with it,
// once per repeat; answers TRUE then, else FALSE.
BOOL TranslateMessage(const MSG *message);
// Calls the procedure of the message's window on this thread and answers
// its answer; 0 for thread messages and windows of other threads.
LRESULT DispatchMessageW(const MSG *message);
// Appends a message for the window to its thread's posted messages;
// ERROR_INVALID_WINDOW_HANDLE for a stale or forged window.  A null window
// posts a thread message to the caller.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure.  On the window's own thread directly;
// from another thread the message is queued as sent to the owner, and the
// sender waits, serving messages sent to its own windows meanwhile (so two
// threads may send to each other), until the owner's procedure answers.
// Answers 0 with ERROR_INVALID_WINDOW_HANDLE for a stale window, or when
// the window is destroyed before the owner took the message.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// As SendMessageW on the window's own thread; from another thread the
// message is queued as sent and the caller goes on without waiting.
BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Time and screen position (x low word, y high word, signed) of the message
// last taken by GetMessageW or PeekMessageW on this thread.
LONG GetMessageTime();
DWORD GetMessagePos();
// TRUE while the calling thread runs a procedure for a message sent from
// another thread.
BOOL InSendMessage();
