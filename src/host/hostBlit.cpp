// PatBlt, BitBlt and StretchBlt: every pixel of the destination rectangle
// that the clip allows becomes rop3Apply(index byte, brush pixel, source
// pixel, destination pixel).  Stretching takes the nearest source pixel:
// destination column i of n takes source column (2i + 1) x m / 2n of m
// (rows likewise); opposite signs of the two widths (heights) mirror.  The
// source is read whole before the destination is written, so overlapping
// copies within one bitmap are exact.
#include <algorithm>

#include "hostError.h"
#include "hostGdiState.h"

namespace {

// The source rectangle as destination pixels, before combining.
struct SourceBlock {
  RECT area;  // surface coordinates of the source
  std::vector<uint32_t> pixels;
  uint32_t outside;  // what a pixel beyond the source's surface gives
  uint32_t at(int x, int y) const {
    if (x < area.left || y < area.top || x >= area.right || y >= area.bottom) return outside;
    return pixels[(size_t)(y - area.top) * (area.right - area.left) + (x - area.left)];
  }
};

SourceBlock readSource(const DcTarget &s, const DcTarget &t, RECT area, const PixelConversion &c) {
  SourceBlock b;
  RECT bounds = {0, 0, s.surface.width, s.surface.height};
  if (!IntersectRect(&b.area, &area, &bounds)) b.area = {};
  b.outside = convertPixel(c, s.surface, t.surface, 0);
  for (LONG y = b.area.top; y < b.area.bottom; y++)
    for (LONG x = b.area.left; x < b.area.right; x++)
      b.pixels.push_back(convertPixel(c, s.surface, t.surface, surfaceGet(s.surface, x, y)));
  return b;
}

// Source offset of destination index i of n, over m source pixels.
int nearest(int64_t i, int64_t n, int64_t m, bool mirror) {
  int64_t k = (2 * i + 1) * m / (2 * n);
  return (int)(mirror ? m - 1 - k : k);
}

}  // namespace

static BOOL blit(HDC dc, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh, DWORD rop) {
  uint8_t code = (uint8_t)(rop >> 16);
  bool usesSource = rop3UsesSource(code);
  hostWaitLock();
  windowsStart();
  DcRecord *d = dcOf(dc);
  DcRecord *s = usesSource && d ? dcOf(source) : nullptr;
  BOOL ok = d && (!usesSource || s);
  DcTarget t, st;
  if (!ok || !dcTarget(d, &t) || (s && !dcTarget(s, &st)) || t.readOnly) {
    hostWaitUnlock();
    return ok;
  }
  COLORREF brush = brushColourOf(d);
  if (rop3UsesPattern(code) && brush == CLR_INVALID) {
    hostWaitUnlock();
    return TRUE;
  }
  uint32_t pattern = dcPixelOf(d, t.surface, brush);
  POINT p0 = dcToDevice(d, x, y), p1 = dcToDevice(d, x + width, y + height);
  RECT dest = {std::min(p0.x, p1.x), std::min(p0.y, p1.y), std::max(p0.x, p1.x), std::max(p0.y, p1.y)};
  OffsetRect(&dest, t.origin.x, t.origin.y);
  int64_t dw = (int64_t)p1.x - p0.x, dh = (int64_t)p1.y - p0.y, qw = 0, qh = 0;
  SourceBlock block = {};
  RECT area = {};
  if (s) {
    POINT q0 = dcToDevice(s, sx, sy), q1 = dcToDevice(s, sx + sw, sy + sh);
    qw = (int64_t)q1.x - q0.x, qh = (int64_t)q1.y - q0.y;
    area = {std::min(q0.x, q1.x), std::min(q0.y, q1.y), std::max(q0.x, q1.x), std::max(q0.y, q1.y)};
    OffsetRect(&area, st.origin.x, st.origin.y);
    COLORREF background = t.surface.depth == 1 && st.surface.depth != 1 ? dcColourOf(s, st.surface, s->bkColour)
                                                                         : dcColourOf(d, t.surface, d->bkColour);
    COLORREF text = dcColourOf(d, t.surface, d->textColour);
    block = readSource(st, t, area, pixelConversion(st.surface, t.surface, text, background));
  }
  if (s && (qw == 0 || qh == 0)) dest = {};
  bool mirrorX = (dw < 0) != (qw < 0), mirrorY = (dh < 0) != (qh < 0);
  for (const RECT &c : t.clip) {
    RECT r;
    if (!IntersectRect(&r, &dest, &c)) continue;
    for (LONG py = r.top; py < r.bottom; py++) {
      int ry = s ? area.top + nearest(py - dest.top, dest.bottom - dest.top, std::abs(qh), mirrorY) : 0;
      for (LONG px = r.left; px < r.right; px++) {
        uint32_t sp =
            s ? block.at(area.left + nearest(px - dest.left, dest.right - dest.left, std::abs(qw), mirrorX), ry) : 0;
        surfacePut(t.surface, px, py, rop3Apply(code, pattern, sp, surfaceGet(t.surface, px, py)));
      }
    }
  }
  hostWaitUnlock();
  return TRUE;
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
  if (rop3UsesSource((uint8_t)(rop >> 16))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return blit(dc, x, y, width, height, nullptr, 0, 0, width, height, rop);
}

BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop) {
  return blit(dc, x, y, width, height, source, sx, sy, width, height, rop);
}

BOOL StretchBlt(HDC dc, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh, DWORD rop) {
  return blit(dc, x, y, width, height, source, sx, sy, sw, sh, rop);
}
