// Text drawn through graphics contexts in the paint, from the start of
// the baseline at the origin plus the context's offset: bytes through a
// translation table (957, 1220), two-byte strings (975, 1223) and single
// characters (976, 1221).  Long text goes out in pieces, each starting
// where the last one ended.  Outside raw mode two-byte units go out as
// bytes of the code page, a unit above 255 as a double-byte character,
// high byte first.  Every failure is error 0.
#include <vector>
#include "exPrimUtil.h"
#include "mmIndexed.h"
#include "mmSysOop.h"
#include "ntcanvas.h"
#include "ntcodepage.h"
#include "ntfont.h"
#include "ntgc.h"
#include "tPrim.h"
#include "vmPrimitive.h"

enum : uint32_t { TextFlags = GcFont | GcPaint, WidePiece = 1024, BytePiece = 2048, TableBytes = 512 };

namespace {
// Where the next piece starts, and the tallest piece so far.
struct TextPen {
  int32_t x, y, tallest;
};
} // namespace

static uint32_t failed(uint32_t nArgs) { return primFailCode(primitiveError(PrimErrGeneric), nArgs); }

static void advance(TextPen *pen, const SIZE &extent) {
  pen->x += extent.cx;
  if (extent.cy > pen->tallest) pen->tallest = extent.cy;
}

static void drawUnits(HDC dc, TextPen *pen, const WCHAR *units, uint32_t count, uint32_t piece) {
  for (uint32_t done = 0; done < count;) {
    int n = (int)(count - done < piece ? count - done : piece);
    TextOutW(dc, pen->x, pen->y, units + done, n);
    SIZE extent = {0, 0};
    GetTextExtentPoint32W(dc, units + done, n, &extent);
    advance(pen, extent);
    done += (uint32_t)n;
  }
}

static void drawBytePiece(HDC dc, TextPen *pen, const std::vector<char> &bytes) {
  if (bytes.empty()) return;
  TextOutA(dc, pen->x, pen->y, bytes.data(), (int)bytes.size());
  SIZE extent = {0, 0};
  GetTextExtentPoint32A(dc, bytes.data(), (int)bytes.size(), &extent);
  advance(pen, extent);
}

// Pieces of at most BytePiece bytes; a double-byte character is never
// split between two.
static void drawAsBytes(HDC dc, TextPen *pen, const WCHAR *units, uint32_t count) {
  std::vector<char> piece;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t size = units[i] > 255 ? 2 : 1;
    if (piece.size() + size > BytePiece) {
      drawBytePiece(dc, pen, piece);
      piece.clear();
    }
    if (size == 2) piece.push_back((char)(units[i] >> 8));
    piece.push_back((char)units[i]);
  }
  drawBytePiece(dc, pen, piece);
}

// Sets the context up, draws the units from the origin, piece units to a
// TextOutW (0: as bytes) and releases it; with a tile paint only what the
// text covers is painted.
static uint32_t drawText(oop gc, int32_t x, int32_t y, const WCHAR *units, uint32_t count, uint32_t piece,
                         uint32_t nArgs) {
  GcDrawState state;
  if (!ntGcSetup(gc, &state, TextFlags)) return failed(nArgs);
  TextPen pen = {0, 0, 0};
  if (!ntGcPlace(&state, x, y, &pen.x, &pen.y)) {
    ntGcRelease(gc, &state, 0);
    return failed(nArgs);
  }
  int32_t baseline = pen.y;
  if (piece) drawUnits(state.dc, &pen, units, count, piece);
  else drawAsBytes(state.dc, &pen, units, count);
  ntGcNarrowBox(&state, state.box.left, state.box.top, pen.x, baseline + pen.tallest, 0);
  ntGcRelease(gc, &state, 0);
  return gc;
}

// start and stop (SmallIntegers) with 1 <= start <= stop <= size.
static bool rangeOf(oop start, oop stop, uint32_t size, uint32_t *first, uint32_t *count) {
  if (!isSmallInteger(start) || !isSmallInteger(stop)) return false;
  int32_t a = smallIntegerValue(start), b = smallIntegerValue(stop);
  if (a < 1 || a > b || (uint32_t)b > size) return false;
  *first = (uint32_t)a - 1;
  *count = (uint32_t)(b - a + 1);
  return true;
}

static uint32_t primDrawBytes(oop gc, oop string, oop start, oop stop, oop origin, oop table) {
  uint32_t first, count;
  int32_t x, y;
  if (!isByteObject(string) || !rangeOf(start, stop, byteSize(headerOf(string)), &first, &count) ||
      !ntIsPoint(origin, &x, &y) || !isByteObject(table) || byteSize(headerOf(table)) < TableBytes)
    return failed(5);
  std::vector<WCHAR> units(count);
  const uint8_t *bytes = bytesOf(headerOf(string)) + first;
  for (uint32_t i = 0; i < count; i++) units[i] = twoByteAt(table, bytes[i]);
  return drawText(gc, x, y, units.data(), count, WidePiece, 5);
}

static uint32_t primDrawUnits(oop gc, oop string, oop start, oop stop, oop origin) {
  uint32_t first, count;
  int32_t x, y;
  if (!isByteObject(string) || !rangeOf(start, stop, twoByteCount(string), &first, &count) ||
      !ntIsPoint(origin, &x, &y))
    return failed(4);
  std::vector<WCHAR> units(count);
  for (uint32_t i = 0; i < count; i++) units[i] = twoByteAt(string, first + i);
  return drawText(gc, x, y, units.data(), count, ucs2RawMode ? count : 0, 4);
}

static uint32_t primDrawCharacter(oop gc, oop code, oop origin) {
  int32_t x, y;
  if (!isSmallInteger(code) || smallIntegerValue(code) < 0 || smallIntegerValue(code) > 0xFFFF ||
      !ntIsPoint(origin, &x, &y))
    return failed(2);
  WCHAR unit = (WCHAR)smallIntegerValue(code);
  return drawText(gc, x, y, &unit, 1, ucs2RawMode ? 1 : 0, 2);
}

void ntTextRegisterPrimitives() {
  tPrimDefine(957, (const void *)primDrawBytes, 5);
  tPrimDefine(1220, (const void *)primDrawBytes, 5);
  tPrimDefine(975, (const void *)primDrawUnits, 4);
  tPrimDefine(1223, (const void *)primDrawUnits, 4);
  tPrimDefine(976, (const void *)primDrawCharacter, 2);
  tPrimDefine(1221, (const void *)primDrawCharacter, 2);
}
