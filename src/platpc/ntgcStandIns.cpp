// Stand-ins; see ntgcStandIns.h.
#include "ntgcStandIns.h"
#include "ntcanvas.h"
#include "ntgraph.h"
#include "ntwinclass.h"

// Gets a fresh device context for a window or bitmap at every set-up and gives it up at the
// release, caching none in between. ntGcSetup records the kind and the displaced bitmap in the
// caller's state, and ntGcRelease relies on both to undo it. One memory context, made on first
// use, is shared by calls that need a bitmap selected briefly.
static HDC sharedMemoryDC;

HDC ntGcSharedDC() {
  // A failed creation leaves null, so the next call tries again.
  if (!sharedMemoryDC) sharedMemoryDC = CreateCompatibleDC(nullptr);
  return sharedMemoryDC;
}

// Empty because set-ups here keep no memory context after their release.
void ntGcReleaseMemoryDC() {}

HGDIOBJ ntGcSelectShared(HBITMAP bitmap) { return SelectObject(ntGcSharedDC(), bitmap); }

static COLORREF widen555(uint32_t pixel) {
  uint32_t r = (pixel >> 10) & 31, g = (pixel >> 5) & 31, b = pixel & 31;
  // Full green, 0x03E0, has g = 31 and widens to 248 | 7 = 255.
  return RGB(r << 3 | r >> 2, g << 3 | g >> 2, b << 3 | b >> 2);
}

COLORREF ntGcColour(int32_t colour, uint32_t kind) {
  if (kind == GcMask) return colour < 0 ? (COLORREF)-colour : colour == 0 ? 0 : 0xFFFFFF;
  if (paletteDevice) return colour < 0 ? (COLORREF)-colour : 0x01000000 + ((uint32_t)colour & 0xFFFF);
  // Both signs give the same magnitude, negated as unsigned; at 16 bits it is read as a 5-5-5
  // pixel.
  uint32_t magnitude = colour < 0 ? 0u - (uint32_t)colour : (uint32_t)colour;
  return displayDepth == 16 ? widen555(magnitude) : magnitude;
}

int ntGcSetup(oop gc, GcDrawState *state, uint32_t) {
  *state = {};
  if (!isPointerOop(gc) || !hasPointers(headerOf(gc)) || slotCount(headerOf(gc)) < 16) return 0;
  oop *slots = slotsOf(headerOf(gc));
  uint32_t *words = ntHandleBytes(slots[0]);
  if (!words || !words[HandleBytesHandle] || !isSmallInteger(slots[10]) || !isSmallInteger(slots[11])) return 0;
  // The offsets are used as they stand, with no scale applied.
  state->offsetX = smallIntegerValue(slots[10]);
  state->offsetY = smallIntegerValue(slots[11]);
  switch (words[HandleBytesKind]) {
  case DrawableWindow:
    state->kind = GcWindow;
    state->window = (HWND)(uintptr_t)words[HandleBytesHandle];
    state->dc = GetDC(state->window);
    break;
  case DrawablePixmap:
  case DrawableMask:
    state->kind = words[HandleBytesKind] == DrawablePixmap ? GcPixmap : GcMask;
    state->bitmap = (HBITMAP)(uintptr_t)words[HandleBytesHandle];
    state->dc = CreateCompatibleDC(nullptr);
    state->previousBitmap = SelectObject(state->dc, state->bitmap);
    if (state->previousBitmap == HGDI_ERROR) {
      DeleteDC(state->dc);
      // A null context makes the release return at once, so this one is not deleted twice.
      state->dc = nullptr;
    }
    break;
  default: return 0;
  }
  if (state->dc) SetBkMode(state->dc, TRANSPARENT);
  return 1;
}

void ntGcRelease(oop, GcDrawState *state, uint32_t) {
  if (!state->dc) return;
  if (state->kind == GcWindow) {
    ReleaseDC(state->window, state->dc);
  } else {
    // The bitmap is taken out before the context goes, so it can be selected elsewhere.
    SelectObject(state->dc, state->previousBitmap);
    DeleteDC(state->dc);
  }
  // A second release of the same state then does nothing.
  state->dc = nullptr;
}

HRGN ntGcVisibleRegion(HWND window, int obscured) {
  RECT client;
  POINT origin = {0, 0};
  GetClientRect(window, &client);
  ClientToScreen(window, &origin);
  // A client rectangle starts at (0, 0), so right and bottom are its width and height.
  HRGN whole = CreateRectRgn(origin.x, origin.y, origin.x + client.right, origin.y + client.bottom);
  // CombineRgn needs an existing region as its destination, hence the empty one.
  HRGN visible = CreateRectRgn(0, 0, 0, 0);
  HRGN screen = CreateRectRgnIndirect(&virtualScreenRect);
  CombineRgn(visible, whole, screen, RGN_AND);
  for (HWND above = GetWindow(window, GW_HWNDPREV); above; above = GetWindow(above, GW_HWNDPREV)) {
    RECT r;
    if (!IsWindowVisible(above) || !GetWindowRect(above, &r)) continue;
    HRGN cover = CreateRectRgnIndirect(&r);
    CombineRgn(visible, visible, cover, RGN_DIFF);
    DeleteObject(cover);
  }
  // Off-screen parts count as covered, since visible was limited to the screen.
  if (obscured) CombineRgn(visible, whole, visible, RGN_DIFF);
  OffsetRgn(visible, -origin.x, -origin.y);
  DeleteObject(whole);
  DeleteObject(screen);
  return visible;
}
