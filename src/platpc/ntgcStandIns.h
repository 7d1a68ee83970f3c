// Stand-ins for the graphics contexts' routines: the shared memory
// context, the colour rule and a set-up that gives a drawable's context
// and the offset, without clip, scale, pen or paint.  They keep their
// final names; the graphics-context layer replaces them.
#pragma once
#include <cstdint>
#include "hostGdi.h"
#include "mmObject.h"

enum GcKind : uint32_t { GcWindow = 1, GcPixmap = 2, GcMask = 3 };
enum : uint32_t { DrawablePixmap = 0x20000, DrawableMask = 0x10000 };

struct GcDrawState {
  uint32_t kind;
  HDC dc;
  HWND window;
  HBITMAP bitmap;
  int32_t offsetX, offsetY;
  HGDIOBJ previousBitmap;
};

// The scratch memory context every bitmap operation uses, made at
// start-up by the pixmap primitives' registration.
HDC ntGcSharedDC();
// Selects the bitmap into the shared memory context; answers the bitmap it
// displaced, to be selected back before the bitmap is deleted or used
// elsewhere.
HGDIOBJ ntGcSelectShared(HBITMAP bitmap);
// Releases the cached memory context (none is cached yet).
void ntGcReleaseMemoryDC();
// A SmallInteger colour for a drawable of the kind as a platform colour.
COLORREF ntGcColour(int32_t colour, uint32_t kind);
// 1 with the drawable's context and the offset of slots 10 and 11, 0 when
// the graphics context is not one.
int ntGcSetup(oop gc, GcDrawState *state, uint32_t flags);
void ntGcRelease(oop gc, GcDrawState *state, uint32_t flags);
// The part of the client area (client coordinates) that no visible window
// above covers, or with obscured set the covered part; the caller deletes it.
HRGN ntGcVisibleRegion(HWND window, int obscured);
