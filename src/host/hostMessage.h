// Each thread's posted-message queue.  A thread gets its queue with its
// first look at it (PeekMessageW, MsgWaitForMultipleObjects) or with
// SetMessageQueue; before that, posts to it fail.  Queues change under the
// wait lock, so a post wakes a thread waiting in MsgWaitForMultipleObjects.
// A message is new from its post until the thread next looks at its queue.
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
  DWORD time;  // milliseconds of the monotonic clock at the post
  POINT pt;
};

enum : UINT {
  WM_NULL = 0x0000,
  WM_QUIT = 0x0012,
  WM_USER = 0x0400,
  WM_APP = 0x8000,
};

enum : UINT { PM_NOREMOVE = 0x0, PM_REMOVE = 0x1, PM_NOYIELD = 0x2 };

// Kinds of input a wait may return for.  Only posted messages exist so far.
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
// Answers the oldest message of the calling thread's queue that passes the
// filter (window: null any, (HWND)-1 thread messages only, else that
// window's; first and last: both 0 any, else the range), removing it with
// PM_REMOVE.  Every call marks the waiting messages as seen.
BOOL PeekMessageW(MSG *message, HWND window, UINT first, UINT last, UINT removeFlags);
// As WaitForMultipleObjects with waitAll FALSE, and also answers
// WAIT_OBJECT_0 + count when a message new since the thread last looked
// waits and the mask asks for posted messages.  waitAll TRUE is refused
// (ERROR_INVALID_PARAMETER).
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask);
// Without windows there are no key messages to translate nor window
// procedures to call: both answer 0.
BOOL TranslateMessage(const MSG *message);
LRESULT DispatchMessageW(const MSG *message);
