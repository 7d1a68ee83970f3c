// The engine's window classes, registered once at platform start, and the
// virtual screen they are placed on.
#include "ntwinclass.h"
#include "exOption.h"
#include "ntprofile.h"
#include "ntstart.h"
#include "ntwinproc.h"
#include "hostGdi.h"

ATOM popupClassAtom, dialogClassAtom, windowClassAtom, commandClassAtom, overlayClassAtom;
RECT virtualScreenRect;
int overlaySaveBits = 1;

// The rectangle starts all zero and only grows, so the point (0, 0) is always inside the union:
// monitors at 0 to 1920 and -1280 to 0 give left -1280, right 1920. TRUE keeps the enumeration
// going.
static BOOL mergeMonitor(HMONITOR, HDC, LPRECT rect, LPARAM) {
  if (rect->left < virtualScreenRect.left) virtualScreenRect.left = rect->left;
  if (rect->top < virtualScreenRect.top) virtualScreenRect.top = rect->top;
  if (rect->right > virtualScreenRect.right) virtualScreenRect.right = rect->right;
  if (rect->bottom > virtualScreenRect.bottom) virtualScreenRect.bottom = rect->bottom;
  return TRUE;
}

void ntMergeMonitors() { EnumDisplayMonitors(nullptr, nullptr, mergeMonitor, 0); }

// CS_SAVEBITS for the overlay class unless the profile caps saved bits
// below a full screen's worth, or -o bit 26 turns them off.
static UINT overlayClassStyle() {
  // The default -1 turns into 0xFFFFFFFF, so without a profile entry there is no cap.
  uint32_t limit = (uint32_t)ntIniGetInt(u"MaxSaveHiddenWindowBytes", -1);
  HDC screen = GetDC(nullptr);
  // One plane of 32 bits on a 1920 by 1017 full-screen client area gives 7810560 bytes; a lower
  // limit turns the saving off.
  int32_t bytes = GetDeviceCaps(screen, PLANES) * GetDeviceCaps(screen, BITSPIXEL) *
                  GetSystemMetrics(SM_CXFULLSCREEN) * GetSystemMetrics(SM_CYFULLSCREEN) / 8;
  ReleaseDC(nullptr, screen);
  overlaySaveBits = limit >= (uint32_t)bytes && !(engineDebugOptions & (1u << 26));
  return overlaySaveBits ? (UINT)CS_SAVEBITS : 0;
}

// Cursor and background brush stay null, so the window procedures must set the one and paint the
// other themselves.
static ATOM registerClass(LPCWSTR name, UINT style, WNDPROC procedure, int extraBytes) {
  WNDCLASSEXW c = {};
  c.cbSize = sizeof c;
  c.style = style;
  c.lpfnWndProc = procedure;
  c.cbWndExtra = extraBytes;
  c.hInstance = ntInstance;
  c.lpszClassName = name;
  return RegisterClassExW(&c);
}

int ntRegisterWindowClasses() {
  ntMergeMonitors();
  struct ClassRow {
    ATOM *atom;
    LPCWSTR name;
    UINT style;
    WNDPROC procedure;
    int extraBytes;
  } rows[] = {
      {&popupClassAtom, u"QARN3", CS_VREDRAW | CS_HREDRAW | CS_SAVEBITS | CS_BYTEALIGNCLIENT, ntPopupWindowProc, 4},
      {&dialogClassAtom, u"QARN1", CS_VREDRAW | CS_HREDRAW | CS_SAVEBITS | CS_BYTEALIGNCLIENT | CS_DBLCLKS,
       ntWindowProc, 4},
      {&windowClassAtom, u"QARN2", CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS, ntWindowProc, 4},
      {&commandClassAtom, u"QARN5", 0, ntCommandWindowProc, 0},
      {&overlayClassAtom, u"QARN4", 0, ntOverlayWindowProc, 0},
  };
  for (ClassRow &row : rows) {
    UINT style = row.atom == &overlayClassAtom ? overlayClassStyle() : row.style;
    *row.atom = registerClass(row.name, style, row.procedure, row.extraBytes);
    // Classes registered before the failure stay registered, and the atoms after it stay 0.
    if (!*row.atom) return 0;
  }
  return 1;
}

static ATOM classAtomOf(HWND window) { return window ? (ATOM)GetClassLongW(window, GCW_ATOM) : 0; }

bool ntIsPopup(HWND window) { return popupClassAtom && classAtomOf(window) == popupClassAtom; }

// The class is checked first because command and overlay windows have no extra bytes, hence no
// word 0 to read. The word holds a 32-bit address, and is 0 before WM_NCCREATE and after
// WM_DESTROY.
uint32_t *ntWindowRecord(HWND window) {
  ATOM atom = classAtomOf(window);
  if (!atom || (atom != popupClassAtom && atom != dialogClassAtom && atom != windowClassAtom)) return nullptr;
  return reinterpret_cast<uint32_t *>((uintptr_t)(uint32_t)GetWindowLongW(window, 0));
}
