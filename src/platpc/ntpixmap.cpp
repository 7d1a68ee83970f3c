// Pixmaps (bitmaps in the screen's format) and one-bit masks, their
// release, window backgrounds and the screen's pixel format.  The shared
// memory context gets its previous bitmap back after each use, so a bitmap
// is never left selected where it cannot be deleted.
#include <cstring>
#include "exPrimUtil.h"
#include "mmAllocate.h"
#include "mmSysOop.h"
#include "ntcanvas.h"
#include "ntcapture.h"
#include "ntgc.h"
#include "ntgraph.h"
#include "nthandle.h"
#include "ntwinclass.h"
#include "tPrim.h"
#include "vmPrimitive.h"

// Creation checks the extent, makes a GDI bitmap and passes it to ntDrawableBytes, which registers
// it and answers a byte array describing it. Release and background changes work the other way,
// from the image's object back to the GDI handle, and keep the handle registry in step with what
// GDI holds. Failures leave as a primitive failure code carrying the argument count.
static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

// Takes over the bitmap: when the allocation or the registration fails it is deleted here, so a
// caller must not delete it after a 0. Allocating first means that a failed allocation leaves no
// registry entry to undo.
oop ntDrawableBytes(HBITMAP bitmap, uint32_t subtype, uint32_t kind) {
  oop bytes = allocateObject(sysOops[SysOopByteArrayClass], 0, HandleBytesSize, AllocBytes, 0);
  uint32_t id = bytes ? ntHandleRegister((uint32_t)(uintptr_t)bitmap, HandleTypeBitmap) : 0;
  if (!id) {
    DeleteObject(bitmap);
    return 0;
  }
  uint32_t words[5] = {id, (uint32_t)(uintptr_t)bitmap, 0, subtype, kind};
  memcpy(bytesOf(headerOf(bytes)), words, sizeof words);
  return bytes;
}

static uint32_t answerDrawable(HBITMAP bitmap, uint32_t subtype, uint32_t kind) {
  oop bytes = ntDrawableBytes(bitmap, subtype, kind);
  return bytes ? bytes : fail(ErrNoMemory, 1);
}

static bool readExtent(oop extent, int32_t *width, int32_t *height) {
  return ntIsPoint(extent, width, height) && *width > 0 && *height > 0;
}

static uint32_t primNewPixmap(oop receiver, oop extent) {
  int32_t width, height;
  if (!readExtent(extent, &width, &height)) return fail(ErrBadArgument, 1);
  HDC screen = GetDC(nullptr);
  // The screen's context sets the format; a fresh memory context holds a monochrome bitmap and
  // would yield one bit a pixel.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  ReleaseDC(nullptr, screen);
  if (!bitmap) return fail(ErrRefused, 1);
  return answerDrawable(bitmap, SubtypePixmap, DrawablePixmap);
}

static uint32_t primNewMask(oop receiver, oop extent) {
  int32_t width, height;
  if (!readExtent(extent, &width, &height)) return fail(ErrBadArgument, 1);
  HBITMAP bitmap = CreateBitmap(width, height, 1, 1, nullptr);
  if (!bitmap) return fail(ErrRefused, 1);
  HGDIOBJ previous = ntGcSelectShared(bitmap);
  // CreateBitmap was given no bits, so the contents are undefined until this sets every pixel to
  // 1.
  PatBlt(ntGcSharedMemoryDC(), 0, 0, width, height, WHITENESS);
  SelectObject(ntGcSharedMemoryDC(), previous);
  return answerDrawable(bitmap, SubtypeMask, DrawableMask);
}

static uint32_t primFreePixmap(oop receiver) {
  uint32_t *words = ntHandleBytes(receiver);
  uint32_t bitmap = words ? words[HandleBytesHandle] : 0;
  if (!bitmap) return fail(ErrGeneric, 0);
  ntGcReleaseMemoryDC();
  DeleteObject((HGDIOBJ)(uintptr_t)bitmap);
  ntHandleUnregister(bitmap, HandleTypeBitmap);
  return receiver;
}

static uint32_t primBackground(oop receiver, oop colour) {
  HWND window = ntWindowHandle(receiver);
  uint32_t *record = ntWindowRecord(window);
  uint32_t handle = (uint32_t)(uintptr_t)window;
  if (!record || !isSmallInteger(colour)) return fail(ErrGeneric, 1);
  // The registry entry is keyed by the window, not the brush. Clearing the word means a failure
  // further down leaves the window without a brush instead of with a deleted one.
  if (record[RecBrush]) {
    DeleteObject((HGDIOBJ)(uintptr_t)record[RecBrush]);
    ntHandleUnregister(handle, HandleTypeBrushHolder);
    record[RecBrush] = 0;
  }
  HDC memory = ntGcSharedMemoryDC();
  if (screenPalette.palette) {
    HPALETTE previous = SelectPalette(memory, screenPalette.palette, FALSE);
    RealizePalette(memory);
    SelectPalette(memory, previous, FALSE);
  }
  HBRUSH brush = CreateSolidBrush(ntGcColour(GcKindWindow, smallIntegerValue(colour)));
  if (!brush) return fail(ErrGeneric, 1);
  if (!ntHandleRegister(handle, HandleTypeBrushHolder)) {
    DeleteObject(brush);
    return fail(ErrGeneric, 1);
  }
  record[RecBrush] = (uint32_t)(uintptr_t)brush;
  return receiver;
}

static uint32_t primPixelDepths(oop receiver) {
  oop answer = allocateObject(sysOops[SysOopArrayClass], 0, 8, AllocPointers, nilObject());
  if (!answer) return fail(ErrGeneric, 0);
  // Counts the bits that the highest palette index needs: 256 entries give 255 and so 8 bits, 20
  // entries give 19 and so 5, and no palette gives 0.
  uint32_t highest = screenPalette.entryCount ? screenPalette.entryCount - 1 : 0, bits = 0;
  while (highest >> bits) bits++;
  slotsOf(headerOf(answer))[0] = smallIntegerOop((int32_t)bits);
  slotsOf(headerOf(answer))[1] = smallIntegerOop((int32_t)displayDepth);
  return answer;
}

void ntPixmapRegisterPrimitives() {
  // The last argument counts the arguments besides the receiver and must match the nArgs which
  // that function passes to fail.
  tPrimDefine(900, (const void *)primNewPixmap, 1);
  tPrimDefine(901, (const void *)primNewMask, 1);
  tPrimDefine(971, (const void *)primFreePixmap, 0);
  tPrimDefine(959, (const void *)primBackground, 1);
  tPrimDefine(1104, (const void *)primPixelDepths, 0);
  ntCaptureRegisterPrimitives();
  ntIconRegisterPrimitives();
  ntClipboardBitmapRegisterPrimitives();
}
