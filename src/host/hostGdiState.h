// The GDI objects and device contexts shared by the drawing files.  All
// of it changes under the wait lock.  Handles are kind-tagged serials that
// are never reused, so a deleted object's handle stays dead for good.
#pragma once
#include <deque>
#include <memory>
#include <vector>
#include "hostRaster.h"
#include "hostText.h"
#include "hostWindowState.h"

enum GdiType { gdiBrush = 1, gdiPen, gdiBitmap, gdiPalette, gdiRegion, gdiFont = 7 };  // as HostGdiKind, which has contexts at 6
struct FontInstance;

struct GdiObject {
  GdiType type;
  COLORREF colour;
  bool stock;
  int selected;  // contexts holding it
  int width, height;
  std::vector<uint8_t> bits;  // a bitmap's rows at its depth, top-down
  std::vector<PALETTEENTRY> entries;
  int depth = 0, rowBytes = 0;
  std::vector<COLORREF> table = {};  // a bitmap of 8 bits or fewer: its colours
  int penStyle = 0, penWidth = 0;
  std::vector<RECT> rects = {};      // a region
  std::vector<uint8_t> mapping = {}; // a palette: system index of each entry, once realised
  std::vector<uint8_t> previousMapping = {};  // before the last realisation
  uint32_t realisedAt = 0;
  bool device = false;               // an 8-bit bitmap of system palette indices
  std::shared_ptr<FontInstance> font = {};
};

struct HostPrinter;

struct DcRecord {
  HWND window;   // null: the screen, or a memory context
  bool whole;    // GetWindowDC: the frame, not the client area
  bool memory;
  bool painting; // BeginPaint: clipped to the paint rectangle
  RECT paint;    // client coordinates
  HGDIOBJ brush, pen, bitmap, palette;
  int bkMode;
  int rop2 = 0, stretchMode = 0, mapMode = 0;
  COLORREF bkColour = 0, textColour = 0;
  UINT textAlign = 0;
  POINT brushOrigin = {}, position = {};
  POINT windowOrigin = {}, viewportOrigin = {};
  SIZE windowExtent = {}, viewportExtent = {};
  bool paletteBackground = false;  // SelectPalette forced the background
  bool clipped = false;           // a clip region is set
  std::vector<RECT> clip = {};    // device coordinates
  HGDIOBJ font = nullptr;
  HostPrinter *printer = nullptr; // a printer's context: a memory context over its page
};

// Handles of one kind (hostGdiHandle.cpp).
struct HandleTable {
  HostHandleKind kind;
  std::vector<void *> items;        // by slot; slot 0 unused
  std::vector<uint8_t> generations;
  std::deque<uint32_t> free;        // slots to reuse, oldest freed first
};
uint32_t tableAdd(HandleTable &t, void *item);  // 0 when the table is full
void *tableGet(const HandleTable &t, uint32_t value);
void tableRemove(HandleTable &t, uint32_t value);

// Null (the object deleted, ERROR_NOT_ENOUGH_MEMORY) when no handle is left.
HGDIOBJ newObject(GdiObject *o);
GdiObject *objectOf(HGDIOBJ handle);
// As objectOf, but only of the type; sets ERROR_INVALID_HANDLE otherwise.
GdiObject *objectOfType(HGDIOBJ handle, GdiType type);
// DeleteObject with the lock held.
bool deleteObjectLocked(HGDIOBJ object);
DcRecord *dcOf(HDC dc);
void makeStock();
// A font object of the description (hostFont.cpp).
GdiObject *makeFontObject(const LOGFONTW &logical);
const LOGFONTW &fontLogical(const GdiObject *font);
HGDIOBJ stockObject(int index);
// The stock 1x1 one-bit bitmap a memory context starts with.
HGDIOBJ stockBitmap();
// The context's origin on the screen and the area it may draw in (screen
// coordinates); false for a window gone.
bool dcArea(DcRecord *d, HostWin **window, POINT *origin, RECT *area);

// Palettes (hostPalette.cpp).  The table of the screen's pixels at 8 bits
// or fewer (null above); the tables of 1-, 4- and 8-bit bitmaps (8: the 20
// static colours at 0-9 and 246-255, black between).  Lock held for all.
const std::vector<COLORREF> *screenColourTable();
const std::vector<COLORREF> &stockColourTable(int depth);
// A colour as the context draws it on the surface: palette colours
// (PALETTEINDEX, PALETTERGB) through its palette (d may be null: black).
uint32_t dcPixelOf(DcRecord *d, const HostSurface &s, COLORREF colour);
// A colour as objects and contexts keep it: palette colours keep their
// kind, others their low 24 bits.
inline COLORREF keptColour(COLORREF c) { return (c >> 24) == 1 || (c >> 24) == 2 ? c : c & 0xFFFFFF; }
COLORREF dcColourOf(DcRecord *d, const HostSurface &s, COLORREF colour);

// A bitmap object of the size and depth, all pixels 0 (null when too big).
GdiObject *makeBitmap(int width, int height, int depth);
HostSurface bitmapSurface(GdiObject *b);
HostSurface screenSurface();
// A layered window's own surface over its frame, made when missing: the
// contexts of a layered window draw there (hostScreen.cpp).
HostSurface layeredSurface(HostWin *w);

// Where a context draws: its surface, the surface position of its device
// point (0, 0), and the parts of the surface it may change.  false when
// it draws nowhere (a window gone).  A layered window's context draws on
// its own surface, a hidden window's is read-only.
struct DcTarget {
  HostSurface surface;
  POINT origin;
  std::vector<RECT> clip;
  bool readOnly;  // seen but not drawn: a hidden window's context
};
bool dcTarget(DcRecord *d, DcTarget *t);
// A logical point in the context's device coordinates.
POINT dcToDevice(const DcRecord *d, int x, int y);
RECT dcRectToDevice(const DcRecord *d, const RECT &r);
// Combines pixel with the target's pixel at (x, y) (surface coordinates)
// when the clip allows.
void targetPlot(const DcTarget &t, int x, int y, uint32_t pattern, uint8_t rop3);
bool inClip(const std::vector<RECT> &clip, int x, int y);
COLORREF brushColourOf(DcRecord *d);
// A new context's state: copy mode, white background, black text, MM_TEXT
// with unit extents, COLORONCOLOR-less BLACKONWHITE stretching, no clip.
void dcDefaults(DcRecord *d);
// Fills a rectangle of device coordinates with a pixel (PATCOPY).
void targetFill(const DcTarget &t, RECT device, uint32_t pixel);
RECT dcRectToLogical(const DcRecord *d, const RECT &r);
// Rectangle lists that do not overlap (hostRegion.cpp).
std::vector<RECT> regionAnd(const std::vector<RECT> &a, const std::vector<RECT> &b);
std::vector<RECT> regionOr(const std::vector<RECT> &a, const std::vector<RECT> &b);
std::vector<RECT> regionDiff(const std::vector<RECT> &a, const std::vector<RECT> &b);
// A PNG of width x height pixels read through pixel(data, x, y)
// (hostPng.cpp).
bool writePngOf(const char *path, int width, int height, COLORREF (*pixel)(const void *data, int x, int y),
                const void *data);
