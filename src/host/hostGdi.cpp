// Device contexts, brushes, pens, bitmaps and palettes; solid fills into
// the screen, a layered window's surface or a memory bitmap.
#include <algorithm>
#include "hostError.h"
#include "hostThread.h"
#include "hostWindowState.h"

enum GdiType { gdiBrush = 1, gdiPen, gdiBitmap, gdiPalette };

struct GdiObject {
  GdiType type;
  COLORREF colour;
  bool stock;
  int selected;  // contexts holding it
  int width, height;
  std::vector<uint32_t> bits;  // a bitmap's pixels as COLORREF, top-down
  std::vector<PALETTEENTRY> entries;
};

struct DcRecord {
  HWND window;   // null: the screen, or a memory context
  bool whole;    // GetWindowDC: the frame, not the client area
  bool memory;
  bool painting; // BeginPaint: clipped to the paint rectangle
  RECT paint;    // client coordinates
  HGDIOBJ brush, pen, bitmap, palette;
  int bkMode;
};

// Never destroyed, as the window system's state.
static std::vector<GdiObject *> &objects = *new std::vector<GdiObject *>(1);
static std::vector<DcRecord *> &contexts = *new std::vector<DcRecord *>(1);
static HGDIOBJ stockObjects[DEFAULT_PALETTE + 1];
static HGDIOBJ colourBrushes[31];

static HGDIOBJ newObject(GdiObject *o) {
  HGDIOBJ handle = (HGDIOBJ)(uintptr_t)handleValue(kindGdi, (uint32_t)objects.size());
  objects.push_back(o);
  return handle;
}

static GdiObject *objectOf(HGDIOBJ handle) {
  uint32_t value = (uint32_t)(uintptr_t)handle;
  uint32_t serial = handleSerial(value);
  return handleKind(value) == kindGdi && serial < objects.size() ? objects[serial] : nullptr;
}

// Stock objects, made at first use; lock held.
static void makeStock() {
  if (stockObjects[WHITE_BRUSH]) return;
  static const struct {
    int index;
    GdiType type;
    COLORREF colour;
  } stock[] = {{WHITE_BRUSH, gdiBrush, 0xFFFFFF}, {LTGRAY_BRUSH, gdiBrush, 0xC0C0C0}, {GRAY_BRUSH, gdiBrush, 0x808080},
               {DKGRAY_BRUSH, gdiBrush, 0x404040}, {BLACK_BRUSH, gdiBrush, 0},       {NULL_BRUSH, gdiBrush, CLR_INVALID},
               {WHITE_PEN, gdiPen, 0xFFFFFF},      {BLACK_PEN, gdiPen, 0},          {NULL_PEN, gdiPen, CLR_INVALID},
               {DEFAULT_PALETTE, gdiPalette, 0}};
  for (auto &s : stock) stockObjects[s.index] = newObject(new GdiObject{s.type, s.colour, true, 0, 0, 0, {}, {}});
  GdiObject *palette = objectOf(stockObjects[DEFAULT_PALETTE]);
  static const COLORREF staticColours[] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000,
                                           0xC0C0C0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF,
                                           0xFFFF00, 0xFFFFFF};
  for (COLORREF c : staticColours) palette->entries.push_back({GetRValue(c), GetGValue(c), GetBValue(c), 0});
  for (int i = 0; i < 31; i++) colourBrushes[i] = newObject(new GdiObject{gdiBrush, systemColour(i), true, 0, 0, 0, {}, {}});
}

static DcRecord *dcOf(HDC dc) {
  uint32_t value = (uint32_t)(uintptr_t)dc;
  uint32_t serial = handleSerial(value);
  DcRecord *d = handleKind(value) == kindDc && serial < contexts.size() ? contexts[serial] : nullptr;
  if (!d) SetLastError(ERROR_INVALID_HANDLE);
  return d;
}

static HDC newDc(DcRecord *d) {
  makeStock();
  d->brush = stockObjects[WHITE_BRUSH];
  d->pen = stockObjects[BLACK_PEN];
  d->palette = stockObjects[DEFAULT_PALETTE];
  d->bkMode = OPAQUE;
  for (HGDIOBJ o : {d->brush, d->pen, d->palette}) objectOf(o)->selected++;
  HDC dc = (HDC)(uintptr_t)handleValue(kindDc, (uint32_t)contexts.size());
  contexts.push_back(d);
  return dc;
}

static HDC windowDc(HWND window, bool whole) {
  hostWaitLock();
  windowsStart();
  HDC dc = nullptr;
  if (!window || windowOf(window)) dc = newDc(new DcRecord{window, whole, false, false, {}, {}, {}, {}, {}, 0});
  hostWaitUnlock();
  return dc;
}

HDC GetDC(HWND window) { return windowDc(window, false); }
HDC GetWindowDC(HWND window) { return windowDc(window, true); }

static void freeDc(HDC dc, DcRecord *d) {
  for (HGDIOBJ o : {d->brush, d->pen, d->palette, d->bitmap}) {
    GdiObject *g = objectOf(o);
    if (g) g->selected--;
  }
  contexts[handleSerial((uint32_t)(uintptr_t)dc)] = nullptr;
  delete d;
}

int ReleaseDC(HWND window, HDC dc) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  bool ok = d && !d->memory;
  if (ok) freeDc(dc, d);
  hostWaitUnlock();
  return ok;
}

HDC CreateCompatibleDC(HDC dc) {
  hostWaitLock();
  windowsStart();
  HDC made = (!dc || dcOf(dc)) ? newDc(new DcRecord{nullptr, false, true, false, {}, {}, {}, {}, {}, 0}) : nullptr;
  hostWaitUnlock();
  return made;
}

BOOL DeleteDC(HDC dc) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  if (d) freeDc(dc, d);
  hostWaitUnlock();
  return d != nullptr;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  hostWaitLock();
  HBITMAP made = nullptr;
  if (dcOf(dc) && width > 0 && height > 0 && (int64_t)width * height <= (1 << 26))
    made = (HBITMAP)newObject(new GdiObject{gdiBitmap, 0, false, 0, width, height, std::vector<uint32_t>((size_t)width * height), {}});
  else if (dcOf(dc))
    SetLastError(ERROR_INVALID_PARAMETER);
  hostWaitUnlock();
  return made;
}

// The 0.. depth the screen has; a palette device only at 8 bits or fewer
// with more than two colours.
int GetDeviceCaps(HDC dc, int index) {
  hostWaitLock();
  windowsStart();
  bool valid = dcOf(dc) != nullptr;
  int depth = hostWindows.depth;
  bool palette = depth <= 8 && depth > 1;
  int answer = 0;
  switch (index) {
  case HORZRES: answer = hostWindows.width; break;
  case VERTRES: answer = hostWindows.height; break;
  case BITSPIXEL: answer = depth; break;
  case PLANES: answer = 1; break;
  case NUMCOLORS: answer = depth <= 8 ? 1 << depth : -1; break;
  case RASTERCAPS: answer = palette ? RC_PALETTE : 0; break;
  case LOGPIXELSX:
  case LOGPIXELSY: answer = 96; break;
  case SIZEPALETTE: answer = palette ? 1 << depth : 0; break;
  case NUMRESERVED: answer = palette ? 20 : 0; break;
  default: break;
  }
  hostWaitUnlock();
  return valid ? answer : 0;
}

HGDIOBJ GetStockObject(int index) {
  hostWaitLock();
  makeStock();
  HGDIOBJ o = index >= 0 && index <= DEFAULT_PALETTE ? stockObjects[index] : nullptr;
  hostWaitUnlock();
  return o;
}

HBRUSH GetSysColorBrush(int index) {
  hostWaitLock();
  makeStock();
  HBRUSH b = index >= 0 && index < 31 ? (HBRUSH)colourBrushes[index] : nullptr;
  hostWaitUnlock();
  return b;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  GdiObject *o = objectOf(object);
  HGDIOBJ *slot = nullptr;
  if (d && o) {
    if (o->type == gdiBrush) slot = &d->brush;
    else if (o->type == gdiPen) slot = &d->pen;
    else if (o->type == gdiBitmap && d->memory && (!o->selected || d->bitmap == object)) slot = &d->bitmap;
  }
  HGDIOBJ old = HGDI_ERROR;
  if (slot) {
    old = *slot;
    if (GdiObject *previous = objectOf(old)) previous->selected--;
    *slot = object;
    o->selected++;
  } else {
    SetLastError(ERROR_INVALID_HANDLE);
  }
  hostWaitUnlock();
  return old;
}

BOOL DeleteObject(HGDIOBJ object) {
  hostWaitLock();
  GdiObject *o = objectOf(object);
  bool ok = o && !o->stock && !o->selected;
  if (ok) {
    objects[handleSerial((uint32_t)(uintptr_t)object)] = nullptr;
    delete o;
  }
  hostWaitUnlock();
  return ok;
}

static HGDIOBJ makeObject(GdiType type, COLORREF colour) {
  hostWaitLock();
  HGDIOBJ o = newObject(new GdiObject{type, colour & 0xFFFFFF, false, 0, 0, 0, {}, {}});
  hostWaitUnlock();
  return o;
}

HBRUSH CreateSolidBrush(COLORREF colour) { return (HBRUSH)makeObject(gdiBrush, colour); }
HPEN CreatePen(int style, int width, COLORREF colour) { return (HPEN)makeObject(gdiPen, colour); }

int SetBkMode(HDC dc, int mode) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  int old = d ? d->bkMode : 0;
  if (d && (mode == TRANSPARENT || mode == OPAQUE)) d->bkMode = mode;
  hostWaitUnlock();
  return old;
}

// The context's origin on the screen and the area it may draw in (screen
// coordinates).  Lock held.
static bool dcArea(DcRecord *d, HostWin **window, POINT *origin, RECT *area) {
  *window = nullptr;
  if (!d->window) {
    *origin = {0, 0};
    *area = virtualScreen();
    return true;
  }
  HostWin *w = windowOf(d->window, false);
  if (!w) return false;
  *window = w;
  RECT c = clientRect(w);
  *area = d->whole ? w->frame : c;
  *origin = {area->left, area->top};
  if (d->painting) {
    RECT p = d->paint;
    OffsetRect(&p, c.left, c.top);
    IntersectRect(area, area, &p);
  }
  return true;
}

// Fills a rectangle of context coordinates; lock held.
static bool dcFill(DcRecord *d, const RECT &rect, COLORREF colour) {
  if (colour == CLR_INVALID) return true;
  if (d->memory) {
    GdiObject *b = objectOf(d->bitmap);
    if (!b) return true;
    RECT r, bounds = {0, 0, b->width, b->height};
    if (!IntersectRect(&r, &rect, &bounds)) return true;
    COLORREF stored = colourOfPixel(pixelOfColour(colour));
    for (LONG y = r.top; y < r.bottom; y++)
      for (LONG x = r.left; x < r.right; x++) b->bits[(size_t)y * b->width + x] = stored;
    return true;
  }
  HostWin *w;
  POINT origin;
  RECT area, r = rect;
  if (!dcArea(d, &w, &origin, &area)) return false;
  OffsetRect(&r, origin.x, origin.y);
  if (!IntersectRect(&r, &r, &area)) return true;
  if (!w) screenFill({r}, colour);
  else if (w->layered) surfaceFill(w, r, colour);
  else if (w->style & WS_VISIBLE) screenFill(visibleParts(w, r), colour);
  return true;
}

static COLORREF brushColour(HBRUSH brush, bool *ok) {
  uintptr_t value = (uintptr_t)brush;
  if (value > 0 && value <= 31) return systemColour((int)value - 1);
  GdiObject *o = objectOf(brush);
  *ok = o && o->type == gdiBrush;
  return *ok ? o->colour : CLR_INVALID;
}

int FillRect(HDC dc, const RECT *rect, HBRUSH brush) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  bool ok = d && rect;
  COLORREF colour = ok ? brushColour(brush, &ok) : 0;
  if (ok) ok = dcFill(d, *rect, colour);
  hostWaitUnlock();
  return ok;
}

int FrameRect(HDC dc, const RECT *rect, HBRUSH brush) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  bool ok = d && rect;
  COLORREF colour = ok ? brushColour(brush, &ok) : 0;
  if (ok && !IsRectEmpty(rect)) {
    const RECT &r = *rect;
    RECT sides[] = {{r.left, r.top, r.right, r.top + 1},
                    {r.left, r.bottom - 1, r.right, r.bottom},
                    {r.left, r.top, r.left + 1, r.bottom},
                    {r.right - 1, r.top, r.right, r.bottom}};
    for (const RECT &s : sides) ok = ok && dcFill(d, s, colour);
  }
  hostWaitUnlock();
  return ok;
}

// A pixel the context can see: CLR_INVALID outside its area or where
// another window covers it.  The screen's context sees the framebuffer
// without layered windows.
COLORREF GetPixel(HDC dc, int x, int y) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  COLORREF answer = CLR_INVALID;
  if (d && d->memory) {
    GdiObject *b = objectOf(d->bitmap);
    if (b && x >= 0 && y >= 0 && x < b->width && y < b->height) answer = b->bits[(size_t)y * b->width + x];
  } else if (d) {
    HostWin *w;
    POINT origin;
    RECT area;
    if (dcArea(d, &w, &origin, &area)) {
      POINT p = {x + origin.x, y + origin.y};
      if (PtInRect(&area, p)) {
        if (w && w->layered) {
          const RECT &f = w->frame;
          if (w->surface.size() == (size_t)(f.right - f.left) * (f.bottom - f.top))
            answer = w->surface[(size_t)(p.y - f.top) * (f.right - f.left) + (p.x - f.left)];
        } else if (!w || !visibleParts(w, {p.x, p.y, p.x + 1, p.y + 1}).empty()) {
          answer = colourOfPixel(screenGet(p.x, p.y));
        }
      }
    }
  }
  hostWaitUnlock();
  return answer;
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  bool ok = d && dcFill(d, {x, y, x + 1, y + 1}, colour);
  hostWaitUnlock();
  return ok ? colourOfPixel(pixelOfColour(colour)) : CLR_INVALID;
}

BOOL GdiFlush() { return TRUE; }

HDC BeginPaint(HWND window, PAINTSTRUCT *paint) {
  hostWaitLock();
  HostWin *w = windowOf(window);
  if (!w || !paint) {
    hostWaitUnlock();
    return nullptr;
  }
  RECT area = boundsOf(w->update);
  w->update.clear();
  bool erase = w->erase;
  w->erase = false;
  HDC dc = newDc(new DcRecord{window, false, false, true, area, {}, {}, {}, {}, 0});
  hostWaitUnlock();
  *paint = {};
  paint->hdc = dc;
  paint->rcPaint = area;
  paint->fErase = erase && !callWindow(window, WM_ERASEBKGND, (WPARAM)dc, 0);
  return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT *paint) { return paint && ReleaseDC(window, paint->hdc); }

HPALETTE CreatePalette(const LOGPALETTE *palette) {
  if (!palette || palette->palVersion != 0x300 || palette->palNumEntries == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  hostWaitLock();
  GdiObject *o = new GdiObject{gdiPalette, 0, false, 0, 0, 0, {}, {}};
  o->entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
  HPALETTE made = (HPALETTE)newObject(o);
  hostWaitUnlock();
  return made;
}

HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL background) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  GdiObject *o = objectOf(palette);
  HPALETTE old = nullptr;
  if (d && o && o->type == gdiPalette) {
    old = (HPALETTE)d->palette;
    if (GdiObject *previous = objectOf(old)) previous->selected--;
    d->palette = palette;
    o->selected++;
  }
  hostWaitUnlock();
  return old;
}

UINT RealizePalette(HDC dc) {
  hostWaitLock();
  bool ok = dcOf(dc) != nullptr;
  hostWaitUnlock();
  return ok ? 0u : (UINT)GDI_ERROR;
}

// A palette-index colour (0x01000000 | i) is entry i of the context's
// palette; any other colour is what the screen would store of it.
COLORREF GetNearestColor(HDC dc, COLORREF colour) {
  hostWaitLock();
  windowsStart();
  DcRecord *d = dcOf(dc);
  COLORREF answer = CLR_INVALID;
  if (d && (colour >> 24) == 1) {
    GdiObject *p = objectOf(d->palette);
    size_t i = colour & 0xFFFF;
    if (p && i < p->entries.size()) answer = RGB(p->entries[i].peRed, p->entries[i].peGreen, p->entries[i].peBlue);
  } else if (d) {
    answer = colourOfPixel(pixelOfColour(colour));
  }
  hostWaitUnlock();
  return answer;
}

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY *entries) {
  hostWaitLock();
  GdiObject *o = objectOf(palette);
  UINT n = 0;
  if (o && o->type == gdiPalette) {
    if (!entries) n = (UINT)o->entries.size();
    else
      for (; n < count && start + n < o->entries.size(); n++) entries[n] = o->entries[start + n];
  }
  hostWaitUnlock();
  return n;
}

BOOL UpdateColors(HDC dc) {
  hostWaitLock();
  bool ok = dcOf(dc) != nullptr;
  hostWaitUnlock();
  return ok;
}
