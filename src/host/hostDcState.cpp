// Device context state: modes, colours, the mapping from logical to device
// coordinates, and where a context's pixels are.
#include <algorithm>
#include <utility>

#include "hostError.h"
#include "hostGdiState.h"

void dcDefaults(DcRecord *d) {
  d->rop2 = R2_COPYPEN;
  d->stretchMode = BLACKONWHITE;
  d->mapMode = MM_TEXT;
  d->bkColour = 0xFFFFFF;
  d->textColour = 0;
  d->textAlign = (UINT)TA_LEFT | TA_TOP;
  d->windowExtent = d->viewportExtent = {1, 1};
}

static RECT screenBounds() { return {0, 0, hostWindows.width, hostWindows.height}; }

bool dcTarget(DcRecord *d, DcTarget *t) {
  t->readOnly = false;
  if (d->memory) {
    GdiObject *b = objectOf(d->bitmap);
    if (!b) return false;
    t->surface = bitmapSurface(b);
    t->origin = {0, 0};
    t->clip = {{0, 0, b->width, b->height}};
  } else {
    HostWin *w;
    RECT area, screen = screenBounds();
    if (!dcArea(d, &w, &t->origin, &area)) return false;
    t->surface = screenSurface();
    t->clip.clear();
    if (w && w->layered) {
      t->surface = layeredSurface(w);
      t->origin.x -= w->frame.left, t->origin.y -= w->frame.top;
      OffsetRect(&area, -w->frame.left, -w->frame.top);
      RECT own = {0, 0, t->surface.width, t->surface.height};
      if (IntersectRect(&area, &area, &own)) t->clip.push_back(area);
    } else if (!w) {
      if (IntersectRect(&area, &area, &screen)) t->clip.push_back(area);
    } else {
      t->clip = regionAnd(visibleParts(w, area), {screen});
      t->readOnly = !(w->style & WS_VISIBLE);
    }
  }
  if (d->clipped) {
    std::vector<RECT> clip = d->clip;
    for (RECT &r : clip) OffsetRect(&r, t->origin.x, t->origin.y);
    t->clip = regionAnd(t->clip, clip);
  }
  return true;
}

bool inClip(const std::vector<RECT> &clip, int x, int y) {
  for (const RECT &r : clip)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  return false;
}

void targetPlot(const DcTarget &t, int x, int y, uint32_t pattern, uint8_t rop3) {
  if (t.readOnly || !inClip(t.clip, x, y)) return;
  surfacePut(t.surface, x, y, rop3Apply(rop3, pattern, 0, surfaceGet(t.surface, x, y)));
}

void targetFill(const DcTarget &t, RECT device, uint32_t pixel) {
  if (t.readOnly) return;
  OffsetRect(&device, t.origin.x, t.origin.y);
  for (const RECT &c : t.clip) {
    RECT r;
    if (!IntersectRect(&r, &device, &c)) continue;
    for (LONG y = r.top; y < r.bottom; y++)
      for (LONG x = r.left; x < r.right; x++) surfacePut(t.surface, x, y, pixel);
  }
}

static LONG clampLong(int64_t v) { return (LONG)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

POINT dcToDevice(const DcRecord *d, int x, int y) {
  int64_t dx = (int64_t)x - d->windowOrigin.x, dy = (int64_t)y - d->windowOrigin.y;
  if (d->mapMode == MM_ANISOTROPIC) {
    dx = dx * d->viewportExtent.cx / d->windowExtent.cx;
    dy = dy * d->viewportExtent.cy / d->windowExtent.cy;
  }
  return {clampLong(dx + d->viewportOrigin.x), clampLong(dy + d->viewportOrigin.y)};
}

static POINT deviceToLogical(const DcRecord *d, int x, int y) {
  int64_t dx = (int64_t)x - d->viewportOrigin.x, dy = (int64_t)y - d->viewportOrigin.y;
  if (d->mapMode == MM_ANISOTROPIC) {
    dx = dx * d->windowExtent.cx / d->viewportExtent.cx;
    dy = dy * d->windowExtent.cy / d->viewportExtent.cy;
  }
  return {clampLong(dx + d->windowOrigin.x), clampLong(dy + d->windowOrigin.y)};
}

static RECT ordered(POINT a, POINT b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

RECT dcRectToDevice(const DcRecord *d, const RECT &r) {
  return ordered(dcToDevice(d, r.left, r.top), dcToDevice(d, r.right, r.bottom));
}

RECT dcRectToLogical(const DcRecord *d, const RECT &r) {
  return ordered(deviceToLogical(d, r.left, r.top), deviceToLogical(d, r.right, r.bottom));
}

COLORREF brushColourOf(DcRecord *d) {
  GdiObject *b = objectOf(d->brush);
  return b ? b->colour : CLR_INVALID;
}

// Runs change on the context under the lock; answers fallback for a bad one.
template <typename T, typename F>
static T withDc(HDC dc, T fallback, F change) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  T answer = d ? change(d) : fallback;
  hostWaitUnlock();
  return answer;
}

int SetROP2(HDC dc, int mode) {
  if (mode < R2_BLACK || mode > R2_WHITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return withDc(dc, 0, [&](DcRecord *d) { return std::exchange(d->rop2, mode); });
}

int GetROP2(HDC dc) {
  return withDc(dc, 0, [](DcRecord *d) { return d->rop2; });
}
int GetBkMode(HDC dc) {
  return withDc(dc, 0, [](DcRecord *d) { return d->bkMode; });
}

COLORREF SetBkColor(HDC dc, COLORREF colour) {
  return withDc(dc, (COLORREF)CLR_INVALID, [&](DcRecord *d) { return std::exchange(d->bkColour, keptColour(colour)); });
}
COLORREF GetBkColor(HDC dc) {
  return withDc(dc, (COLORREF)CLR_INVALID, [](DcRecord *d) { return d->bkColour; });
}
COLORREF SetTextColor(HDC dc, COLORREF colour) {
  return withDc(dc, (COLORREF)CLR_INVALID,
                [&](DcRecord *d) { return std::exchange(d->textColour, keptColour(colour)); });
}
COLORREF GetTextColor(HDC dc) {
  return withDc(dc, (COLORREF)CLR_INVALID, [](DcRecord *d) { return d->textColour; });
}
UINT SetTextAlign(HDC dc, UINT align) {
  return withDc(dc, (UINT)GDI_ERROR, [&](DcRecord *d) { return std::exchange(d->textAlign, align); });
}
UINT GetTextAlign(HDC dc) {
  return withDc(dc, (UINT)GDI_ERROR, [](DcRecord *d) { return d->textAlign; });
}

static BOOL setPoint(HDC dc, POINT DcRecord::*field, int x, int y, POINT *previous) {
  return withDc(dc, FALSE, [&](DcRecord *d) {
    if (previous) *previous = d->*field;
    d->*field = {x, y};
    return TRUE;
  });
}

BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT *previous) {
  return setPoint(dc, &DcRecord::brushOrigin, x, y, previous);
}
BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT *previous) {
  return setPoint(dc, &DcRecord::windowOrigin, x, y, previous);
}
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT *previous) {
  return setPoint(dc, &DcRecord::viewportOrigin, x, y, previous);
}

static BOOL setExtent(HDC dc, SIZE DcRecord::*field, int x, int y, SIZE *previous) {
  if (x == 0 || y == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return withDc(dc, FALSE, [&](DcRecord *d) {
    if (previous) *previous = d->*field;
    d->*field = {x, y};
    return TRUE;
  });
}

BOOL SetWindowExtEx(HDC dc, int x, int y, SIZE *previous) {
  return setExtent(dc, &DcRecord::windowExtent, x, y, previous);
}
BOOL SetViewportExtEx(HDC dc, int x, int y, SIZE *previous) {
  return setExtent(dc, &DcRecord::viewportExtent, x, y, previous);
}

int SetMapMode(HDC dc, int mode) {
  if (mode != MM_TEXT && mode != MM_ANISOTROPIC) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return withDc(dc, 0, [&](DcRecord *d) { return std::exchange(d->mapMode, mode); });
}
int GetMapMode(HDC dc) {
  return withDc(dc, 0, [](DcRecord *d) { return d->mapMode; });
}

int SetStretchBltMode(HDC dc, int mode) {
  if (mode < BLACKONWHITE || mode > HALFTONE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return withDc(dc, 0, [&](DcRecord *d) { return std::exchange(d->stretchMode, mode); });
}

BOOL LPtoDP(HDC dc, POINT *points, int count) {
  return withDc(dc, FALSE, [&](DcRecord *d) {
    for (int i = 0; i < count; i++) points[i] = dcToDevice(d, points[i].x, points[i].y);
    return TRUE;
  });
}
