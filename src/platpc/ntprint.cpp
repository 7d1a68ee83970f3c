// The printer object's primitives: opening the default printer, its
// metrics, name and paper, documents and pages, and pass-through bytes.
#include "ntprint.h"
#include <cstring>
#include "exPrimUtil.h"
#include "hostError.h"
#include "hostMemory.h"
#include "hostMessage.h"
#include "mmAllocate.h"
#include "mmIndexed.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "ntcanvas.h"
#include "nthandle.h"
#include "tPrim.h"
#include "vmPrimitive.h"

// Opening obtains the default printer's DC and DEVMODE, registers both and stores them in a byte
// array; the other primitives find them again through the receiver's slot 0. A job runs from
// starting the document through starting and ending pages to ending the document, and closing
// releases both handles. Paper and orientation changes go through the DEVMODE and a reset of the
// DC, and the point mapping is set again where a page starts or the orientation changes.
enum : uint32_t { PrintDialogFlags = PD_RETURNDEFAULT | PD_RETURNDC | PD_USEDEVMODECOPIESANDCOLLATE };
enum : uint32_t { DocNameLimit = 259 };

static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }
// The Windows error number travels as the argument of the error object, so the image can tell one
// system failure from another.
static uint32_t failOs(uint32_t number, uint32_t nArgs) {
  return primFailCode(errorWithArgument(primitiveError(PrimErrOsError), smallIntegerOop((int32_t)number)), nArgs);
}

int ntPrintSetMapping(HDC dc) {
  // The mode comes first because GDI ignores extents set under a fixed mapping mode.
  int mode = SetMapMode(dc, MM_ANISOTROPIC);
  // Converts millimetres to points, 72 to 25.4 mm, in integers: 210 mm gives 210 * 720 / 254 =
  // 595. Multiplying first matters, as 210 / 254 would be 0.
  SetWindowExtEx(dc, GetDeviceCaps(dc, HORZSIZE) * 720 / 254, GetDeviceCaps(dc, VERTSIZE) * 720 / 254, nullptr);
  SetViewportExtEx(dc, GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES), nullptr);
  return mode;
}

BOOL CALLBACK ntPrintAbortProc(HDC, int error) {
  MSG message;
  // PeekMessageW does not wait, so the loop ends once the queue is empty and printing goes on.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return error == 0;
}

bool ntPrintDefaultPrinter(PRINTDLGW *dialog) {
  // PD_RETURNDEFAULT requires null hDevMode and hDevNames on entry, which the clearing provides;
  // no dialog is then shown. On success the caller owns the DC and both memory handles.
  memset(dialog, 0, sizeof *dialog);
  dialog->lStructSize = sizeof(PRINTDLGW);
  dialog->Flags = PrintDialogFlags;
  return PrintDlgW(dialog) != 0;
}

// Each test makes the next one possible: slot 0 is read only after the receiver is known to have
// pointer slots. The result points into the byte object itself, so a write through it, as in
// primClose, changes what the image holds.
uint32_t *ntPrinterWords(oop receiver, uint32_t minimum) {
  if (!isPointerOop(receiver) || !hasPointers(headerOf(receiver)) || slotCount(headerOf(receiver)) < 1) return nullptr;
  oop bytes = slotsOf(headerOf(receiver))[0];
  if (!isByteObject(bytes) || byteSize(headerOf(bytes)) < minimum) return nullptr;
  return reinterpret_cast<uint32_t *>(bytesOf(headerOf(bytes)));
}

// Null means either a receiver without printer bytes or a printer already closed; callers that
// must tell these apart call ntPrinterWords as well.
static HDC printerDC(oop receiver) {
  uint32_t *words = ntPrinterWords(receiver, PrinterBytesSize);
  return words ? (HDC)(uintptr_t)words[HandleBytesDC] : nullptr;
}

static HGLOBAL printerMode(oop receiver) {
  uint32_t *words = ntPrinterWords(receiver, PrinterBytesSize);
  return words ? (HGLOBAL)(uintptr_t)words[PrinterWordDevMode] : nullptr;
}

static void closePrinter(HDC dc, HGLOBAL mode) {
  // Both entries leave the registry before the handles are freed, so it does not list a handle
  // value that Windows may already have reused.
  ntHandleUnregister((uint32_t)(uintptr_t)dc, HandleTypeDeviceContext);
  ntHandleUnregister((uint32_t)(uintptr_t)mode, HandleTypeGlobalMemory);
  DeleteDC(dc);
  GlobalFree(mode);
}

static uint32_t primOpen(oop) {
  PRINTDLGW dialog;
  if (!ntPrintDefaultPrinter(&dialog)) return fail(PrimErrGeneric, 0);
  // The device names are not needed after this, so they are freed before any of the failure exits.
  if (dialog.hDevNames) GlobalFree(dialog.hDevNames);
  HDC dc = dialog.hDC;
  HGLOBAL mode = dialog.hDevMode;
  if (!mode || !dc) {
    if (dc) DeleteDC(dc);
    if (mode) GlobalFree(mode);
    return fail(PrimErrGeneric, 0);
  }
  if (DEVMODEW *m = (DEVMODEW *)GlobalLock(mode)) {
    m->dmTTOption = DMTT_BITMAP;
    GlobalUnlock(mode);
  }
  // Each step runs only when the one before it succeeded, so bytes stays 0 after any failure and
  // one exit below closes both handles.
  uint32_t modeId = ntHandleRegister((uint32_t)(uintptr_t)mode, HandleTypeGlobalMemory);
  uint32_t dcId = modeId ? ntHandleRegister((uint32_t)(uintptr_t)dc, HandleTypeDeviceContext) : 0;
  oop bytes = 0;
  if (dcId) {
    ntPrintSetMapping(dc);
    if (SetAbortProc(dc, ntPrintAbortProc) > 0)
      bytes = instantiateClassSize(sysOops[SysOopByteArrayClass], PrinterBytesSize);
  }
  if (!bytes) {
    closePrinter(dc, mode);
    return fail(PrimErrGeneric, 0);
  }
  // Six words of 4 bytes fill PrinterBytesSize exactly.
  uint32_t words[6] = {dcId, 0, (uint32_t)(uintptr_t)dc, 1, DrawablePrinter, (uint32_t)(uintptr_t)mode};
  memcpy(bytesOf(headerOf(bytes)), words, sizeof words);
  return bytes;
}

// The DC and DEVMODE words are cleared, so that a second close or a
// drawing finds no printer instead of stale handles.
static uint32_t primClose(oop receiver) {
  uint32_t *words = ntPrinterWords(receiver, PrinterBytesSize);
  if (!words) return fail(PrimErrGeneric, 0);
  closePrinter((HDC)(uintptr_t)words[HandleBytesDC], (HGLOBAL)(uintptr_t)words[PrinterWordDevMode]);
  words[HandleBytesDC] = 0;
  words[PrinterWordDevMode] = 0;
  return receiver;
}

static oop newFloat(float value) {
  oop f = instantiateClassSize(sysOops[SysOopFloatClass], 4);
  if (f) memcpy(bytesOf(headerOf(f)), &value, 4);
  return f;
}

static uint32_t primMetrics(oop receiver) {
  HDC dc = printerDC(receiver);
  int width = GetDeviceCaps(dc, HORZRES), height = GetDeviceCaps(dc, VERTRES);
  int widthMm = GetDeviceCaps(dc, HORZSIZE), heightMm = GetDeviceCaps(dc, VERTSIZE);
  int pointsX = widthMm * 720 / 254, pointsY = heightMm * 720 / 254;
  // GetDeviceCaps gives 0 for a null DC, so testing here is early enough. A positive point count
  // implies a positive millimetre size, which also covers the divisions by widthMm and heightMm
  // below.
  if (!dc || pointsX <= 0 || pointsY <= 0) return fail(PrimErrGeneric, 0);
  oop perPointX = newFloat((float)width / (float)pointsX);
  oop perPointY = perPointX ? newFloat((float)height / (float)pointsY) : 0;
  oop answer = perPointY ? instantiateClassSize(sysOops[SysOopArrayClass], 8) : 0;
  if (!answer) return fail(PrimErrGeneric, 0);
  // Slots 2 and 3 are dots per inch, rounded by adding 0.5: 4960 pixels over 210 mm give 599.9 and
  // so 600. The last slot is true for a page at least as wide as it is high.
  oop values[8] = {smallIntegerOop(width),
                   smallIntegerOop(height),
                   smallIntegerOop((int32_t)(width * 25.4 / widthMm + 0.5)),
                   smallIntegerOop((int32_t)(height * 25.4 / heightMm + 0.5)),
                   perPointX,
                   perPointY,
                   smallIntegerOop(GetDeviceCaps(dc, BITSPIXEL)),
                   booleanObject(widthMm >= heightMm)};
  // Slots 4 and 5 refer to the new Floats, so the values go in through storeSlot; pair stores only
  // small integers and writes its slots directly.
  for (uint32_t i = 0; i < 8; i++) storeSlot(answer, i, values[i]);
  return answer;
}

static uint32_t primName(oop receiver) {
  HGLOBAL mode = printerMode(receiver);
  const DEVMODEW *m = mode ? (const DEVMODEW *)GlobalLock(mode) : nullptr;
  if (!m) return fail(PrimErrGeneric, 0);
  // dmDeviceName has 32 characters and a name may fill it without a terminator, hence the bound.
  uint32_t n = 0;
  while (n < 32 && m->dmDeviceName[n]) n++;
  // The string is made before the unlock, because m is valid only while the DEVMODE is locked.
  oop name = newStringFromWideChars(m->dmDeviceName, n);
  GlobalUnlock(mode);
  return name ? name : fail(PrimErrGeneric, 0);
}

// Fails with an argument count of 0, so it serves only primitives without arguments.
static uint32_t pair(int32_t a, int32_t b) {
  oop answer = instantiateClassSize(sysOops[SysOopArrayClass], 2);
  if (!answer) return fail(PrimErrGeneric, 0);
  slotsOf(headerOf(answer))[0] = smallIntegerOop(a);
  slotsOf(headerOf(answer))[1] = smallIntegerOop(b);
  return answer;
}

static uint32_t primDepth(oop receiver) {
  HDC dc = printerDC(receiver);
  if (!ntPrinterWords(receiver, PrinterBytesSize)) return fail(PrimErrGeneric, 0);
  int depth = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
  return pair(depth, depth);
}

static uint32_t primConstantPair(oop receiver) {
  return ntPrinterWords(receiver, PrinterBytesSize) ? pair(1, 1) : fail(PrimErrGeneric, 0);
}

// Changes the DEVMODE and resets the DC with it; the DEVMODE is put back
// when the reset fails.
template <typename Change>
static bool resetWith(oop receiver, Change change) {
  HDC dc = printerDC(receiver);
  HGLOBAL mode = printerMode(receiver);
  DEVMODEW *m = mode ? (DEVMODEW *)GlobalLock(mode) : nullptr;
  if (!m) return false;
  // Saves the public structure but not the driver's own data behind it, so change must keep to the
  // public fields.
  DEVMODEW before = *m;
  change(m);
  // Windows does not allow this reset between StartPage and EndPage.
  bool ok = ResetDCW(dc, m) != nullptr;
  if (!ok) *m = before;
  GlobalUnlock(mode);
  return ok;
}

// Paper sizes are tenths of a millimetre, each a 16-bit field.
static uint32_t primPaperSize(oop receiver, oop size) {
  int32_t x, y;
  // x is the width and y the length, so 210 by 297 mm is 2100@2970. The bounds are tested before
  // resetWith runs, so a bad size leaves the DEVMODE untouched.
  if (!ntIsPoint(size, &x, &y) || x < 0 || y < 0 || x > 32767 || y > 32767 ||
      !resetWith(receiver, [&](DEVMODEW *m) {
        m->dmPaperLength = (short)y;
        m->dmPaperWidth = (short)x;
      }))
    return fail(PrimErrGeneric, 1);
  return receiver;
}

static uint32_t primOrientation(oop receiver, oop landscape) {
  if (landscape != trueObject() && landscape != falseObject()) return fail(PrimErrGeneric, 1);
  short orientation = landscape == trueObject() ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  // The mapping is computed again after the reset, since turning the page swaps the extents it is
  // built from. A result of 0 from SetMapMode counts as failure.
  if (!resetWith(receiver, [&](DEVMODEW *m) { m->dmOrientation = orientation; }) ||
      !ntPrintSetMapping(printerDC(receiver)))
    return fail(PrimErrGeneric, 1);
  return receiver;
}

static uint32_t primStartDoc(oop receiver, oop name) {
  HDC dc = printerDC(receiver);
  if (!ntPrinterWords(receiver, PrinterBytesSize)) return fail(PrimErrGeneric, 1);
  // The extra element holds the terminator after 259 characters.
  WCHAR buffer[DocNameLimit + 1];
  if (!copyWideStringToCBuffer(name, buffer, DocNameLimit)) return fail(PrimErrBadArgument, 1);
  DOCINFOW info = {sizeof(DOCINFOW), buffer, nullptr, nullptr, 0};
  // The error number is read directly after the failing call, before another Windows call can
  // replace it.
  if (StartDocW(dc, &info) <= 0) return failOs(GetLastError(), 1);
  return receiver;
}

static uint32_t primEndPageAndDoc(oop receiver) {
  HDC dc = printerDC(receiver);
  // EndDoc is reached only when EndPage succeeded.
  if (!ntPrinterWords(receiver, PrinterBytesSize) || EndPage(dc) <= 0 || EndDoc(dc) <= 0)
    return fail(PrimErrGeneric, 0);
  return receiver;
}

static uint32_t primNextPage(oop receiver) {
  HDC dc = printerDC(receiver);
  if (!ntPrinterWords(receiver, PrinterBytesSize) || EndPage(dc) < 0) return fail(PrimErrGeneric, 0);
  ntPrintSetMapping(dc);
  return receiver;
}

// The DC word must be inside the bytes: 12 bytes at least.
static uint32_t primPassThrough(oop receiver, oop bytes) {
  // Asks for less than PrinterBytesSize because only the DC word is read here.
  uint32_t *words = ntPrinterWords(receiver, (HandleBytesDC + 1) * 4);
  if (!words || !isByteObject(bytes) || byteSize(headerOf(bytes)) > 0x7FFFFFFF) return fail(PrimErrGeneric, 1);
  // The bytes go out unchanged, so the image must begin them with the 16-bit count that
  // PASSTHROUGH expects, which passBlock adds for the whole-file job. Escape takes a signed
  // length, hence the size limit above.
  if (Escape((HDC)(uintptr_t)words[HandleBytesDC], PASSTHROUGH, (int)byteSize(headerOf(bytes)),
             (LPCSTR)bytesOf(headerOf(bytes)), nullptr) <= 0)
    return fail(PrimErrGeneric, 1);
  return receiver;
}

static uint32_t primStartPage(oop receiver) {
  HDC dc = printerDC(receiver);
  if (!ntPrinterWords(receiver, PrinterBytesSize) || StartPage(dc) <= 0) return fail(PrimErrGeneric, 0);
  // Set for each page, so a mapping changed by earlier drawing or by a reset of the DC does not
  // carry over.
  ntPrintSetMapping(dc);
  return receiver;
}

static uint32_t primEndPage(oop receiver) {
  HDC dc = printerDC(receiver);
  if (!ntPrinterWords(receiver, PrinterBytesSize) || EndPage(dc) <= 0) return fail(PrimErrGeneric, 0);
  return receiver;
}

static uint32_t primEndDoc(oop receiver) {
  HDC dc = printerDC(receiver);
  if (!ntPrinterWords(receiver, PrinterBytesSize) || EndDoc(dc) <= 0) return fail(PrimErrGeneric, 0);
  return receiver;
}

void ntPrintRegisterPrimitives() {
  // As with fail, the last argument leaves out the receiver; the two counts must agree for each
  // function.
  tPrimDefine(1200, (const void *)primOpen, 0);
  tPrimDefine(1203, (const void *)primClose, 0);
  tPrimDefine(1204, (const void *)primMetrics, 0);
  tPrimDefine(1205, (const void *)primName, 0);
  tPrimDefine(1206, (const void *)primDepth, 0);
  tPrimDefine(1207, (const void *)primConstantPair, 0);
  tPrimDefine(1208, (const void *)primPaperSize, 1);
  tPrimDefine(1209, (const void *)primOrientation, 1);
  tPrimDefine(1210, (const void *)primStartDoc, 1);
  tPrimDefine(1211, (const void *)primEndPageAndDoc, 0);
  tPrimDefine(1212, (const void *)primNextPage, 0);
  tPrimDefine(1213, (const void *)primPassThrough, 1);
  tPrimDefine(1216, (const void *)primStartPage, 0);
  tPrimDefine(1217, (const void *)primEndPage, 0);
  tPrimDefine(1218, (const void *)primEndDoc, 0);
  ntPrintRegisterFormPrimitives();
  ntPrintRegisterFilePrimitives();
  ntPrintRegisterFontPrimitives();
}
