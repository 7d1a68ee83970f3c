// Icons: an AND mask and colour bits, drawn onto any context through the
// raster as the screen combines them: the destination pixel becomes
// (destination AND mask) XOR colour.
#include <cstring>
#include "hostDesktop.h"
#include "hostError.h"
#include "hostGdiState.h"

struct HostIconRecord {
  int width, height;
  std::vector<uint8_t> andBits;   // one per pixel, 0 or 1
  std::vector<COLORREF> colours;  // one per pixel
};
static std::vector<HostIconRecord *> &icons = *new std::vector<HostIconRecord *>(1);  // never destroyed
static HostIconDraw lastDraw;

static HostIconRecord *iconOf(HICON icon) { return handleRecord(icons, icon, kindIcon, ERROR_INVALID_ICON_HANDLE); }

// The rows as a bitmap of the depth reads them (rows of whole 16-bit units,
// a table at 8 bits or fewer), pixel by pixel as colours.  Lock held.
static bool readPlane(const BYTE *bits, int width, int height, int depth, std::vector<COLORREF> *out) {
  GdiObject *b = makeBitmap(width, height, depth);
  if (!b) return false;
  memcpy(b->bits.data(), bits, b->bits.size());
  HostSurface s = bitmapSurface(b);
  out->resize((size_t)width * height);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) (*out)[(size_t)y * width + x] = colourOfPixelAt(s, surfaceGet(s, x, y));
  delete b;
  return true;
}

HICON CreateIcon(HINSTANCE, int width, int height, BYTE planes, BYTE bitsPixel, const BYTE *andBits,
                 const BYTE *xorBits) {
  if (width <= 0 || height <= 0 || width > 256 || height > 256 || planes != 1 || !andBits || !xorBits) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HostIconRecord *r = new HostIconRecord{width, height, {}, {}};
  std::vector<COLORREF> mask;
  hostWaitLock();
  makeStock();
  bool read = readPlane(andBits, width, height, 1, &mask) && readPlane(xorBits, width, height, bitsPixel, &r->colours);
  HICON icon = nullptr;
  if (read) {
    for (COLORREF c : mask) r->andBits.push_back(c != 0);
    icon = (HICON)(uintptr_t)handleValue(kindIcon, (uint32_t)icons.size());
    icons.push_back(r);
  }
  hostWaitUnlock();
  if (!read) {
    delete r;
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  return icon;
}

BOOL DestroyIcon(HICON icon) {
  hostWaitLock();
  HostIconRecord *r = iconOf(icon);
  if (r) {
    icons[handleSerial((uint32_t)(uintptr_t)icon)] = nullptr;
    delete r;
  }
  hostWaitUnlock();
  return r != nullptr;
}

// At the icon's size in device pixels from the logical point.
BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  hostWaitLock();
  windowsStart();
  DcRecord *d = dcOf(dc);
  HostIconRecord *r = d ? iconOf(icon) : nullptr;
  DcTarget t;
  if (r) {
    lastDraw = {icon, d->window, {x, y}};
    if (dcTarget(d, &t)) {
      POINT at = dcToDevice(d, x, y);
      uint32_t white = pixelOfColourAt(t.surface, 0xFFFFFF);
      for (int j = 0; j < r->height; j++)
        for (int i = 0; i < r->width; i++) {
          size_t k = (size_t)j * r->width + i;
          int px = t.origin.x + at.x + i, py = t.origin.y + at.y + j;
          targetPlot(t, px, py, r->andBits[k] ? white : 0, 0xA0);                     // pattern AND destination
          targetPlot(t, px, py, pixelOfColourAt(t.surface, r->colours[k]), 0x5A);    // pattern XOR destination
        }
    }
  }
  hostWaitUnlock();
  return r != nullptr;
}

bool hostIconPixels(HICON icon, int *width, int *height, std::vector<BYTE> *andBits, std::vector<COLORREF> *colours) {
  hostWaitLock();
  HostIconRecord *r = iconOf(icon);
  if (r) {
    *width = r->width;
    *height = r->height;
    *andBits = r->andBits;
    *colours = r->colours;
  }
  hostWaitUnlock();
  return r != nullptr;
}

int hostIconCount() {
  hostWaitLock();
  int n = 0;
  for (HostIconRecord *r : icons) n += r != nullptr;
  hostWaitUnlock();
  return n;
}

HostIconDraw hostLastIconDraw() {
  hostWaitLock();
  HostIconDraw d = lastDraw;
  hostWaitUnlock();
  return d;
}
