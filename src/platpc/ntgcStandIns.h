// Stand-ins for the graphics contexts' routines: the shared memory
// context, the colour rule and a set-up that gives a drawable's context
// and the offset, without clip, scale, pen or paint.  They keep their
// final names; the graphics-context layer replaces them.
#pragma once
#include <cstdint>
#include "hostGdi.h"
#include "mmObject.h"

enum : uint32_t { GcKindWindow = 1, GcKindPixmap = 2, GcKindMask = 3 };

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
HDC ntGcSharedMemoryDC();
// Releases the cached memory context (none is cached yet).
void ntGcReleaseMemoryDC();
// A 5-5-5 pixel as an RGB colour, each field v widened to (v << 3) | (v >> 2).
COLORREF ntGcWiden555(uint32_t pixel);
// A SmallInteger colour for a drawable of the kind as a platform colour.
COLORREF ntGcColour(uint32_t kind, int32_t colour);
// 1 with the drawable's context and the offset of slots 10 and 11, 0 when
// the graphics context is not one.
int ntGcSetup(oop gc, GcDrawState *state, uint32_t flags);
void ntGcRelease(oop gc, GcDrawState *state, uint32_t flags);
// The part of the client area (client coordinates) that no visible window
// above covers, or with obscured set the covered part; the caller deletes it.
HRGN ntGcVisibleRegion(HWND window, int obscured);
