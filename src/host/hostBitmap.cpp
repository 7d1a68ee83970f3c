// Bitmap objects: their rows at every depth, the screen seen as one, and
// the calls that make and read them.
#include <algorithm>
#include <cstring>

#include "hostError.h"
#include "hostGdiState.h"
#include "hostRasterTest.h"

// Never destroyed, as the window system's state (threads may draw at exit).
static const std::vector<COLORREF> &monoTable = *new std::vector<COLORREF>{0x000000, 0xFFFFFF};

// The tables of 4- and 8-bit bitmaps, from the stock palette's 20 colours:
// at 4 bits its first 8 and last 8; at 8 bits its first 10 at 0-9, its
// last 10 at 246-255, black between (so all ones is white at each depth).
const std::vector<COLORREF> &stockColourTable(int depth) {
  if (depth == 1) return monoTable;
  static std::vector<COLORREF> &four = *new std::vector<COLORREF>, &eight = *new std::vector<COLORREF>;
  // Both tables are filled together on the first call for a depth other than 1 and then kept, so
  // the references handed out stay good.
  if (four.empty()) {
    std::vector<COLORREF> stock;
    for (const PALETTEENTRY &e : objectOf(stockObject(DEFAULT_PALETTE))->entries)
      stock.push_back(RGB(e.peRed, e.peGreen, e.peBlue));
    four.assign(stock.begin(), stock.begin() + 8);
    four.insert(four.end(), stock.end() - 8, stock.end());
    eight.assign(stock.begin(), stock.begin() + 10);
    // Grows the table from 10 entries to 246 with black; the last 10 colours then bring it to 256.
    eight.resize(246, 0);
    eight.insert(eight.end(), stock.end() - 10, stock.end());
  }
  return depth == 4 ? four : eight;
}

// Rows are rounded up to whole 16-bit words: 3 pixels at 24 bits are 72 bits, (72 + 15) / 16 = 5
// words, so 10 bytes. The product is 64-bit because CreateBitmapIndirect passes widths that have
// not been checked.
static int rowBytesOf(int width, int depth) { return (int)(((int64_t)width * depth + 15) / 16 * 2); }

GdiObject *makeBitmap(int width, int height, int depth) {
  if (width <= 0 || height <= 0 || width > 0x7FFFFF || height > 0x7FFFFF) return nullptr;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) return nullptr;
  int64_t bytes = (int64_t)rowBytesOf(width, depth) * height;
  // The limit is 2^28 bytes. A 32-bit bitmap of 8192 by 8192 reaches it exactly and is accepted;
  // one more row is refused.
  if (bytes > (1 << 28)) return nullptr;
  // The vector starts at zero, so a bitmap made without bits has every pixel 0.
  GdiObject *o = new GdiObject{gdiBitmap, 0, false, 0, width, height, std::vector<uint8_t>((size_t)bytes), {}};
  o->depth = depth;
  o->rowBytes = rowBytesOf(width, depth);
  if (depth == 1) o->table = monoTable;
  else if (depth <= 8) o->table = stockColourTable(depth);
  // An 8-bit bitmap on an 8-bit screen follows the screen's colour table, which bitmapSurface then
  // uses in place of the bitmap's own.
  o->device = depth == 8 && hostWindows.depth == 8;
  return o;
}

HostSurface bitmapSurface(GdiObject *b) {
  const std::vector<COLORREF> *table = b->device ? screenColourTable() : b->depth <= 8 ? &b->table : nullptr;
  // The surface points into the object's bits and table, so it must not outlive the object; the
  // callers here use it while holding the lock.
  return {b->width, b->height, b->depth, b->rowBytes, b->bits.data(), table};
}

// The framebuffer keeps one byte per pixel at 8 bits or fewer, an index
// of the screen's table.
HostSurface screenSurface() {
  int depth = hostWindows.depth;
  int bytes = depth <= 8 ? 1 : depth / 8;
  const std::vector<COLORREF> *table = screenColourTable();
  // Rows are not rounded to words as bitmap rows are: 3 pixels at 24 bits take 9 bytes here. A
  // 4-bit screen is described as 8 bits deep.
  return {hostWindows.width, hostWindows.height, depth <= 8 ? 8 : depth, hostWindows.width * bytes,
          hostWindows.framebuffer.data(), table};
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void *bits) {
  hostWaitLock();
  windowsStart();
  // makeBitmap may read the default palette through stockColourTable, so the stock objects are
  // made first.
  makeStock();
  GdiObject *o = planes == 1 ? makeBitmap(width, height, (int)bitsPerPixel) : nullptr;
  HBITMAP made = nullptr;
  if (o) {
    // The caller's rows must already be padded to words: 3 by 2 pixels at 24 bits read 20 bytes.
    if (bits) memcpy(o->bits.data(), bits, o->bits.size());
    made = (HBITMAP)newObject(o);
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  hostWaitUnlock();
  return made;
}

// bmWidthBytes must be even and hold the row.
HBITMAP CreateBitmapIndirect(const BITMAP *b) {
  if (!b || b->bmType != 0 || b->bmWidthBytes < rowBytesOf(b->bmWidth, b->bmBitsPixel) || (b->bmWidthBytes & 1)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The bits are held back because the source rows may be longer than ours, say 12 bytes against
  // 10. They are copied row by row below, each side stepping by its own width.
  HBITMAP made = CreateBitmap(b->bmWidth, b->bmHeight, b->bmPlanes, b->bmBitsPixel, nullptr);
  if (made && b->bmBits) {
    hostWaitLock();
    GdiObject *o = objectOf(made);
    for (int y = 0; y < o->height; y++)
      memcpy(&o->bits[(size_t)y * o->rowBytes], (const uint8_t *)b->bmBits + (size_t)y * b->bmWidthBytes, o->rowBytes);
    hostWaitUnlock();
  }
  return made;
}

// Answers the bytes of value copied, its size for a null buffer, 0 when
// the buffer is too small.
static int copyOut(const void *value, int bytes, int size, LPVOID buffer) {
  if (!buffer) return bytes;
  if (size < bytes) return 0;
  memcpy(buffer, value, (size_t)bytes);
  return bytes;
}

int GetObjectW(HGDIOBJ object, int size, LPVOID buffer) {
  hostWaitLock();
  GdiObject *o = objectOf(object);
  int answer = 0;
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
  } else if (o->type == gdiBitmap) {
    // The bits pointer is null, so pixel data has to be fetched with GetBitmapBits.
    BITMAP b = {0, o->width, o->height, o->rowBytes, 1, (WORD)o->depth, nullptr};
    answer = copyOut(&b, (int)sizeof b, size, buffer);
  } else if (o->type == gdiPalette) {
    // A palette answers only its entry count, as a WORD, not the entries.
    WORD count = (WORD)o->entries.size();
    answer = copyOut(&count, (int)sizeof count, size, buffer);
  } else if (o->type == gdiFont) {
    answer = copyOut(&fontLogical(o), (int)sizeof(LOGFONTW), size, buffer);
  }
  hostWaitUnlock();
  return answer;
}

LONG GetBitmapBits(HBITMAP bitmap, LONG size, LPVOID bits) {
  hostWaitLock();
  GdiObject *o = objectOfType(bitmap, gdiBitmap);
  LONG answer = 0;
  if (o && bits && size > 0) {
    // A short buffer gets the leading bytes, unlike copyOut, which copies nothing then.
    answer = (LONG)std::min<size_t>((size_t)size, o->bits.size());
    memcpy(bits, o->bits.data(), (size_t)answer);
  }
  hostWaitUnlock();
  return answer;
}

// Answers null for a wrong handle or a point outside the bitmap. The caller must hold the lock,
// since it goes on using the object.
static GdiObject *testBitmap(HBITMAP bitmap, int x, int y) {
  GdiObject *o = objectOfType(bitmap, gdiBitmap);
  return o && x >= 0 && y >= 0 && x < o->width && y < o->height ? o : nullptr;
}

COLORREF hostBitmapPixel(HBITMAP bitmap, int x, int y) {
  hostWaitLock();
  GdiObject *o = testBitmap(bitmap, x, y);
  COLORREF c = o ? colourOfPixelAt(bitmapSurface(o), surfaceGet(bitmapSurface(o), x, y)) : CLR_INVALID;
  hostWaitUnlock();
  return c;
}

uint32_t hostBitmapRawPixel(HBITMAP bitmap, int x, int y) {
  hostWaitLock();
  GdiObject *o = testBitmap(bitmap, x, y);
  // The stored value itself, a table index at 8 bits or fewer. It is 0 outside the bitmap too, so
  // 0 alone does not prove that a pixel exists.
  uint32_t p = o ? surfaceGet(bitmapSurface(o), x, y) : 0;
  hostWaitUnlock();
  return p;
}

bool hostBitmapPng(HBITMAP bitmap, const char *path) {
  hostWaitLock();
  GdiObject *o = objectOfType(bitmap, gdiBitmap);
  HostSurface s = o ? bitmapSurface(o) : HostSurface{};
  // The lambda captures nothing and gets the surface through data, so it can serve as a plain
  // function pointer.
  auto pixel = [](const void *data, int x, int y) {
    const HostSurface *s = (const HostSurface *)data;
    return colourOfPixelAt(*s, surfaceGet(*s, x, y));
  };
  // The lock is held while the file is written, because s points at the live bits. Without an
  // object the writer is not called.
  bool ok = o && writePngOf(path, s.width, s.height, pixel, &s);
  hostWaitUnlock();
  return ok;
}
