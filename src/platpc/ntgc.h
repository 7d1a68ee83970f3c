// Graphics contexts: turning the image's graphics-context object into a
// prepared device context before a drawing primitive and undoing it after,
// the colour rule, and the two cached device contexts (one window's, one
// memory bitmap's).  At most two set-ups are active at once (a copy sets
// up its source and its destination).
#pragma once
#include <cstdint>
#include <vector>
#include "hostGdi.h"
#include "mmObject.h"

enum : uint32_t { GcKindWindow = 1, GcKindPixmap = 2, GcKindMask = 3, GcKindPrinter = 4 };
enum GcFlag : uint32_t { GcLineWidth = 0x1, GcFont = 0x2, GcPaint = 0x8, GcPen = 0x10, GcThinOnly = 0x20,
                         GcNullPen = 0x40 };
enum GcSlot : uint32_t { GcSlotDrawable = 0, GcSlotClip = 1, GcSlotLine = 5, GcSlotFont = 8, GcSlotPaint = 9,
                         GcSlotOffset = 10, GcSlotTileOrigin = 12, GcSlotScale = 14, GcSlotCount = 16 };

// One set-up, on the caller's stack; all zero before it.
struct GcDrawState {
  uint32_t kind;
  uint32_t tiling;
  HDC dc;
  HWND window;
  HBITMAP bitmap;
  int32_t offsetX, offsetY;
  RECT box;  // the working box: bounds of what was drawn, for tiling
  uint32_t lineWord;
  HBITMAP tile;
  int32_t tileWidth, tileHeight;
  HBITMAP drawableBitmap;   // while tiling
  uint32_t drawableKind;    // while tiling
  HGDIOBJ previousBitmap;   // of a memory context the set-up made
  HGDIOBJ maskPrevious;     // of the tile's mask context
  HDC realDC;               // while tiling
  int32_t phaseX, phaseY;
  HPALETTE previousPalette;
  float scaleX, scaleY;
  int32_t originX, originY; // tile origin
  uint32_t level;           // the nesting level it holds
  uint32_t cachedContext;   // the context is a cached one
  uint32_t *handleBytes;
};

void ntGcInitialize();
// 1 when the device context is prepared; 0 (nothing left selected or
// made, level unchanged) when the graphics context is invalid.
int ntGcSetup(oop gc, GcDrawState *state, uint32_t flags);
void ntGcRelease(oop gc, GcDrawState *state, uint32_t flags);
int ntGcDrawable(oop drawable, GcDrawState *state);
void ntGcReleaseWindowDC();
void ntGcReleaseMemoryDC();
// The stock objects and the shared memory context, at exit.
void ntGcShutdown();
// The platform object's handle, and its slots 1 and 2 as width and height
// (non-negative SmallIntegers); 1 or 0.
int ntGcDrawableHandles(oop object, HANDLE *handle, int32_t *width, int32_t *height);
// The part of the window's client area no window above covers (client
// coordinates), or with obscured the part they cover.  The caller deletes it.
HRGN ntGcVisibleRegion(HWND window, int obscured);
// The points of an Array of Points, each plus the offset Point (when not
// nil) and the state's offset, all within -32768 to 32767, and their
// bounds; 0 for an empty array, a non-Point, or a coordinate out of range.
int ntGcPointsFromArray(oop array, oop offset, const GcDrawState *state, std::vector<POINT> *points, RECT *bounds);
void ntArcPoint(int32_t left, int32_t top, int32_t width, int32_t height, int32_t angle, POINT *point);
// A SmallInteger, Float or Double that is finite; 1 or 0.
int ntGcNumber(oop value, double *out);
// The colour rule: an image colour for a drawable kind.
COLORREF ntGcColour(uint32_t kind, int32_t colour);
// A 5-5-5 pixel as an RGB colour, each field v widened to (v << 3) | (v >> 2).
COLORREF ntGcWiden555(uint32_t pixel);
// Selects a bitmap into the shared memory context (taking it out of the
// cached memory context first); answers the bitmap it displaced, to be
// selected back before the bitmap is deleted or used elsewhere.
HGDIOBJ ntGcSelectShared(HBITMAP bitmap);
// Narrows the working box of a tiling set-up to the given bounds widened
// by margin on every side.
void ntGcNarrowBox(GcDrawState *state, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t margin);
HDC ntGcSharedMemoryDC();
// A point plus the state's offset, when both coordinates stay within
// -32768 to 32767.
bool ntGcPlace(const GcDrawState *state, int32_t x, int32_t y, int32_t *px, int32_t *py);
