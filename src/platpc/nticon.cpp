// Window icons from a pixmap (951) or a pixmap and its mask (1110): a large
// and a small icon of the system's icon sizes, kept in the window's record
// and given to the window; the icons they replace are destroyed.
#include <vector>
#include "exPrimUtil.h"
#include "mmSysOop.h"
#include "ntcanvas.h"
#include "ntgc.h"
#include "ntgraph.h"
#include "nthandle.h"
#include "ntstart.h"
#include "ntwinclass.h"
#include "tPrim.h"
#include "vmPrimitive.h"

enum : uint32_t { IconColourLimit = 16384, IconMaskLimit = 512 };

static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

// The bitmap of a pixmap object: platform object, live handle, a bitmap.
static HBITMAP pixmapOf(oop object) {
  uint32_t *words = ntHandleBytes(object);
  HBITMAP bitmap = words ? (HBITMAP)(uintptr_t)words[HandleBytesHandle] : nullptr;
  BITMAP b;
  return bitmap && GetObjectW(bitmap, sizeof b, &b) ? bitmap : nullptr;
}

// Stretches the bitmap (COLORONCOLOR) into a new one of the size, one
// plane and the bits per pixel given (the source's when 0), and reads its
// rows into out; false when it cannot be made or needs more than limit
// bytes.
static bool stretchedBits(HBITMAP source, int width, int height, int bits, uint8_t *out, uint32_t limit) {
  BITMAP b;
  if (!GetObjectW(source, sizeof b, &b)) return false;
  if (!bits) bits = b.bmPlanes * b.bmBitsPixel;
  HBITMAP icon = CreateBitmap(width, height, 1, (UINT)bits, nullptr);
  BITMAP made;
  if (!icon || !GetObjectW(icon, sizeof made, &made) || (uint64_t)made.bmWidthBytes * made.bmHeight > limit) {
    if (icon) DeleteObject(icon);
    return false;
  }
  HDC target = CreateCompatibleDC(ntGcSharedMemoryDC());
  HGDIOBJ previous = ntGcSelectShared(source);
  bool stretched = false;
  if (target && previous != HGDI_ERROR) {
    HGDIOBJ old = SelectObject(target, icon);
    SetStretchBltMode(target, COLORONCOLOR);
    stretched = StretchBlt(target, 0, 0, width, height, ntGcSharedMemoryDC(), 0, 0, b.bmWidth, b.bmHeight, SRCCOPY);
    SelectObject(target, old);
  }
  if (previous != HGDI_ERROR) SelectObject(ntGcSharedMemoryDC(), previous);
  if (target) DeleteDC(target);
  stretched = stretched && GetBitmapBits(icon, (LONG)limit, out) > 0;
  DeleteObject(icon);
  return stretched;
}

// One icon of the size: 0 with *error set when it cannot be made (2) or
// registered (1, the icon destroyed).
static HICON makeIcon(HBITMAP pixmap, HBITMAP mask, int width, int height, int *error) {
  std::vector<uint8_t> colour(IconColourLimit), andMask(IconMaskLimit);
  bool made = stretchedBits(pixmap, width, height, (int)displayDepth, colour.data(), IconColourLimit);
  if (made && mask) {
    made = stretchedBits(mask, width, height, 0, andMask.data(), IconMaskLimit);
    for (uint8_t &b : andMask) b = (uint8_t)~b;
  } else if (made) {
    for (uint8_t &b : colour) b = (uint8_t)~b;
  }
  HICON icon = made ? CreateIcon(ntInstance, width, height, 1, (BYTE)displayDepth, andMask.data(), colour.data())
                    : nullptr;
  if (!icon) {
    *error = ErrRefused;
    return nullptr;
  }
  if (!ntHandleRegister((uint32_t)(uintptr_t)icon, HandleTypeIcon)) {
    DestroyIcon(icon);
    *error = ErrNoMemory;
    return nullptr;
  }
  return icon;
}

static void dropIcon(HICON icon) {
  DestroyIcon(icon);
  ntHandleUnregister((uint32_t)(uintptr_t)icon, HandleTypeIcon);
}

// The new icon goes into the record word and to the window; the icon it
// replaces is destroyed.  The record is read again: the send may pump.
static void installIcon(HWND window, uint32_t word, WPARAM which, HICON icon) {
  uint32_t *record = ntWindowRecord(window);
  if (!record) {
    dropIcon(icon);
    return;
  }
  uint32_t old = record[word];
  record[word] = (uint32_t)(uintptr_t)icon;
  ntSendMessage(window, WM_SETICON, which, (LPARAM)icon);
  if (old && old != (uint32_t)(uintptr_t)icon) dropIcon((HICON)(uintptr_t)old);
}

// Both icons, or an error index (the large icon dropped when the small one
// fails); -1 on success.
static int setWindowIcons(HWND window, HBITMAP pixmap, HBITMAP mask) {
  int error = -1;
  HICON large = makeIcon(pixmap, mask, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), &error);
  if (!large) return error;
  HICON small = makeIcon(pixmap, mask, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), &error);
  if (!small) {
    dropIcon(large);
    return error;
  }
  installIcon(window, RecIcon, ICON_BIG, large);
  installIcon(window, RecSmallIcon, ICON_SMALL, small);
  return -1;
}

static uint32_t primIcon(oop receiver, oop pixmap) {
  HWND window = ntWindowHandle(receiver);
  uint32_t *words = ntHandleBytes(pixmap);
  if (!ntWindowRecord(window) || !words) return fail(ErrGeneric, 1);
  if (!words[HandleBytesHandle]) return receiver;
  HBITMAP bitmap = pixmapOf(pixmap);
  if (!bitmap) return fail(ErrGeneric, 1);
  bool stub = ntStubEntered();
  int error = setWindowIcons(window, bitmap, nullptr);
  if (error >= 0) return fail(error, 1);
  return ntReceiverAfterSend(receiver, stub);
}

static uint32_t primIconWithMask(oop receiver, oop pixmap, oop mask) {
  HWND window = ntWindowHandle(receiver);
  if (!ntWindowRecord(window)) return fail(ErrBadReceiver, 2);
  HBITMAP bitmaps[2] = {pixmapOf(pixmap), pixmapOf(mask)};
  for (int32_t i = 0; i < 2; i++)
    if (!bitmaps[i])
      return primFailCode(errorWithArgument(primitiveError(ErrBadArgument), smallIntegerOop(i + 1)), 2);
  bool stub = ntStubEntered();
  int error = setWindowIcons(window, bitmaps[0], bitmaps[1]);
  if (error >= 0) return fail(error, 2);
  return ntReceiverAfterSend(receiver, stub);
}

void ntIconRegisterPrimitives() {
  tPrimDefine(951, (const void *)primIcon, 1);
  tPrimDefine(1110, (const void *)primIconWithMask, 2);
}
