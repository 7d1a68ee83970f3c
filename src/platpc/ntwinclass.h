// Window classes of the engine's windows, the windows thread that owns
// them, window creation and the private messages by which the engine thread
// asks the windows thread to change a window.
#pragma once
#include <cstdint>
#include "hostWindow.h"

// The words of a WindowRecord, the engine's state of one window (window
// word 0 holds its address).
enum WindowRecordWord : uint32_t {
  RecMinWidth = 0, RecMinHeight = 1, RecMaxWidth = 2, RecMaxHeight = 3,
  RecX = 4, RecY = 5, RecWidth = 6, RecHeight = 7,
  RecDamageLeft = 8, RecDamageTop = 9, RecDamageRight = 10, RecDamageBottom = 11,
  RecPalette = 12, RecBrush = 13, RecIcon = 14, RecSmallIcon = 15,
  RecTypeFlags = 16, RecWindowId = 17, RecPaletteChanges = 18, RecMinimised = 19,
  WindowRecordWords = 20,
};

// Type flags given at creation: the low 16 bits are the window kind.
enum : uint32_t { WindowKindMask = 0xFFFF, WindowStartMinimised = 0x20000, WindowTopmost = 0x40000 };
enum : uint32_t { KindModal = 4, KindStrip = 7 };

// The twelve words of CreateWindowExW's arguments, in order.
struct CreateWindowRequest {
  DWORD exStyle;
  LPCWSTR className;
  LPCWSTR title;
  DWORD style;
  int x, y, width, height;
  HWND parent;
  HMENU menu;
  HINSTANCE instance;
  uint32_t *record;
};

// Private messages, sent by the engine thread with ntSendMessage.
enum : UINT {
  MsgDrawMenuBar = 0xBFF3,
  MsgSetFocus = 0xBFF4,
  MsgSetWindowPos = 0xBFF5,   // wParam: six words
  MsgEnable = 0xBFF6,
  MsgInputMethod = 0xBFF7,    // wParam: function, lParam: nine words
  MsgCaptionInactive = 0xBFF8,
  MsgClose = 0xBFF9,
  MsgHide = 0xBFFA,
  MsgMap = 0xBFFB,
  MsgRestore = 0xBFFC,
  MsgMinimise = 0xBFFD,
  MsgCreate = 0xBFFE,         // to the command window only
  MsgDismiss = 0xBFFF,        // to popups only, from the windows thread
  PrivateMessageFirst = 0xBFF3,
  PrivateMessageLast = 0xBFFF,
};

// Class atoms, 0 before registration.
extern ATOM popupClassAtom, dialogClassAtom, windowClassAtom, commandClassAtom, overlayClassAtom;
// The union of all monitors; empty before registration.
extern RECT virtualScreenRect;
// Whether the overlay class has CS_SAVEBITS.
extern int overlaySaveBits;
extern HWND commandWindow;
extern DWORD windowThreadId;

// Computes virtualScreenRect and registers the five classes; 1, or 0 as
// soon as one registration fails (exit status 3).
int ntRegisterWindowClasses();
// Merges every monitor into virtualScreenRect.
void ntMergeMonitors();
// Starts the windows thread and waits until its command window exists; a
// second call keeps the running thread.
void ntStartWindowThread();
DWORD ntWindowThread(LPVOID);
LRESULT ntCommandWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ntOverlayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A new hidden window of the kind in typeFlags around the client rectangle
// (x, y, width, height) in screen coordinates; 0 when it cannot be made.
HWND ntCreateWindow(HWND parent, int x, int y, int width, int height, uint32_t typeFlags, int minWidth,
                    int minHeight, int maxWidth, int maxHeight);
// The engine thread's one way to send a private message: pending events are
// polled first.
LRESULT ntSendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Re-enables the engine windows from the top of the Z order down to the
// next modal window other than the given one.
void ntEnableAfterModal(HWND window);
// The private messages 0xBFF3 to 0xBFFD on the windows thread; false when
// the message is none of them.
bool ntPrivateMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT *answer);

// The record of an engine window, or null (no record, or not an engine window).
uint32_t *ntWindowRecord(HWND window);
// Whether the window is of one of the engine's classes with a record word.
bool ntIsPopup(HWND window);
