// The screen: one framebuffer at the configured depth, what each window is
// seen of, frames, update regions and exposes, saved bits and layered
// windows composed into what is seen.
#include <algorithm>
#include "hostError.h"
#include "hostGdiState.h"
#include "hostThread.h"
#include "hostWindowState.h"

// Depths below 8 are not packed: 1, 2, 4 and 8 bits each take a whole byte per pixel, while 16, 24
// and 32 bits take 2, 3 and 4.
static int bytesPerPixel() { return hostWindows.depth <= 8 ? 1 : hostWindows.depth / 8; }

// 32 and 24 bits keep 0xRRGGBB; 16 bits 5-5-5 (red in bits 10-14); 1 bit
// is white when the channels sum to 384 or more; 2, 4 and 8 bits an index
// of the screen's colours.
uint32_t pixelOfColour(COLORREF c) {
  unsigned r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  switch (hostWindows.depth) {
  // RGB(255, 128, 0) becomes 31 << 10 | 16 << 5 | 0 = 0x7E00; the low three bits of each channel
  // are lost.
  case 16: return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
  case 1: return r + g + b >= 384 ? 1 : 0;
  case 2:
  case 4:
  case 8: return dcPixelOf(nullptr, screenSurface(), c);
  default: return r << 16 | g << 8 | b;
  }
}

// A 5-bit channel widens to 8 bits as (v << 3) | (v >> 2).
COLORREF colourOfPixel(uint32_t p) {
  switch (hostWindows.depth) {
  case 16: {
    unsigned r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
    // Copying the top bits into the low ones makes 31 widen to 255 rather than 248; 16 becomes 128
    // | 4 = 132.
    return RGB(r << 3 | r >> 2, g << 3 | g >> 2, b << 3 | b >> 2);
  }
  case 1: return p ? 0xFFFFFF : 0;
  case 2:
  case 4:
  case 8: return colourOfPixelAt(screenSurface(), p);
  default: return RGB((p >> 16) & 255, (p >> 8) & 255, p & 255);
  }
}

static bool onScreen(int x, int y) { return x >= 0 && y >= 0 && x < hostWindows.width && y < hostWindows.height; }

// Pixels off the screen are dropped, so callers may pass unclipped coordinates. The bytes are
// stored lowest first, the order screenGet puts them together in.
void screenPut(int x, int y, uint32_t pixel) {
  if (!onScreen(x, y)) return;
  uint8_t *p = &hostWindows.framebuffer[((size_t)y * hostWindows.width + x) * bytesPerPixel()];
  for (int i = 0; i < bytesPerPixel(); i++) p[i] = (uint8_t)(pixel >> (8 * i));
}

// Answers 0 off the screen, which is also a valid pixel; a caller that must tell them apart checks
// onScreen first, as hostScreenPixel does.
uint32_t screenGet(int x, int y) {
  if (!onScreen(x, y)) return 0;
  const uint8_t *p = &hostWindows.framebuffer[((size_t)y * hostWindows.width + x) * bytesPerPixel()];
  uint32_t pixel = 0;
  for (int i = 0; i < bytesPerPixel(); i++) pixel |= (uint32_t)p[i] << (8 * i);
  return pixel;
}

// Rectangles that merely touch do not intersect, because right and bottom are exclusive. *out is
// written only on success.
static bool intersect(const RECT &a, const RECT &b, RECT *out) {
  RECT r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return false;
  *out = r;
  return true;
}

// Each rectangle that meets the cut leaves up to four disjoint pieces: strips above and below over
// its full width, then the left and right sides between them. {0,0,10,10} cut by {2,3,6,7} gives
// {0,0,10,3}, {0,7,10,10}, {0,3,2,7} and {6,3,10,7}: 84 pixels, which is 100 less the 16 cut out.
std::vector<RECT> subtractRect(const std::vector<RECT> &from, const RECT &cut) {
  std::vector<RECT> out;
  for (const RECT &r : from) {
    RECT i;
    if (!intersect(r, cut, &i)) {
      out.push_back(r);
      continue;
    }
    if (r.top < i.top) out.push_back({r.left, r.top, r.right, i.top});
    if (i.bottom < r.bottom) out.push_back({r.left, i.bottom, r.right, r.bottom});
    if (r.left < i.left) out.push_back({r.left, i.top, i.left, i.bottom});
    if (i.right < r.right) out.push_back({i.right, i.top, r.right, i.bottom});
  }
  return out;
}

static std::vector<RECT> subtractAll(std::vector<RECT> from, const std::vector<RECT> &cuts) {
  for (const RECT &c : cuts) from = subtractRect(from, c);
  return from;
}

RECT boundsOf(const std::vector<RECT> &parts) {
  RECT b = {};
  // UnionRect ignores an empty rectangle, so the zeroed start does not pull the bounds towards (0,
  // 0).
  for (const RECT &r : parts) UnionRect(&b, &b, &r);
  return b;
}

// Layered windows hide nothing in the framebuffer: they keep their own pixels, and composedPixel
// lays them over the result when it is read.
static bool covers(const HostWin *w) { return (w->style & WS_VISIBLE) && !w->layered && !w->destroying; }

std::vector<RECT> visibleParts(const HostWin *w, const RECT &area) {
  RECT clipped;
  if (!intersect(area, virtualScreen(), &clipped)) return {};
  std::vector<RECT> parts = {clipped};
  // The z-order runs from the top down, so the walk ends at w itself: only windows above it can
  // hide it.
  for (HWND above : hostWindows.zorder) {
    HostWin *a = windowOf(above, false);
    if (a == w) break;
    if (a && covers(a)) parts = subtractRect(parts, a->frame);
  }
  return parts;
}

static void ensureSurface(HostWin *w) {
  size_t size = (size_t)std::max(0L, (long)(w->frame.right - w->frame.left)) * std::max(0L, (long)(w->frame.bottom - w->frame.top));
  // Moving a window keeps its pixels; a changed pixel count starts again from zeroes.
  if (w->surface.size() != size) w->surface.assign(size, 0);
}

// The surface returned borrows the window's pixel vector and holds only until that vector is
// resized. Its stride is in bytes, 4 for each pixel.
HostSurface layeredSurface(HostWin *w) {
  ensureSurface(w);
  int width = (int)std::max(0L, (long)(w->frame.right - w->frame.left));
  int height = (int)std::max(0L, (long)(w->frame.bottom - w->frame.top));
  return {width, height, 32, width * 4, reinterpret_cast<uint8_t *>(w->surface.data()), nullptr};
}

// Fills part of a layered window's own surface (screen coordinates).
void surfaceFill(HostWin *w, const RECT &area, COLORREF colour) {
  HostSurface s = layeredSurface(w);
  RECT r;
  // Clipping to the frame keeps the coordinates below, which count from the frame's corner, within
  // the surface.
  if (!intersect(area, w->frame, &r)) return;
  uint32_t pixel = pixelOfColourAt(s, colour);
  for (LONG y = r.top; y < r.bottom; y++)
    for (LONG x = r.left; x < r.right; x++) surfacePut(s, x - w->frame.left, y - w->frame.top, pixel);
}

void screenFill(const std::vector<RECT> &parts, COLORREF colour) {
  uint32_t pixel = pixelOfColour(colour);
  for (const RECT &p : parts) {
    RECT r;
    if (!intersect(p, virtualScreen(), &r)) continue;
    for (LONG y = r.top; y < r.bottom; y++)
      for (LONG x = r.left; x < r.right; x++) screenPut(x, y, pixel);
  }
}

// Borders in the active or inactive border colour, the caption bar in the
// caption colour; the client area is the window's own.
void drawFrame(HostWin *w) {
  if (!(w->style & WS_VISIBLE) || w->destroying) return;
  RECT in;
  frameInsets(w->style, w->exStyle, &in);
  RECT client = clientRect(w);
  // The frame less the client area still includes the caption strip, so the caption has to be
  // painted after the border.
  std::vector<RECT> border = subtractRect({w->frame}, client);
  // The left inset serves as the thickness of the top border too; the caption bar is what remains
  // between it and the client area, and may be empty.
  RECT caption = {w->frame.left + in.left, w->frame.top + in.left, w->frame.right - in.right, client.top};
  COLORREF borderColour = systemColour(w->active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER);
  COLORREF captionColour = systemColour(w->active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
  // A layered window paints its whole frame into its own surface, without regard to the windows
  // above it.
  if (w->layered) {
    for (const RECT &b : border) surfaceFill(w, b, borderColour);
    if (caption.bottom > caption.top) surfaceFill(w, caption, captionColour);
    return;
  }
  for (const RECT &b : border) screenFill(visibleParts(w, b), borderColour);
  if (caption.bottom > caption.top) screenFill(visibleParts(w, caption), captionColour);
}

// A snapshot of which window shows where. order, frames and seen run in parallel, top window
// first, and hold only windows that cover; desktop is what none of them hides. Take it before a
// change and hand it to layoutChanged afterwards.
ScreenLayout layoutNow() {
  ScreenLayout l;
  l.desktop = {virtualScreen()};
  for (HWND window : hostWindows.zorder) {
    HostWin *w = windowOf(window, false);
    if (!w || !covers(w)) continue;
    l.order.push_back(window);
    l.frames.push_back(w->frame);
    l.seen.push_back(visibleParts(w, w->frame));
    l.desktop = subtractRect(l.desktop, w->frame);
  }
  return l;
}

static int placeIn(const ScreenLayout &l, HWND window) {
  for (size_t i = 0; i < l.order.size(); i++)
    if (l.order[i] == window) return (int)i;
  return -1;
}

static bool overlaps(const RECT &a, const RECT &b) {
  RECT r;
  return intersect(a, b, &r);
}

// A save-bits window's pixels go stale when a window below it changes
// under it.
static void dropStaleSavedBits(const ScreenLayout &before, const ScreenLayout &after, HostWin *going) {
  for (size_t s = 0; s < after.order.size(); s++) {
    HostWin *saver = windowOf(after.order[s], false);
    if (!saver || !saver->hasSaved || saver == going) continue;
    // Looks from place from downwards for a window that is absent from the other layout, or has
    // another frame there, and that overlaps the saver in this one.
    auto changedBelow = [&](const ScreenLayout &l, const ScreenLayout &other, size_t from) {
      for (size_t i = from; i < l.order.size(); i++) {
        int j = placeIn(other, l.order[i]);
        bool changed = j < 0 || !EqualRect(&l.frames[i], &other.frames[j]);
        if (changed && overlaps(l.frames[i], saver->frame)) return true;
      }
      return false;
    };
    int b = placeIn(before, after.order[s]);
    // Both directions are needed: after against before finds windows that appeared or moved in
    // beneath the saver, before against after those that left. A saver that is new has no place in
    // before (b is -1), so only the first applies.
    if (changedBelow(after, before, s + 1) || (b >= 0 && changedBelow(before, after, (size_t)b + 1))) {
      saver->hasSaved = false;
      saver->saved.clear();
    }
  }
}

// Brings the screen up to date after windows were shown, hidden, moved or reordered: puts back the
// saved pixels of going, invalidates what each window newly shows, and repaints uncovered desktop.
// before must be the layout from ahead of the change.
void layoutChanged(const ScreenLayout &before, HostWin *going) {
  ScreenLayout after = layoutNow();
  dropStaleSavedBits(before, after, going);
  std::vector<RECT> restored;
  if (going && going->hasSaved) {
    const RECT &f = going->frame;
    size_t i = 0;
    for (LONG y = f.top; y < f.bottom; y++)
      for (LONG x = f.left; x < f.right; x++) {
        // The saved pixels are stored row by row over the whole frame, so i also advances for
        // pixels off the screen, which screenPut drops.
        if (i < going->saved.size()) screenPut(x, y, going->saved[i]);
        i++;
      }
    // What lies under the restored rectangle is already right again, so it is left out of the
    // repainting below.
    restored.push_back(f);
  }
  for (size_t i = 0; i < after.order.size(); i++) {
    HostWin *w = windowOf(after.order[i], false);
    int j = placeIn(before, after.order[i]);
    // A window that was not in the earlier layout has all its visible parts to paint; another only
    // those it did not show before.
    std::vector<RECT> fresh = j < 0 ? after.seen[i] : subtractAll(after.seen[i], before.seen[j]);
    fresh = subtractAll(fresh, restored);
    if (fresh.empty()) continue;
    RECT client = clientRect(w);
    bool frameSeen = false;
    for (const RECT &part : fresh) {
      RECT inside;
      if (intersect(part, client, &inside)) {
        // Update regions are kept in client coordinates, while the layout is in screen
        // coordinates.
        OffsetRect(&inside, -client.left, -client.top);
        invalidate(w, &inside, true);
      }
      // A part that reaches outside the client area touches the frame, which is then drawn once,
      // after all parts are looked at.
      if (!subtractRect({part}, client).empty()) frameSeen = true;
    }
    if (frameSeen) drawFrame(w);
  }
  // No window receives a paint message for the desktop, so its newly bared area is filled at once.
  screenFill(subtractAll(subtractAll(after.desktop, before.desktop), restored), systemColour(COLOR_BACKGROUND));
}

// Marks paint work in the queue of the window's thread and wakes the waiters so that it is
// noticed. invalidate calls it last, when the update region is already in place.
static void notePaint(HostWin *w) {
  MessageQueue *q = queueOfThread(w->thread);
  if (!q) return;
  __atomic_store_n(&q->fresh, q->fresh | QS_PAINT, __ATOMIC_SEQ_CST);
  hostWaitWakeAll();
}

// Adds a client rectangle, or the whole client area for null, to the update region. A rectangle
// wholly outside the client area changes nothing and wakes nobody.
void invalidate(HostWin *w, const RECT *rect, bool erase) {
  RECT c = clientRect(w);
  RECT whole = {0, 0, c.right - c.left, c.bottom - c.top};
  RECT r;
  if (!intersect(rect ? *rect : whole, whole, &r)) return;
  // Cutting r out before adding it keeps the region's rectangles disjoint, so invalidating the
  // same area again does not make the list grow.
  w->update = subtractRect(w->update, r);
  w->update.push_back(r);
  // Once asked for, erasing stays pending even if later calls do not ask for it.
  w->erase = w->erase || erase;
  w->invalidations[erase ? 1 : 0]++;
  notePaint(w);
}

bool hostInvalidations(HWND window, int *plain, int *erasing) {
  hostWaitLock();
  HostWin *w = windowOf(window, false);
  if (w) *plain = w->invalidations[0], *erasing = w->invalidations[1];
  hostWaitUnlock();
  return w != nullptr;
}

BOOL InvalidateRect(HWND window, const RECT *rect, BOOL erase) {
  hostWaitLock();
  HostWin *w = windowOf(window);
  if (w) invalidate(w, rect, erase);
  hostWaitUnlock();
  return w != nullptr;
}

BOOL ValidateRect(HWND window, const RECT *rect) {
  hostWaitLock();
  HostWin *w = windowOf(window);
  if (w) {
    if (rect) w->update = subtractRect(w->update, *rect);
    else w->update.clear();
    // A pending erase is forgotten only when nothing is left to paint.
    if (w->update.empty()) w->erase = false;
  }
  hostWaitUnlock();
  return w != nullptr;
}

BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL erase) {
  hostWaitLock();
  HostWin *w = windowOf(window);
  RECT b = w ? boundsOf(w->update) : RECT{};
  bool eraseNow = w && erase && w->erase && !w->update.empty();
  // The flag is cleared under the lock, so one pending erase is sent once; the message itself goes
  // out after the unlock, because the window procedure runs arbitrary code.
  if (eraseNow) w->erase = false;
  hostWaitUnlock();
  if (rect) *rect = b;
  if (eraseNow) {
    HDC dc = GetDC(window);
    callWindow(window, WM_ERASEBKGND, (WPARAM)dc, 0);
    ReleaseDC(window, dc);
  }
  return !IsRectEmpty(&b);
}

// The desktop (or null) stands for every top-level window and the
// desktop's own colour.
BOOL RedrawWindow(HWND window, const RECT *rect, void *region, UINT flags) {
  hostWaitLock();
  windowsStart();
  std::vector<HWND> targets;
  bool desktop = !window || window == GetDesktopWindow();
  if (desktop) {
    ScreenLayout now = layoutNow();
    if (flags & RDW_INVALIDATE) screenFill(now.desktop, systemColour(COLOR_BACKGROUND));
    // This copies the z-order, so the loops below are not upset if windows come or go during
    // UpdateWindow. Without RDW_ALLCHILDREN only the desktop's own area is redrawn.
    if (flags & RDW_ALLCHILDREN) targets = hostWindows.zorder;
  } else if (windowOf(window)) {
    targets.push_back(window);
  } else {
    hostWaitUnlock();
    return FALSE;
  }
  for (HWND t : targets) {
    HostWin *w = windowOf(t, false);
    if (!w || !(w->style & WS_VISIBLE)) continue;
    // For the desktop the rectangle is not in any one window's client coordinates, so each window
    // is invalidated whole.
    if (flags & RDW_INVALIDATE) invalidate(w, desktop ? nullptr : rect, flags & RDW_ERASE);
    if (flags & (RDW_INVALIDATE | RDW_FRAME)) drawFrame(w);
    // Validation comes last, so with both flags given the window ends up with nothing to paint.
    if (flags & RDW_VALIDATE) w->update.clear(), w->erase = false;
  }
  hostWaitUnlock();
  if (flags & RDW_UPDATENOW)
    for (HWND t : targets) UpdateWindow(t);
  return TRUE;
}

BOOL SetLayeredWindowAttributes(HWND window, COLORREF key, BYTE alpha, DWORD flags) {
  hostWaitLock();
  HostWin *w = windowOf(window);
  bool ok = w && w->layered;
  if (w && !ok) SetLastError(ERROR_INVALID_PARAMETER);
  if (ok) {
    // Until this is set composedPixel leaves the window out, so a layered window stays unseen
    // before its first attributes.
    w->layeredSet = true;
    // Only the three channels are kept, since the key is compared with a plain colour in
    // composedPixel.
    w->colourKey = key & 0xFFFFFF;
    w->alpha = alpha;
    w->layeredFlags = flags;
    ensureSurface(w);
  }
  hostWaitUnlock();
  return ok;
}

// Layered windows with attributes lie over the framebuffer, bottom first:
// a colour-key pixel shows what is below, alpha mixes each channel as
// (s * a + d * (255 - a) + 127) / 255.
COLORREF composedPixel(int x, int y) {
  COLORREF c = colourOfPixel(screenGet(x, y));
  auto &z = hostWindows.zorder;
  // Counts down from the bottom window to index 0, so each window mixes with everything already
  // laid beneath it.
  for (size_t k = z.size(); k-- > 0;) {
    HostWin *w = windowOf(z[k], false);
    if (!w || !w->layered || !w->layeredSet || !(w->style & WS_VISIBLE) || w->destroying) continue;
    const RECT &f = w->frame;
    if (x < f.left || x >= f.right || y < f.top || y >= f.bottom) continue;
    HostSurface own = layeredSurface(w);
    COLORREF s = colourOfPixelAt(own, surfaceGet(own, x - f.left, y - f.top));
    // The key is compared before any mixing, with the window's own colour, so a keyed pixel stays
    // clear whatever the alpha.
    if ((w->layeredFlags & LWA_COLORKEY) && s == w->colourKey) continue;
    if (w->layeredFlags & LWA_ALPHA) {
      unsigned a = w->alpha;
      // Adding 127 rounds to the nearest value: s = 200, d = 101, a = 128 gives 38554 / 255 = 151,
      // where plain division would give 150. Alpha 255 yields s exactly and 0 yields d.
      auto mix = [a](unsigned s, unsigned d) { return (s * a + d * (255 - a) + 127) / 255; };
      c = RGB(mix(GetRValue(s), GetRValue(c)), mix(GetGValue(s), GetGValue(c)), mix(GetBValue(s), GetBValue(c)));
    } else {
      c = s;
    }
  }
  return c;
}

COLORREF hostScreenPixel(int x, int y) {
  hostWaitLock();
  windowsStart();
  COLORREF c = onScreen(x, y) ? composedPixel(x, y) : CLR_INVALID;
  hostWaitUnlock();
  return c;
}

// Reads the framebuffer alone, in its own pixel format: layered windows do not show in it, and a
// point off the screen gives 0.
uint32_t hostScreenRawPixel(int x, int y) {
  hostWaitLock();
  windowsStart();
  uint32_t p = screenGet(x, y);
  hostWaitUnlock();
  return p;
}

// Answers the full number of windows even when fewer fit, so a size of 0 asks for the count alone.
// The handles come top window first.
int hostListWindows(HWND *windows, int size) {
  hostWaitLock();
  windowsStart();
  int n = (int)hostWindows.zorder.size();
  for (int i = 0; i < n && i < size; i++) windows[i] = hostWindows.zorder[i];
  hostWaitUnlock();
  return n;
}

void hostTraceMessages(FILE *out) {
  hostWaitLock();
  // The stream is kept, not copied, so it must stay open until another one or null, which stops
  // the trace, replaces it.
  hostWindows.trace = out;
  hostWaitUnlock();
}

void traceMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!hostWindows.trace) return;
  fprintf(hostWindows.trace, "%lu %08lx %04x %08lx %08lx\n", (unsigned long)GetCurrentThreadId(),
          (unsigned long)(uintptr_t)window, message, (unsigned long)wParam, (unsigned long)lParam);
}
