// Regions as lists of rectangles that do not overlap, and the clip region
// of a context.
#include "hostError.h"
#include "hostGdiState.h"

// Pieces from different pairs cannot overlap, because neither input list overlaps itself. The
// other operations rely on that rule too.
std::vector<RECT> regionAnd(const std::vector<RECT> &a, const std::vector<RECT> &b) {
  std::vector<RECT> out;
  for (const RECT &x : a)
    for (const RECT &y : b) {
      RECT r;
      if (IntersectRect(&r, &x, &y)) out.push_back(r);
    }
  return out;
}

// Each cut is applied to what the earlier cuts left, so the order in b affects how the remainder
// is divided but not the area covered.
std::vector<RECT> regionDiff(const std::vector<RECT> &a, const std::vector<RECT> &b) {
  std::vector<RECT> out = a;
  for (const RECT &cut : b) out = subtractRect(out, cut);
  return out;
}

// The part of a under b is removed before b is appended, which keeps the rectangles apart: 0 to 10
// joined with 5 to 15 is stored as 0 to 5 and 5 to 15.
std::vector<RECT> regionOr(const std::vector<RECT> &a, const std::vector<RECT> &b) {
  std::vector<RECT> out = regionDiff(a, b);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The answer rests on the number of rectangles stored, so every function that changes a list
// reports through here.
static int kindOf(const std::vector<RECT> &rects) {
  return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Corners may come in either order. A rectangle without area gives an empty list, never an empty
// rectangle in a list.
static std::vector<RECT> rectList(int left, int top, int right, int bottom) {
  RECT r = {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  if (IsRectEmpty(&r)) return {};
  return {r};
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  hostWaitLock();
  GdiObject *o = new GdiObject{gdiRegion, 0, false, 0, 0, 0, {}, {}};
  o->rects = rectList(left, top, right, bottom);
  HRGN made = (HRGN)newObject(o);
  hostWaitUnlock();
  return made;
}

HRGN CreateRectRgnIndirect(const RECT *r) {
  if (!r) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateRectRgn(r->left, r->top, r->right, r->bottom);
}

int CombineRgn(HRGN destination, HRGN a, HRGN b, int mode) {
  hostWaitLock();
  GdiObject *d = objectOfType(destination, gdiRegion), *x = objectOfType(a, gdiRegion);
  // A copy ignores b, so the caller may pass null for it.
  GdiObject *y = mode == RGN_COPY ? x : objectOfType(b, gdiRegion);
  int answer = ERROR;
  // The destination may also be one of the sources: each result is built as a new list before it
  // replaces d->rects.
  if (d && x && y) {
    switch (mode) {
    case RGN_AND: d->rects = regionAnd(x->rects, y->rects); break;
    case RGN_OR: d->rects = regionOr(x->rects, y->rects); break;
    case RGN_XOR: d->rects = regionOr(regionDiff(x->rects, y->rects), regionDiff(y->rects, x->rects)); break;
    case RGN_DIFF: d->rects = regionDiff(x->rects, y->rects); break;
    case RGN_COPY: d->rects = x->rects; break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      // Clearing the mode leaves the answer at ERROR, and the destination keeps its old
      // rectangles.
      mode = 0;
      break;
    }
    if (mode) answer = kindOf(d->rects);
  }
  hostWaitUnlock();
  return answer;
}

int OffsetRgn(HRGN region, int dx, int dy) {
  hostWaitLock();
  GdiObject *o = objectOfType(region, gdiRegion);
  int answer = ERROR;
  if (o) {
    for (RECT &r : o->rects) OffsetRect(&r, dx, dy);
    answer = kindOf(o->rects);
  }
  hostWaitUnlock();
  return answer;
}

int GetRgnBox(HRGN region, RECT *box) {
  hostWaitLock();
  GdiObject *o = objectOfType(region, gdiRegion);
  int answer = ERROR;
  if (o && box) {
    *box = boundsOf(o->rects);
    answer = kindOf(o->rects);
  }
  hostWaitUnlock();
  return answer;
}

BOOL PtInRegion(HRGN region, int x, int y) {
  hostWaitLock();
  GdiObject *o = objectOfType(region, gdiRegion);
  bool in = o && inClip(o->rects, x, y);
  hostWaitUnlock();
  return in;
}

// The clip as the context sees it without a region: everything.
static std::vector<RECT> clipOf(DcRecord *d) {
  // Halving the limits keeps the width within an int: 1073741823 + 1073741824 is exactly
  // INT32_MAX.
  return d->clipped ? d->clip : std::vector<RECT>{{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2}};
}

// The context gets its own copy of the rectangles, so later changes to the region do not move the
// clip. A null region removes the clip, while an empty region sets one that lets nothing through.
// A bad handle leaves the clip as it was.
int SelectClipRgn(HDC dc, HRGN region) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  GdiObject *o = region ? objectOfType(region, gdiRegion) : nullptr;
  int answer = ERROR;
  if (d && (!region || o)) {
    d->clipped = o != nullptr;
    d->clip = o ? o->rects : std::vector<RECT>{};
    answer = o ? kindOf(d->clip) : SIMPLEREGION;
  }
  hostWaitUnlock();
  return answer;
}

// The rectangle is converted to device coordinates before it meets the clip, which is stored in
// them. An empty one excludes nothing, but intersecting with it empties the clip.
static int changeClip(HDC dc, int left, int top, int right, int bottom, bool exclude) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  int answer = ERROR;
  if (d) {
    RECT r = dcRectToDevice(d, {left, top, right, bottom});
    std::vector<RECT> rect = IsRectEmpty(&r) ? std::vector<RECT>{} : std::vector<RECT>{r};
    d->clip = exclude ? regionDiff(clipOf(d), rect) : regionAnd(clipOf(d), rect);
    // Set only after clipOf has read the old flag; set earlier, an unclipped context would start
    // from its stored list and not from everything.
    d->clipped = true;
    answer = kindOf(d->clip);
  }
  hostWaitUnlock();
  return answer;
}

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
  return changeClip(dc, left, top, right, bottom, false);
}
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom) {
  return changeClip(dc, left, top, right, bottom, true);
}

// The bounds of the clip within the context's surface (a window's area),
// in logical coordinates.
int GetClipBox(HDC dc, RECT *box) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  int answer = ERROR;
  DcTarget t;
  if (d && box && dcTarget(d, &t)) {
    RECT b = boundsOf(t.clip);
    // The target's clip is placed on the surface, so the origin is taken off before the logical
    // conversion: with an origin at x = 100, an edge at 110 becomes 10.
    OffsetRect(&b, -t.origin.x, -t.origin.y);
    *box = dcRectToLogical(d, b);
    answer = kindOf(t.clip);
  } else if (d && box) {
    *box = {};
    answer = NULLREGION;
  }
  hostWaitUnlock();
  return answer;
}
