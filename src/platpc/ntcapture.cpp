// The rectangle is checked against its source and the buffer's room
// before anything is read, so a failed capture leaves the buffer as it was.
#include "ntcapture.h"
#include <cstdlib>
#include <cstring>
#include "exPrimUtil.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "ntcanvas.h"
#include "ntdisplay.h"
#include "ntgc.h"
#include "ntgraph.h"
#include "ntwinclass.h"
#include "tPrim.h"
#include "vmPrimitive.h"

// Copies a rectangle of pixels from a bitmap, a window's client area or the screen into a byte
// object. Each primitive checks the request and that the rectangle lies inside its source, then
// reads the rows with ntCopyBitmapRows, either directly or through copyAndRead, which first blits
// the rectangle into a temporary bitmap. On success the answer is a two-slot Array built after the
// pixels are written. The one piece of state kept here, capturePalette, is set around a screen
// copy so that the row reader uses that palette.
enum : uint32_t { CaptureArgCount = 6, PaletteTableEntries = 256 };

static uint32_t fail() { return primFailCode(primitiveError(PrimErrGeneric), CaptureArgCount); }

// With DIB_PAL_COLORS, GetDIBits fills the colour table with 16-bit palette indices, up to 256 of
// them for 8-bit pixels. BITMAPINFO itself declares room for one colour only, so the table must
// follow the header here.
struct BitmapInfoWithTable {
  BITMAPINFOHEADER header;
  WORD table[PaletteTableEntries];
};

// Null except while primCaptureScreen copies. It borrows the palette of that primitive's local
// record and is cleared before the record is freed.
static HPALETTE capturePalette;

// The bitmap must not be selected into any context during the call, as GetDIBits requires; callers
// deselect it first. Rows go to a private buffer, and out is written only after all of them have
// arrived.
int ntCopyBitmapRows(HDC dc, HBITMAP bitmap, int32_t width, int32_t height, uint8_t *out, uint64_t room) {
  BITMAP b;
  if (!GetObjectW(bitmap, sizeof b, &b)) return 0;
  uint32_t bits = (uint32_t)b.bmPlanes * b.bmBitsPixel;
  // Rows are padded to 32 bits: 10 pixels of 8 bits give (80 + 31) / 32 * 4 = 12 bytes. The sums
  // are 64-bit because 65535 by 65535 pixels of 32 bits exceed 32 bits.
  uint64_t rowBytes = ((uint64_t)bits * (uint32_t)width + 31) / 32 * 4;
  uint64_t total = rowBytes * (uint32_t)height;
  if (total > room) return 0;
  BitmapInfoWithTable info = {};
  info.header = {sizeof(BITMAPINFOHEADER), width, height, 1, (WORD)bits, BI_RGB, (DWORD)total, 0, 0, 0, 0};
  // malloc may answer null for zero bytes, which would look like lack of memory, so at least one
  // byte is asked for.
  uint8_t *rows = static_cast<uint8_t *>(malloc(total ? total : 1));
  if (!rows) return 0;
  // Palette indices are those of the screen palette, or of the screen as
  // it is now for a screen capture.
  HPALETTE palette = capturePalette ? capturePalette : screenPalette.palette;
  // The colour table receives indices into the palette selected in dc, so the selection has to
  // come before GetDIBits.
  HPALETTE previous = palette ? SelectPalette(dc, palette, FALSE) : nullptr;
  int lines = GetDIBits(dc, bitmap, 0, (UINT)height, rows, (BITMAPINFO *)&info, DIB_PAL_COLORS);
  if (previous) SelectPalette(dc, previous, FALSE);
  if (lines != height) {
    free(rows);
    return 0;
  }
  uint8_t translate[PaletteTableEntries];
  bool identity = true;
  for (uint32_t i = 0; i < PaletteTableEntries; i++) {
    // An 8-bit pixel is an index into the returned table, and the table gives its palette index.
    // Other depths start with the identity, which lets the rows be copied without translation.
    translate[i] = (uint8_t)(bits == 8 ? info.table[i] : i);
    identity = identity && translate[i] == i;
  }
  if (bits == 4)
    for (uint32_t i = 0; i < PaletteTableEntries; i++) {
      // At 4 bits a byte holds two pixels, translated together: with table[1] = 7 and table[2] =
      // 9, byte 0x12 becomes 0x79.
      translate[i] = (uint8_t)((info.table[i >> 4] & 15) << 4 | (info.table[i & 15] & 15));
      identity = identity && translate[i] == i;
    }
  // The rows come bottom-up; the image keeps them top-down.
  for (int32_t y = 0; y < height; y++) {
    // With a height of 3, image row 0 comes from buffer row 2 and image row 2 from buffer row 0.
    uint8_t *to = out + rowBytes * (uint32_t)y;
    const uint8_t *from = rows + rowBytes * (uint32_t)(height - 1 - y);
    if ((bits == 4 || bits == 8) && !identity)
      for (uint64_t i = 0; i < rowBytes; i++) to[i] = translate[from[i]];
    else
      memcpy(to, from, rowBytes);
  }
  free(rows);
  if (bits == 16) ntSwapHalfWords(out, (uint32_t)total);
  if (bits == 32) ntRotateWordsLeft8(out, (uint32_t)total);
  return 1;
}

// out is a raw address inside the buffer object. The primitives finish writing through it before
// answer allocates any object.
struct CaptureRequest {
  int32_t x, y, width, height;
  uint8_t *out;
  uint64_t room;
};

// Coordinates within 16 bits, a size of 0 to 65535 and a start index from
// 1 to the buffer's size + 1.
static bool readRequest(oop x, oop y, oop width, oop height, oop buffer, oop start, CaptureRequest *r) {
  if (!isSmallInteger(x) || !isSmallInteger(y) || !isSmallInteger(width) || !isSmallInteger(height) ||
      !isSmallInteger(start) || !isPointerOop(buffer) || hasPointers(headerOf(buffer)))
    return false;
  *r = {smallIntegerValue(x), smallIntegerValue(y), smallIntegerValue(width), smallIntegerValue(height), nullptr, 0};
  int32_t first = smallIntegerValue(start);
  uint32_t size = byteSize(headerOf(buffer));
  // The lower bound of first is tested before its unsigned comparison. A buffer of 100 bytes
  // accepts start 101, which leaves a room of 0, enough only for an empty rectangle.
  if (r->x < -32768 || r->x > 32767 || r->y < -32768 || r->y > 32767 || r->width < 0 || r->width > 65535 ||
      r->height < 0 || r->height > 65535 || first < 1 || (uint32_t)first > size + 1u)
    return false;
  r->out = bytesOf(headerOf(buffer)) + (first - 1);
  r->room = size - (uint32_t)(first - 1);
  return true;
}

// The ranges set by readRequest keep these sums at 98302 or less, so they cannot overflow. An
// empty rectangle on the far edge counts as inside.
static bool inside(const CaptureRequest &r, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return left <= r.x && r.x + r.width <= right && top <= r.y && r.y + r.height <= bottom;
}

// Copies the rectangle of the source context into a new bitmap compatible
// with it and reads its rows.
static int copyAndRead(HDC source, const CaptureRequest &r) {
  // An empty rectangle succeeds without touching the buffer or creating any GDI object.
  if (!r.width || !r.height) return 1;
  // Made compatible with the source, not with the memory context: a new memory context holds a
  // monochrome bitmap, and the copy would lose its colours.
  HBITMAP copy = CreateCompatibleBitmap(source, r.width, r.height);
  HDC memory = copy ? CreateCompatibleDC(source) : nullptr;
  int read = 0;
  if (memory) {
    HGDIOBJ previous = SelectObject(memory, copy);
    BitBlt(memory, 0, 0, r.width, r.height, source, r.x, r.y, SRCCOPY);
    SelectObject(memory, previous);
    read = ntCopyBitmapRows(memory, copy, r.width, r.height, r.out, r.room);
    DeleteDC(memory);
  }
  if (copy) DeleteObject(copy);
  return read;
}

static oop newArray(uint32_t n) { return allocateObject(sysOops[SysOopArrayClass], 0, n * 4, AllocPointers, nilObject()); }

// {rectangles, palette description or nil}; the rectangles an empty Array
// or one holding the covered box.
static uint32_t answer(const RECT *covered, PaletteRecord *described) {
  oop result = newArray(2);
  // boxes is 0 when either allocation failed, so one test covers both.
  oop boxes = result ? newArray(covered ? 1 : 0) : 0;
  if (!boxes) return fail();
  storeSlot(result, 0, boxes);
  if (covered) {
    oop box = newArray(4);
    if (!box) return fail();
    // The box is left, top, width, height: a rectangle from 10,20 to 110,70 gives 10, 20, 100, 50.
    int32_t values[4] = {covered->left, covered->top, covered->right - covered->left, covered->bottom - covered->top};
    for (int i = 0; i < 4; i++) slotsOf(headerOf(box))[i] = smallIntegerOop(values[i]);
    storeSlot(slotsOf(headerOf(result))[0], 0, box);
  }
  if (described) {
    oop info = ntGraphScreenInfo(described);
    // A description that cannot be made leaves the slot nil; the capture still succeeds.
    if (info) storeSlot(result, 1, info);
  }
  return result;
}

static uint32_t primCapturePixmap(oop receiver, oop x, oop y, oop width, oop height, oop buffer, oop start) {
  uint32_t *words = ntHandleBytes(receiver);
  CaptureRequest r;
  BITMAP b;
  HBITMAP pixmap = words ? (HBITMAP)(uintptr_t)words[HandleBytesHandle] : nullptr;
  if (!pixmap || !readRequest(x, y, width, height, buffer, start, &r) || !GetObjectW(pixmap, sizeof b, &b) ||
      !inside(r, 0, 0, b.bmWidth, b.bmHeight))
    return fail();
  // The pixmap is read or copied from the shared context, out of any other.
  HGDIOBJ previous = ntGcSelectShared(pixmap);
  if (previous == HGDI_ERROR) return fail();
  HDC shared = ntGcSharedMemoryDC();
  int read;
  // The whole bitmap needs no intermediate copy, but must leave the shared context before it is
  // read. For a part, it stays selected as the blit's source until copyAndRead returns.
  if (r.x == 0 && r.y == 0 && r.width == b.bmWidth && r.height == b.bmHeight) {
    SelectObject(shared, previous);
    read = ntCopyBitmapRows(shared, pixmap, r.width, r.height, r.out, r.room);
  } else {
    read = copyAndRead(shared, r);
    SelectObject(shared, previous);
  }
  return read ? answer(nullptr, nullptr) : fail();
}

static uint32_t primCaptureWindow(oop receiver, oop x, oop y, oop width, oop height, oop buffer, oop start) {
  HWND window = ntWindowHandle(receiver);
  CaptureRequest r;
  RECT client;
  if (!window || !readRequest(x, y, width, height, buffer, start, &r) || !GetClientRect(window, &client) ||
      !inside(r, 0, 0, client.right, client.bottom))
    return fail();
  HDC dc = GetDC(window);
  int read = copyAndRead(dc, r);
  ReleaseDC(window, dc);
  if (!read) return fail();
  RECT box = {}, wanted = {r.x, r.y, r.x + r.width, r.y + r.height};
  bool covered = false;
  // The topmost window skips this test and reports no covered box.
  if (GetTopWindow(nullptr) != window) {
    HRGN region = ntGcVisibleRegion(window, 1);
    HRGN rect = CreateRectRgnIndirect(&wanted);
    // Values above NULLREGION exclude both an empty intersection and an error. A region of several
    // pieces is reported as its one bounding box.
    covered = CombineRgn(region, region, rect, RGN_AND) > NULLREGION;
    if (covered) GetRgnBox(region, &box);
    DeleteObject(rect);
    DeleteObject(region);
  }
  return answer(covered ? &box : nullptr, nullptr);
}

static uint32_t primCaptureScreen(oop receiver, oop x, oop y, oop width, oop height, oop buffer, oop start) {
  CaptureRequest r;
  const RECT &s = virtualScreenRect;
  // Signed coordinates matter here, since monitors left of or above the primary one have negative
  // positions.
  if (!readRequest(x, y, width, height, buffer, start, &r) || !inside(r, s.left, s.top, s.right, s.bottom))
    return fail();
  if (!overlaySaveBits)
    RedrawWindow(GetDesktopWindow(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  HDC dc = GetDC(nullptr);
  PaletteRecord now = {};
  // A palette copying the screen's as it is now, selected while copying:
  // the pixels are its indices, and it is the one described.
  ntGraphBuildPalette(dc, &now, nullptr);
  HPALETTE previous = now.palette ? SelectPalette(dc, now.palette, FALSE) : nullptr;
  capturePalette = now.palette;
  int read = copyAndRead(dc, r);
  capturePalette = nullptr;
  if (previous) SelectPalette(dc, previous, FALSE);
  ReleaseDC(nullptr, dc);
  // The description is built before the palette record is freed, and only for displays below 16
  // bits; deeper ones answer nil in that slot.
  uint32_t result = read ? answer(nullptr, displayDepth < 16 ? &now : nullptr) : fail();
  ntGraphFreePalette(&now);
  return result;
}

void ntCaptureRegisterPrimitives() {
  // 1100 and 1101 share one function and behave alike.
  tPrimDefine(1100, (const void *)primCapturePixmap, CaptureArgCount);
  tPrimDefine(1101, (const void *)primCapturePixmap, CaptureArgCount);
  tPrimDefine(1102, (const void *)primCaptureWindow, CaptureArgCount);
  tPrimDefine(1103, (const void *)primCaptureScreen, CaptureArgCount);
}
