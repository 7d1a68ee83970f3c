// Device contexts, brushes, pens, bitmaps and palettes; solid fills into
// the screen, a layered window's surface or a memory bitmap.
#include <algorithm>
#include "hostError.h"
#include "hostThread.h"
#include "hostGdiState.h"
#include "hostPrint.h"
#include "hostRasterTest.h"
#include "hostText.h"

// Never destroyed, as the window system's state.
static HandleTable &objects = *new HandleTable{kindGdi, {}, {}, {}};
// Kept apart from the objects: hostGdiCount counts contexts by the items that are not null here,
// and everything else by type in the other table.
static HandleTable &contexts = *new HandleTable{kindDc, {}, {}, {}};
// Indexed by the stock constants; an entry that makeStock does not fill stays null, and null is
// then what GetStockObject returns for it.
static HGDIOBJ stockObjects[DEFAULT_PALETTE + 1];
static HGDIOBJ colourBrushes[31];
static HGDIOBJ defaultBitmap;

// Takes ownership of the object. When no handle can be had it is deleted here, so a caller must
// not touch its pointer after a null answer.
HGDIOBJ newObject(GdiObject *o) {
  HGDIOBJ handle = (HGDIOBJ)(uintptr_t)tableAdd(objects, o);
  if (!handle) {
    delete o;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return handle;
}

// Sets no error for an unknown handle, unlike objectOfType and dcOf. The pointer is good only
// while the lock is held, since DeleteObject may free the object afterwards.
GdiObject *objectOf(HGDIOBJ handle) {
  return (GdiObject *)tableGet(objects, (uint32_t)(uintptr_t)handle);
}

int hostGdiCount(HostGdiKind kind) {
  hostWaitLock();
  int n = 0;
  if (kind == hostContexts)
    n = (int)std::count_if(contexts.items.begin(), contexts.items.end(), [](void *d) { return d != nullptr; });
  else
    for (void *item : objects.items) {
      GdiObject *o = (GdiObject *)item;
      // The kind is compared by number with the object's type, so HostGdiKind and GdiType must
      // keep matching values.
      n += o && !o->stock && (int)o->type == (int)kind;
    }
  hostWaitUnlock();
  return n;
}

GdiObject *objectOfType(HGDIOBJ handle, GdiType type) {
  GdiObject *o = objectOf(handle);
  if (!o || o->type != type) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return o;
}

// Stock objects, made at first use; lock held.
void makeStock() {
  // The white brush is the first entry filled, so its handle tells that the set has been made.
  if (stockObjects[WHITE_BRUSH]) return;
  static const struct {
    int index;
    GdiType type;
    COLORREF colour;
  } stock[] = {{WHITE_BRUSH, gdiBrush, 0xFFFFFF}, {LTGRAY_BRUSH, gdiBrush, 0xC0C0C0}, {GRAY_BRUSH, gdiBrush, 0x808080},
               {DKGRAY_BRUSH, gdiBrush, 0x404040}, {BLACK_BRUSH, gdiBrush, 0},       {NULL_BRUSH, gdiBrush, CLR_INVALID},
               {WHITE_PEN, gdiPen, 0xFFFFFF},      {BLACK_PEN, gdiPen, 0},          {NULL_PEN, gdiPen, CLR_INVALID},
               {DEFAULT_PALETTE, gdiPalette, 0}};
  // The null brush and null pen carry CLR_INVALID as their colour, which dcFill takes as nothing
  // to draw. The stock mark keeps deleteObjectLocked from freeing these objects and hostGdiCount
  // from counting them.
  for (auto &s : stock) stockObjects[s.index] = newObject(new GdiObject{s.type, s.colour, true, 0, 0, 0, {}, {}});
  GdiObject *palette = objectOf(stockObjects[DEFAULT_PALETTE]);
  // The 20 static colours: 10 at each end of an 8-bit system palette.
  static const COLORREF staticColours[] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000,
                                           0xC0C0C0, 0xC0DCC0, 0xF0CAA6, 0xF0FBFF, 0xA4A0A0, 0x808080, 0x0000FF,
                                           0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
  for (COLORREF c : staticColours) palette->entries.push_back({GetRValue(c), GetGValue(c), GetBValue(c), 0});
  for (int i = 0; i < 31; i++) colourBrushes[i] = newObject(new GdiObject{gdiBrush, systemColour(i), true, 0, 0, 0, {}, {}});
  // A description of zeroes names no face, and fontRealise then takes System. The stock mark is
  // set before the object gets its handle.
  GdiObject *font = makeFontObject(LOGFONTW{});
  font->stock = true;
  stockObjects[SYSTEM_FONT] = newObject(font);
  // A one by one bitmap of depth 1, selected into each new memory context until the program
  // selects its own.
  GdiObject *one = makeBitmap(1, 1, 1);
  one->stock = true;
  defaultBitmap = newObject(one);
}

HGDIOBJ stockBitmap() { return defaultBitmap; }

DcRecord *dcOf(HDC dc) {
  DcRecord *d = (DcRecord *)tableGet(contexts, (uint32_t)(uintptr_t)dc);
  if (!d) SetLastError(ERROR_INVALID_HANDLE);
  return d;
}

// Takes ownership of the record and deletes it when the table gives no handle. The stock objects
// must exist first, as their handles are copied into the record below.
static HDC newDc(DcRecord *d) {
  makeStock();
  HDC dc = (HDC)(uintptr_t)tableAdd(contexts, d);
  if (!dc) {
    delete d;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  d->brush = stockObjects[WHITE_BRUSH];
  d->pen = stockObjects[BLACK_PEN];
  d->palette = stockObjects[DEFAULT_PALETTE];
  d->font = stockObjects[SYSTEM_FONT];
  d->bkMode = OPAQUE;
  if (d->memory) d->bitmap = defaultBitmap;
  dcDefaults(d);
  // Each selected object is counted once for this context, and freeDc takes the same counts back.
  // A window's context has no bitmap, hence the test for null.
  for (HGDIOBJ o : {d->brush, d->pen, d->palette, d->bitmap, d->font})
    if (o) objectOf(o)->selected++;
  return dc;
}

static HDC windowDc(HWND window, bool whole) {
  hostWaitLock();
  windowsStart();
  HDC dc = nullptr;
  // A null window means the screen. The whole flag makes dcArea use the window's frame instead of
  // its client area.
  if (!window || windowOf(window)) dc = newDc(new DcRecord{window, whole, false, false, {}, {}, {}, {}, {}, 0});
  hostWaitUnlock();
  return dc;
}

HDC GetDC(HWND window) { return windowDc(window, false); }
HDC GetWindowDC(HWND window) { return windowDc(window, true); }

static void freeDc(HDC dc, DcRecord *d) {
  // Lowers the counts that newDc and SelectObject raised; otherwise DeleteObject would refuse
  // these objects for good.
  for (HGDIOBJ o : {d->brush, d->pen, d->palette, d->bitmap, d->font}) {
    GdiObject *g = objectOf(o);
    if (g) g->selected--;
  }
  // Called while the handle and the record both still exist; the two lines below end them.
  printerFree(dc, d);
  tableRemove(contexts, (uint32_t)(uintptr_t)dc);
  delete d;
}

int ReleaseDC(HWND window, HDC dc) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  // A memory context is refused here and must go through DeleteDC. The window argument is not
  // compared with the context's own.
  bool ok = d && !d->memory;
  if (ok) freeDc(dc, d);
  hostWaitUnlock();
  return ok;
}

HDC CreateCompatibleDC(HDC dc) {
  hostWaitLock();
  windowsStart();
  // The given context is only checked for validity; nothing is copied from it, so the new one
  // starts with the stock objects.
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

// In the format of the context's bitmap for a memory context, else of the
// screen.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  hostWaitLock();
  windowsStart();
  HBITMAP made = nullptr;
  DcRecord *d = dcOf(dc);
  GdiObject *b = d && d->memory ? objectOf(d->bitmap) : nullptr;
  // The 2- and 4-bit screens' pixels fit 4-bit bitmaps.
  int screenDepth = hostWindows.depth == 2 || hostWindows.depth == 4 ? 4 : screenSurface().depth;
  GdiObject *o = d ? makeBitmap(width, height, b ? b->depth : screenDepth) : nullptr;
  if (o) made = (HBITMAP)newObject(o);
  else if (d)
    SetLastError(ERROR_INVALID_PARAMETER);
  hostWaitUnlock();
  return made;
}

// The depth the screen has; a palette device only at 8 bits.
int GetDeviceCaps(HDC dc, int index) {
  hostWaitLock();
  windowsStart();
  DcRecord *d = dcOf(dc);
  bool valid = d != nullptr;
  int depth = hostWindows.depth;
  bool palette = depth == 8;
  int answer = 0;
  switch (index) {
  case HORZRES: answer = hostWindows.width; break;
  case VERTRES: answer = hostWindows.height; break;
  case BITSPIXEL: answer = depth; break;
  case PLANES: answer = 1; break;
  // The static colours at 8 bits, the fixed 16 at 4 and 2.
  case NUMCOLORS: answer = depth == 8 ? 20 : depth == 1 ? 2 : depth <= 8 ? 16 : -1; break;
  case RASTERCAPS: answer = palette ? RC_PALETTE : 0; break;
  case LOGPIXELSX:
  case LOGPIXELSY: answer = 96; break;
  // Millimetres at 96 pixels per inch.
  case HORZSIZE: answer = hostWindows.width * 254 / 960; break;
  // 254 / 960 is 25.4 mm over 96 pixels: 1080 rows give 274320 / 960 = 285, the fraction dropped.
  case VERTSIZE: answer = hostWindows.height * 254 / 960; break;
  case SIZEPALETTE: answer = palette ? 1 << depth : 0; break;
  case NUMRESERVED: answer = palette ? 20 : 0; break;
  default: break;
  }
  // Gets the screen's answer by address, so it has to come after the switch.
  if (valid) printerCaps(d, index, &answer);
  hostWaitUnlock();
  return valid ? answer : 0;
}

// Takes no lock, for callers that hold it already, such as dcFont; GetStockObject is the same
// lookup with the lock around it.
HGDIOBJ stockObject(int index) {
  makeStock();
  return index >= 0 && index <= DEFAULT_PALETTE ? stockObjects[index] : nullptr;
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
  // The object's type picks the slot. A bitmap needs a memory context that is not a printer's, and
  // may be in one context at a time, unless it is stock or is already the one selected here.
  if (d && o) {
    if (o->type == gdiBrush) slot = &d->brush;
    else if (o->type == gdiPen) slot = &d->pen;
    else if (o->type == gdiFont) slot = &d->font;
    else if (o->type == gdiBitmap && d->memory && !d->printer && (o->stock || !o->selected || d->bitmap == object)) slot = &d->bitmap;
    else if (o->type == gdiRegion) {
      // A region fills no slot: it goes to SelectClipRgn after the lock is given back, and the
      // answer is the kind of region instead of an old handle.
      hostWaitUnlock();
      int kind = SelectClipRgn(dc, (HRGN)object);
      return kind == ERROR ? HGDI_ERROR : (HGDIOBJ)(intptr_t)kind;
    }
  }
  HGDIOBJ old = HGDI_ERROR;
  if (slot) {
    // The old handle is read before the slot is overwritten. Selecting the same object again
    // lowers its count and raises it, so it ends unchanged.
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

bool deleteObjectLocked(HGDIOBJ object) {
  GdiObject *o = objectOf(object);
  // Stock objects and those still selected in some context are refused, so a context's slots do
  // not lose their objects. Sets no error; the lock must be held.
  bool ok = o && !o->stock && !o->selected;
  if (ok) {
    tableRemove(objects, (uint32_t)(uintptr_t)object);
    delete o;
  }
  return ok;
}

BOOL DeleteObject(HGDIOBJ object) {
  hostWaitLock();
  bool ok = deleteObjectLocked(object);
  hostWaitUnlock();
  return ok;
}

static HGDIOBJ makeObject(GdiType type, COLORREF colour, int style, int width) {
  hostWaitLock();
  GdiObject *o = new GdiObject{type, keptColour(colour), false, 0, 0, 0, {}, {}};
  o->penStyle = style, o->penWidth = width;
  HGDIOBJ made = newObject(o);
  hostWaitUnlock();
  return made;
}

HBRUSH CreateSolidBrush(COLORREF colour) { return (HBRUSH)makeObject(gdiBrush, colour, 0, 0); }
// A null pen draws nothing; widths below 1 draw 1 pixel wide.
HPEN CreatePen(int style, int width, COLORREF colour) {
  if (style < PS_SOLID || style > PS_NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A null pen gets the same CLR_INVALID colour as the stock one, and a width of 0 or less becomes
  // 1.
  return (HPEN)makeObject(gdiPen, style == PS_NULL ? CLR_INVALID : colour, style, std::max(width, 1));
}

int SetBkMode(HDC dc, int mode) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  // The old mode is returned even when the new one is unknown and ignored; 0 means a bad context.
  int old = d ? d->bkMode : 0;
  if (d && (mode == TRANSPARENT || mode == OPAQUE)) d->bkMode = mode;
  hostWaitUnlock();
  return old;
}

// The context's origin on the screen and the area it may draw in (screen
// coordinates).  Lock held.
bool dcArea(DcRecord *d, HostWin **window, POINT *origin, RECT *area) {
  *window = nullptr;
  if (!d->window) {
    *origin = {0, 0};
    *area = virtualScreen();
    return true;
  }
  // The window may have been destroyed while its context lived on; the context then has no area
  // and the caller gets false.
  HostWin *w = windowOf(d->window, false);
  if (!w) return false;
  *window = w;
  RECT c = clientRect(w);
  *area = d->whole ? w->frame : c;
  *origin = {area->left, area->top};
  // The paint rectangle is in client coordinates, so it is moved to the screen first: with the
  // client at (100, 50), a corner (10, 10) becomes (110, 60). The origin was set before this, so
  // clipping does not shift what the program draws.
  if (d->painting) {
    RECT p = d->paint;
    OffsetRect(&p, c.left, c.top);
    IntersectRect(area, area, &p);
  }
  return true;
}

// Fills a rectangle of context coordinates; lock held.
static bool dcFill(DcRecord *d, const RECT &rect, COLORREF colour) {
  // No colour counts as success with nothing drawn, which is how null brushes work in FillRect and
  // FrameRect.
  if (colour == CLR_INVALID) return true;
  if (d->window && !windowOf(d->window, false)) return false;
  DcTarget t;
  // A context without a target still succeeds. The colour is turned into a pixel for the surface
  // found, so dcTarget has to run first.
  if (dcTarget(d, &t)) targetFill(t, dcRectToDevice(d, rect), dcPixelOf(d, t.surface, colour));
  return true;
}

static COLORREF brushColour(HBRUSH brush, bool *ok) {
  uintptr_t value = (uintptr_t)brush;
  // Values 1 to 31 are a system colour index plus one, not handles: COLOR_WINDOW + 1 is 6 and
  // gives systemColour(5). This path leaves ok alone, so the caller must have set it.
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
  // An empty rectangle succeeds without drawing; its edges, such as bottom - 1, could lie outside
  // it.
  if (ok && !IsRectEmpty(rect)) {
    const RECT &r = *rect;
    // Four strips one unit thick, inside the rectangle: for 0, 0, 10, 5 the bottom one covers row
    // 4. The corners are filled twice in the same colour.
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
    POINT p = dcToDevice(d, x, y);
    // The point is in the bitmap's pixels after dcToDevice, and is tested against its size before
    // the surface is read.
    if (b && p.x >= 0 && p.y >= 0 && p.x < b->width && p.y < b->height)
      answer = colourOfPixelAt(bitmapSurface(b), surfaceGet(bitmapSurface(b), p.x, p.y));
  } else if (d) {
    HostWin *w;
    POINT origin;
    RECT area;
    if (dcArea(d, &w, &origin, &area)) {
      POINT p = {x + origin.x, y + origin.y};
      if (PtInRect(&area, p)) {
        // A layered window is read from its own surface, whose first pixel is the frame's top left
        // corner, hence the subtraction; what covers it on the screen does not matter.
        if (w && w->layered) {
          HostSurface own = layeredSurface(w);
          answer = colourOfPixelAt(own, surfaceGet(own, p.x - w->frame.left, p.y - w->frame.top));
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
  // Looked up only after a successful fill, to report the colour at this bitmap's depth; a
  // window's context uses the screen's.
  GdiObject *b = ok && d->memory ? objectOf(d->bitmap) : nullptr;
  // The colour as stored: at the bitmap's depth in a memory context.
  COLORREF stored = ok ? dcColourOf(d, b ? bitmapSurface(b) : screenSurface(), colour) : 0;
  hostWaitUnlock();
  return ok ? stored : CLR_INVALID;
}

BOOL GdiFlush() { return TRUE; }

HDC BeginPaint(HWND window, PAINTSTRUCT *paint) {
  hostWaitLock();
  HostWin *w = windowOf(window);
  if (!w || !paint) {
    hostWaitUnlock();
    return nullptr;
  }
  // The bounds of the whole update region are taken before it is cleared, so two separate dirty
  // parts give one rectangle covering both. It becomes the context's clip and rcPaint.
  RECT area = boundsOf(w->update);
  w->update.clear();
  bool erase = w->erase;
  // Cleared before the window is called, so an erase asked for during WM_ERASEBKGND stays marked
  // for the next paint.
  w->erase = false;
  HDC dc = newDc(new DcRecord{window, false, false, true, area, {}, {}, {}, {}, 0});
  hostWaitUnlock();
  *paint = {};
  paint->hdc = dc;
  paint->rcPaint = area;
  // Sent after the lock is released, since the window's own code runs. fErase is left true only
  // when erasing was due and the window answered 0, which leaves the erasing to the program.
  paint->fErase = erase && !callWindow(window, WM_ERASEBKGND, (WPARAM)dc, 0);
  return dc;
}

// The update region was already emptied by BeginPaint, so only the context is left to free.
BOOL EndPaint(HWND window, const PAINTSTRUCT *paint) { return paint && ReleaseDC(window, paint->hdc); }
