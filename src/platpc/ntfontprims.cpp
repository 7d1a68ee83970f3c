// The font primitives: a font from a description (908), character widths
// (916), the screen's font list (977) and freeing a font (980).  A font
// object's first slot holds its bytes: font, device context, Float flag.
#include "ntfont.h"
#include <cstring>
#include "exPrimUtil.h"
#include "mmAllocate.h"
#include "mmIndexed.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "ntcanvas.h"
#include "ntcodepage.h"
#include "nthandle.h"
#include "prFloat.h"
#include "tPrim.h"
#include "vmInterrupt.h"
#include "vmPrimitive.h"
#include "hostError.h"

enum : uint32_t { DescriptionCharacters = 127, MeasuredUnits = 128 };

static uint32_t failed(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

static uint32_t answerPolling(oop result) { return vmInterruptsPending() ? primSetResultAndPoll(result) : result; }

// The font bytes of a font object of at least size bytes, or null.
static uint32_t *fontBytes(oop font, uint32_t size) {
  if (!ntFirstSlotIsBytes(font)) return nullptr;
  oop bytes = slotsOf(headerOf(font))[0];
  // The pointer leads into the object itself, and size must cover each word the caller reads: 4
  // for the handle alone, FontBytesSize for all three.
  return byteSize(headerOf(bytes)) >= size ? reinterpret_cast<uint32_t *>(bytesOf(headerOf(bytes))) : nullptr;
}

static void releaseFont(uint32_t handle) { DeleteObject((HGDIOBJ)(uintptr_t)handle); }

// Takes over the font: it ends up registered or deleted, so the caller must not delete it after a
// 0.
oop ntFontAnswer(HFONT font, HDC context, uint32_t floatFlag, const TEXTMETRICW *metrics) {
  uint32_t handle = (uint32_t)(uintptr_t)font;
  oop bytes = allocateObject(sysOops[SysOopByteArrayClass], 0, FontBytesSize, AllocBytes, 0);
  oop answer = bytes ? allocateObject(sysOops[SysOopArrayClass], 0, 12, AllocPointers, nilObject()) : 0;
  // Registration comes after both allocations, so a failed allocation leaves no entry behind for a
  // deleted font.
  if (!answer || !ntHandleRegister(handle, HandleTypeFont)) {
    DeleteObject(font);
    return 0;
  }
  const uint32_t words[3] = {handle, (uint32_t)(uintptr_t)context, floatFlag};
  memcpy(bytesOf(headerOf(bytes)), words, sizeof words);
  storeSlot(answer, 0, bytes);
  slotsOf(headerOf(answer))[1] = smallIntegerOop(metrics->tmAscent + metrics->tmExternalLeading);
  slotsOf(headerOf(answer))[2] = smallIntegerOop(metrics->tmDescent);
  return answer;
}

static uint32_t primFontFromDescription(oop receiver, oop description) {
  WCHAR text[DescriptionCharacters + 1];
  if (!copyWideStringToCBuffer(description, text, DescriptionCharacters)) return failed(PrimErrBadArgument, 1);
  if (!ntFirstSlotIsBytes(receiver)) return failed(PrimErrBadValue, 1);
  HDC screen = GetDC(nullptr);
  TEXTMETRICW metrics;
  HFONT font = ntFontFromDescription(screen, text, &metrics);
  // Read before ReleaseDC, which may replace the error number.
  DWORD error = GetLastError();
  ReleaseDC(nullptr, screen);
  if (!font) return primFailCode(errorWithArgument(primitiveError(PrimErrOsError), smallIntegerOop((int32_t)error)), 1);
  oop answer = ntFontAnswer(font, nullptr, 0, &metrics);
  return answer ? answerPolling(answer) : failed(PrimErrNoMemory, 1);
}

// The width of one character: 128 copies of its code unit measured at
// once.  Outside raw mode a code above 255 is a double-byte character,
// lead byte first, so the 128 bytes hold 64 of them.
static double characterWidth(HDC dc, uint32_t code) {
  // Code 0x41 becomes 0x4141, two copies of the byte. Code 0x8140 becomes 0x4081, which lies in
  // little-endian memory as 81 40, lead byte first.
  uint16_t unit = (uint16_t)(ucs2RawMode ? code : code > 255 ? code << 8 | code >> 8 : code << 8 | code);
  WCHAR units[MeasuredUnits];
  // Averaging over many copies keeps the fraction that the whole-pixel extent of a single
  // character would lose.
  for (WCHAR &u : units) u = unit;
  SIZE extent = {0, 0};
  if (ucs2RawMode) {
    GetTextExtentPoint32W(dc, units, MeasuredUnits, &extent);
    return extent.cx / (double)MeasuredUnits;
  }
  GetTextExtentPoint32A(dc, reinterpret_cast<const char *>(units), MeasuredUnits, &extent);
  // An extent of 640 is a width of 10 for a double-byte character, 64 copies, and 5 for a single
  // byte, 128 copies.
  return extent.cx / (code > 255 ? MeasuredUnits / 2 : (double)MeasuredUnits);
}

static uint32_t primCharacterWidths(oop receiver, oop first, oop widths) {
  uint32_t *words = fontBytes(receiver, FontBytesSize);
  if (!words) return failed(PrimErrBadValue, 2);
  if (!isSmallInteger(first) || !isPointerObject(widths)) return failed(PrimErrBadArgument, 2);
  // A context word of 0 stands for the screen, whose context is borrowed here and given back
  // below. A context stored in the font is used but not released.
  HDC dc = words[FontBytesDC] ? (HDC)(uintptr_t)words[FontBytesDC] : GetDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, (HGDIOBJ)(uintptr_t)words[FontBytesHandle]);
  uint32_t named = namedSlotCount(widths), count = indexedSlotCount(widths);
  // A handle that can no longer be selected gives HGDI_ERROR or null; on HGDI_ERROR the loop does
  // not run and the primitive fails after the clean-up.
  bool floats = words[FontBytesFloat] != 0, fits = previous != HGDI_ERROR;
  uint32_t filled = 0;
  for (; fits && filled < count; filled++) {
    double width = characterWidth(dc, (uint32_t)smallIntegerValue(first) + filled);
    // Without the Float flag the width is rounded to the nearest integer: 6.4 becomes 6 and 6.5
    // becomes 7.
    oop value = floats ? newFloat((float)width) : smallIntegerOop((int32_t)(width + 0.5));
    if (!value) break;
    // Indexed slots follow the named ones, so the widths start behind those.
    storeSlot(widths, named + filled, value);
  }
  // The context is restored and released before any failure is answered, so no exit leaves the
  // font selected.
  if (fits) SelectObject(dc, previous);
  if (!words[FontBytesDC]) ReleaseDC(nullptr, dc);
  if (!fits) return failed(PrimErrBadValue, 2);
  // A Float could not be allocated; the slots before it already hold their new widths.
  if (filled < count) return failed(PrimErrNoMemory, 2);
  return answerPolling(receiver);
}

static uint32_t primScreenFonts(oop receiver) {
  if (!ntFirstSlotIsBytes(receiver)) return failed(PrimErrBadValue, 0);
  HDC screen = GetDC(nullptr);
  oop error;
  oop list = ntFontList(screen, 0, &error);
  ReleaseDC(nullptr, screen);
  // The error was already made by ntFontList and is passed on as it is.
  return list ? answerPolling(list) : primFailCode(error, 0);
}

// Only a registered font is deleted: the bytes of one freed before, or
// forged, free nothing.
static uint32_t primFreeFont(oop receiver) {
  // Only the handle is read, so four bytes are enough.
  uint32_t *words = fontBytes(receiver, 4);
  if (!words) return failed(PrimErrGeneric, 0);
  uint32_t handle = words[FontBytesHandle];
  if (handle && ntHandleId(handle, HandleTypeFont)) {
    // Unregistered before the deletion, because the system may give the same handle value to a new
    // object afterwards.
    ntHandleUnregister(handle, HandleTypeFont);
    releaseFont(handle);
  }
  return receiver;
}

void ntFontInitialize() {
  ntHandleSetReleaser(HandleTypeFont, releaseFont);
  // The last argument counts the arguments beside the receiver and must match the nArgs each
  // primitive passes when it fails.
  tPrimDefine(908, (const void *)primFontFromDescription, 1);
  tPrimDefine(916, (const void *)primCharacterWidths, 2);
  tPrimDefine(977, (const void *)primScreenFonts, 0);
  tPrimDefine(980, (const void *)primFreeFont, 0);
  ntTextRegisterPrimitives();
}
