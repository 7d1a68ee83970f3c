// The clipboard and pointer primitives of the host, and the host start-up.
#include "ntclipboard.h"
#include "ntprint.h"
#include "ntcanvas.h"
#include <cstring>
#include "exPrimUtil.h"
#include "hostDesktop.h"
#include "hostMemory.h"
#include "mmAllocate.h"
#include "mmIndexed.h"
#include "mmSysOop.h"
#include "ntcodepage.h"
#include "ntgraph.h"
#include "tPrim.h"
#include "vmPrimitive.h"

// Moves text between the system clipboard and String objects, and serves the pointer, the beep and
// display changes. The primitives check their arguments and receiver, then call the plain
// functions. Reading copies the text into a new String while the clipboard is still open and the
// block locked; empty text leaves the result nil. Writing builds the whole block before opening
// the clipboard, so a failure up to then leaves the old contents in place.
uint32_t ntClipboardGetText(oop, oop, oop *result) {
  *result = nilObject();
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(nullptr)) return 0;
  uint32_t length = 0;
  HGLOBAL block = GetClipboardData(CF_UNICODETEXT);
  const WCHAR *text = block ? static_cast<const WCHAR *>(GlobalLock(block)) : nullptr;
  if (text) {
    // The block's size bounds the scan, so text without a terminating zero ends at the block's
    // end.
    uint32_t limit = (uint32_t)(GlobalSize(block) / sizeof(WCHAR));
    while (length < limit && text[length]) length++;
    if (length) *result = newStringFromWideChars(text, length);
    GlobalUnlock(block);
  }
  CloseClipboard();
  return length;
}

void ntClipboardSetText(oop, const char *bytes, uint32_t count, oop) {
  uint32_t size = ntAnsiToUcs2Length(bytes, count);
  // size counts bytes, and the two extra ones, zeroed by the allocation, are the terminator: five
  // ASCII characters give 10 bytes of text in a block of 12.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)size + 2);
  if (!block) return;
  WCHAR *text = static_cast<WCHAR *>(GlobalLock(block));
  ntAnsiToUcs2(text, bytes, count, size / 2);
  GlobalUnlock(block);
  if (!OpenClipboard(nullptr)) {
    GlobalFree(block);
    return;
  }
  EmptyClipboard();
  // Once accepted, the block belongs to the system and must not be freed here; a refused one is
  // still ours.
  if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
  CloseClipboard();
}

void ntSetCursorPosition(int32_t x, int32_t y) { SetCursorPos(x, y); }

void ntBeep() { MessageBeep(1); }

static bool nilOrSmallInteger(oop o) { return o == nilObject() || isSmallInteger(o); }

static uint32_t failed(int error, uint32_t argumentCount) { return primFailCode(primitiveError(error), argumentCount); }

static uint32_t primClipboardText(oop receiver, oop flags) {
  if (!nilOrSmallInteger(flags)) return failed(PrimErrBadArgument, 1);
  if (!ntFirstSlotIsBytes(receiver)) return failed(PrimErrBadValue, 1);
  oop text;
  uint32_t length = ntClipboardGetText(receiver, flags, &text);
  // A 0 means the String could not be allocated, and the error then carries the text's length. A
  // clipboard without text gives nil, which is a normal answer.
  if (!text)
    return primFailCode(errorWithArgument(primitiveError(PrimErrNoMemory), smallIntegerOop((int32_t)length)), 1);
  return text;
}

static uint32_t primSetClipboardText(oop receiver, oop string, oop flags) {
  if (!isByteObject(string) || !classMatches(string, sysOops[SysOopByteStringClass]) || !nilOrSmallInteger(flags))
    return failed(PrimErrBadArgument, 2);
  if (!ntFirstSlotIsBytes(receiver)) return failed(PrimErrBadValue, 2);
  ntClipboardSetText(receiver, reinterpret_cast<const char *>(bytesOf(headerOf(string))), byteSize(headerOf(string)),
                     flags);
  return receiver;
}

static uint32_t primSetCursorPosition(oop receiver, oop point) {
  // x stays 0 for anything but a Point with two slots or more, so the test below rejects it before
  // y matters.
  oop x = 0, y = 0;
  if (isKindOf(point, sysOops[SysOopPointClass]) && slotCount(headerOf(point)) >= 2) {
    x = slotsOf(headerOf(point))[0];
    y = slotsOf(headerOf(point))[1];
  }
  if (!x || !isSmallInteger(x) || !isSmallInteger(y)) return failed(PrimErrBadArgument, 1);
  if (!ntFirstSlotIsBytes(receiver)) return failed(PrimErrBadValue, 1);
  ntSetCursorPosition(smallIntegerValue(x), smallIntegerValue(y));
  return receiver;
}

static uint32_t primBeep(oop receiver) {
  if (!ntFirstSlotIsBytes(receiver)) return failed(PrimErrGeneric, 0);
  ntBeep();
  return receiver;
}

static uint32_t primDisplayChanged(oop, oop) {
  // The refresh comes first, so it takes place even when the answer cannot be allocated. The
  // argument is ignored and the answer is four zero bytes.
  ntGraphRefreshDisplay();
  oop answer = instantiateClassSize(sysOops[SysOopByteArrayClass], 4);
  if (!answer) return failed(PrimErrNoMemory, 1);
  memset(bytesOf(headerOf(answer)), 0, 4);
  return answer;
}

void ntClipboardInitialize() {
  // The last number counts the arguments without the receiver, and matches the count each
  // primitive passes when it fails.
  tPrimDefine(910, (const void *)primClipboardText, 1);
  tPrimDefine(911, (const void *)primSetClipboardText, 2);
  tPrimDefine(912, (const void *)primSetCursorPosition, 1);
  tPrimDefine(705, (const void *)primBeep, 0);
  tPrimDefine(960, (const void *)primDisplayChanged, 1);
}

void initHostPrimitives() {
  ntClipboardInitialize();
  ntGraphInitialize();
  ntPrintRegisterPrimitives();
}
