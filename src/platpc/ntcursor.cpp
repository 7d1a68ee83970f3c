// Cursors from forms (904), setting (707) and freeing (708) them, and the
// choice of standard cursors by name (744).  A cursor object keeps its
// registry id in slot 1 and its name in slot 5.
#include "ntcursor.h"
#include "ntcanvas.h"
#include <cstring>
#include <vector>
#include "exPrimUtil.h"
#include "mmIndexed.h"
#include "mmSysOop.h"
#include "nthandle.h"
#include "ntstart.h"
#include "tPrim.h"
#include "vmPrimitive.h"

HCURSOR ntCurrentCursor;
// While this is nonzero, 707 prefers a standard cursor found by name over the registered one.
static int nativeCursors = 1;
// The size at which cursorFromForms builds its planes, and the largest form that 904 accepts.
static int cursorWidth, cursorHeight;

enum : uint32_t { CursorIdSlot = 1, CursorNameSlot = 5, CursorNameLimit = 127 };

struct NativeCursor {
  const char *name;
  WORD id;
};
static const NativeCursor nativeCursorTable[] = {
    {"origin", IDC_SIZENWSE},        {"corner", IDC_SIZENWSE}, {"topRight", IDC_SIZENESW}, {"bottomLeft", IDC_SIZENESW},
    {"crossHair", IDC_CROSS},        {"no drop", IDC_NO},      {"absoluteVertical", IDC_SIZENS},
    {"up", IDC_UPARROW},             {"iBeam", IDC_IBEAM},     {"help", IDC_HELP},
    {"normal", IDC_ARROW},           {"wait", IDC_WAIT},       {"xeq", IDC_APPSTARTING},
};

// A one-bit form: pixel x of row y is bit 7 - x mod 8 of byte y * 4 *
// wordsPerRow + x / 8.
struct OneBitForm {
  const uint8_t *bits;
  int32_t width, height;
  uint32_t wordsPerRow;
};

// Answers 0 for a non-pointer, an object that holds no pointers or an index past its end, so
// callers test one value instead of the object's shape.
static oop slotOf(oop object, uint32_t index) {
  return isPointerOop(object) && hasPointers(headerOf(object)) && slotCount(headerOf(object)) > index
             ? slotsOf(headerOf(object))[index]
             : 0;
}

// A form of depth 1 (slots bits, width, height, offset, depth) whose body
// holds all its rows, else false.
static bool oneBitForm(oop form, OneBitForm *out) {
  oop bits = slotOf(form, 0), width = slotOf(form, 1), height = slotOf(form, 2), depth = slotOf(form, 4);
  if (!bits || !isByteObject(bits) || !isSmallInteger(width) || !isSmallInteger(height) || !isSmallInteger(depth) ||
      smallIntegerValue(depth) != 1 || smallIntegerValue(width) < 0 || smallIntegerValue(height) < 0)
    return false;
  out->bits = bytesOf(headerOf(bits));
  out->width = smallIntegerValue(width);
  out->height = smallIntegerValue(height);
  // Rows are padded to whole 32-bit words: width 33 gives (33 + 31) / 32 = 2 words, or 8 bytes a
  // row. The sum is made in 64 bits so that a large width cannot overflow it.
  out->wordsPerRow = (uint32_t)(((int64_t)out->width + 31) / 32);
  // The description is already filled when this test fails, so its fields count only after an
  // answer of true.
  return (uint64_t)out->wordsPerRow * 4 * (uint64_t)out->height <= byteSize(headerOf(bits));
}

// Unchecked: x and y must lie inside the form. With one word per row, pixel x = 10 of row 1 is in
// byte 1 * 4 + 1 = 5, shifted right by 7 - 2 = 5.
static bool pixel(const OneBitForm &f, int32_t x, int32_t y) {
  return (f.bits[(size_t)y * f.wordsPerRow * 4 + x / 8] >> (7 - x % 8)) & 1;
}

// Uses the same bit order as pixel, so x = 10 clears mask 0x80 >> 2 = 0x20 in the second byte of
// its row.
static void clearBit(std::vector<uint8_t> &plane, uint32_t rowBytes, int32_t x, int32_t y) {
  plane[(size_t)y * rowBytes + x / 8] &= (uint8_t) ~(0x80 >> (x % 8));
}
static void setBit(std::vector<uint8_t> &plane, uint32_t rowBytes, int32_t x, int32_t y) {
  plane[(size_t)y * rowBytes + x / 8] |= (uint8_t)(0x80 >> (x % 8));
}

// AND = NOT mask inside the form and 1 outside; XOR = mask AND NOT image
// inside and 0 outside: a mask bit 1 is opaque, black on an image bit 1.
static HCURSOR cursorFromForms(const OneBitForm &image, const OneBitForm &mask, int32_t hotX, int32_t hotY) {
  uint32_t rowBytes = ((uint32_t)cursorWidth + 31) / 32 * 4;
  // AND 1 with XOR 0 leaves the screen as it is, so starting from these values makes the area
  // beyond a smaller form transparent and the loop need visit only the form's own pixels.
  std::vector<uint8_t> andPlane((size_t)rowBytes * cursorHeight, 0xFF), xorPlane((size_t)rowBytes * cursorHeight, 0);
  for (int32_t y = 0; y < image.height; y++)
    for (int32_t x = 0; x < image.width; x++) {
      bool opaque = pixel(mask, x, y);
      if (opaque) clearBit(andPlane, rowBytes, x, y);
      if (opaque && !pixel(image, x, y)) setBit(xorPlane, rowBytes, x, y);
    }
  return CreateCursor(ntInstance, hotX, hotY, cursorWidth, cursorHeight, andPlane.data(), xorPlane.data());
}

static uint32_t failed(int error, uint32_t argumentCount) {
  return primFailCode(primitiveError(error), argumentCount);
}

static uint32_t primCursorFromForms(oop receiver, oop imageForm, oop maskForm, oop hotX, oop hotY, oop, oop) {
  OneBitForm image, mask;
  // The mask must match the image exactly, because cursorFromForms reads both at the same x and y,
  // and neither may exceed the cursor size, because the planes are written without a bounds check.
  // The last two of the six arguments are ignored.
  if (!ntFirstSlotIsBytes(receiver) || !isSmallInteger(hotX) || !isSmallInteger(hotY) || !oneBitForm(imageForm, &image) ||
      image.width > cursorWidth || image.height > cursorHeight || !oneBitForm(maskForm, &mask) ||
      mask.width != image.width || mask.height != image.height)
    return failed(PrimErrGeneric, 6);
  HCURSOR cursor = cursorFromForms(image, mask, smallIntegerValue(hotX), smallIntegerValue(hotY));
  if (!cursor) return failed(PrimErrGeneric, 6);
  uint32_t id = ntHandleRegister((uint32_t)(uintptr_t)cursor, HandleTypeCursor);
  if (!id) {
    // Without a registry id the image could never free this cursor, so it is destroyed before
    // failing.
    DestroyCursor(cursor);
    return failed(PrimErrNoMemory, 6);
  }
  return smallIntegerOop((int32_t)id);
}

// Answers null for a missing name, one that cannot be copied or one not in the table. The
// comparison is exact: "wait" gives IDC_WAIT, "Wait" gives null.
static HCURSOR nativeCursorNamed(oop name) {
  char buffer[CursorNameLimit + 1];
  if (!name || !copyStringToCBuffer(name, buffer, CursorNameLimit)) return nullptr;
  for (const NativeCursor &c : nativeCursorTable)
    if (strcmp(c.name, buffer) == 0) return LoadCursorW(nullptr, MAKEINTRESOURCEW(c.id));
  return nullptr;
}

static uint32_t primSetCursor(oop receiver) {
  oop id = slotOf(receiver, CursorIdSlot);
  // The id must be a SmallInteger even when the name alone will select a standard cursor.
  if (!id || !isSmallInteger(id)) return failed(PrimErrGeneric, 0);
  HCURSOR cursor = nativeCursors ? nativeCursorNamed(slotOf(receiver, CursorNameSlot)) : nullptr;
  // With standard cursors switched off, or a name that has none, the cursor registered under the
  // id is used.
  if (!cursor) cursor = (HCURSOR)(uintptr_t)ntHandleAt((uint32_t)smallIntegerValue(id), HandleTypeCursor);
  ntCurrentCursor = cursor;
  SetCursor(cursor);
  return receiver;
}

// Serves both 708 and the handle registry, which gets it as the releaser for cursors. The current
// cursor is deselected before it is destroyed, so that ntCurrentCursor does not keep a dead
// handle.
static void releaseCursor(uint32_t handle) {
  HCURSOR cursor = (HCURSOR)(uintptr_t)handle;
  if (cursor == ntCurrentCursor) {
    ntCurrentCursor = nullptr;
    SetCursor(nullptr);
  }
  DestroyCursor(cursor);
}

static uint32_t primFreeCursor(oop receiver) {
  oop id = slotOf(receiver, CursorIdSlot);
  if (!id || !isSmallInteger(id)) return failed(PrimErrGeneric, 0);
  uint32_t handle = ntHandleAt((uint32_t)smallIntegerValue(id), HandleTypeCursor);
  if (handle) {
    // The registry entry goes first, so the id no longer leads to the handle once the cursor is
    // destroyed.
    ntHandleUnregister(handle, HandleTypeCursor);
    releaseCursor(handle);
  }
  return receiver;
}

static uint32_t primNativeCursors(oop receiver, oop flag) {
  // Any object other than true switches the standard cursors off.
  nativeCursors = flag == trueObject();
  return receiver;
}

void ntCursorInitialize() {
  // The size is read before 904 is entered: with both values at 0, that primitive would refuse any
  // form that has pixels.
  cursorWidth = GetSystemMetrics(SM_CXCURSOR);
  cursorHeight = GetSystemMetrics(SM_CYCURSOR);
  ntHandleSetReleaser(HandleTypeCursor, releaseCursor);
  tPrimDefine(707, (const void *)primSetCursor, 0);
  tPrimDefine(708, (const void *)primFreeCursor, 0);
  tPrimDefine(744, (const void *)primNativeCursors, 1);
  tPrimDefine(904, (const void *)primCursorFromForms, 6);
}
