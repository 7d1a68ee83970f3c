// Device-independent bitmaps: rows of ((width x bits + 31) / 32) x 4
// bytes, bottom-up for a positive height and top-down for a negative one
// (scan line 0 is the first row stored either way).  Pixels of 1, 2, 4
// and 8 bits, most significant first, index the colour table: RGBQUADs
// (DIB_RGB_COLORS; biClrUsed of them, or 2^bits when 0) or WORD indices
// of the context's selected palette (DIB_PAL_COLORS); an index past the
// end gives entry 0.  16 bits are little-endian 5-5-5, 24 bits blue,
// green, red, 32 bits little-endian 0x00RRGGBB.
//
// GetDIBits and SetDIBits convert each pixel through its colour: at 8 bits
// or fewer to the same index when that entry has the colour, else to the
// nearest table entry.  Its table is, for DIB_PAL_COLORS, the indices
// 0 .. 2^bits - 1 of the palette (pixels are palette indices); for
// DIB_RGB_COLORS the bitmap's own table when it has as many bits, else
// black and white at 1 bit and the stock palette's first entries above.
#include <algorithm>
#include <cstring>

#include "hostError.h"
#include "hostGdiState.h"

namespace {

bool validDepth(int bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

struct DibLayout {
  int width, height, bits;
  bool topDown;
  size_t rowBytes;
  std::vector<COLORREF> table;
};

// The layout of a header, with its table read (lock held); false when bad.
bool readLayout(const BITMAPINFO *info, UINT usage, DcRecord *d, DibLayout *l) {
  const BITMAPINFOHEADER &h = info->bmiHeader;
  if (h.biSize < sizeof h || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN || h.biPlanes != 1 ||
      !validDepth(h.biBitCount) || h.biCompression != BI_RGB || usage > DIB_PAL_COLORS)
    return false;
  l->width = h.biWidth, l->height = std::abs(h.biHeight), l->bits = h.biBitCount;
  l->topDown = h.biHeight < 0;
  l->rowBytes = (size_t)(((int64_t)l->width * l->bits + 31) / 32 * 4);
  if ((uint64_t)l->rowBytes * l->height > (1u << 28)) return false;
  l->table.clear();
  if (l->bits > 8) return true;
  size_t count = h.biClrUsed && h.biClrUsed < (1u << l->bits) ? h.biClrUsed : (1u << l->bits);
  const uint8_t *colours = (const uint8_t *)info + h.biSize;
  GdiObject *palette = objectOf(d->palette);
  for (size_t i = 0; i < count; i++) {
    if (usage == DIB_RGB_COLORS) {
      const RGBQUAD *q = (const RGBQUAD *)colours + i;
      l->table.push_back(RGB(q->rgbRed, q->rgbGreen, q->rgbBlue));
    } else {
      WORD index = ((const WORD *)colours)[i];
      const std::vector<PALETTEENTRY> &e = palette->entries;
      const PALETTEENTRY &p = index < e.size() ? e[index] : e[0];
      l->table.push_back(RGB(p.peRed, p.peGreen, p.peBlue));
    }
  }
  return true;
}

// One row of the DIB as a surface.
HostSurface dibRow(const DibLayout &l, const uint8_t *row) {
  return {l.width, 1, l.bits, (int)l.rowBytes, (uint8_t *)row, &l.table};
}

// A pixel carried to another table: the same index when it has the same
// colour there (so a palette that copies the screen's keeps every index),
// else the nearest entry.
uint32_t carried(const HostSurface &from, const HostSurface &to, uint32_t pixel) {
  COLORREF c = colourOfPixelAt(from, pixel);
  if (to.depth <= 8 && to.table && pixel < to.table->size() && (*to.table)[pixel] == c) return pixel;
  return pixelOfColourAt(to, c);
}

// The bitmap row of DIB scan line i.
int bitmapRow(const DibLayout &l, int line) { return l.topDown ? line : l.height - 1 - line; }

}  // namespace

int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO *info, UINT usage) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  GdiObject *b = d ? objectOfType(bitmap, gdiBitmap) : nullptr;
  int answer = 0;
  if (b && info && !bits) {
    BITMAPINFOHEADER &h = info->bmiHeader;
    if (h.biBitCount == 0) h.biBitCount = (WORD)b->depth;
    h.biWidth = b->width, h.biHeight = b->height, h.biPlanes = 1, h.biCompression = BI_RGB;
    h.biSizeImage = (DWORD)(((int64_t)b->width * h.biBitCount + 31) / 32 * 4 * b->height);
    answer = b->height;
  } else if (b && info) {
    BITMAPINFOHEADER &h = info->bmiHeader;
    DibLayout l;
    HostSurface s = bitmapSurface(b);
    if (validDepth(h.biBitCount) && h.biWidth == b->width && std::abs(h.biHeight) == b->height) {
      h.biClrUsed = 0;
      if (h.biBitCount <= 8) {
        int n = 1 << h.biBitCount;
        uint8_t *colours = (uint8_t *)info + h.biSize;
        GdiObject *palette = objectOf(d->palette);
        for (int i = 0; i < n; i++) {
          COLORREF c = 0;
          if (usage == DIB_PAL_COLORS) {
            ((WORD *)colours)[i] = (WORD)i;
            continue;
          }
          if (b->depth == h.biBitCount)
            c = i < (int)b->table.size() ? b->table[i] : 0;
          else if (h.biBitCount == 1)
            c = i ? 0xFFFFFF : 0;
          else if (i < (int)palette->entries.size())
            c = RGB(palette->entries[i].peRed, palette->entries[i].peGreen, palette->entries[i].peBlue);
          ((RGBQUAD *)colours)[i] = {GetBValue(c), GetGValue(c), GetRValue(c), 0};
        }
      }
      if (readLayout(info, usage, d, &l)) {
        UINT last = std::min<UINT>(start + std::min<UINT>(lines, (UINT)l.height), (UINT)l.height);
        for (UINT line = start; line < last; line++) {
          uint8_t *row = (uint8_t *)bits + (size_t)(line - start) * l.rowBytes;
          memset(row, 0, l.rowBytes);
          for (int x = 0; x < l.width; x++)
            surfacePut(dibRow(l, row), x, 0, carried(s, dibRow(l, row), surfaceGet(s, x, bitmapRow(l, (int)line))));
        }
        answer = last > start ? (int)(last - start) : 0;
      }
    }
    if (!answer) SetLastError(ERROR_INVALID_PARAMETER);
  }
  hostWaitUnlock();
  return answer;
}

int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void *bits, const BITMAPINFO *info, UINT usage) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  GdiObject *b = d ? objectOfType(bitmap, gdiBitmap) : nullptr;
  int answer = 0;
  DibLayout l;
  if (b && info && bits && readLayout(info, usage, d, &l)) {
    HostSurface s = bitmapSurface(b);
    UINT last = std::min<UINT>(start + std::min<UINT>(lines, (UINT)l.height), (UINT)l.height);
    for (UINT line = start; line < last; line++) {
      const uint8_t *row = (const uint8_t *)bits + (size_t)(line - start) * l.rowBytes;
      for (int x = 0; x < std::min(l.width, b->width); x++)
        surfacePut(s, x, bitmapRow(l, (int)line), carried(dibRow(l, row), s, surfaceGet(dibRow(l, row), x, 0)));
    }
    answer = last > start ? (int)(last - start) : 0;
  } else if (b) {
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  hostWaitUnlock();
  return answer;
}

// Through a 32-bit bitmap of the whole DIB; the source rectangle counts
// rows from the top of the picture as shown.
int StretchDIBits(HDC dc, int x, int y, int width, int height, int sx, int sy, int sw, int sh, const void *bits,
                  const BITMAPINFO *info, UINT usage, DWORD rop) {
  if (!info || !bits) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP picture =
      memory ? CreateBitmap(info->bmiHeader.biWidth, std::abs(info->bmiHeader.biHeight), 1, 32, nullptr) : nullptr;
  HGDIOBJ old = picture ? SelectObject(memory, picture) : nullptr;
  int lines = picture ? SetDIBits(dc, picture, 0, (UINT)std::abs(info->bmiHeader.biHeight), bits, info, usage) : 0;
  bool ok = lines > 0 && StretchBlt(dc, x, y, width, height, memory, sx, sy, sw, sh, rop);
  if (old) SelectObject(memory, old);
  if (picture) DeleteObject(picture);
  if (memory) DeleteDC(memory);
  return ok ? height : 0;
}
