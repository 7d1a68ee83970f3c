// The printer as a font device: its font list (1201) and fonts made for
// its DC from descriptions (1214).
#include "exPrimUtil.h"
#include "hostError.h"
#include "mmSysOop.h"
#include "ntcanvas.h"
#include "ntfont.h"
#include "ntprint.h"
#include "tPrim.h"
#include "vmPrimitive.h"

// Both primitives check that the receiver yields printer words, take the DC stored there and leave
// the font work to the shared font routines. A non-zero answer is the result object; a failure
// goes out through primFailCode, which also needs the primitive's argument count.
enum : uint32_t { DescriptionCharacters = 126 };

static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

static HDC printerDC(oop receiver) {
  uint32_t *words = ntPrinterWords(receiver, PrinterBytesSize);
  return words ? (HDC)(uintptr_t)words[HandleBytesDC] : nullptr;
}

static uint32_t primFonts(oop receiver) {
  if (!ntPrinterWords(receiver, PrinterBytesSize)) return fail(PrimErrGeneric, 0);
  oop error;
  oop list = ntFontList(printerDC(receiver), FontListPrinter, &error);
  return list ? list : primFailCode(error, 0);
}

// An Array {font bytes {font, DC, 1}, ascent + external leading, descent}.
static uint32_t primFont(oop receiver, oop description) {
  if (!ntPrinterWords(receiver, PrinterBytesSize)) return fail(PrimErrGeneric, 1);
  WCHAR text[DescriptionCharacters + 1];
  // The array is one element longer than the limit passed, so 126 characters still leave room for
  // a terminator.
  if (!copyWideStringToCBuffer(description, text, DescriptionCharacters)) return fail(PrimErrBadArgument, 1);
  HDC dc = printerDC(receiver);
  TEXTMETRICW metrics;
  HFONT font = ntFontFromDescription(dc, text, &metrics);
  if (!font) {
    // The error number is read first, before building the error object can make calls that change
    // it.
    oop number = smallIntegerOop((int32_t)GetLastError());
    return primFailCode(errorWithArgument(primitiveError(PrimErrOsError), number), 1);
  }
  oop answer = ntFontAnswer(font, dc, 1, &metrics);
  return answer ? answer : fail(PrimErrNoMemory, 1);
}

void ntPrintRegisterFontPrimitives() {
  tPrimDefine(1201, (const void *)primFonts, 0);
  tPrimDefine(1214, (const void *)primFont, 1);
}
