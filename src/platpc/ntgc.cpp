// Set-up and release of graphics contexts.  What a set-up selects into a
// context is kept per nesting level and put back by the release, so a
// cached context carries nothing (brush, pen, font, drawing mode) from one
// graphics context to the next.
#include "ntgc.h"
#include <cmath>
#include <cstring>
#include "exPrimUtil.h"
#include "mmSysOop.h"
#include "ntcanvas.h"
#include "ntgcdraw.h"
#include "ntgraph.h"
#include "ntwinclass.h"
#include "prFloat.h"

// A set-up checks the graphics-context object's slots, gets a device context for its drawable,
// then applies raster mode, extents, clip, paint, pen and font, and a failure on the way runs the
// same undo as the release. A window or bitmap context obtained while no set-up is active is
// cached and outlives the release; one made for a nested set-up is given back. When the paint is a
// tile, drawing goes to a one-bit mask that the release turns into tiled pixels. ntGcInitialize
// must run first, since it makes the stock objects and sharedDC used throughout.
enum : uint32_t { GcLevels = 2 };

// A zeroed entry means nothing to undo. brushStock and penStock mark shared objects that undoLevel
// must not delete; fontSelected and ropSet record that the step ran, whatever value it displaced.
struct GcLevel {
  HGDIOBJ brush, previousBrush;
  int brushStock;
  HGDIOBJ pen, previousPen;
  int penStock;
  int fontSelected;
  HGDIOBJ previousFont;
  int ropSet, previousRop;
};

static GcLevel levels[GcLevels];
// Number of active set-ups and index of the next free entry in levels. The caches are replaced
// only while it is 0.
static uint32_t gcLevel;

static HGDIOBJ whiteBrush, blackBrush, nullBrush, nullPen;
// Made with CreatePen, unlike the stock objects above, so ntGcShutdown has to delete it.
static HPEN blackPen;
static HDC sharedDC;
static HWND cachedWindow;
static HDC cachedWindowDC;
static HBITMAP cachedBitmap;
static HDC cachedMemoryDC;
// The bitmap that cachedBitmap displaced, or null when there is none to put back.
static HGDIOBJ cachedMemoryPrevious;
// Set-ups drawing through the cached memory context: while there are any
// it stays, and a bitmap selected in it cannot go elsewhere.
static uint32_t cachedMemoryUsers;

HDC ntGcSharedMemoryDC() { return sharedDC; }

void ntGcReleaseWindowDC() {
  if (!cachedWindowDC) return;
  // Takes out any brush still selected, so that the context does not hold on to it.
  SelectObject(cachedWindowDC, whiteBrush);
  ReleaseDC(cachedWindow, cachedWindowDC);
  cachedWindowDC = nullptr;
  cachedWindow = nullptr;
}

void ntGcReleaseMemoryDC() {
  if (!cachedMemoryDC) return;
  SelectObject(cachedMemoryDC, whiteBrush);
  // A bitmap can be selected into only one context at a time, so it is taken out here before the
  // context goes and can then be selected elsewhere.
  if (cachedMemoryPrevious) SelectObject(cachedMemoryDC, cachedMemoryPrevious);
  DeleteDC(cachedMemoryDC);
  cachedMemoryDC = nullptr;
  cachedBitmap = nullptr;
  cachedMemoryPrevious = nullptr;
  cachedMemoryUsers = 0;
}

HGDIOBJ ntGcSelectShared(HBITMAP bitmap) {
  // With a set-up still drawing through the cached context, that context is left alone and the
  // bitmap stays selected in it.
  if (bitmap == cachedBitmap && cachedMemoryUsers == 0) ntGcReleaseMemoryDC();
  return SelectObject(sharedDC, bitmap);
}

void ntGcInitialize() {
  // A repeated call keeps the existing pen and context; only the registration below runs again.
  if (!sharedDC) {
    whiteBrush = GetStockObject(WHITE_BRUSH);
    blackBrush = GetStockObject(BLACK_BRUSH);
    nullBrush = GetStockObject(NULL_BRUSH);
    nullPen = GetStockObject(NULL_PEN);
    blackPen = CreatePen(PS_SOLID, 1, 0);
    sharedDC = CreateCompatibleDC(nullptr);
  }
  ntGcRegisterPrimitives();
}

void ntGcShutdown() {
  ntGcReleaseWindowDC();
  ntGcReleaseMemoryDC();
  if (sharedDC) DeleteDC(sharedDC);
  if (blackPen) DeleteObject(blackPen);
  // Cleared so that a later ntGcInitialize builds the objects anew.
  sharedDC = nullptr;
  blackPen = nullptr;
}

COLORREF ntGcWiden555(uint32_t pixel) {
  uint32_t r = pixel >> 10 & 31, g = pixel >> 5 & 31, b = pixel & 31;
  // Repeating the top bits at the low end spreads 0 to 31 over 0 to 255: 31 becomes 248 | 7 = 255,
  // and 16 becomes 128 | 4 = 132.
  return RGB(r << 3 | r >> 2, g << 3 | g >> 2, b << 3 | b >> 2);
}

COLORREF ntGcColour(uint32_t kind, int32_t colour) {
  // Negated as unsigned, so the smallest int32_t gives 0x80000000 instead of overflowing.
  uint32_t magnitude = colour < 0 ? 0u - (uint32_t)colour : (uint32_t)colour;
  // On a mask, 0 is black and a positive colour is white; a negative one carries its RGB value in
  // its magnitude.
  if (kind == GcKindMask) return colour < 0 ? magnitude : colour == 0 ? 0 : 0xFFFFFF;
  // The high byte 0x01 marks the low 16 bits as a palette index, so colour 5 becomes 0x01000005. A
  // printer gets the positive value unchanged.
  if (paletteDevice) return colour < 0 ? magnitude : kind == GcKindPrinter ? (uint32_t)colour : 0x01000000 | (colour & 0xFFFF);
  // On a 16-bit display both signs are read as 5-5-5 pixels: 0x7C00 and -0x7C00 both give full
  // red.
  return displayDepth != 16 || kind == GcKindPrinter ? magnitude : ntGcWiden555(magnitude);
}

int ntGcDrawableHandles(oop object, HANDLE *handle, int32_t *width, int32_t *height) {
  const uint32_t *words = ntHandleBytes(object);
  // The slot count is checked before slots 1 and 2 are read. The outputs are written only after
  // the last check, so a result of 0 leaves them untouched.
  if (!words || slotCount(headerOf(object)) < 3) return 0;
  oop w = slotsOf(headerOf(object))[1], h = slotsOf(headerOf(object))[2];
  if (!isSmallInteger(w) || !isSmallInteger(h) || smallIntegerValue(w) < 0 || smallIntegerValue(h) < 0) return 0;
  *handle = (HANDLE)(uintptr_t)words[HandleBytesHandle];
  *width = smallIntegerValue(w);
  *height = smallIntegerValue(h);
  return 1;
}

static void selectScreenPalette(GcDrawState *state, HPALETTE palette) {
  // previousPalette then stays null, which tells undoLevel that there is no palette to put back.
  if (!screenPalette.palette) return;
  state->previousPalette = SelectPalette(state->dc, palette ? palette : screenPalette.palette, FALSE);
  RealizePalette(state->dc);
}

// A window's context is cached when no other set-up is active; a second
// window during a copy gets a context of its own, so the first stays valid.
static int windowDrawable(GcDrawState *state, HWND window) {
  state->kind = GcKindWindow;
  state->window = window;
  // The cached context is shared at either nesting level when source and destination are the same
  // window.
  if (window == cachedWindow && cachedWindowDC) {
    state->dc = cachedWindowDC;
    state->cachedContext = 1;
  } else if (gcLevel == 0) {
    ntGcReleaseWindowDC();
    state->dc = GetDC(window);
    if (!state->dc) return 0;
    cachedWindow = window;
    cachedWindowDC = state->dc;
    state->cachedContext = 1;
  } else {
    // cachedContext stays 0, so undoLevel gives this context back with ReleaseDC.
    state->dc = GetDC(window);
    if (!state->dc) return 0;
  }
  SetBkMode(state->dc, TRANSPARENT);
  const uint32_t *record = ntWindowRecord(window);
  // A palette in the window's own record goes before the screen palette.
  selectScreenPalette(state, record ? (HPALETTE)(uintptr_t)record[RecPalette] : nullptr);
  return 1;
}

static int bitmapDrawable(GcDrawState *state, uint32_t kind, HBITMAP bitmap) {
  state->kind = kind;
  state->bitmap = bitmap;
  // The bitmap is already selected in the cached context and cannot go into a second one, so a
  // nested set-up on it shares that context and is counted as a user.
  if (bitmap == cachedBitmap && cachedMemoryDC) {
    state->dc = cachedMemoryDC;
    state->cachedContext = 1;
    cachedMemoryUsers++;
  } else {
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return 0;
    // A freed bitmap is refused: the context keeps its own one-pixel
    // bitmap, and what is drawn lands nowhere.
    HGDIOBJ previous = SelectObject(dc, bitmap);
    if (previous == HGDI_ERROR) previous = nullptr;
    state->dc = dc;
    if (gcLevel == 0) {
      // No set-up is active at level 0, so nobody is drawing through the old cached context when
      // it is replaced.
      ntGcReleaseMemoryDC();
      cachedMemoryDC = dc;
      cachedBitmap = bitmap;
      cachedMemoryPrevious = previous;
      state->cachedContext = 1;
      cachedMemoryUsers++;
    } else {
      // Kept so that undoLevel can take the bitmap out before it deletes this context.
      state->previousBitmap = previous;
    }
  }
  SetBkMode(state->dc, TRANSPARENT);
  selectScreenPalette(state, nullptr);
  return 1;
}

int ntGcDrawable(oop drawable, GcDrawState *state) {
  uint32_t *words = ntHandleBytes(drawable);
  if (!words) return 0;
  state->handleBytes = words;
  uint32_t handle = words[HandleBytesHandle];
  // The kind word decides how the handle is read and who owns the context. An unknown kind fails
  // with no context obtained.
  switch (words[HandleBytesKind]) {
  case DrawableWindow: return windowDrawable(state, (HWND)(uintptr_t)handle);
  case DrawablePixmap: return bitmapDrawable(state, GcKindPixmap, (HBITMAP)(uintptr_t)handle);
  case DrawableMask: return bitmapDrawable(state, GcKindMask, (HBITMAP)(uintptr_t)handle);
  case DrawablePrinter:
    if (gcLevel == 0) ntGcReleaseWindowDC();
    state->kind = GcKindPrinter;
    state->dc = (HDC)(uintptr_t)words[HandleBytesDC];
    if (!state->dc) return 0;
    // The context comes from the drawable's own words, not from this code; marking it cached keeps
    // undoLevel from deleting it.
    state->cachedContext = 1;
    SetBkMode(state->dc, TRANSPARENT);
    selectScreenPalette(state, nullptr);
    return 1;
  default: return 0;
  }
}

static oop gcSlot(oop gc, uint32_t i) { return slotsOf(headerOf(gc))[i]; }

int ntGcNumber(oop value, double *out) {
  if (isSmallInteger(value)) {
    *out = smallIntegerValue(value);
    return 1;
  }
  // Objects holding pointers are refused before their body is read as bytes, and the size checks
  // below keep the copies inside the object.
  if (!isPointerOop(value) || hasPointers(headerOf(value))) return 0;
  if (classOf(value) == sysOops[SysOopFloatClass] && byteSize(headerOf(value)) >= 4) {
    float f;
    memcpy(&f, bytesOf(headerOf(value)), 4);
    *out = f;
  } else if (classOf(value) == sysOops[SysOopDoubleClass] && byteSize(headerOf(value)) >= 8) {
    *out = fetchDouble(value);
  } else {
    return 0;
  }
  // NaN and infinities fail here after out has been written, so out means something only when the
  // result is 1.
  return isFiniteDouble(*out);
}

// A scale as single precision, finite.
static int scaleOf(oop value, float *scale) {
  double d;
  if (!ntGcNumber(value, &d)) return 0;
  *scale = (float)d;
  // Checked again after narrowing: 1e300 is finite as a double but not in single precision.
  return isFiniteFloat(*scale);
}

// value / scale truncated, when the scale is not 0 and the quotient fits
// 32 bits.
static int scaled(int32_t value, float scale, int32_t *out) {
  if (scale == 0.0f) return 0;
  // Rounds toward zero: 7 / 2 gives 3 and -7 / 2 gives -3.
  double q = std::trunc((double)value / (double)scale);
  // Tested before the cast, which is undefined outside the int32_t range; 1 divided by a scale of
  // 1e-10 is refused.
  if (!(q >= -2147483648.0 && q <= 2147483647.0)) return 0;
  *out = (int32_t)q;
  return 1;
}

static int setClip(oop gc, GcDrawState *state) {
  if (state->kind == GcKindWindow && IsIconic(state->window)) {
    SelectClipRgn(state->dc, nullptr);
    // A minimized window is clipped to the single pixel at (4095, 4095), so drawing elsewhere has
    // no effect.
    IntersectClipRect(state->dc, 0xFFF, 0xFFF, 0x1000, 0x1000);
    return 1;
  }
  // A nil in the first clip slot alone means no clipping; the other three are then not looked at.
  if (gcSlot(gc, GcSlotClip) == nilObject()) {
    SelectClipRgn(state->dc, nullptr);
    return 1;
  }
  int32_t left, top, width, height;
  for (uint32_t i = 0; i < 4; i++)
    if (!isSmallInteger(gcSlot(gc, GcSlotClip + i))) return 0;
  if (!scaled(smallIntegerValue(gcSlot(gc, GcSlotClip)), state->scaleX, &left) ||
      !scaled(smallIntegerValue(gcSlot(gc, GcSlotClip + 1)), state->scaleY, &top) ||
      !scaled(smallIntegerValue(gcSlot(gc, GcSlotClip + 2)), state->scaleX, &width) ||
      !scaled(smallIntegerValue(gcSlot(gc, GcSlotClip + 3)), state->scaleY, &height))
    return 0;
  // A negative extent counts as 0, so left 10 with width -5 gives right 10 and an empty clip. The
  // sums are 64-bit so the range test can see an overflow.
  int64_t right = (int64_t)left + (width > 0 ? width : 0), bottom = (int64_t)top + (height > 0 ? height : 0);
  if (right > INT32_MAX || bottom > INT32_MAX) return 0;
  // IntersectClipRect can only narrow, so a clip left in a cached context by an earlier set-up
  // must be removed first.
  SelectClipRgn(state->dc, nullptr);
  IntersectClipRect(state->dc, left, top, (int)right, (int)bottom);
  return 1;
}

// Brings the remainder into 0 to size - 1 for negative origins too: origin -3 with size 8 gives -3
// + 8 = 5. The size must not be 0.
static int32_t phaseOf(int32_t origin, int32_t size) { return (int32_t)(((int64_t)origin % size + size) % size); }

// Draws into a one-bit mask of the clip box instead of the drawable; the
// release paints the tile where the mask was drawn on.
static int setTile(oop tile, GcDrawState *state) {
  HANDLE handle;
  if (!ntGcDrawableHandles(tile, &handle, &state->tileWidth, &state->tileHeight) || state->tileWidth == 0 ||
      state->tileHeight == 0)
    return 0;
  state->tile = (HBITMAP)handle;
  state->phaseX = phaseOf(state->originX, state->tileWidth);
  state->phaseY = phaseOf(state->originY, state->tileHeight);
  // Relies on setClip having run, since the box sets the size of the mask and the area the release
  // paints.
  GetClipBox(state->dc, &state->box);
  int width = state->box.right - state->box.left, height = state->box.bottom - state->box.top;
  HDC mask = CreateCompatibleDC(state->dc);
  // An empty box still gets a one-pixel bitmap, so the set-up succeeds and there is a mask to draw
  // into.
  HBITMAP bits = mask ? CreateBitmap(width > 0 ? width : 1, height > 0 ? height : 1, 1, 1, nullptr) : nullptr;
  if (!bits) {
    if (mask) DeleteDC(mask);
    return 0;
  }
  state->maskPrevious = SelectObject(mask, bits);
  // White means not drawn on; brush, pen and text all draw in black. The fill uses mask
  // coordinates, so it comes before the origin is moved.
  PatBlt(mask, 0, 0, width, height, WHITENESS);
  SetTextColor(mask, 0);
  SetBkColor(mask, 0xFFFFFF);
  SetTextAlign(mask, TA_BASELINE);
  SetBrushOrgEx(mask, 0, 0, nullptr);
  // Lets callers go on using the drawable's coordinates: with a box starting at x = 100, drawing
  // at 100 lands in mask column 0.
  SetViewportOrgEx(mask, -state->box.left, -state->box.top, nullptr);
  // The drawable's own values are set aside before the mask takes their place; undoLevel swaps
  // them back.
  state->realDC = state->dc;
  state->drawableBitmap = state->bitmap;
  state->drawableKind = state->kind;
  state->dc = mask;
  state->bitmap = bits;
  state->kind = GcKindMask;
  state->tiling = 1;
  return 1;
}

static int setPaint(oop gc, GcDrawState *state, GcLevel *level, COLORREF *colour) {
  oop paint = gcSlot(gc, GcSlotPaint);
  if (!isSmallInteger(paint)) {
    // A paint that is not a SmallInteger is taken as a tile, and the shape is drawn in black on
    // the mask.
    if (!setTile(paint, state)) return 0;
    *colour = 0;
    level->brush = blackBrush;
    level->brushStock = 1;
  } else {
    *colour = ntGcColour(state->kind, smallIntegerValue(paint));
    // The top byte is ignored, so 0x01000000 takes the shared black brush as well, and only a
    // brush created here is deleted later.
    level->brushStock = (*colour & 0xFFFFFF) == 0;
    level->brush = level->brushStock ? blackBrush : CreateSolidBrush(*colour);
    if (!level->brush) return 0;
    SetTextColor(state->dc, *colour);
  }
  // The origin applies to the next brush selected, so it is set before SelectObject.
  SetBrushOrgEx(state->dc, 0, 0, nullptr);
  level->previousBrush = SelectObject(state->dc, level->brush);
  return 1;
}

static int setPen(GcDrawState *state, GcLevel *level, uint32_t flags, COLORREF colour) {
  // A line word of exactly 1 is a solid one-pixel line with no mode bits, which the shared black
  // pen covers.
  if (colour == 0 && state->lineWord == 1) {
    level->pen = blackPen;
    level->penStock = 1;
  } else {
    // The low 16 bits hold the width and bits 16 to 19 the style: 0x20003 gives style 2 and width
    // 3, or width 1 without GcLineWidth.
    int width = flags & GcLineWidth ? (int)(state->lineWord & 0xFFFF) : 1;
    level->pen = CreatePen((int)(state->lineWord >> 16 & 15), width, colour);
    if (!level->pen) return 0;
  }
  level->previousPen = SelectObject(state->dc, level->pen);
  return 1;
}

// Puts back what the level selected and frees what it made; the
// drawable's own context is released last.
static void undoLevel(GcDrawState *state, GcLevel *level) {
  // Each object is deselected before it is deleted, because GDI does not free one properly while a
  // context holds it.
  if (level->previousBrush) SelectObject(state->dc, level->previousBrush);
  if (level->brush && !level->brushStock) DeleteObject(level->brush);
  if (level->previousPen) SelectObject(state->dc, level->previousPen);
  if (level->pen && !level->penStock) DeleteObject(level->pen);
  if (level->fontSelected) SelectObject(state->dc, level->previousFont);
  if (state->tiling) {
    // While tiling, state->bitmap is the mask's bitmap, so it is saved before the drawable's
    // values return.
    HBITMAP bits = state->bitmap;
    SelectObject(state->dc, state->maskPrevious);
    DeleteObject(bits);
    DeleteDC(state->dc);
    state->dc = state->realDC;
    state->bitmap = state->drawableBitmap;
    state->kind = state->drawableKind;
    state->tiling = 0;
  }
  // Comes after the mask is gone, because the mode was set on the drawable's context before
  // setTile replaced it.
  if (level->ropSet && state->dc) SetROP2(state->dc, level->previousRop);
  *level = GcLevel{};
  // No context was obtained, as when a slot check failed early.
  if (!state->dc) return;
  if (state->previousPalette) SelectPalette(state->dc, state->previousPalette, FALSE);
  if (state->cachedContext) {
    // Only set-ups on the cached bitmap are counted; cached window and printer contexts have no
    // user count.
    if (cachedMemoryDC && state->dc == cachedMemoryDC) cachedMemoryUsers--;
    return;
  }
  if (state->kind == GcKindWindow) {
    ReleaseDC(state->window, state->dc);
  } else {
    // The bitmap is taken out first so that it is free for another context.
    if (state->previousBitmap) SelectObject(state->dc, state->previousBitmap);
    DeleteDC(state->dc);
  }
  if (state->handleBytes) state->handleBytes[HandleBytesDC] = 0;
  state->dc = nullptr;
}

static int setUp(oop gc, GcDrawState *state, uint32_t flags, GcLevel *level) {
  oop line = gcSlot(gc, GcSlotLine);
  if (!isSmallInteger(line)) return 0;
  state->lineWord = (uint32_t)smallIntegerValue(line);
  // Callers that pass GcThinOnly cannot draw wide lines, so a width above 1 fails before any
  // context is obtained.
  if ((state->lineWord & 0xFFFF) > 1 && flags & GcThinOnly) return 0;
  oop ox = gcSlot(gc, GcSlotTileOrigin), oy = gcSlot(gc, GcSlotTileOrigin + 1);
  if (!isSmallInteger(ox) || !isSmallInteger(oy)) return 0;
  state->originX = smallIntegerValue(ox);
  state->originY = smallIntegerValue(oy);
  if (!scaleOf(gcSlot(gc, GcSlotScale), &state->scaleX) || !scaleOf(gcSlot(gc, GcSlotScale + 1), &state->scaleY))
    return 0;
  if (!ntGcDrawable(gcSlot(gc, GcSlotDrawable), state) || !state->dc) return 0;
  // The mode is set on the context the drawing goes to, and put back by
  // the release.
  uint32_t mode = state->lineWord >> 20 & 15;
  // Mode 0 leaves the context's current mode alone.
  if (mode) {
    level->previousRop = SetROP2(state->dc, (int)mode);
    level->ropSet = 1;
  }
  oop offX = gcSlot(gc, GcSlotOffset), offY = gcSlot(gc, GcSlotOffset + 1);
  if (!isSmallInteger(offX) || !isSmallInteger(offY) ||
      !scaled(smallIntegerValue(offX), state->scaleX, &state->offsetX) ||
      !scaled(smallIntegerValue(offY), state->scaleY, &state->offsetY))
    return 0;
  int32_t extentX, extentY;
  // HORZSIZE is in millimetres, and 720 / 254 turns it into 72 units to the inch: 254 mm gives
  // 720, which a scale of 2 reduces to 360.
  if (!scaled(GetDeviceCaps(state->dc, HORZSIZE) * 720 / 254, state->scaleX, &extentX) ||
      !scaled(GetDeviceCaps(state->dc, VERTSIZE) * 720 / 254, state->scaleY, &extentY) ||
      !SetWindowExtEx(state->dc, extentX, extentY, nullptr))
    return 0;
  if (!setClip(gc, state)) return 0;
  COLORREF colour = 0;
  // Paint follows the clip because a tile's mask is sized from the clip box, and comes before the
  // pen because the pen takes the paint's colour.
  if (flags & GcPaint && !setPaint(gc, state, level, &colour)) return 0;
  if (flags & GcPen && !setPen(state, level, flags, colour)) return 0;
  if (flags & GcNullPen) {
    // If setPen already ran, previousPen keeps the original pen; overwriting it would make the
    // undo put back the pen it is about to delete.
    if (!level->previousPen) level->previousPen = SelectObject(state->dc, nullPen);
    else SelectObject(state->dc, nullPen);
  }
  oop font = gcSlot(gc, GcSlotFont);
  if (flags & GcFont && font != nilObject()) {
    if (!isPointerOop(font) || hasPointers(headerOf(font)) || byteSize(headerOf(font)) < 4) return 0;
    uint32_t handle;
    memcpy(&handle, bytesOf(headerOf(font)), 4);
    // The font belongs to the image's font object, so it is deselected later but never deleted
    // here.
    level->previousFont = SelectObject(state->dc, (HGDIOBJ)(uintptr_t)handle);
    level->fontSelected = 1;
    SetTextAlign(state->dc, TA_BASELINE);
  }
  return 1;
}

int ntGcSetup(oop gc, GcDrawState *state, uint32_t flags) {
  *state = GcDrawState{};
  if (gcLevel >= GcLevels || !isPointerOop(gc) || !hasPointers(headerOf(gc)) ||
      slotCount(headerOf(gc)) < GcSlotCount)
    return 0;
  state->level = gcLevel;
  GcLevel *level = &levels[gcLevel];
  *level = GcLevel{};
  if (!setUp(gc, state, flags, level)) {
    // Undoes just the steps that ran, since the entry was zeroed beforehand.
    undoLevel(state, level);
    return 0;
  }
  // Raised only on success. During setUp it therefore counts the set-ups already active, which is
  // what the cache decisions test.
  gcLevel++;
  return 1;
}

// Paints the tile where the mask was drawn on: a bitmap of the box plus
// one tile, filled with copies of the tile, is cut down to the drawn
// pixels, the drawn pixels of the drawable are cleared, and the two are
// ORed.
static void paintTile(GcDrawState *state) {
  RECT *box = &state->box;
  int width = box->right - box->left, height = box->bottom - box->top;
  // Nothing to paint when the clip was empty or ntGcNarrowBox left no area.
  if (width <= 0 || height <= 0) return;
  // One tile larger than the box each way, so that a phase of up to tw - 1 or th - 1 still leaves
  // a full box of pixels.
  int tw = state->tileWidth, th = state->tileHeight, w = width + tw, h = height + th;
  HDC real = state->realDC, temp = CreateCompatibleDC(real);
  HBITMAP bits = temp ? CreateCompatibleBitmap(real, w, h) : nullptr;
  if (!bits) {
    if (temp) DeleteDC(temp);
    return;
  }
  HGDIOBJ tempPrevious = SelectObject(temp, bits);
  HGDIOBJ sharedPrevious = ntGcSelectShared(state->tile);
  BitBlt(temp, 0, 0, tw, th, sharedDC, 0, 0, SRCCOPY);
  // Put back at once, so the tile is free for other contexts.
  SelectObject(sharedDC, sharedPrevious);
  // Each pass doubles the filled part: a tile 8 wide reaches 16, 32, 64 and 128, enough for a
  // width of 100. The excess is clipped by the bitmap. The next loop does the same with whole
  // rows.
  for (int filled = tw; filled < w; filled *= 2) BitBlt(temp, filled, 0, filled, th, temp, 0, 0, SRCCOPY);
  for (int filled = th; filled < h; filled *= 2) BitBlt(temp, 0, filled, w, filled, temp, 0, 0, SRCCOPY);
  // Finds which tile pixel falls on the box's corner: left 100, phase 3 and tile width 8 give 97 %
  // 8 = 1.
  int px = phaseOf(box->left - state->phaseX, tw), py = phaseOf(box->top - state->phaseY, th);
  SetTextColor(temp, 0);
  SetBkColor(temp, 0xFFFFFF);
  // Blanks the tile copy where the mask is white, so the final OR adds nothing there.
  BitBlt(temp, px, py, width, height, state->dc, box->left, box->top, 0x220326);
  // A mask pixel of 0 turns into the real context's text colour.
  COLORREF text = SetTextColor(real, 0), back = SetBkColor(real, 0xFFFFFF);
  // Black mask pixels clear the drawable and white ones leave it as it was, so the OR that follows
  // puts pure tile pixels into the cleared places.
  BitBlt(real, box->left, box->top, width, height, state->dc, box->left, box->top, SRCAND);
  BitBlt(real, box->left, box->top, width, height, temp, px, py, SRCPAINT);
  SetTextColor(real, text);
  SetBkColor(real, back);
  SelectObject(temp, tempPrevious);
  DeleteObject(bits);
  DeleteDC(temp);
}

void ntGcRelease(oop, GcDrawState *state, uint32_t) {
  if (gcLevel == 0) return;
  gcLevel--;
  GcLevel *level = &levels[state->level];
  if (state->tiling) {
    if (level->previousBrush) SelectObject(state->dc, level->previousBrush);
    // Cleared so that undoLevel does not put it back a second time. The painting has to come
    // before undoLevel, which deletes the mask.
    level->previousBrush = nullptr;
    paintTile(state);
  }
  undoLevel(state, level);
}

void ntGcNarrowBox(GcDrawState *state, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t margin) {
  if (!state->tiling) return;
  RECT *box = &state->box;
  // Each side moves inward only: a box from 0 to 500 with bounds 100 to 200 and margin 2 becomes
  // 98 to 202. Less area is then tiled at the release.
  if (box->left < left - margin) box->left = left - margin;
  if (box->top < top - margin) box->top = top - margin;
  if (box->right > right + margin) box->right = right + margin;
  if (box->bottom > bottom + margin) box->bottom = bottom + margin;
}

HRGN ntGcVisibleRegion(HWND window, int obscured) {
  RECT client;
  GetClientRect(window, &client);
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  // The work is done in screen coordinates because GetWindowRect reports the covering windows that
  // way.
  OffsetRect(&client, origin.x, origin.y);
  RECT onScreen;
  IntersectRect(&onScreen, &client, &virtualScreenRect);
  HRGN visible = CreateRectRgnIndirect(&onScreen);
  // Walks up the stacking order from the window and cuts out the full frame of each visible one,
  // whether or not it overlaps.
  for (HWND above = GetWindow(window, GW_HWNDPREV); above; above = GetWindow(above, GW_HWNDPREV)) {
    if (!IsWindowVisible(above)) continue;
    RECT frame;
    GetWindowRect(above, &frame);
    HRGN cover = CreateRectRgnIndirect(&frame);
    CombineRgn(visible, visible, cover, RGN_DIFF);
    DeleteObject(cover);
  }
  // Takes the visible part from the whole client area, so a part lying off the screen counts as
  // covered too.
  if (obscured) {
    HRGN all = CreateRectRgnIndirect(&client);
    CombineRgn(visible, all, visible, RGN_DIFF);
    DeleteObject(all);
  }
  OffsetRgn(visible, -origin.x, -origin.y);
  return visible;
}

static int inRange(int64_t v) { return v >= -32768 && v <= 32767; }

bool ntGcPlace(const GcDrawState *state, int32_t x, int32_t y, int32_t *px, int32_t *py) {
  // Added in 64 bits so that an overflow shows as out of range; px and py are written only when
  // both coordinates fit.
  int64_t ax = (int64_t)x + state->offsetX, ay = (int64_t)y + state->offsetY;
  if (!inRange(ax) || !inRange(ay)) return false;
  *px = (int32_t)ax;
  *py = (int32_t)ay;
  return true;
}

int ntGcPointsFromArray(oop array, oop offset, const GcDrawState *state, std::vector<POINT> *points, RECT *bounds) {
  if (!isPointerOop(array) || !classMatches(array, sysOops[SysOopArrayClass])) return 0;
  uint32_t count = slotCount(headerOf(array));
  int32_t dx = 0, dy = 0;
  if (count == 0 || (offset != nilObject() && !ntIsPoint(offset, &dx, &dy))) return 0;
  // One entry more than the array has, left at (0, 0) after the last point.
  points->assign(count + 1, POINT{0, 0});
  *bounds = RECT{32767, 32767, -32768, -32768};
  for (uint32_t i = 0; i < count; i++) {
    int32_t x, y;
    if (!ntIsPoint(slotsOf(headerOf(array))[i], &x, &y)) return 0;
    int64_t px = (int64_t)x + dx + state->offsetX, py = (int64_t)y + dy + state->offsetY;
    if (!inRange(px) || !inRange(py)) return 0;
    (*points)[i] = POINT{(LONG)px, (LONG)py};
    // The bounds start inside out, so the first point sets all four sides. After a failure they
    // and the points are only partly filled.
    if (px < bounds->left) bounds->left = (LONG)px;
    if (py < bounds->top) bounds->top = (LONG)py;
    if (px > bounds->right) bounds->right = (LONG)px;
    if (py > bounds->bottom) bounds->bottom = (LONG)py;
  }
  return 1;
}

void ntArcPoint(int32_t left, int32_t top, int32_t width, int32_t height, int32_t angle, POINT *point) {
  // Degrees run counterclockwise while y grows downward, hence 360 - angle. In a 100 by 50 box at
  // the origin, angle 0 gives x = 100, the right edge, and angle 90 gives y = 0, the top edge.
  double theta = (360 - angle) * 0.017453279346227646;
  float c = (float)std::cos(theta), s = (float)std::sin(theta);
  point->x = left + (LONG)(((double)c + 1.0) * width * 0.5);
  point->y = top + (LONG)(((double)s + 1.0) * height * 0.5);
}
