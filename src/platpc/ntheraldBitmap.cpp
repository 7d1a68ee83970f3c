// The herald's bitmap: a packed device-independent bitmap (information
// header, colour table, bits) in a movable global block, from resource 324
// or the herald bitmap file, and its palette.  A bitmap whose header,
// colour table or bits would reach past the bytes read is refused, so the
// drawing never reads outside the block.
#include "ntherald.h"
#include "exOption.h"
#include "hostFile.h"
#include "hostMemory.h"
#include "hostResource.h"
#include "hostString.h"
#include <cstring>

enum { FileHeaderBytes = 14, InfoHeaderBytes = 40 };

uint32_t ntHeraldColourCount(const BITMAPINFOHEADER *h) {
  if (h->biClrUsed) return h->biClrUsed;
  return h->biBitCount <= 8 ? 1u << h->biBitCount : 0;
}

// Bytes of the bits of a bitmap with this header; -1 for a width or height
// that gives no picture.
static int64_t bitsBytes(const BITMAPINFOHEADER *h) {
  int64_t height = h->biHeight < 0 ? -(int64_t)h->biHeight : h->biHeight;
  if (h->biWidth <= 0 || height == 0) return -1;
  return ((int64_t)h->biWidth * h->biBitCount + 31) / 32 * 4 * height;
}

// Where the bits begin in a packed bitmap: after the colour table.
static int64_t tableEnd(const BITMAPINFOHEADER *h) { return InfoHeaderBytes + 4 * (int64_t)ntHeraldColourCount(h); }

// Whether a packed bitmap of size bytes holds its header, table and bits.
static bool packedBitmapFits(const uint8_t *bytes, uint64_t size) {
  if (size < InfoHeaderBytes) return false;
  const BITMAPINFOHEADER *h = reinterpret_cast<const BITMAPINFOHEADER *>(bytes);
  int64_t bits = bitsBytes(h);
  return h->biSize == InfoHeaderBytes && bits >= 0 && (uint64_t)(tableEnd(h) + bits) <= size;
}

HPALETTE ntHeraldMakePalette(const BITMAPINFO *info) {
  uint32_t colours = ntHeraldColourCount(&info->bmiHeader);
  if (!colours) return (HPALETTE)GetStockObject(DEFAULT_PALETTE);
  LOGPALETTE *p = static_cast<LOGPALETTE *>(malloc(sizeof(LOGPALETTE) + colours * sizeof(PALETTEENTRY)));
  if (!p) return (HPALETTE)GetStockObject(DEFAULT_PALETTE);
  p->palVersion = 0x300;
  p->palNumEntries = (WORD)colours;
  for (uint32_t i = 0; i < colours; i++) {
    const RGBQUAD &q = info->bmiColors[i];
    p->palPalEntry[i] = {q.rgbRed, q.rgbGreen, q.rgbBlue, 0};
  }
  HPALETTE palette = CreatePalette(p);
  free(p);
  return palette;
}

// A new movable block holding a copy of size bytes, with its palette; null
// when the bytes are no packed bitmap.
static HGLOBAL packedCopy(const uint8_t *bytes, uint64_t size, HPALETTE *palette) {
  if (!packedBitmapFits(bytes, size)) return nullptr;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)size);
  uint8_t *to = block ? static_cast<uint8_t *>(GlobalLock(block)) : nullptr;
  if (!to) return nullptr;
  memcpy(to, bytes, (size_t)size);
  *palette = ntHeraldMakePalette(reinterpret_cast<const BITMAPINFO *>(to));
  GlobalUnlock(block);
  return block;
}

HGLOBAL ntHeraldLoadBitmapResource(HPALETTE *palette) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(HeraldBitmapResource), RT_BITMAP);
  if (!found) return nullptr;
  const uint8_t *bytes = static_cast<const uint8_t *>(LockResource(LoadResource(nullptr, found)));
  return bytes ? packedCopy(bytes, SizeofResource(nullptr, found), palette) : nullptr;
}

static void noteMissingFile() {
  static const WCHAR before[] = u"\r\nBitmap: ", after[] = u" not found";
  size_t text = wideLength(heraldText), path = wideLength(heraldBitmapPath);
  size_t beforeLength = sizeof before / sizeof(WCHAR) - 1, afterLength = sizeof after / sizeof(WCHAR) - 1;
  if (text + beforeLength + path + afterLength + 1 > HeraldTextLength) return;
  WCHAR *at = heraldText + text;
  for (const WCHAR *part : {before, (const WCHAR *)heraldBitmapPath, after})
    for (const WCHAR *c = part; *c; c++) *at++ = *c;
  *at = 0;
}

static bool readAll(HANDLE file, void *into, uint64_t count) {
  DWORD done = 0;
  return ReadFile(file, into, (DWORD)count, &done, nullptr) && done == count;
}

// The file's bytes after the file header, with the bits moved down to
// follow the colour table; null for a file that is no bitmap.
static uint8_t *readBitmapFile(HANDLE file, uint64_t *packedSize) {
  LARGE_INTEGER size;
  uint8_t header[FileHeaderBytes];
  if (!GetFileSizeEx(file, &size) || size.QuadPart < FileHeaderBytes + InfoHeaderBytes || size.QuadPart > 0x7FFFFFFF)
    return nullptr;
  if (!readAll(file, header, sizeof header) || header[0] != 'B' || header[1] != 'M') return nullptr;
  uint64_t rest = (uint64_t)size.QuadPart - FileHeaderBytes;
  uint64_t bitsOffset = (header[10] | header[11] << 8 | header[12] << 16 | (uint64_t)header[13] << 24);
  uint8_t *bytes = static_cast<uint8_t *>(malloc((size_t)rest));
  if (!bytes) return nullptr;
  const BITMAPINFOHEADER *h = reinterpret_cast<const BITMAPINFOHEADER *>(bytes);
  int64_t bits = -1;
  if (readAll(file, bytes, rest) && h->biSize == InfoHeaderBytes) bits = bitsBytes(h);
  if (bits < 0 || bitsOffset < FileHeaderBytes || bitsOffset - FileHeaderBytes + bits > rest ||
      (uint64_t)tableEnd(h) > rest) {
    free(bytes);
    return nullptr;
  }
  uint64_t from = bitsOffset - FileHeaderBytes, to = (uint64_t)tableEnd(h);
  if (from > to) memmove(bytes + to, bytes + from, (size_t)bits);
  *packedSize = to + bits < rest ? to + bits : rest;
  return bytes;
}

HGLOBAL ntHeraldLoadBitmapFile(HPALETTE *palette) {
  HANDLE file = CreateFileW(heraldBitmapPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    noteMissingFile();
    return nullptr;
  }
  uint64_t packedSize = 0;
  uint8_t *bytes = readBitmapFile(file, &packedSize);
  CloseHandle(file);
  HGLOBAL block = bytes ? packedCopy(bytes, packedSize, palette) : nullptr;
  free(bytes);
  return block;
}
