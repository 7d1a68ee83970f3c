// The clipboard's bitmap: a copy of it as a new pixmap or mask (905), and a
// copy of a drawable's bitmap put there (776), with the screen palette
// beside it when the bitmap's pixels index one.
#include <cstdlib>
#include <vector>
#include "exPrimUtil.h"
#include "hostDesktop.h"
#include "hostError.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "ntcanvas.h"
#include "ntgraph.h"
#include "tPrim.h"
#include "vmPrimitive.h"

// Exchanges bitmaps with the clipboard through private copies, since the clipboard owns the
// handles it holds and a drawable keeps its own. Reading copies the pixels while the clipboard is
// open, then answers handle bytes, width and height. Writing makes the bitmap and palette copies
// before the clipboard is opened and emptied, so a failed copy leaves its contents alone.
enum : uint32_t { PaletteClipLimit = 256 };

static uint32_t fail(int error) { return primFailCode(primitiveError(error), 0); }

// The error code is passed in because callers must fetch it before their clean-up calls, which may
// change it.
static uint32_t failWithSystemError(DWORD error) {
  return primFailCode(errorWithArgument(primitiveError(ErrPlatform), smallIntegerOop((int32_t)error)), 0);
}

// A new bitmap of the same size and format holding the same pixels, or 0;
// b receives the format.
static HBITMAP copyOf(HBITMAP bitmap, BITMAP *b) {
  if (!bitmap || !GetObjectW(bitmap, sizeof *b, b)) return nullptr;
  // bmWidthBytes includes the padding of each row to 16 bits: a monochrome bitmap of 10 by 4 takes
  // 2 * 4 = 8 bytes.
  std::vector<uint8_t> bits((size_t)b->bmWidthBytes * (size_t)b->bmHeight);
  if (bits.empty() || GetBitmapBits(bitmap, (LONG)bits.size(), bits.data()) != (LONG)bits.size()) return nullptr;
  return CreateBitmap(b->bmWidth, b->bmHeight, b->bmPlanes, b->bmBitsPixel, bits.data());
}

static HPALETTE copyOfScreenPalette() {
  uint32_t n = screenPalette.entryCount;
  // LOGPALETTE already contains one entry, so this leaves room for one more than n.
  LOGPALETTE *logical = static_cast<LOGPALETTE *>(malloc(sizeof(LOGPALETTE) + n * sizeof(PALETTEENTRY)));
  if (!logical) return nullptr;
  logical->palVersion = 0x300;
  logical->palNumEntries = (WORD)n;
  HPALETTE copy = GetPaletteEntries(screenPalette.palette, 0, n, logical->palPalEntry) == n ? CreatePalette(logical)
                                                                                            : nullptr;
  free(logical);
  return copy;
}

static uint32_t primClipboardBitmap(oop) {
  if (!IsClipboardFormatAvailable(CF_BITMAP) || !OpenClipboard(nullptr)) return fail(ErrGeneric);
  BITMAP b;
  HBITMAP copy = copyOf((HBITMAP)GetClipboardData(CF_BITMAP), &b);
  CloseClipboard();
  if (!copy) return fail(ErrGeneric);
  oop answer = allocateObject(sysOops[SysOopArrayClass], 0, 3 * 4, AllocPointers, nilObject());
  if (!answer) {
    // The copy is not registered yet, so it has to be deleted here. After ntDrawableBytes fails
    // there is nothing to delete, as that call has done it.
    DeleteObject(copy);
    return fail(ErrGeneric);
  }
  bool mono = b.bmPlanes == 1 && b.bmBitsPixel == 1;
  oop bytes = ntDrawableBytes(copy, mono ? SubtypeMask : SubtypePixmap, mono ? DrawableMask : DrawablePixmap);
  if (!bytes) return fail(ErrGeneric);
  storeSlot(answer, 0, bytes);
  slotsOf(headerOf(answer))[1] = smallIntegerOop(b.bmWidth);
  slotsOf(headerOf(answer))[2] = smallIntegerOop(b.bmHeight);
  return answer;
}

static uint32_t primBitmapToClipboard(oop receiver) {
  uint32_t *words = ntHandleBytes(receiver);
  if (!words || !words[HandleBytesHandle]) return fail(ErrBadReceiver);
  BITMAP b;
  HBITMAP copy = copyOf((HBITMAP)(uintptr_t)words[HandleBytesHandle], &b);
  if (!copy) return failWithSystemError(GetLastError());
  HPALETTE palette = nullptr;
  // A palette goes along only for bitmaps of 2 bits or more and a screen palette of at most 256
  // entries. The copy is made last in the condition, so the block runs only when it was tried and
  // failed.
  if (b.bmPlanes * b.bmBitsPixel >= 2 && screenPalette.palette && screenPalette.entryCount <= PaletteClipLimit &&
      !(palette = copyOfScreenPalette())) {
    DWORD error = GetLastError();
    DeleteObject(copy);
    return failWithSystemError(error);
  }
  if (!OpenClipboard(nullptr)) {
    DWORD error = GetLastError();
    DeleteObject(copy);
    if (palette) DeleteObject(palette);
    return failWithSystemError(error);
  }
  EmptyClipboard();
  bool refused = false;
  DWORD error = 0;
  // Ownership passes with each accepted handle. A refused bitmap leaves both copies to delete; a
  // refused palette leaves only the palette, as the bitmap then belongs to the clipboard and stays
  // there although the primitive fails.
  if (!SetClipboardData(CF_BITMAP, copy)) {
    refused = true, error = GetLastError();
    DeleteObject(copy);
    if (palette) DeleteObject(palette);
  } else if (palette && !SetClipboardData(CF_PALETTE, palette)) {
    refused = true, error = GetLastError();
    DeleteObject(palette);
  }
  CloseClipboard();
  return refused ? failWithSystemError(error) : receiver;
}

void ntClipboardBitmapRegisterPrimitives() {
  tPrimDefine(905, (const void *)primClipboardBitmap, 0);
  tPrimDefine(776, (const void *)primBitmapToClipboard, 0);
}
