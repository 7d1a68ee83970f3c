// Lines, polygons and curves: which pixels each covers, drawn with the pen
// (and filled with the brush) under the ROP2 mode.
//
// Lines: from (x0, y0) towards (x1, y1), the end pixel left out.  Along
// the longer axis (x when |dx| >= |dy|) step i of n = |dx| takes the
// other coordinate y0 + sign(dy) x floor((2i|dy| + n) / 2n): the nearest
// pixel, and a tie goes away from the start.  A pen wider than 1 puts a
// width x width square at each pixel, from (w - 1) / 2 before it, always
// solid.  Dashes of 1-pixel pens run over the pixels drawn, from the start
// of each call: PS_DASH 18 on 6 off, PS_DOT 3 on 3 off, PS_DASHDOT 9 on 6
// off 3 on 6 off, PS_DASHDOTDOT 9 on 3 off 3 on 3 off 3 on 3 off; the off
// pixels take the background colour when the mode is OPAQUE.
//
// Polygon (ALTERNATE): a pixel is filled when its centre (x + 0.5,
// y + 0.5) lies on or right of an odd number of edge crossings of its row
// (left edges in, right edges out, so the right and bottom edges are left
// out), then the pen draws the closed outline.
//
// Ellipses in the box (left, top, right, bottom): a pixel is inside when
// its centre lies in the ellipse of the box (on it counts), so nothing
// lands on the right column or the bottom row and the shape is symmetric
// about the box's centre.  The outline is every inside pixel with a
// 4-neighbour outside.  Arc and Pie keep what lies counter-clockwise (as
// the screen shows it) from the ray through the first point to the ray
// through the second, both included; the same ray twice keeps all.  Pie
// fills its sector and the pen draws its arc and both radii.
#include <algorithm>
#include <cmath>

#include "hostError.h"
#include "hostGdiState.h"

namespace {

struct PenDraw {
  DcTarget t;
  uint32_t pixel, background;
  uint8_t rop;
  int width;
  bool dashed, opaque, none;
  const uint8_t *dashes;
  int count;
  int64_t step;  // pixels stepped over so far in this call
};

const uint8_t dashPattern[] = {18, 6}, dotPattern[] = {3, 3}, dashDotPattern[] = {9, 6, 3, 6},
              dashDotDotPattern[] = {9, 3, 3, 3, 3, 3};

bool penSetup(DcRecord *d, PenDraw *p) {
  if (!dcTarget(d, &p->t)) return false;
  GdiObject *pen = objectOf(d->pen);
  p->none = !pen || pen->colour == CLR_INVALID;
  p->pixel = p->none ? 0 : dcPixelOf(d, p->t.surface, pen->colour);
  p->background = dcPixelOf(d, p->t.surface, d->bkColour);
  p->rop = rop3OfRop2(d->rop2);
  p->width = pen ? std::max(pen->penWidth, 1) : 1;
  p->opaque = d->bkMode == OPAQUE;
  p->step = 0;
  int style = pen ? pen->penStyle : PS_SOLID;
  p->dashed = p->width == 1 && style >= PS_DASH && style <= PS_DASHDOTDOT;
  static const uint8_t *patterns[] = {dashPattern, dotPattern, dashDotPattern, dashDotDotPattern};
  static const int counts[] = {2, 2, 4, 6};
  if (p->dashed) p->dashes = patterns[style - 1], p->count = counts[style - 1];
  return true;
}

bool dashOn(const PenDraw &p, int64_t step) {
  int period = 0;
  for (int i = 0; i < p.count; i++) period += p.dashes[i];
  int at = step % period;
  for (int i = 0; i < p.count; i++) {
    if (at < p.dashes[i]) return i % 2 == 0;
    at -= p.dashes[i];
  }
  return true;
}

void penPixel(PenDraw &p, int x, int y) {
  if (p.none) return;
  uint32_t pixel = p.pixel;
  if (p.dashed && !dashOn(p, p.step)) {
    if (!p.opaque) return;
    pixel = p.background;
  }
  int from = -(p.width - 1) / 2;
  for (int dy = 0; dy < p.width; dy++)
    for (int dx = 0; dx < p.width; dx++) targetPlot(p.t, x + from + dx, y + from + dy, pixel, p.rop);
}

// Surface coordinates of a logical point.
POINT onSurface(DcRecord *d, const DcTarget &t, int x, int y) {
  POINT p = dcToDevice(d, x, y);
  return {p.x + t.origin.x, p.y + t.origin.y};
}

// The steps i of 0 .. n whose coordinate start + sign x i lies in the box
// along that axis, widened by the pen.
void stepsInside(int64_t start, int sign, int64_t low, int64_t high, int width, int64_t n, int64_t *first,
                 int64_t *last) {
  low -= width, high += width;
  int64_t from = sign > 0 ? low - start : start - high + 1, to = sign > 0 ? high - start : start - low + 1;
  *first = std::clamp<int64_t>(from, 0, n), *last = std::clamp<int64_t>(to, 0, n);
}

// Only the steps that can land in the clip are walked, so a line of any
// length costs what it shows; the dashes still count every step.  Exact
// for lines shorter than 2^30 pixels.
void drawLine(PenDraw &p, POINT a, POINT b) {
  int64_t dx = (int64_t)b.x - a.x, dy = (int64_t)b.y - a.y;
  int64_t adx = std::llabs(dx), ady = std::llabs(dy), m = std::min(adx, ady);
  int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  int64_t n = std::max(adx, ady);
  RECT box = boundsOf(p.t.clip);
  bool xMajor = adx >= ady;
  int64_t first, last;
  if (xMajor) stepsInside(a.x, sx, box.left, box.right, p.width, n, &first, &last);
  else stepsInside(a.y, sy, box.top, box.bottom, p.width, n, &first, &last);
  int64_t base = p.step;
  for (int64_t i = first; i < last; i++) {
    int64_t across = n < (1LL << 30) ? (2 * i * m + n) / (2 * n)
                                     : (int64_t)std::floor((2.0L * i * m + n) / (2.0L * n));
    p.step = base + i;
    if (xMajor) penPixel(p, (int)(a.x + sx * i), (int)(a.y + sy * across));
    else penPixel(p, (int)(a.x + sx * across), (int)(a.y + sy * i));
  }
  p.step = base + n;
}

}  // namespace

BOOL MoveToEx(HDC dc, int x, int y, POINT *previous) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  if (d) {
    if (previous) *previous = d->position;
    d->position = {x, y};
  }
  hostWaitUnlock();
  return d != nullptr;
}

BOOL LineTo(HDC dc, int x, int y) {
  hostWaitLock();
  windowsStart();
  DcRecord *d = dcOf(dc);
  PenDraw p;
  if (d && penSetup(d, &p)) drawLine(p, onSurface(d, p.t, d->position.x, d->position.y), onSurface(d, p.t, x, y));
  if (d) d->position = {x, y};
  hostWaitUnlock();
  return d != nullptr;
}

// Draws the polyline through points (closed: back to the first); lock held.
static void outline(DcRecord *d, PenDraw &p, const POINT *points, int count, bool closed) {
  for (int i = 0; i + 1 < count + (closed ? 1 : 0); i++) {
    const POINT &a = points[i], &b = points[(i + 1) % count];
    drawLine(p, onSurface(d, p.t, a.x, a.y), onSurface(d, p.t, b.x, b.y));
  }
}

// The context of a call with at least two points, ready to draw; lock held.
static DcRecord *pointsDc(HDC dc, const POINT *points, int count, PenDraw *p, bool *ok) {
  windowsStart();
  DcRecord *d = dcOf(dc);
  *ok = d && points && count >= 2;
  if (d && !*ok) SetLastError(ERROR_INVALID_PARAMETER);
  return *ok && penSetup(d, p) ? d : nullptr;
}

BOOL Polyline(HDC dc, const POINT *points, int count) {
  hostWaitLock();
  PenDraw p;
  bool ok;
  if (DcRecord *d = pointsDc(dc, points, count, &p, &ok)) outline(d, p, points, count, false);
  hostWaitUnlock();
  return ok;
}

// The brush as a fill: false for the null brush.
static bool brushFill(DcRecord *d, const DcTarget &t, uint32_t *pixel) {
  COLORREF c = brushColourOf(d);
  if (c == CLR_INVALID) return false;
  *pixel = dcPixelOf(d, t.surface, c);
  return true;
}

BOOL Polygon(HDC dc, const POINT *points, int count) {
  hostWaitLock();
  PenDraw p;
  uint32_t fill = 0;
  bool ok;
  if (DcRecord *d = pointsDc(dc, points, count, &p, &ok)) {
    if (brushFill(d, p.t, &fill)) {
      std::vector<POINT> s;
      for (int i = 0; i < count; i++) s.push_back(onSurface(d, p.t, points[i].x, points[i].y));
      RECT box = {};
      for (const RECT &c : p.t.clip) UnionRect(&box, &box, &c);
      LONG top = box.bottom, bottom = box.top;
      for (const POINT &q : s) top = std::min(top, q.y), bottom = std::max(bottom, q.y);
      top = std::max(top, box.top), bottom = std::min(bottom, box.bottom);
      for (LONG y = top; y < bottom; y++) {
        double centre = y + 0.5;
        std::vector<double> crossings;
        for (int i = 0; i < count; i++) {
          const POINT &a = s[i], &b = s[(i + 1) % count];
          if (a.y == b.y || centre < std::min(a.y, b.y) || centre >= std::max(a.y, b.y)) continue;
          crossings.push_back(a.x + (centre - a.y) * ((double)b.x - a.x) / ((double)b.y - a.y));
        }
        std::sort(crossings.begin(), crossings.end());
        for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
          LONG from = (LONG)std::max<double>(std::ceil(crossings[i] - 0.5), box.left);
          LONG to = (LONG)std::min<double>(std::ceil(crossings[i + 1] - 0.5), box.right);
          for (LONG x = from; x < to; x++) targetPlot(p.t, x, y, fill, p.rop);
        }
      }
    }
    outline(d, p, points, count, true);
  }
  hostWaitUnlock();
  return ok;
}

namespace {

enum CurveKind { curveEllipse, curveArc, curvePie };

struct Curve {
  RECT box;              // surface coordinates
  long double cx2, cy2;  // twice the centre
  long double w, h;
  bool all;
  double from, sweep;  // counter-clockwise, radians
};

bool inside(const Curve &c, LONG x, LONG y) {
  if (x < c.box.left || y < c.box.top || x >= c.box.right || y >= c.box.bottom) return false;
  long double X = 2.0L * x + 1 - c.cx2, Y = 2.0L * y + 1 - c.cy2;
  return X * X * c.h * c.h + Y * Y * c.w * c.w <= c.w * c.w * c.h * c.h;
}

double direction(const Curve &c, double x2, double y2) { return std::atan2((double)c.cy2 - y2, x2 - (double)c.cx2); }

bool inSweep(const Curve &c, LONG x, LONG y) {
  if (c.all) return true;
  double r = std::fmod(direction(c, 2.0 * x + 1, 2.0 * y + 1) - c.from + 4 * M_PI, 2 * M_PI);
  return r <= c.sweep;
}

bool onEdge(const Curve &c, LONG x, LONG y) {
  return inside(c, x, y) &&
         (!inside(c, x - 1, y) || !inside(c, x + 1, y) || !inside(c, x, y - 1) || !inside(c, x, y + 1));
}

// Where the ray from the centre through (x2, y2) (doubled) leaves the box's
// ellipse, as a pixel.
POINT rayEnd(const Curve &c, double x2, double y2) {
  double a = direction(c, x2, y2);
  double px = ((double)c.cx2 + std::cos(a) * (double)c.w) / 2, py = ((double)c.cy2 - std::sin(a) * (double)c.h) / 2;
  return {(LONG)std::floor(std::min<double>(px, c.box.right - 1)),
          (LONG)std::floor(std::min<double>(py, c.box.bottom - 1))};
}

BOOL curve(HDC dc, CurveKind kind, int left, int top, int right, int bottom, int x1, int y1, int x2, int y2) {
  hostWaitLock();
  windowsStart();
  DcRecord *d = dcOf(dc);
  PenDraw p;
  if (!d || !penSetup(d, &p)) {
    hostWaitUnlock();
    return d != nullptr;
  }
  Curve c;
  POINT a = onSurface(d, p.t, left, top), b = onSurface(d, p.t, right, bottom);
  c.box = {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  c.cx2 = (long double)c.box.left + c.box.right, c.cy2 = (long double)c.box.top + c.box.bottom;
  c.w = c.box.right - c.box.left, c.h = c.box.bottom - c.box.top;
  POINT r1 = onSurface(d, p.t, x1, y1), r2 = onSurface(d, p.t, x2, y2);
  double d1 = direction(c, 2.0 * r1.x, 2.0 * r1.y), d2 = direction(c, 2.0 * r2.x, 2.0 * r2.y);
  c.all = kind == curveEllipse || d1 == d2;
  c.from = d1;
  c.sweep = std::fmod(d2 - d1 + 4 * M_PI, 2 * M_PI);
  uint32_t fill = 0;
  bool filled = kind != curveArc && brushFill(d, p.t, &fill);
  RECT area = {};
  for (const RECT &k : p.t.clip) UnionRect(&area, &area, &k);
  IntersectRect(&area, &area, &c.box);
  for (LONG y = area.top; y < area.bottom; y++)
    for (LONG x = area.left; x < area.right; x++) {
      if (!inside(c, x, y) || !inSweep(c, x, y)) continue;
      if (onEdge(c, x, y) && !p.none)
        penPixel(p, x, y);
      else if (filled)
        targetPlot(p.t, x, y, fill, p.rop);
    }
  if (kind == curvePie && !c.all) {
    POINT centre = {(LONG)std::floor((double)c.cx2 / 2), (LONG)std::floor((double)c.cy2 / 2)};
    drawLine(p, centre, rayEnd(c, 2.0 * r1.x, 2.0 * r1.y));
    drawLine(p, centre, rayEnd(c, 2.0 * r2.x, 2.0 * r2.y));
  }
  hostWaitUnlock();
  return TRUE;
}

}  // namespace

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) {
  return curve(dc, curveEllipse, left, top, right, bottom, 0, 0, 0, 0);
}
BOOL Arc(HDC dc, int left, int top, int right, int bottom, int x1, int y1, int x2, int y2) {
  return curve(dc, curveArc, left, top, right, bottom, x1, y1, x2, y2);
}
BOOL Pie(HDC dc, int left, int top, int right, int bottom, int x1, int y1, int x2, int y2) {
  return curve(dc, curvePie, left, top, right, bottom, x1, y1, x2, y2);
}
