// The window procedures of the engine's windows: they turn window messages
// into host event records (nthostevent.h).
#pragma once
#include <cstdint>
#include "hostWindow.h"

// Set while a size/move loop collects damage instead of posting exposes.
extern int sizingFlag;
// SPI_GETDRAGFULLWINDOWS, read at start-up and on its setting change.
extern BOOL fullWindowDrag;
extern int applicationActive;
// An accepted end-session query: events wait until the engine idles.
extern int endSessionPending;

// Classes QARN1 and QARN2.
LRESULT ntWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Class QARN3: popups, then ntWindowProc.
LRESULT ntPopupWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// After a size/move loop: one expose per QARN2 window covering its damage.
void ntFlushDamage();
// The key value of a virtual key in the key table, or 0.
uint32_t ntVirtualKeyValue(uint32_t virtualKey);
// Called by the window procedure when it takes a record on WM_NCCREATE.
void ntRecordTaken(uint32_t *record);
