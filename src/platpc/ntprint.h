// Printing on the default printer: the printer object's primitives, Forms
// printed through a graphics context on the printer, and the two
// whole-file jobs (a text file, and a PostScript file passed through).
// The image keeps a printer's handle bytes in slot 0 of its printer
// object: the DC's registry id, 0, the DC, 1, the kind 0x40000 and the
// DEVMODE handle.
#pragma once
#include <cstdint>
#include "hostPrint.h"
#include "mmObject.h"

enum : uint32_t { PrinterBytesSize = 24, PrinterWordDevMode = 5 };

void ntPrintRegisterPrimitives();
// Puts the DC in MM_ANISOTROPIC with one logical unit a point (1/72 inch)
// over the printable area; answers SetMapMode's result.
int ntPrintSetMapping(HDC dc);
// Dispatches the thread's pending messages; goes on (TRUE) while the
// error it is given is 0.
BOOL CALLBACK ntPrintAbortProc(HDC dc, int error);
// The default printer's dialog block (PRINTDLGW with the default,
// DC-returning flags); false when there is no printer.
bool ntPrintDefaultPrinter(PRINTDLGW *dialog);
// Primitives 1233 and 1234: the form at the point on the context's
// printer, 0 pixels in zero and 1 pixels in one (a one-bit form whose
// slot 3 is 1); 1 when printed.
int ntPrintForm(oop gc, oop form, oop point, uint32_t one, uint32_t zero);
void ntPrintRegisterFormPrimitives();
// The words of the receiver's handle bytes: its slot 0 a byte object of at
// least minimum bytes; null otherwise.
uint32_t *ntPrinterWords(oop receiver, uint32_t minimum);
// The whole-file jobs; 1 when the job succeeded, else 0 with *error the
// Windows error number (the text job) or -1 (the PostScript job).
int ntPrintTextFile(const WCHAR *path, int32_t *error);
int ntPrintPostScriptFile(const WCHAR *path, int32_t *error);
void ntPrintRegisterFilePrimitives();
void ntPrintRegisterFontPrimitives();
