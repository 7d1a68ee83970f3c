// The printer: one default printer, described by the environment variable
// HOST_PRINTER = "name;W x H mm;dpi;folder", optionally followed by
// ";nopassthrough" (a driver that refuses PASSTHROUGH and
// POSTSCRIPT_IDENTIFY) and ";failpage=N" (the end of page N of every job
// fails as a full disk would).  Without it there is no printer and the
// print dialog finds none.
//
// A printer context is a memory context over its page: a 24-bit bitmap of
// HORZRES x VERTRES pixels (the millimetres at the dpi, truncated), white at
// each StartPage; the printable area is the whole page.  EndPage writes the
// page as <folder>/<job>-<page>.png; pass-through bytes are appended to
// <folder>/<job>.raw.  The context's font is the printer's face, DejaVu
// Sans Mono of 10 points.  Jobs are numbered from 1 in each folder: a job takes
// the first number no earlier job left a file of.  Every call is logged.
#pragma once
#include <cstdio>
#include <string>
#include "hostGdi.h"

enum : DWORD { PD_RETURNDC = 0x100, PD_RETURNDEFAULT = 0x400, PD_USEDEVMODECOPIESANDCOLLATE = 0x40000 };
enum : DWORD { CDERR_STRUCTSIZE = 0x0001, PDERR_NODEFAULTPRN = 0x1008, PDERR_RETDEFFAILURE = 0x1009 };
enum : DWORD { DM_ORIENTATION = 0x1, DM_PAPERSIZE = 0x2, DM_PAPERLENGTH = 0x4, DM_PAPERWIDTH = 0x8,
               DM_TTOPTION = 0x4000 };
enum : short { DMORIENT_PORTRAIT = 1, DMORIENT_LANDSCAPE = 2, DMPAPER_USER = 256, DMTT_BITMAP = 1 };
enum : int { QUERYESCSUPPORT = 8, GETPHYSPAGESIZE = 12, PASSTHROUGH = 19, POSTSCRIPT_IDENTIFY = 4117 };
enum : DWORD { PSIDENT_GDICENTRIC = 0, PSIDENT_PSCENTRIC = 1 };
enum : int { SP_ERROR = -1, SP_APPABORT = -2, SP_OUTOFDISK = -4 };
enum : DWORD { ERROR_PRINT_CANCELLED = 63 };

#pragma pack(push, 1)
struct PRINTDLGW {
  DWORD lStructSize;  // 66
  HWND hwndOwner;
  HGLOBAL hDevMode;
  HGLOBAL hDevNames;
  HDC hDC;
  DWORD Flags;
  WORD nFromPage, nToPage, nMinPage, nMaxPage, nCopies;
  HINSTANCE hInstance;
  LPARAM lCustData;
  void *lpfnPrintHook;
  void *lpfnSetupHook;
  LPCWSTR lpPrintTemplateName;
  LPCWSTR lpSetupTemplateName;
  HGLOBAL hPrintTemplate;
  HGLOBAL hSetupTemplate;
};
#pragma pack(pop)
static_assert(sizeof(PRINTDLGW) == 66, "PRINTDLGW is 66 bytes");

struct DEVMODEW {
  WCHAR dmDeviceName[32];
  WORD dmSpecVersion, dmDriverVersion, dmSize, dmDriverExtra;
  DWORD dmFields;
  short dmOrientation, dmPaperSize;
  short dmPaperLength, dmPaperWidth;  // tenths of a millimetre
  short dmScale, dmCopies, dmDefaultSource, dmPrintQuality, dmColor, dmDuplex, dmYResolution, dmTTOption,
      dmCollate;
  WCHAR dmFormName[32];
  WORD dmLogPixels;
  DWORD dmBitsPerPel, dmPelsWidth, dmPelsHeight, dmDisplayFlags, dmDisplayFrequency;
  DWORD dmICMMethod, dmICMIntent, dmMediaType, dmDitherType, dmReserved1, dmReserved2, dmPanningWidth,
      dmPanningHeight;
};
static_assert(sizeof(DEVMODEW) == 220, "DEVMODEW is 220 bytes");

// Offsets in characters from the start of the block to the driver, device
// and port names that follow it.
struct DEVNAMES {
  WORD wDriverOffset, wDeviceOffset, wOutputOffset, wDefault;
};

struct DOCINFOW {
  int cbSize;  // 20
  LPCWSTR lpszDocName;
  LPCWSTR lpszOutput;
  LPCWSTR lpszDatatype;
  DWORD fwType;
};

typedef BOOL(CALLBACK *ABORTPROC)(HDC dc, int error);

// No dialog is shown: with or without PD_RETURNDEFAULT the call answers the
// default printer as a dialog's OK would.  hDevMode and hDevNames are new
// movable global blocks (both must be null on entry with
// PD_RETURNDEFAULT); hDC a new printer context with PD_RETURNDC.  FALSE
// with CommDlgExtendedError set when there is no printer or the block is
// not 66 bytes.
BOOL PrintDlgW(PRINTDLGW *dialog);
DWORD CommDlgExtendedError();
// Applies the DEVMODE's orientation and, when their fields are flagged and
// above 0, its paper length and width (whole millimetres); the page is
// made again, blank.  Refused (null) while a page is open.
HDC ResetDCW(HDC dc, const DEVMODEW *mode);
// Answers the job number; SP_ERROR when a document is open already.
int StartDocW(HDC dc, const DOCINFOW *info);
// Page calls answer above 0 when done and SP_ERROR outside a document or
// out of order (a page inside a page, an end without a start).  EndPage
// first calls the abort procedure with error 0 (SP_OUTOFDISK at the
// failing page); a FALSE from it aborts the job (SP_APPABORT,
// ERROR_PRINT_CANCELLED); a failing page without one answers SP_OUTOFDISK
// (ERROR_DISK_FULL) and aborts the job too.
int StartPage(HDC dc);
int EndPage(HDC dc);
// Ends the document; a page still open is dropped: only EndPage puts a
// page out.
int EndDoc(HDC dc);
int AbortDoc(HDC dc);
int SetAbortProc(HDC dc, ABORTPROC procedure);
// QUERYESCSUPPORT (input: the escape as a 16- or 32-bit number) answers 1
// for the escapes the driver has; GETPHYSPAGESIZE writes the page size in
// pixels as a POINT; PASSTHROUGH takes a 16-bit little-endian count and
// that many bytes (a count above the bytes given is refused with
// SP_ERROR), inside a document only, and answers the count.  Other escapes
// answer 0 (not supported).
int Escape(HDC dc, int escape, int inputSize, LPCSTR input, LPVOID output);
// PASSTHROUGH as Escape; POSTSCRIPT_IDENTIFY (a DWORD, PSIDENT_GDICENTRIC
// or PSIDENT_PSCENTRIC) before StartDocW only.
int ExtEscape(HDC dc, int escape, int inputSize, LPCSTR input, int outputSize, LPSTR output);

// Whether a context is a printer's; its page size in millimetres and its
// dots per inch (lock held: for GetDeviceCaps).
struct DcRecord;
bool printerCaps(const DcRecord *d, int index, int *answer);
// Frees the printer state of a context being deleted (lock held): an open
// job is abandoned.  Logged as DeleteDC.
void printerFree(HDC dc, DcRecord *d);

// One logged call: its name, context, answer, and a number and text that
// tell its argument (the escape, the page, the document name).
struct HostPrintCall {
  std::string name;
  HDC dc;
  int answer;
  int value;
  std::string text;
};
// Copies at most size calls, oldest first, and answers how many were made.
int hostPrintCalls(HostPrintCall *calls, int size);
