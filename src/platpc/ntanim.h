// Drag animation: an overlay window over the whole virtual screen and the
// modal loops of primitives 935 (a shape follows the pointer), 936 (a
// rubber band from a fixed corner) and 937 (a shape flashed for a while).
// The loops run on the engine thread, which owns the overlay: they poll the
// pointer and the buttons directly and pump the thread's own messages
// between steps.
#pragma once
#include <cstdint>
#include <vector>
#include "hostGdi.h"
#include "mmObject.h"

// An outline (device points, the anchor subtracted when drawn) or a bitmap.
struct AnimShape {
  bool bitmap;
  int32_t anchorX, anchorY;
  std::vector<POINT> points;
  uint32_t count;
  HBITMAP handle;
  int32_t width, height;
};

// The overlay while a primitive runs, else null.
extern HWND animOverlay;
// The engine variable "LayeredWindowsForAnimation": a layered overlay
// drawn with a dotted pen instead of inverting lines.
extern int layeredAnimation;
// Set while an overlay exists: engine windows do not erase their
// backgrounds (read by the window procedure).
extern int animEraseSuppressed;

// Registers 935, 936, 937 and the engine variable.
void ntAnimInitialize();
void ntAnimOverlayOpen();
void ntAnimOverlayClose();
// Draws the shape with its anchor at (x, y) in screen coordinates, a
// bitmap with the ROP3 code, an outline with the pen selected.
void ntAnimDrawShape(const AnimShape *shape, int32_t x, int32_t y, uint32_t rop);
// Reads the pointer and the buttons: 0 once a masked button went up (when
// waiting for release) or down (otherwise) since the last read, else 1.
int ntAnimPoll(int waitForRelease, uint32_t mask, int32_t *x, int32_t *y);
void ntAnimPump();
// The buttons down: 1 left, 2 middle, 4 right, as the hardware has them.
uint32_t ntAnimButtons();
// The grid point nearest v on the grid of step s through g (halves away
// from the grid point); v itself for a step of 0.
int64_t ntAnimSnap(int64_t v, int64_t g, int64_t s);
// A grid origin reduced into 0 .. s - 1 (unchanged for a step of 0).
int64_t ntAnimReduceOrigin(int64_t origin, int64_t s);
