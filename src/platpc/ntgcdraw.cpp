// Each primitive checks its arguments, sets the receiver up, draws and
// releases; a coordinate that leaves -32768 to 32767 with the offset
// added fails after the release.
#include "ntgcdraw.h"
#include <cmath>
#include "exPrimUtil.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "ntcanvas.h"
#include "ntgc.h"
#include "ntgraph.h"
#include "tPrim.h"
#include "vmPrimitive.h"

// Set-up requests for ntGcSetup. LineFlags serves lines, polylines, rectangle outlines and arcs;
// FillFlags serves polygons; PaintFlags serves filled rectangles and stencils; PieFlags serves
// pies. The copies pass 0.
enum : uint32_t { LineFlags = GcThinOnly | GcPen | GcPaint | GcLineWidth, FillFlags = GcNullPen | GcPaint | 0x4,
                  PaintFlags = GcPaint | 0x4, PieFlags = GcNullPen | GcPaint };

// nArgs must be the argument count the primitive is registered with, receiver not counted:
// primLine passes 2 and is defined with 2, primArc passes 4 and is defined with 4.
static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

// Passes the answer through so that the release comes before the return. In the drawing primitives
// each path after a successful ntGcSetup ends here or in releaseFail; the copies release their two
// contexts themselves.
static uint32_t released(oop gc, GcDrawState *state, uint32_t answer) {
  ntGcRelease(gc, state, 0);
  return answer;
}

// For failures after the set-up. Before it there is nothing to release and plain fail is used.
static uint32_t releaseFail(oop gc, GcDrawState *state, uint32_t nArgs) {
  ntGcRelease(gc, state, 0);
  return fail(ErrGeneric, nArgs);
}


// A stroke lies on both sides of its path, so the box grows by half the low 16 bits of lineWord
// plus one: 1 gives 0 + 1 = 1, and 5 gives 2 + 1 = 3.
static int32_t lineMargin(const GcDrawState *state) { return (int32_t)(state->lineWord & 0xFFFF) / 2 + 1; }

// Needs at least one point, because the box starts from points[0]; starting from zero would
// wrongly take in the origin. Points (5, -3) and (2, 4) give the box 2, -3, 5, 4.
static void narrowToPoints(GcDrawState *state, const POINT *points, uint32_t n, int32_t margin) {
  RECT b = {points[0].x, points[0].y, points[0].x, points[0].y};
  for (uint32_t i = 1; i < n; i++) {
    if (points[i].x < b.left) b.left = points[i].x;
    if (points[i].y < b.top) b.top = points[i].y;
    if (points[i].x > b.right) b.right = points[i].x;
    if (points[i].y > b.bottom) b.bottom = points[i].y;
  }
  ntGcNarrowBox(state, b.left, b.top, b.right, b.bottom, margin);
}

static uint32_t primPlatformName(oop) {
  oop name = newStringFromBytes("MS-Windows", 10);
  return name ? name : fail(ErrNoMemory, 0);
}

// Moves an end one pixel further from its start: 3 to 7 gives 8, and 7 to 3 gives 2. Equal
// arguments would give to - 1, so callers rule them out first.
static int32_t stepAway(int32_t from, int32_t to) { return to > from ? to + 1 : to - 1; }

static uint32_t primLine(oop gc, oop from, oop to) {
  int32_t x1, y1, x2, y2;
  if (!ntIsPoint(from, &x1, &y1) || !ntIsPoint(to, &x2, &y2)) return fail(ErrGeneric, 2);
  GcDrawState state;
  if (!ntGcSetup(gc, &state, LineFlags)) return fail(ErrGeneric, 2);
  POINT p[2];
  if (!ntGcPlace(&state, x1, y1, (int32_t *)&p[0].x, (int32_t *)&p[0].y) ||
      !ntGcPlace(&state, x2, y2, (int32_t *)&p[1].x, (int32_t *)&p[1].y))
    return releaseFail(gc, &state, 2);
  // A thin solid line draws its last pixel too.
  if (state.lineWord == 1) {
    // Polyline leaves out the end point, so the end moves one pixel on along the longer axis. From
    // (0, 0), an end at (10, 3) becomes (11, 3). On an exact diagonal both tests hold and (4, 4)
    // becomes (5, 5). The distances are taken before either coordinate moves, so the second test
    // still sees the original slope.
    int32_t dx = std::abs(p[1].x - p[0].x), dy = std::abs(p[1].y - p[0].y);
    if (dy <= dx && p[1].x != p[0].x) p[1].x = stepAway(p[0].x, p[1].x);
    if (dx <= dy && p[1].y != p[0].y) p[1].y = stepAway(p[0].y, p[1].y);
  }
  Polyline(state.dc, p, 2);
  narrowToPoints(&state, p, 2, lineMargin(&state));
  return released(gc, &state, gc);
}

// Shared by polylines and polygons. ntGcPointsFromArray gets the state of the set-up, so the
// set-up has to come first and a bad array fails through releaseFail.
static uint32_t pointsPrimitive(oop gc, oop array, oop offset, uint32_t flags, bool polygon) {
  GcDrawState state;
  if (!ntGcSetup(gc, &state, flags)) return fail(ErrGeneric, 2);
  std::vector<POINT> points;
  RECT bounds;
  if (!ntGcPointsFromArray(array, offset, &state, &points, &bounds)) return releaseFail(gc, &state, 2);
  // The last element of the vector is not drawn: a vector of 5 gives both GDI calls a count of 4.
  int n = (int)points.size() - 1;
  if (polygon) Polygon(state.dc, points.data(), n);
  else Polyline(state.dc, points.data(), n);
  ntGcNarrowBox(&state, bounds.left, bounds.top, bounds.right, bounds.bottom, lineMargin(&state));
  return released(gc, &state, gc);
}

// Polyline leaves the path open, while Polygon below joins the last point to the first.
static uint32_t primPolyline(oop gc, oop array, oop offset) { return pointsPrimitive(gc, array, offset, LineFlags, false); }
static uint32_t primPolygon(oop gc, oop array, oop offset) { return pointsPrimitive(gc, array, offset, FillFlags, true); }

static uint32_t primFillRectangle(oop gc, oop origin, oop extent) {
  int32_t x, y, w, h;
  if (!ntIsPoint(origin, &x, &y) || !ntIsPoint(extent, &w, &h)) return fail(ErrGeneric, 2);
  GcDrawState state;
  if (!ntGcSetup(gc, &state, PaintFlags)) return fail(ErrGeneric, 2);
  int32_t px, py;
  if (!ntGcPlace(&state, x, y, &px, &py)) return releaseFail(gc, &state, 2);
  // An empty or negative extent succeeds without drawing. The test is needed because PatBlt takes
  // a negative width or height as a rectangle running the other way.
  if (w >= 1 && h >= 1) {
    // PatBlt fills with the brush selected in the context and leaves out the right and bottom
    // edges: px 10 with w 5 paints columns 10 to 14.
    PatBlt(state.dc, px, py, w, h, PATCOPY);
    ntGcNarrowBox(&state, px, py, px + w, py + h, 0);
  }
  return released(gc, &state, gc);
}

static uint32_t primRectangle(oop gc, oop origin, oop extent) {
  int32_t x, y, w, h;
  // Placed coordinates run from -32768 to 32767, so two corners lie at most 65535 apart and a
  // larger extent can be refused before any set-up.
  if (!ntIsPoint(origin, &x, &y) || !ntIsPoint(extent, &w, &h) || w >= 65536 || h >= 65536)
    return fail(ErrGeneric, 2);
  GcDrawState state;
  if (!ntGcSetup(gc, &state, LineFlags)) return fail(ErrGeneric, 2);
  int32_t px, py, qx, qy;
  if (!ntGcPlace(&state, x, y, &px, &py)) return releaseFail(gc, &state, 2);
  // A negative extent draws nothing and still succeeds, but only once the origin has passed its
  // range check. A zero extent goes on and collapses the outline.
  if (w < 0 || h < 0) return released(gc, &state, gc);
  if (!ntGcPlace(&state, x + w, y + h, &qx, &qy)) return releaseFail(gc, &state, 2);
  // Polyline does not close a path, so the first corner is repeated. The far edges lie at x + w
  // and y + h themselves: x 10 with w 5 and a thin pen covers columns 10 to 15, one more than a
  // filled rectangle of the same extent.
  POINT p[5] = {{px, py}, {qx, py}, {qx, qy}, {px, qy}, {px, py}};
  Polyline(state.dc, p, 5);
  ntGcNarrowBox(&state, px, py, qx, qy, lineMargin(&state));
  return released(gc, &state, gc);
}

// Answers whole degrees, cut towards zero: 45.9 gives 45 and -45.9 gives -45. On failure the angle
// is left unset.
static bool angleOf(oop value, int32_t *angle) {
  double d;
  if (!ntGcNumber(value, &d)) return false;
  d = std::trunc(d);
  // Written as a negated range test so that a NaN, for which both comparisons are false, is
  // refused too. The limit also keeps the later sum of start and sweep far from overflow.
  if (!(d >= -32768 && d <= 32767)) return false;
  *angle = (int32_t)d;
  return true;
}

// Arcs and pies: the two radial points of the sweep, or the whole
// ellipse for a sweep of a full turn or more.
static uint32_t curvePrimitive(oop gc, oop origin, oop extent, oop start, oop sweep, bool pie) {
  int32_t x, y, w, h, a, s;
  // All arguments are checked before the set-up, so these failures need no release. The extent
  // limit is the one of primRectangle.
  if (!ntIsPoint(origin, &x, &y) || !ntIsPoint(extent, &w, &h) || w >= 65536 || h >= 65536 ||
      !angleOf(start, &a) || !angleOf(sweep, &s))
    return fail(ErrGeneric, 4);
  GcDrawState state;
  if (!ntGcSetup(gc, &state, pie ? PieFlags : LineFlags)) return fail(ErrGeneric, 4);
  int32_t left, top, right, bottom;
  if (!ntGcPlace(&state, x, y, &left, &top)) return releaseFail(gc, &state, 4);
  if (w < 0 || h < 0) return released(gc, &state, gc);
  if (!ntGcPlace(&state, x + w, y + h, &right, &bottom)) return releaseFail(gc, &state, 4);
  // From 360 degrees up, or -360 down, the start angle no longer matters and the whole ellipse is
  // drawn.
  if (s >= -359 && s <= 359) {
    POINT first, second;
    // GDI draws counter-clockwise from the first radial point to the second, so the ends change
    // places with the sign of the sweep. Start 30 and sweep 60 give angles -90 and -30; start 30
    // and sweep -60 give -30 and 30. The second is the size of the sweep above the first in both
    // cases.
    ntArcPoint(left, top, w, h, s >= 0 ? -(a + s) : -a, &first);
    ntArcPoint(left, top, w, h, s >= 0 ? -a : -(a + s), &second);
    if (pie) Pie(state.dc, left, top, right, bottom, first.x, first.y, second.x, second.y);
    else Arc(state.dc, left, top, right, bottom, first.x, first.y, second.x, second.y);
  } else if (pie) {
    Ellipse(state.dc, left, top, right, bottom);
  } else {
    // Ellipse fills its interior where Arc does not, so a full-turn arc selects the null brush to
    // get the outline alone. The former brush goes back before the context is released.
    HGDIOBJ brush = SelectObject(state.dc, GetStockObject(NULL_BRUSH));
    Ellipse(state.dc, left, top, right, bottom);
    SelectObject(state.dc, brush);
  }
  ntGcNarrowBox(&state, left, top, right, bottom, lineMargin(&state));
  return released(gc, &state, gc);
}

static uint32_t primArc(oop gc, oop origin, oop extent, oop start, oop sweep) {
  return curvePrimitive(gc, origin, extent, start, sweep, false);
}
static uint32_t primPie(oop gc, oop origin, oop extent, oop start, oop sweep) {
  return curvePrimitive(gc, origin, extent, start, sweep, true);
}

// Paints the paint where the mask is set.
static uint32_t primStencil(oop gc, oop mask, oop origin) {
  HANDLE bitmap;
  int32_t w, h, x, y;
  // The mask's own size is the size of the painted area; the caller gives only the origin.
  if (!ntGcDrawableHandles(mask, &bitmap, &w, &h) || !ntIsPoint(origin, &x, &y)) return fail(ErrGeneric, 2);
  GcDrawState state;
  if (!ntGcSetup(gc, &state, PaintFlags)) return fail(ErrGeneric, 2);
  int32_t px, py;
  if (!ntGcPlace(&state, x, y, &px, &py)) return releaseFail(gc, &state, 2);
  HDC shared = ntGcSharedMemoryDC();
  // A bitmap can be selected into one context at a time, so the displaced one is kept and selected
  // back straight after the transfer.
  HGDIOBJ previous = ntGcSelectShared((HBITMAP)bitmap);
  SetTextColor(shared, 0);
  SetBkColor(shared, 0xFFFFFF);
  // When GDI expands a monochrome source it takes the destination's text colour for 0 bits and its
  // background colour for 1 bits. Clear mask bits thus arrive as black and set bits as white,
  // which the raster operation relies on to choose pixels.
  SetTextColor(state.dc, 0);
  SetBkColor(state.dc, 0xFFFFFF);
  BitBlt(state.dc, px, py, w, h, shared, 0, 0, displayDepth < 2 ? 0xB8074A : 0xE20746);
  SelectObject(shared, previous);
  ntGcNarrowBox(&state, px, py, px + w, py + h, 0);
  return released(gc, &state, gc);
}

// Both set-ups of a copy, its rectangles, and the part of a window source
// that other windows cover (excluded from the destination's clip).
struct GcCopy {
  // The caller fills width and height before copyBegin, which may reduce them. The other
  // coordinates are set by copyBegin with the offsets already added. The box has a meaning only
  // when covered is 1.
  GcDrawState source, destination;
  int32_t sx, sy, dx, dy, width, height;
  int covered;
  RECT box;
};

// On 0 neither context remains set up and the caller simply fails. On 1 both are set up and the
// caller must finish with copyEnd.
static int copyBegin(GcCopy *c, oop gc, oop sourceGc, oop sourceOrigin, oop destinationOrigin) {
  int32_t sx, sy, dx, dy;
  if (!ntIsPoint(sourceOrigin, &sx, &sy) || !ntIsPoint(destinationOrigin, &dx, &dy)) return 0;
  if (!ntGcSetup(sourceGc, &c->source, 0)) return 0;
  if (!ntGcSetup(gc, &c->destination, 0)) {
    ntGcRelease(sourceGc, &c->source, 0);
    return 0;
  }
  if (!ntGcPlace(&c->source, sx, sy, &c->sx, &c->sy) || !ntGcPlace(&c->destination, dx, dy, &c->dx, &c->dy)) {
    ntGcRelease(gc, &c->destination, 0);
    ntGcRelease(sourceGc, &c->source, 0);
    return 0;
  }
  // Only a window can have its pixels hidden by others, so for other sources the size stays as
  // given and covered stays 0.
  if (c->source.kind != GcKindWindow) return 1;
  RECT client;
  GetClientRect(c->source.window, &client);
  // Cuts the copy at the client area's right and bottom edges: a client width of 100 with sx 80
  // turns a width of 50 into 20. With sx 120 it would be -20, which is raised to 0 below.
  if (c->width > client.right - c->sx) c->width = client.right - c->sx;
  if (c->height > client.bottom - c->sy) c->height = client.bottom - c->sy;
  if (c->width < 0) c->width = 0;
  if (c->height < 0) c->height = 0;
  // The covered part arrives in the source window's client coordinates. It is cut to the copied
  // area and then moved to the destination: with sx 10 and dx 110, a covered column 30 becomes
  // 130.
  HRGN covered = ntGcVisibleRegion(c->source.window, 1);
  HRGN area = CreateRectRgn(c->sx, c->sy, c->sx + c->width, c->sy + c->height);
  CombineRgn(covered, covered, area, RGN_AND);
  OffsetRgn(covered, c->dx - c->sx, c->dy - c->sy);
  // Both an empty region and a failed call give a value no greater than NULLREGION. Otherwise the
  // bounding box stands for the region, in the clip and in the answer alike, so visible pixels
  // inside the box are left out of the copy and reported with the covered ones.
  if (GetRgnBox(covered, &c->box) > NULLREGION) {
    c->covered = 1;
    ExcludeClipRect(c->destination.dc, c->box.left, c->box.top, c->box.right, c->box.bottom);
  }
  DeleteObject(area);
  DeleteObject(covered);
  return 1;
}

// Releases both and answers the covered rectangles: {} or {{left, top,
// width, height}} in the destination's coordinates without offset.
static uint32_t copyEnd(GcCopy *c, oop gc, oop sourceGc) {
  // Released before anything is allocated, so the failures below have nothing left to undo.
  ntGcRelease(gc, &c->destination, 0);
  ntGcRelease(sourceGc, &c->source, 0);
  oop arrayClass = sysOops[SysOopArrayClass];
  // Sizes are in bytes at four to a slot: 4 makes the one-element answer and 16 the rectangle of
  // four.
  oop answer = allocateObject(arrayClass, 0, c->covered ? 4 : 0, AllocPointers, nilObject());
  if (!answer) return fail(ErrNoMemory, 4);
  if (!c->covered) return answer;
  oop rect = allocateObject(arrayClass, 0, 16, AllocPointers, nilObject());
  if (!rect) return fail(ErrNoMemory, 4);
  int32_t values[4] = {c->box.left - c->destination.offsetX, c->box.top - c->destination.offsetY,
                       c->box.right - c->box.left, c->box.bottom - c->box.top};
  // SmallIntegers are not references to objects and are written directly; the reference to the
  // rectangle goes through storeSlot.
  for (int i = 0; i < 4; i++) slotsOf(headerOf(rect))[i] = smallIntegerOop(values[i]);
  storeSlot(answer, 0, rect);
  return answer;
}

static uint32_t primCopyArea(oop gc, oop extent, oop sourceGc, oop sourceOrigin, oop destinationOrigin) {
  // Zeroed because copyBegin sets covered only to 1, never to 0.
  GcCopy c = {};
  // The extent must be read before copyBegin, which trims it for a window source.
  if (!ntIsPoint(extent, &c.width, &c.height) || !copyBegin(&c, gc, sourceGc, sourceOrigin, destinationOrigin))
    return fail(ErrGeneric, 4);
  BitBlt(c.destination.dc, c.dx, c.dy, c.width, c.height, c.source.dc, c.sx, c.sy, SRCCOPY);
  return copyEnd(&c, gc, sourceGc);
}

// The destination takes the source's pixels where the mask is set: made
// off-screen in two bitmaps A and B, B := mask, A := source AND B,
// B := (destination AND NOT B) OR A, destination := B.
static uint32_t primCopyMasked(oop gc, oop mask, oop sourceGc, oop sourceOrigin, oop destinationOrigin) {
  GcCopy c = {};
  HANDLE maskBitmap;
  if (!ntGcDrawableHandles(mask, &maskBitmap, &c.width, &c.height) || c.width > 65535 || c.height > 65535 ||
      !copyBegin(&c, gc, sourceGc, sourceOrigin, destinationOrigin))
    return fail(ErrGeneric, 4);
  // Read after copyBegin, which may have made the area smaller than the mask.
  int w = c.width, h = c.height;
  HDC da = CreateCompatibleDC(c.source.dc), db = CreateCompatibleDC(c.source.dc);
  // Made from the source's context because a new memory context holds a monochrome bitmap, and
  // bitmaps compatible with it would lose the colours. An empty area gets no bitmaps and skips the
  // drawing, yet is still answered by copyEnd.
  HBITMAP a = w > 0 && h > 0 ? CreateCompatibleBitmap(c.source.dc, w, h) : nullptr;
  HBITMAP b = w > 0 && h > 0 ? CreateCompatibleBitmap(c.source.dc, w, h) : nullptr;
  if (da && db && a && b) {
    HGDIOBJ pa = SelectObject(da, a), pb = SelectObject(db, b);
    HDC shared = ntGcSharedMemoryDC();
    HGDIOBJ previous = ntGcSelectShared((HBITMAP)maskBitmap);
    // Clear mask bits become all zeros in B and set bits all ones, as the AND steps below need.
    SetTextColor(db, 0);
    SetBkColor(db, 0xFFFFFF);
    BitBlt(db, 0, 0, w, h, shared, 0, 0, SRCCOPY);
    SelectObject(shared, previous);
    // Where the mask is set, B is all ones: A keeps the source, SRCERASE clears B, and SRCPAINT
    // puts the source there. Where it is clear, B is zero: A becomes zero and B takes the
    // destination unchanged. The destination is written once, so no intermediate state shows on
    // it.
    BitBlt(da, 0, 0, w, h, c.source.dc, c.sx, c.sy, SRCCOPY);
    BitBlt(da, 0, 0, w, h, db, 0, 0, SRCAND);
    BitBlt(db, 0, 0, w, h, c.destination.dc, c.dx, c.dy, SRCERASE);
    BitBlt(db, 0, 0, w, h, da, 0, 0, SRCPAINT);
    BitBlt(c.destination.dc, c.dx, c.dy, w, h, db, 0, 0, SRCCOPY);
    // The original bitmaps go back first, because a bitmap still selected into a context cannot be
    // deleted.
    SelectObject(da, pa);
    SelectObject(db, pb);
  }
  if (a) DeleteObject(a);
  if (b) DeleteObject(b);
  if (da) DeleteDC(da);
  if (db) DeleteDC(db);
  return copyEnd(&c, gc, sourceGc);
}

void ntGcRegisterPrimitives() {
  tPrimDefine(949, (const void *)primPlatformName, 0);
  struct Entry {
    uint32_t number;
    const void *handler;
    uint32_t nArgs;
  } const entries[] = {
      {985, (const void *)primLine, 2},       {986, (const void *)primPolyline, 2},
      {987, (const void *)primPolygon, 2},    {988, (const void *)primFillRectangle, 2},
      {989, (const void *)primRectangle, 2},  {990, (const void *)primArc, 4},
      {991, (const void *)primPie, 4},        {992, (const void *)primStencil, 2},
  };
  // 1225 to 1232 are the same drawings under a second set of numbers.
  for (const Entry &e : entries) {
    // 985 is also defined as 1225, and 992 as 1232. The argument count here must agree with the
    // one the handler gives to fail.
    tPrimDefine(e.number, e.handler, e.nArgs);
    tPrimDefine(e.number + 240, e.handler, e.nArgs);
  }
  tPrimDefine(994, (const void *)primCopyArea, 4);
  tPrimDefine(995, (const void *)primCopyMasked, 4);
}
