// The in-process clipboard: open to one thread at a time; the data of each
// format is owned by the clipboard from SetClipboardData on.
#include "hostDesktop.h"
#include "hostError.h"
#include "hostGdi.h"
#include "hostMemory.h"
#include "hostThread.h"
#include "hostWait.h"

static const UINT formats[] = {CF_BITMAP, CF_PALETTE, CF_UNICODETEXT};
static const int FormatCount = sizeof formats / sizeof formats[0];
static HANDLE data[FormatCount];
static DWORD openThread;

static int slotOf(UINT format) {
  for (int i = 0; i < FormatCount; i++)
    if (formats[i] == format) return i;
  return -1;
}

static void release(int slot) {
  if (!data[slot]) return;
  if (formats[slot] == CF_UNICODETEXT) GlobalFree(data[slot]);
  else DeleteObject(data[slot]);
  data[slot] = nullptr;
}

// Lock held.
static bool openHere() {
  if (openThread == GetCurrentThreadId()) return true;
  SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return false;
}

BOOL OpenClipboard(HWND) {
  hostWaitLock();
  bool opened = !openThread || openThread == GetCurrentThreadId();
  if (opened) openThread = GetCurrentThreadId();
  else SetLastError(ERROR_ACCESS_DENIED);
  hostWaitUnlock();
  return opened;
}

BOOL CloseClipboard() {
  hostWaitLock();
  bool closed = openHere();
  if (closed) openThread = 0;
  hostWaitUnlock();
  return closed;
}

BOOL EmptyClipboard() {
  hostWaitLock();
  bool open = openHere();
  hostWaitUnlock();
  if (open)
    for (int i = 0; i < FormatCount; i++) release(i);
  return open;
}

HANDLE SetClipboardData(UINT format, HANDLE handle) {
  int slot = slotOf(format);
  hostWaitLock();
  bool open = openHere();
  hostWaitUnlock();
  if (!open || slot < 0 || !handle) {
    if (open) SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (data[slot] != handle) release(slot);
  data[slot] = handle;
  return handle;
}

HANDLE GetClipboardData(UINT format) {
  int slot = slotOf(format);
  hostWaitLock();
  bool open = openHere();
  hostWaitUnlock();
  return open && slot >= 0 ? data[slot] : nullptr;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  int slot = slotOf(format);
  return slot >= 0 && data[slot] != nullptr;
}
