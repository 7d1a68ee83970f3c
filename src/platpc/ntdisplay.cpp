// A form's depth must be one a bitmap can have and its body must hold
// every row, so that no blit reads past it.  Bodies of 16 and 32 bits are
// put in the platform's byte order for the copy and put back after it.
#include "ntdisplay.h"
#include <cstring>
#include "exPrimUtil.h"
#include "mmSysOop.h"
#include "ntcanvas.h"
#include "ntgc.h"
#include "ntgraph.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "vmPrimitive.h"

// FormSlots is the least number of slots a form may have; longer objects are accepted and their
// further slots ignored.
enum : uint32_t { FormBits = 0, FormWidth = 1, FormHeight = 2, FormOffset = 3, FormDepth = 4, FormSlots = 5 };
enum : int32_t { FormSizeLimit = 0x10000 };

static uint32_t fail(uint32_t nArgs) { return primFailCode(primitiveError(PrimErrGeneric), nArgs); }

// The words may lie at any byte offset (a capture into a ByteArray starts
// at the caller's index), so each is read and written through memcpy.
void ntRotateWordsRight8(uint8_t *address, uint32_t byteCount) {
  for (uint32_t i = 0; i < byteCount / 4; i++) {
    uint32_t w;
    memcpy(&w, address + 4 * i, 4);
    // 0x11223344 becomes 0x44112233. A tail of fewer than 4 bytes is never reached by the loop and
    // stays unchanged.
    w = w >> 8 | w << 24;
    memcpy(address + 4 * i, &w, 4);
  }
}

// Undoes ntRotateWordsRight8: 0x44112233 becomes 0x11223344 again.
void ntRotateWordsLeft8(uint8_t *address, uint32_t byteCount) {
  for (uint32_t i = 0; i < byteCount / 4; i++) {
    uint32_t w;
    memcpy(&w, address + 4 * i, 4);
    w = w << 8 | w >> 24;
    memcpy(address + 4 * i, &w, 4);
  }
}

// Applying this twice restores the bytes, so deepFormToBitmap uses it both before and after the
// copy. An odd last byte is left alone.
void ntSwapHalfWords(uint8_t *address, uint32_t byteCount) {
  for (uint32_t i = 0; i + 1 < byteCount; i += 2) {
    uint8_t low = address[i];
    address[i] = address[i + 1];
    address[i + 1] = low;
  }
}

// Checks only the object's shape and the types of its slots; ranges, the offset and the size of
// the body are tested by drawableForm. The output is untouched when the answer is 0.
int ntDecodeForm(oop form, FormDescription *out) {
  if (!isPointerOop(form) || !hasPointers(headerOf(form)) || slotCount(headerOf(form)) < FormSlots) return 0;
  oop *slots = slotsOf(headerOf(form));
  oop bits = slots[FormBits];
  if (!isPointerOop(bits) || hasPointers(headerOf(bits)) || !isSmallInteger(slots[FormWidth]) ||
      !isSmallInteger(slots[FormHeight]) || !isSmallInteger(slots[FormDepth]))
    return 0;
  out->bits = bytesOf(headerOf(bits));
  out->width = smallIntegerValue(slots[FormWidth]);
  out->height = smallIntegerValue(slots[FormHeight]);
  out->depth = smallIntegerValue(slots[FormDepth]);
  // Rows are padded to whole words: width 50 at depth 8 gives (400 + 31) / 32 = 13 words, or 52
  // bytes.
  out->wordsPerRow = (uint32_t)(((int64_t)out->width * out->depth + 31) / 32);
  return 1;
}

static bool bitmapDepth(int32_t depth) {
  return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// The form's tests, its size and a body that holds every row.
static bool drawableForm(oop form, FormDescription *d) {
  // ntDecodeForm must come first, since it proves that the form has enough slots for FormOffset to
  // be read.
  if (!ntDecodeForm(form, d) || !isSmallInteger(slotsOf(headerOf(form))[FormOffset]) || d->width < 0 ||
      d->width >= FormSizeLimit || d->height < 0 || d->height >= FormSizeLimit || !bitmapDepth(d->depth))
    return false;
  // Computed in 64 bits: 65535 rows of 65535 words take about 17 * 10^9 bytes, which would wrap in
  // 32 bits and let a short body pass.
  uint64_t needed = (uint64_t)d->height * d->wordsPerRow * 4;
  return needed <= byteSize(headerOf(slotsOf(headerOf(form))[FormBits]));
}

// Laid out like a BITMAPINFO whose colour table holds 16-bit palette indices, as DIB_PAL_COLORS
// expects; 256 entries cover the deepest indexed form, 8 bits.
struct DibWithIndices {
  BITMAPINFOHEADER header;
  WORD indices[256];
};

static HBITMAP deepFormToBitmap(const FormDescription &d) {
  HDC screen = GetDC(nullptr);
  // The bitmap spans the padded row, so that its row length equals the form's: 50 pixels at depth
  // 8 fill 13 words, giving 32 * 13 / 8 = 52 pixels.
  int32_t width = (int32_t)(32 * d.wordsPerRow / (uint32_t)d.depth);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, d.height);
  HDC memory = bitmap ? CreateCompatibleDC(screen) : nullptr;
  if (memory) {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    HPALETTE previousPalette = nullptr;
    // At depths up to 8 the colour table refers to the palette selected in this context, so the
    // palette is selected and realised before the bits are copied.
    if (screenPalette.palette) {
      previousPalette = SelectPalette(memory, screenPalette.palette, FALSE);
      RealizePalette(memory);
    }
    uint32_t bytes = d.wordsPerRow * 4 * (uint32_t)d.height;
    DibWithIndices info = {};
    // The negative height marks the rows as running from top to bottom, the order in which the
    // form keeps them.
    info.header = {sizeof(BITMAPINFOHEADER), width, -d.height, 1, (WORD)d.depth, BI_RGB, bytes, 1000, 1000, 0, 0};
    // Each pixel value i names palette entry i; depth 4 fills 16 entries. Deeper forms carry their
    // colours directly and skip the loop.
    for (uint32_t i = 0; d.depth <= 8 && i < (1u << d.depth); i++) info.indices[i] = (WORD)i;
    // This works in the form's own body, not in a copy, so the matching steps after SetDIBits must
    // run before anything else reads the form.
    if (d.depth == 16) ntSwapHalfWords(d.bits, bytes);
    if (d.depth == 32) ntRotateWordsRight8(d.bits, bytes);
    SetDIBits(memory, bitmap, 0, (UINT)d.height, d.bits, (const BITMAPINFO *)&info,
              d.depth <= 8 ? DIB_PAL_COLORS : DIB_RGB_COLORS);
    if (d.depth == 16) ntSwapHalfWords(d.bits, bytes);
    if (d.depth == 32) ntRotateWordsLeft8(d.bits, bytes);
    // A bitmap can be selected into only one context at a time, so it is taken out here for the
    // caller to select into its own.
    SelectObject(memory, previous);
    if (screenPalette.palette) SelectPalette(memory, previousPalette, FALSE);
    DeleteDC(memory);
  }
  ReleaseDC(nullptr, screen);
  return bitmap;
}

HBITMAP ntFormToBitmap(oop form, FormDescription *record) {
  if (!drawableForm(form, record)) return nullptr;
  if (record->depth != 1) return deepFormToBitmap(*record);
  // A monochrome bitmap takes the form's bits as they lie, with no byte swapping. Its width is
  // also the padded one, 64 for a form of 33 pixels, so callers blit only the width in the
  // description.
  BITMAP b = {0, (LONG)(32 * record->wordsPerRow), record->height, (LONG)(4 * record->wordsPerRow), 1, 1,
              record->bits};
  return CreateBitmapIndirect(&b);
}

static HPALETTE realiseScreenPalette(HDC dc) {
  if (!screenPalette.palette) return nullptr;
  HPALETTE previous = SelectPalette(dc, screenPalette.palette, FALSE);
  RealizePalette(dc);
  return previous;
}

// Tests the same palette as realiseScreenPalette, so the two calls must see it unchanged between
// them; with no palette both do nothing.
static void restorePalette(HDC dc, HPALETTE previous) {
  if (screenPalette.palette) SelectPalette(dc, previous, FALSE);
}

static uint32_t primDrawForm(oop receiver, oop form, oop point) {
  int32_t x, y;
  FormDescription d;
  HBITMAP bitmap;
  // The bitmap is made last, so a failure here leaves nothing to delete; from here on every exit
  // has to delete it.
  if (!ntIsPoint(point, &x, &y) || !(bitmap = ntFormToBitmap(form, &d))) return fail(2);
  GcDrawState state;
  if (!ntGcSetup(receiver, &state, 0)) {
    DeleteObject(bitmap);
    return fail(2);
  }
  // A setup that succeeds without a context draws nothing, yet still needs the release below and
  // answers the receiver.
  if (state.dc) {
    int32_t dx = x + state.offsetX, dy = y + state.offsetY, width = d.width, height = d.height;
    HDC memory = CreateCompatibleDC(state.dc);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    HPALETTE memoryPalette = realiseScreenPalette(memory);
    RECT client;
    if (state.kind == GcKindWindow && GetClientRect(state.window, &client)) {
      // Cuts the blit at the client's edge: a form 100 wide at dx = 250 in a client 300 wide keeps
      // 50. A form wholly beyond the edge gets a size of 0 or less, which the test before BitBlt
      // skips.
      if (width > client.right - dx) width = client.right - dx;
      if (height > client.bottom - dy) height = client.bottom - dy;
    }
    HPALETTE targetPalette = realiseScreenPalette(state.dc);
    if (width > 0 && height > 0) BitBlt(state.dc, dx, dy, width, height, memory, 0, 0, SRCCOPY);
    restorePalette(state.dc, targetPalette);
    restorePalette(memory, memoryPalette);
    // GDI does not delete a bitmap that is still selected, so it leaves the memory context before
    // DeleteObject.
    SelectObject(memory, previous);
    DeleteDC(memory);
  }
  DeleteObject(bitmap);
  ntGcRelease(receiver, &state, 0);
  return receiver;
}

// A colour of 998: a SmallInteger or an Integer of 32 bits, signed or not.
static bool readColour(oop value, uint32_t *colour) {
  int32_t signedValue;
  // The signed reading is tried first; values from 0x80000000 to 0xFFFFFFFF need the unsigned one
  // below.
  if (oopToCInteger(&signedValue, value, 0, 4)) {
    *colour = (uint32_t)signedValue;
    return true;
  }
  return oopToCInteger(colour, value, 1, 4) != 0;
}

// On a palette display an index of the screen palette (0 to 255), whose
// entries 10 to 245 are those of the colour table; at 16 bits a 5-5-5
// pixel, each field v widened to (v << 3) | (v >> 2).
static bool stencilColourValid(uint32_t value) { return !paletteDevice || value <= 255; }

static COLORREF stencilColour(uint32_t value) {
  if (paletteDevice) return PALETTEINDEX(value);
  if (displayDepth != 16) return value;
  uint32_t r = (value >> 10) & 31, g = (value >> 5) & 31, b = value & 31;
  // Repeating the high bits in the low ones maps the full range: 31 gives 248 | 7 = 255, and 16
  // gives 128 | 4 = 132.
  return RGB(r << 3 | r >> 2, g << 3 | g >> 2, b << 3 | b >> 2);
}

static uint32_t primDrawStencil(oop receiver, oop form, oop oneColour, oop zeroColour, oop point) {
  uint32_t one, zero;
  int32_t x, y;
  FormDescription d;
  HBITMAP bitmap;
  if (!readColour(oneColour, &one) || !readColour(zeroColour, &zero) || !stencilColourValid(one) ||
      !stencilColourValid(zero) || !ntIsPoint(point, &x, &y) || !(bitmap = ntFormToBitmap(form, &d)))
    return fail(4);
  GcDrawState state;
  if (!ntGcSetup(receiver, &state, 0)) {
    DeleteObject(bitmap);
    return fail(4);
  }
  if (state.dc) {
    // When a monochrome source is blitted to a colour target, GDI paints 1 bits in the background
    // colour and 0 bits in the text colour, hence this pairing.
    COLORREF background = SetBkColor(state.dc, stencilColour(one));
    COLORREF text = SetTextColor(state.dc, stencilColour(zero));
    HGDIOBJ previous = ntGcSelectShared(bitmap);
    BitBlt(state.dc, x + state.offsetX, y + state.offsetY, d.width, d.height, ntGcSharedMemoryDC(), 0, 0, SRCCOPY);
    // The shared context outlives this call, so the bitmap must be swapped out of it before it is
    // deleted.
    SelectObject(ntGcSharedMemoryDC(), previous);
    SetBkColor(state.dc, background);
    SetTextColor(state.dc, text);
  }
  DeleteObject(bitmap);
  ntGcRelease(receiver, &state, 0);
  return receiver;
}

void ntDisplayRegisterPrimitives() {
  tPrimDefine(993, (const void *)primDrawForm, 2);
  tPrimDefine(998, (const void *)primDrawStencil, 4);
}
