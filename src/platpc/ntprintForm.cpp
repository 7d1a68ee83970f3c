// Forms printed on the printer of a graphics context: the form's bits go
// to the printer as a bottom-up device-independent bitmap, scaled by the
// context's Float scales.
#include <cmath>
#include <cstring>
#include "mmIndexed.h"
#include "mmSysOop.h"
#include "ntcanvas.h"
#include "ntgc.h"
#include "ntgraph.h"
#include "ntprint.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "vmPrimitive.h"

// Prints a form by turning its rows upside down in place, drawing them with StretchDIBits and
// turning them back. Both primitives go through ntPrintForm, which answers 0 when an argument is
// refused or the drawing fails, and they make a primitive failure of that 0. The tests come before
// the rows are touched, so a refused form keeps its bits as they were.
enum : uint32_t { FormBits = 0, FormWidth = 1, FormHeight = 2, FormKind = 3, FormDepth = 4, FormSlots = 5 };

// A decoded view of a form: bits points into the form's own byte object, not at a copy.
struct PrintedForm {
  uint8_t *bits;
  int32_t width, height, depth, kind;
  uint32_t rowBytes;
};

// BITMAPINFO declares a single colour entry; this has the same start with room for 256, which is
// why its address can be cast.
struct DibWithColours {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};

// Both bounds are inclusive, and *out is left alone on false.
static bool smallIntegerIn(oop value, int32_t low, int32_t high, int32_t *out) {
  if (!isSmallInteger(value) || smallIntegerValue(value) < low || smallIntegerValue(value) > high) return false;
  *out = smallIntegerValue(value);
  return true;
}

// The form's tests; its body must hold every row, since the rows are
// exchanged in place.
static bool decodeForm(oop form, PrintedForm *f) {
  if (!isPointerOop(form) || !hasPointers(headerOf(form)) || slotCount(headerOf(form)) < FormSlots) return false;
  oop *slots = slotsOf(headerOf(form));
  if (!isByteObject(slots[FormBits]) || !smallIntegerIn(slots[FormWidth], 0, SmallIntegerMax, &f->width) ||
      !smallIntegerIn(slots[FormHeight], 0, SmallIntegerMax, &f->height) ||
      !smallIntegerIn(slots[FormKind], 1, 255, &f->kind) ||
      !smallIntegerIn(slots[FormDepth], 1, SmallIntegerMax, &f->depth))
    return false;
  // Rows are padded to 32 bits: width 33 at depth 1 gives (33 + 31) / 32 * 4 = 8 bytes.
  uint64_t rowBytes = ((uint64_t)f->depth * (uint64_t)f->width + 31) / 32 * 4;
  uint64_t needed = rowBytes * (uint64_t)f->height;
  if (needed > byteSize(headerOf(slots[FormBits])) || needed > 0x7FFFFFFF) return false;
  f->bits = bytesOf(headerOf(slots[FormBits]));
  f->rowBytes = (uint32_t)rowBytes;
  return true;
}

static void exchangeRows(const PrintedForm &f) {
  // The pointers meet in the middle, so an odd middle row stays put; height 0 makes them equal and
  // nothing moves. A second call restores the first order.
  uint8_t *top = f.bits, *bottom = f.bits + (size_t)f.rowBytes * (f.height > 0 ? f.height - 1 : 0);
  for (; top < bottom; top += f.rowBytes, bottom -= f.rowBytes)
    for (uint32_t i = 0; i < f.rowBytes; i++) std::swap(top[i], bottom[i]);
}

// A scale slot holding a Float (single precision, finite and not 0).
static bool floatScale(oop value, float *scale) {
  if (!isByteObject(value) || classOf(value) != sysOops[SysOopFloatClass] || byteSize(headerOf(value)) < 4)
    return false;
  // The value is copied as it stands; ntPrintForm tests it for finite and non-zero.
  memcpy(scale, bytesOf(headerOf(value)), 4);
  return true;
}

static bool truncated(double value, int32_t *out) {
  double t = std::trunc(value);
  // Written as a negated range test so that NaN fails too; the cast is defined only inside this
  // range.
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) return false;
  *out = (int32_t)t;
  return true;
}

// COLORREF keeps red in its low byte while RGBQUAD starts with blue, so 0x0000FF becomes {0, 0,
// 255, 0}.
static RGBQUAD quadOf(COLORREF c) { return RGBQUAD{GetBValue(c), GetGValue(c), GetRValue(c), 0}; }

// The screen palette's colour table in use, in RGBQUAD order.
static void paletteColours(RGBQUAD *colours) {
  const COLORREF *table = paletteColourTable[gammaCorrectionSetting ? GammaColourTable : PlainColourTable];
  for (int i = 0; i < 256; i++) colours[i] = quadOf(table[i]);
}

int ntPrintForm(oop gc, oop form, oop point, uint32_t one, uint32_t zero) {
  if (!isPointerOop(gc) || !hasPointers(headerOf(gc)) || slotCount(headerOf(gc)) < GcSlotCount) return 0;
  oop *slots = slotsOf(headerOf(gc));
  oop printer = slots[GcSlotDrawable];
  int32_t x, y;
  PrintedForm f;
  if (!isPointerOop(printer) || !hasPointers(headerOf(printer)) || slotCount(headerOf(printer)) < 3) return 0;
  uint32_t *words = ntPrinterWords(printer, HandleBytesSize);
  if (!words || !ntIsPoint(point, &x, &y) || !decodeForm(form, &f) || !isSmallInteger(slots[GcSlotOffset]) ||
      !isSmallInteger(slots[GcSlotOffset + 1]))
    return 0;
  float scaleX = 1.0f, scaleY = 1.0f, sx, sy;
  // The scales count as a pair: if either slot holds no Float, both stay 1.0.
  if (floatScale(slots[GcSlotScale], &sx) && floatScale(slots[GcSlotScale + 1], &sy)) scaleX = sx, scaleY = sy;
  if (!std::isfinite(scaleX) || !std::isfinite(scaleY) || scaleX == 0.0f || scaleY == 0.0f) return 0;
  HDC dc = (HDC)(uintptr_t)words[HandleBytesDC];
  int32_t extentX, extentY, dx, dy;
  // HORZSIZE is in millimetres, and 720 / 254 turns it into 72nds of an inch in integer
  // arithmetic: 210 mm gives 595, and a scale of 2 makes the extent 297. Offsets are divided by
  // the scale before the point is added, so offset 100, scale 2 and x 10 give 60.
  if (!truncated(GetDeviceCaps(dc, HORZSIZE) * 720 / 254 / (double)scaleX, &extentX) ||
      !truncated(GetDeviceCaps(dc, VERTSIZE) * 720 / 254 / (double)scaleY, &extentY) ||
      !truncated(smallIntegerValue(slots[GcSlotOffset]) / (double)scaleX + x, &dx) ||
      !truncated(smallIntegerValue(slots[GcSlotOffset + 1]) / (double)scaleY + y, &dy) ||
      !SetWindowExtEx(dc, extentX, extentY, nullptr))
    return 0;
  DibWithColours info = {};
  // The bitmap width comes from the padded row: 8 bytes at depth 1 are 64 pixels, of which
  // StretchDIBits takes f.width. The positive height marks the rows as bottom-up.
  info.header = {sizeof(BITMAPINFOHEADER), (LONG)((uint64_t)f.rowBytes * 8 / (uint32_t)f.depth), f.height, 1,
                 (WORD)f.depth, BI_RGB, f.rowBytes * (uint32_t)f.height, 1000, 1000, 0, 0};
  if (f.kind == 1 && f.depth == 1) {
    // A zero colour of 0 stands for white, so the call with 0 and 0 prints black on white.
    info.colours[0] = quadOf(zero == 0 ? 0xFFFFFF : zero);
    info.colours[1] = quadOf(one);
  } else {
    paletteColours(info.colours);
  }
  exchangeRows(f);
  int answer = StretchDIBits(dc, dx, dy, f.width, f.height, 0, 0, f.width, f.height, f.bits,
                             (const BITMAPINFO *)&info, DIB_RGB_COLORS, SRCCOPY);
  // Runs whatever StretchDIBits answered, since the image still owns these bits and expects them
  // in their old order.
  exchangeRows(f);
  return answer != 0 && (UINT)answer != GDI_ERROR;
}

// A colour: a SmallInteger or Integer of 32 bits, its magnitude taken.
static bool colourOf(oop value, uint32_t *colour) {
  int32_t signedValue;
  // -5 gives 5. Subtracting from 0u also covers the lowest int32_t, whose plain negation would
  // overflow.
  if (oopToCInteger(&signedValue, value, 0, 4)) {
    *colour = signedValue < 0 ? 0u - (uint32_t)signedValue : (uint32_t)signedValue;
    return true;
  }
  return oopToCInteger(colour, value, 1, 4) != 0;
}

static uint32_t primPrintForm(oop gc, oop form, oop point) {
  if (!ntPrintForm(gc, form, point, 0, 0)) return primFailCode(primitiveError(PrimErrGeneric), 2);
  return gc;
}

static uint32_t primPrintFormColours(oop gc, oop form, oop oneColour, oop zeroColour, oop point) {
  uint32_t one, zero;
  if (!colourOf(oneColour, &one) || !colourOf(zeroColour, &zero) || !ntPrintForm(gc, form, point, one, zero))
    return primFailCode(primitiveError(PrimErrGeneric), 4);
  return gc;
}

void ntPrintRegisterFormPrimitives() {
  tPrimDefine(1233, (const void *)primPrintForm, 2);
  tPrimDefine(1234, (const void *)primPrintFormColours, 4);
}
