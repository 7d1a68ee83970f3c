// Drag animation.  Bad arguments fail with error 0 before anything is
// shown.  The ordinary overlay is a topmost window that never erases, so it
// shows what lies beneath it; a shape is drawn and erased by inverting the
// same pixels twice.  The layered overlay is white, and white is its
// colour key: a shape is drawn with a dark dotted pen and erased with white.
// Positions are computed in 64 bits, so constraints near the SmallInteger
// limits cannot wrap.
#include "ntanim.h"
#include <algorithm>
#include "exVariable.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "ntcanvas.h"
#include "ntgc.h"
#include "ntpump.h"
#include "ntstart.h"
#include "ntwinclass.h"
#include "hostDesktop.h"
#include "hostThread.h"
#include "tPrim.h"
#include "vmInterrupt.h"
#include "vmPrimitive.h"

HWND animOverlay;
int layeredAnimation;
int animEraseSuppressed;
// The buttons as last read. ntAnimPoll finds presses and releases by comparing with it, so
// doneAtOnce loads it before a loop starts; a state left from an earlier run would otherwise count
// as a change.
static uint32_t lastButtons;

static RegisteredVariable layeredVariable = {"LayeredWindowsForAnimation", (uint32_t)(uintptr_t)&layeredAnimation,
                                             booleanSetter, 26, VarBooleanAt, 0};

// Drawing with this code twice gives the old pixels back: a black source bit inverts the pixel
// under it and a white one leaves it alone.
enum : uint32_t { RopDestXnorSource = 0x990066 };
static const COLORREF AnimWhite = RGB(255, 255, 255), AnimDotColour = RGB(10, 10, 10);
// The buttons-index argument: any button, left, middle, right.
static const uint32_t buttonMasks[] = {7, 1, 2, 4};

static int32_t screenWidth() { return virtualScreenRect.right - virtualScreenRect.left; }
static int32_t screenHeight() { return virtualScreenRect.bottom - virtualScreenRect.top; }

// Leaves animOverlay null when the window cannot be made; the callers test that before they draw.
// Even a failed open needs an ntAnimOverlayClose, because the erase flag is raised first and the
// close is what lowers it.
void ntAnimOverlayOpen() {
  animEraseSuppressed = 1;
  if (animOverlay) return;
  const RECT &v = virtualScreenRect;
  DWORD style = WS_POPUP | WS_VISIBLE;
  if (!layeredAnimation) {
    animOverlay = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, u"QARN4", applicationName, style, v.left, v.top,
                                  screenWidth(), screenHeight(), nullptr, nullptr, ntInstance, nullptr);
    return;
  }
  // Made off the screen, white and keyed on white, then moved on.
  animOverlay = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, u"QARN4", applicationName, style,
                                v.left - screenWidth(), v.top, screenWidth(), screenHeight(), nullptr, nullptr,
                                ntInstance, nullptr);
  if (!animOverlay) return;
  SetLayeredWindowAttributes(animOverlay, AnimWhite, 50, LWA_ALPHA);
  SetLayeredWindowAttributes(animOverlay, AnimWhite, 0, LWA_COLORKEY);
  HDC dc = GetDC(animOverlay);
  HGDIOBJ previous = SelectObject(dc, GetStockObject(WHITE_BRUSH));
  PatBlt(dc, 0, 0, screenWidth(), screenHeight(), PATCOPY);
  SelectObject(dc, previous);
  ReleaseDC(animOverlay, dc);
  SetWindowPos(animOverlay, nullptr, v.left, v.top, screenWidth(), screenHeight(), SWP_NOZORDER);
}

void ntAnimOverlayClose() {
  if (animOverlay) DestroyWindow(animOverlay);
  animOverlay = nullptr;
  animEraseSuppressed = 0;
}

// The overlay's context while a loop runs, with the pens of its style.
static struct {
  HDC dc;
  bool layered;
  HPEN drawPen, erasePen;
  HGDIOBJ previousPen, previousBrush;
} drawing;

// Needs an open overlay, since GetDC of a null window answers the context of the whole screen, and
// must be paired with styleEnd.
static void styleBegin(int32_t lineWidth) {
  drawing.dc = GetDC(animOverlay);
  drawing.layered = layeredAnimation;
  drawing.drawPen = drawing.erasePen = nullptr;
  drawing.previousPen = drawing.previousBrush = nullptr;
  if (drawing.layered) {
    drawing.drawPen = CreatePen(PS_DOT, lineWidth, AnimDotColour);
    drawing.erasePen = CreatePen(PS_SOLID, lineWidth, AnimWhite);
    // The PATCOPY with which eraseAt wipes a bitmap fills with the selected brush, so that must be
    // white.
    drawing.previousBrush = SelectObject(drawing.dc, GetStockObject(WHITE_BRUSH));
    drawing.previousPen = SelectObject(drawing.dc, drawing.drawPen);
    return;
  }
  // With a black pen this mode inverts the pixels, and a second pass restores them. The context
  // starts with a black pen one pixel wide, so a pen is made just for wider lines.
  SetROP2(drawing.dc, R2_NOTXORPEN);
  if (lineWidth > 1) {
    drawing.drawPen = CreatePen(PS_SOLID, lineWidth, 0);
    drawing.previousPen = SelectObject(drawing.dc, drawing.drawPen);
  }
}

// Puts the old pen and brush back before deleting, because a pen still selected in a context must
// not be deleted. Runs before ntAnimOverlayClose, as ReleaseDC needs the window.
static void styleEnd() {
  if (drawing.previousPen) SelectObject(drawing.dc, drawing.previousPen);
  if (drawing.previousBrush) SelectObject(drawing.dc, drawing.previousBrush);
  if (drawing.drawPen) DeleteObject(drawing.drawPen);
  if (drawing.erasePen) DeleteObject(drawing.erasePen);
  ReleaseDC(animOverlay, drawing.dc);
  drawing = {};
}

// Far enough off the overlay that nothing shows, near enough that no
// coordinate the raster adds to it wraps.
static int32_t overlayCoordinate(int64_t v) { return (int32_t)std::clamp<int64_t>(v, -(1LL << 29), 1LL << 29); }

// Turns screen coordinates into overlay ones: with the virtual screen starting at -1920, x = 100
// and an anchor of 10, left is 100 - 10 + 1920 = 2010. Draws into the context styleBegin got, so
// it must be called between styleBegin and styleEnd.
void ntAnimDrawShape(const AnimShape *shape, int32_t x, int32_t y, uint32_t rop) {
  int32_t left = overlayCoordinate((int64_t)x - shape->anchorX - virtualScreenRect.left);
  int32_t top = overlayCoordinate((int64_t)y - shape->anchorY - virtualScreenRect.top);
  if (shape->bitmap) {
    HDC source = ntGcSharedMemoryDC();
    HGDIOBJ displaced = ntGcSelectShared(shape->handle);
    BitBlt(drawing.dc, left, top, shape->width, shape->height, source, 0, 0, rop);
    SelectObject(source, displaced);
    return;
  }
  // The origin is moved instead of the points, and goes back to 0, 0 because later drawing in this
  // context would be shifted too.
  SetViewportOrgEx(drawing.dc, left, top, nullptr);
  Polyline(drawing.dc, shape->points.data(), (int)shape->count);
  SetViewportOrgEx(drawing.dc, 0, 0, nullptr);
}

// The pen is selected at each draw because eraseAt leaves the white one in the context. On the
// white layered overlay the code used here yields the source's own pixels, so a bitmap shows as it
// is.
static void drawAt(const AnimShape *shape, int64_t x, int64_t y) {
  if (drawing.layered) SelectObject(drawing.dc, drawing.drawPen);
  ntAnimDrawShape(shape, (int32_t)x, (int32_t)y, RopDestXnorSource);
}

// Has to get the same shape and position as the last drawAt. The ordinary style repeats the
// drawing to undo it; the layered one paints white, with the pen for an outline and over the whole
// rectangle for a bitmap.
static void eraseAt(const AnimShape *shape, int64_t x, int64_t y) {
  if (!drawing.layered) {
    ntAnimDrawShape(shape, (int32_t)x, (int32_t)y, RopDestXnorSource);
    return;
  }
  SelectObject(drawing.dc, drawing.erasePen);
  ntAnimDrawShape(shape, (int32_t)x, (int32_t)y, PATCOPY);
}

uint32_t ntAnimButtons() {
  return ((GetAsyncKeyState(VK_LBUTTON) & 0x8000) ? 1u : 0u) | ((GetAsyncKeyState(VK_MBUTTON) & 0x8000) ? 2u : 0u) |
         ((GetAsyncKeyState(VK_RBUTTON) & 0x8000) ? 4u : 0u);
}

static void readPointer(int32_t *x, int32_t *y) {
  POINT p = {0, 0};
  GetCursorPos(&p);
  *x = p.x;
  *y = p.y;
}

int ntAnimPoll(int waitForRelease, uint32_t mask, int32_t *x, int32_t *y) {
  readPointer(x, y);
  uint32_t now = ntAnimButtons(), changed = now ^ lastButtons;
  // A change counts as a release if the button was down before and as a press if it was not: last
  // 1 and now 0 gives changed 1, which counts when waiting for release.
  uint32_t counted = waitForRelease ? changed & lastButtons : changed & ~lastButtons;
  lastButtons = now;
  return (counted & mask) ? 0 : 1;
}

void ntAnimPump() { ntDispatchPendingMessages(); }

int64_t ntAnimReduceOrigin(int64_t origin, int64_t s) {
  if (s <= 0) return origin;
  // C++ division truncates toward zero, so a negative origin is lifted above zero first: -7 with
  // step 4 becomes -7 + 2 * 4 = 1.
  if (origin < 0) origin += (1 - origin / s) * s;
  return origin % s;
}

// Halves round away from the grid point: the sign taken is that of v - g.
int64_t ntAnimSnap(int64_t v, int64_t g, int64_t s) {
  if (s <= 0) return v;
  int64_t d = v - g;
  // Doubling keeps the half exact for odd steps, and the negative side is mirrored since division
  // truncates. With g = 0 and s = 10, 14 gives 10, 15 gives 20 and -15 gives -20.
  int64_t q = d >= 0 ? (2 * d + s) / (2 * s) : -((-2 * d + s) / (2 * s));
  return q * s + g;
}

// The checked arguments.
static bool smallInteger(oop o, int64_t *v) {
  if (!isSmallInteger(o)) return false;
  *v = smallIntegerValue(o);
  return true;
}

static bool lineWidthOf(oop o, int64_t *width) {
  *width = 1;
  return o == nilObject() || (smallInteger(o, width) && *width >= 1);
}

static bool buttonsOf(oop index, oop wait, uint32_t *mask, int *waitForRelease) {
  int64_t i;
  if (!smallInteger(index, &i) || i < 0 || i > 3 || (wait != trueObject() && wait != falseObject())) return false;
  *mask = buttonMasks[i];
  *waitForRelease = wait == trueObject();
  return true;
}

// The rectangle the pointer is kept in, its edges on the grid.
struct Constraint {
  int64_t left, top, right, bottom;
  bool empty;
};

static bool constraintOf(oop x, oop y, oop w, oop h, Constraint *c) {
  // A nil x means the whole virtual screen, and then the other three arguments are not looked at.
  if (x == nilObject()) {
    *c = {virtualScreenRect.left, virtualScreenRect.top, virtualScreenRect.right, virtualScreenRect.bottom, false};
    return true;
  }
  int64_t left, top, width, height;
  if (!smallInteger(x, &left) || !smallInteger(y, &top) || !smallInteger(w, &width) || !smallInteger(h, &height))
    return false;
  *c = {left, top, left + width, top + height, false};
  return true;
}

// Puts the edges on the grid so that a clamped and snapped pointer stays between them. Emptiness
// is judged after left and top have moved but before right and bottom do: on a grid of 10 from 0,
// left 16 becomes 20, which is past a right edge of 18, so the constraint is empty.
static bool snapConstraint(Constraint *c, int64_t gx, int64_t gy, int64_t sx, int64_t sy) {
  c->left = ntAnimSnap(c->left, gx, sx);
  c->top = ntAnimSnap(c->top, gy, sy);
  c->empty = c->right < c->left || c->bottom < c->top;
  if (!c->empty) {
    c->right = ntAnimSnap(c->right, gx, sx);
    c->bottom = ntAnimSnap(c->bottom, gy, sy);
  }
  return fitsSmallInteger(c->left) && fitsSmallInteger(c->top) && fitsSmallInteger(c->right) &&
         fitsSmallInteger(c->bottom);
}

static int64_t clampInto(int64_t v, int64_t low, int64_t high) { return std::min(std::max(v, low), high); }

static bool shapeOf(oop shape, int32_t anchorX, int32_t anchorY, AnimShape *s) {
  GcDrawState none = {};
  RECT bounds;
  s->anchorX = anchorX;
  s->anchorY = anchorY;
  if (ntGcPointsFromArray(shape, nilObject(), &none, &s->points, &bounds)) {
    s->bitmap = false;
    s->count = (uint32_t)s->points.size() - 1;
    return true;
  }
  HANDLE handle;
  s->bitmap = true;
  if (!ntGcDrawableHandles(shape, &handle, &s->width, &s->height)) return false;
  s->handle = (HBITMAP)handle;
  return true;
}

static oop newPoint(int64_t x, int64_t y) {
  oop p = instantiateClass(sysOops[SysOopPointClass]);
  if (!p) return 0;
  slotsOf(headerOf(p))[0] = smallIntegerOop((int32_t)x);
  slotsOf(headerOf(p))[1] = smallIntegerOop((int32_t)y);
  return p;
}

static uint32_t answer(oop result) { return vmInterruptsPending() ? primSetResultAndPoll(result) : result; }

static uint32_t fail(uint32_t argumentCount) { return primFailCode(primitiveError(PrimErrGeneric), argumentCount); }

// The two Points of 935 and 936: the shape's position (or corner) and the
// pointer.
static uint32_t answerPositions(int64_t x, int64_t y, int32_t pointerX, int32_t pointerY, uint32_t argumentCount) {
  oop pair = instantiateClassSize(sysOops[SysOopArrayClass], 2);
  oop position = pair ? newPoint(x, y) : 0;
  oop pointer = position ? newPoint(pointerX, pointerY) : 0;
  if (!pointer) return primFailCode(primitiveError(PrimErrNoMemory), argumentCount);
  storeSlot(pair, 0, position);
  storeSlot(pair, 1, pointer);
  return answer(pair);
}

// The end of a loop: the context, the capture and the overlay go.
static void loopEnd(bool drawn) {
  if (drawn) styleEnd();
  ntAnimPump();
  if (drawn) ReleaseCapture();
  ntAnimOverlayClose();
}

// Whether the loop has nothing to wait for: no masked button down while
// waiting for release, or one down while waiting for a press.  Without an
// overlay (the platform refused it) nothing is drawn and nothing waited for.
static bool doneAtOnce(uint32_t mask, int waitForRelease) {
  lastButtons = ntAnimButtons();
  bool down = (lastButtons & mask) != 0;
  return !animOverlay || (waitForRelease ? !down : down);
}

// The shape's position is computed before the wait as well as during it, so a call that finds
// nothing to wait for still answers where the shape would be. An empty constraint leaves that
// position at -1, -1.
static uint32_t primDragShape(oop receiver, oop shapeObject, oop lineWidthObject, oop anchorX, oop anchorY,
                              oop originX, oop originY, oop stepX, oop stepY, oop cx, oop cy, oop cw, oop ch,
                              oop buttons, oop wait) {
  const uint32_t argumentCount = 14;
  int64_t lineWidth, ax, ay, gx, gy, sx, sy;
  uint32_t mask;
  int waitForRelease;
  Constraint c;
  if (!ntFirstSlotIsBytes(receiver) || !lineWidthOf(lineWidthObject, &lineWidth) || !smallInteger(anchorX, &ax) ||
      !smallInteger(anchorY, &ay) || !smallInteger(originX, &gx) || !smallInteger(originY, &gy) ||
      !smallInteger(stepX, &sx) || !smallInteger(stepY, &sy) || sx < 0 || sy < 0 || !constraintOf(cx, cy, cw, ch, &c) ||
      !buttonsOf(buttons, wait, &mask, &waitForRelease))
    return fail(argumentCount);
  gx = ntAnimReduceOrigin(gx, sx);
  gy = ntAnimReduceOrigin(gy, sy);
  AnimShape shape;
  if (!shapeOf(shapeObject, (int32_t)ax, (int32_t)ay, &shape) || !snapConstraint(&c, gx, gy, sx, sy))
    return fail(argumentCount);
  // Clamping comes first and snapping second; as the edges lie on the grid, the nearest grid point
  // cannot fall outside. With edges 0 and 100 on a grid of 10, pointer 137 gives 100 and 63 gives
  // 60.
  auto follow = [&](int32_t px, int32_t py, int64_t *x, int64_t *y) {
    *x = ntAnimSnap(clampInto(px, c.left, c.right), gx, sx);
    *y = ntAnimSnap(clampInto(py, c.top, c.bottom), gy, sy);
  };
  ntAnimOverlayOpen();
  int32_t px, py;
  readPointer(&px, &py);
  int64_t x = -1, y = -1;
  if (!c.empty) follow(px, py, &x, &y);
  bool drawn = !doneAtOnce(mask, waitForRelease);
  if (drawn) {
    SetCapture(animOverlay);
    styleBegin((int32_t)lineWidth);
    if (!c.empty) drawAt(&shape, x, y);
    // The step that sees the button change still moves the shape, so the final pointer position
    // counts in the answer.
    for (int going = 1; going;) {
      going = ntAnimPoll(waitForRelease, mask, &px, &py);
      int64_t nx, ny;
      if (!c.empty) {
        follow(px, py, &nx, &ny);
        if (nx != x || ny != y) {
          // The old image goes before the new one is drawn: white erasing would otherwise cut into
          // the new shape where the two overlap.
          eraseAt(&shape, x, y);
          drawAt(&shape, nx, ny);
          x = nx, y = ny;
        }
      }
      ntAnimPump();
    }
    if (!c.empty) eraseAt(&shape, x, y);
  }
  loopEnd(drawn);
  return answerPositions(x, y, px, py, argumentCount);
}

static bool inShort(int64_t v) { return v >= -32768 && v <= 32767; }

// One axis of the rubber band's moving corner: the pointer kept in the
// constraint and on the grid, and at least the minimum away from the fixed
// corner (a whole number of steps), else the previous value.
static int64_t bandAxis(int64_t pointer, int64_t fixed, int64_t minimum, int64_t low, int64_t high, int64_t g,
                        int64_t s, int64_t previous) {
  int64_t v = ntAnimSnap(clampInto(pointer, low, high), g, s);
  int64_t distance = v >= fixed ? v - fixed : fixed - v;
  if (distance >= minimum) return v;
  // The push is the minimum rounded up to whole steps: 15 with step 10 gives 24 / 10 * 10 = 20. A
  // pointer level with the fixed corner stays on the side the band had before.
  int64_t push = s > 0 ? (minimum + s - 1) / s * s : minimum;
  int side = v > fixed ? 1 : v < fixed ? -1 : previous >= fixed ? 1 : -1;
  v = fixed + side * push;
  return v < low || v > high ? previous : v;
}

// Polyline does not close a figure, so the first corner is repeated as the fifth point. The points
// are screen coordinates, which is why the band is drawn at 0, 0 with no anchor.
static void bandOutline(AnimShape *band, int64_t fx, int64_t fy, int64_t mx, int64_t my) {
  band->points = {{(LONG)fx, (LONG)fy}, {(LONG)mx, (LONG)fy}, {(LONG)mx, (LONG)my}, {(LONG)fx, (LONG)my},
                  {(LONG)fx, (LONG)fy}};
}

static uint32_t primRubberBand(oop receiver, oop fixedX, oop fixedY, oop initialWidth, oop initialHeight,
                               oop minimumWidth, oop minimumHeight, oop lineWidthObject, oop stepX, oop stepY, oop cx,
                               oop cy, oop cw, oop ch, oop buttons, oop wait) {
  const uint32_t argumentCount = 15;
  int64_t fx, fy, iw, ih, mw, mh, lineWidth, sx, sy;
  uint32_t mask;
  int waitForRelease;
  Constraint c;
  if (!ntFirstSlotIsBytes(receiver) || !smallInteger(fixedX, &fx) || !smallInteger(fixedY, &fy) ||
      !smallInteger(initialWidth, &iw) || !smallInteger(initialHeight, &ih) || !smallInteger(minimumWidth, &mw) ||
      !smallInteger(minimumHeight, &mh) || !lineWidthOf(lineWidthObject, &lineWidth) || !smallInteger(stepX, &sx) ||
      !smallInteger(stepY, &sy) || sx < 0 || sy < 0 || !constraintOf(cx, cy, cw, ch, &c) ||
      !buttonsOf(buttons, wait, &mask, &waitForRelease))
    return fail(argumentCount);
  int64_t mx = clampInto(fx + std::max(iw, mw), c.left, c.right);
  int64_t my = clampInto(fy + std::max(ih, mh), c.top, c.bottom);
  if ((mx >= fx ? mx - fx : fx - mx) < mw || (my >= fy ? my - fy : fy - my) < mh || !inShort(fx) || !inShort(fy) ||
      !inShort(mx) || !inShort(my))
    return fail(argumentCount);
  // The grid runs through the starting corner, so the band does not jump on its first step: a
  // corner at 57 with step 10 gives origin 7.
  int64_t gx = ntAnimReduceOrigin(mx, sx), gy = ntAnimReduceOrigin(my, sy);
  if (!snapConstraint(&c, gx, gy, sx, sy)) return fail(argumentCount);
  mx = ntAnimSnap(mx, gx, sx);
  my = ntAnimSnap(my, gy, sy);
  AnimShape band = {};
  band.count = 5;
  ntAnimOverlayOpen();
  // Moving the pointer to the corner keeps the first poll from pulling the band to wherever the
  // pointer happened to be.
  SetCursorPos((int)mx, (int)my);
  int32_t px = (int32_t)mx, py = (int32_t)my;
  bool drawn = !doneAtOnce(mask, waitForRelease);
  if (drawn) {
    SetCapture(animOverlay);
    styleBegin((int32_t)lineWidth);
    bandOutline(&band, fx, fy, mx, my);
    if (!c.empty) drawAt(&band, 0, 0);
    for (int going = 1; going;) {
      going = ntAnimPoll(waitForRelease, mask, &px, &py);
      if (!c.empty) {
        int64_t nx = bandAxis(px, fx, mw, c.left, c.right, gx, sx, mx);
        int64_t ny = bandAxis(py, fy, mh, c.top, c.bottom, gy, sy, my);
        if (nx != mx || ny != my) {
          // eraseAt draws the points the band holds now, so it must run before bandOutline
          // replaces them.
          eraseAt(&band, 0, 0);
          mx = nx, my = ny;
          bandOutline(&band, fx, fy, mx, my);
          drawAt(&band, 0, 0);
        }
      }
      ntAnimPump();
    }
    if (!c.empty) eraseAt(&band, 0, 0);
  }
  loopEnd(drawn);
  return c.empty ? answerPositions(-1, -1, px, py, argumentCount) : answerPositions(mx, my, px, py, argumentCount);
}

static uint32_t primFlash(oop receiver, oop shapeObject, oop lineWidthObject, oop xObject, oop yObject,
                          oop milliseconds) {
  const uint32_t argumentCount = 5;
  int64_t lineWidth, x, y, ms;
  AnimShape shape;
  if (!ntFirstSlotIsBytes(receiver) || !lineWidthOf(lineWidthObject, &lineWidth) || !smallInteger(xObject, &x) ||
      !smallInteger(yObject, &y) || !inShort(x) || !inShort(y) || !smallInteger(milliseconds, &ms) ||
      !shapeOf(shapeObject, 0, 0, &shape))
    return fail(argumentCount);
  ntAnimOverlayOpen();
  if (animOverlay) {
    styleBegin((int32_t)lineWidth);
    drawAt(&shape, x, y);
    // A negative time cast to DWORD would be a very long wait, so it is skipped.
    if (ms > 0) Sleep((DWORD)ms);
    eraseAt(&shape, x, y);
    styleEnd();
  }
  ntAnimOverlayClose();
  return answer(receiver);
}

void ntAnimInitialize() {
  // These counts leave out the receiver and must agree with the argumentCount each primitive fails
  // with.
  tPrimDefine(935, (const void *)primDragShape, 14);
  tPrimDefine(936, (const void *)primRubberBand, 15);
  tPrimDefine(937, (const void *)primFlash, 5);
  registerEngineVariable(&layeredVariable);
}
