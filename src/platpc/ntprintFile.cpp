// Whole-file print jobs: each opens its own printer DC and file and
// releases both, whatever the outcome.  The primitives take a file-name
// object (slot 0 the path) and, for 770 and 771, a result holder whose
// slot 0 receives nil or the reason of the failure.
#include <cstring>
#include "exPrimUtil.h"
#include "hostError.h"
#include "hostMemory.h"
#include "hostStdio.h"
#include "hostText.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "ntio.h"
#include "ntprint.h"
#include "tPrim.h"
#include "vmPrimitive.h"

enum : uint32_t { PathLimit = 259, PieceLimit = 1022, LineLimit = 1024, FormFeed = 12, TopLines = 7 };

// The printer of one job: its dialog block's DC and both handles.
struct JobPrinter {
  PRINTDLGW dialog;
  bool found;
};

static void releasePrinter(JobPrinter *p) {
  if (!p->found) return;
  if (p->dialog.hDC) DeleteDC(p->dialog.hDC);
  if (p->dialog.hDevMode) GlobalFree(p->dialog.hDevMode);
  if (p->dialog.hDevNames) GlobalFree(p->dialog.hDevNames);
}

// One block of pass-through bytes: a 16-bit little-endian count first.
static int passBlock(HDC dc, uint8_t *block, uint32_t count) {
  block[0] = (uint8_t)count;
  block[1] = (uint8_t)(count >> 8);
  return ExtEscape(dc, PASSTHROUGH, (int)count + 2, (LPCSTR)block, 0, nullptr);
}

// A pass-through that answers 0 ends the document, one below 0 abandons
// it; either way the job has failed.
static int sendFile(HDC dc, FILE *file) {
  uint8_t block[2 + PieceLimit];
  memcpy(block + 2, "initgraphics\n", 13);
  int sent = passBlock(dc, block, 13);
  while (sent > 0) {
    size_t n = fread(block + 2, 1, PieceLimit, file);
    if (n == 0) break;
    sent = passBlock(dc, block, (uint32_t)n);
  }
  if (sent > 0) return EndDoc(dc);
  if (sent == 0) EndDoc(dc);
  else AbortDoc(dc);
  return sent < 0 ? sent : SP_ERROR;
}

int ntPrintPostScriptFile(const WCHAR *path, int32_t *error) {
  *error = -1;
  FILE *file = _wfopen(path, u"rb");
  if (!file) return 0;
  JobPrinter p = {};
  p.found = ntPrintDefaultPrinter(&p.dialog);
  HDC dc = p.dialog.hDC;
  int status = 0;
  int passThrough = PASSTHROUGH, identify = POSTSCRIPT_IDENTIFY;
  DWORD gdiCentric = PSIDENT_GDICENTRIC;
  bool ready = p.found && dc && p.dialog.hDevMode && p.dialog.hDevNames &&
               ExtEscape(dc, QUERYESCSUPPORT, 4, (LPCSTR)&passThrough, 0, nullptr) > 0 &&
               (ExtEscape(dc, QUERYESCSUPPORT, 4, (LPCSTR)&identify, 0, nullptr) <= 0 ||
                ExtEscape(dc, POSTSCRIPT_IDENTIFY, 4, (LPCSTR)&gdiCentric, 0, nullptr) > 0) &&
               SetAbortProc(dc, ntPrintAbortProc) > 0;
  if (ready) {
    DOCINFOW info = {sizeof(DOCINFOW), u"PostScript Output", nullptr, u"RAW", 0};
    status = StartDocW(dc, &info);
    if (status >= 1) status = sendFile(dc, file);
  }
  fclose(file);
  releasePrinter(&p);
  return status > 0;
}

// A line without its line end: a trailing LF and a CR before it.  A last
// line without one, and each piece of a line longer than the buffer, keep
// every character.
static int lineLength(const WCHAR *line) {
  int n = 0;
  while (line[n]) n++;
  if (n > 0 && line[n - 1] == '\n') n--;
  if (n > 0 && line[n - 1] == '\r' && line[n] == '\n') n--;
  return n;
}

// Ends the page and starts the next; the status of the failing call, else
// of StartPage.
static int newPage(HDC dc) {
  int status = EndPage(dc);
  return status < 0 ? status : StartPage(dc);
}

// Pages of lines at the line height of the DC's font: L - 7 lines on each,
// the first at 3 lines from the top; a form feed at the start of a line
// starts a new page.  Answers the status of the last page or document
// call; a page call below 0 ends the job at once.
static int printLines(HDC dc, FILE *file) {
  TEXTMETRICW metrics;
  POINT page = {0, 0};
  if (!GetTextMetricsW(dc, &metrics) || Escape(dc, GETPHYSPAGESIZE, 0, nullptr, &page) <= 0) return SP_ERROR;
  int h = metrics.tmHeight + metrics.tmExternalLeading;
  if (h <= 0) return SP_ERROR;
  int perPage = page.y / h - TopLines, n = 1, status = 1;
  WCHAR line[LineLimit];
  while (fgetws(line, LineLimit, file)) {
    int length = lineLength(line);
    if (line[0] != FormFeed) {
      TabbedTextOutW(dc, 0, (n + 2) * h, line, length, 0, nullptr, 0);
    } else {
      if ((status = newPage(dc)) < 0) return status;
      n = length > 1 ? 1 : 0;
      if (length > 1) TabbedTextOutW(dc, 0, 3 * h, line + 1, length - 1, 0, nullptr, 0);
    }
    if (++n > perPage) {
      if ((status = newPage(dc)) < 0) return status;
      n = 1;
    }
  }
  if (n > 1 && (status = EndPage(dc)) < 0) return status;
  return EndDoc(dc);
}

int ntPrintTextFile(const WCHAR *path, int32_t *error) {
  FILE *file = _wfopen(path, u"r");
  if (!file) {
    *error = (int32_t)GetLastError();
    return 0;
  }
  JobPrinter p = {};
  p.found = ntPrintDefaultPrinter(&p.dialog);
  HDC dc = p.dialog.hDC;
  int status = 0;
  *error = p.found ? 0 : (int32_t)CommDlgExtendedError();
  if (p.found && dc && p.dialog.hDevMode) {
    SetAbortProc(dc, ntPrintAbortProc);
    DOCINFOW info = {sizeof(DOCINFOW), u"PRINTER OUTPUT", nullptr, nullptr, 0};
    status = StartDocW(dc, &info);
    if (status > 0) status = StartPage(dc);
    if (status >= 0) status = printLines(dc, file);
  }
  if (status <= 0 && *error == 0) *error = (int32_t)GetLastError();
  fclose(file);
  releasePrinter(&p);
  return status > 0;
}

static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }
static uint32_t failOs(int32_t number, uint32_t nArgs) {
  return primFailCode(errorWithArgument(primitiveError(PrimErrOsError), smallIntegerOop(number)), nArgs);
}

enum PathOutcome { PathOk, PathBad, PathDriveMissing };

static PathOutcome receiverPath(oop receiver, WCHAR *path) {
  if (!isPointerOop(receiver) || !hasPointers(headerOf(receiver)) || slotCount(headerOf(receiver)) < 1 ||
      !copyWideStringToCBuffer(slotsOf(headerOf(receiver))[0], path, PathLimit))
    return PathBad;
  return ntDriveMissing(path) ? PathDriveMissing : PathOk;
}

static bool resultHolder(oop holder) {
  return ioHandleClassIndex >= 1 && isPointerOop(holder) && hasPointers(headerOf(holder)) &&
         slotCount(headerOf(holder)) >= 1 && isKindOf(holder, sysOops[ioHandleClassIndex]);
}

typedef int (*PrintJob)(const WCHAR *path, int32_t *error);

// 770 and 771: the holder says why a job failed.
static uint32_t printWithHolder(oop receiver, oop holder, PrintJob job, bool osError) {
  if (!resultHolder(holder)) return fail(PrimErrBadArgument, 1);
  WCHAR path[PathLimit + 1];
  switch (receiverPath(receiver, path)) {
  case PathBad: storeSlot(holder, 0, smallIntegerOop(IoErrorBadArgument)); return fail(PrimErrBadValue, 1);
  case PathDriveMissing: storeSlot(holder, 0, smallIntegerOop(IoErrorDriveMissing)); return fail(PrimErrBadValue, 1);
  case PathOk: break;
  }
  int32_t error;
  if (!job(path, &error)) {
    storeSlot(holder, 0, smallIntegerOop(error));
    return osError ? failOs(error, 1) : fail(PrimErrGeneric, 1);
  }
  storeSlot(holder, 0, nilObject());
  return receiver;
}

// 1611 and 1612.
static uint32_t printFile(oop receiver, PrintJob job, bool osError) {
  WCHAR path[PathLimit + 1];
  if (receiverPath(receiver, path) != PathOk) return fail(PrimErrBadValue, 0);
  int32_t error;
  if (!job(path, &error)) return osError ? failOs(error, 0) : fail(PrimErrGeneric, 0);
  return receiver;
}

static uint32_t primPostScript(oop receiver, oop holder) {
  return printWithHolder(receiver, holder, ntPrintPostScriptFile, false);
}
static uint32_t primPostScriptFile(oop receiver) { return printFile(receiver, ntPrintPostScriptFile, false); }
static uint32_t primText(oop receiver, oop holder) { return printWithHolder(receiver, holder, ntPrintTextFile, true); }
static uint32_t primTextFile(oop receiver) { return printFile(receiver, ntPrintTextFile, true); }

void ntPrintRegisterFilePrimitives() {
  tPrimDefine(770, (const void *)primPostScript, 1);
  tPrimDefine(771, (const void *)primText, 1);
  tPrimDefine(1611, (const void *)primPostScriptFile, 0);
  tPrimDefine(1612, (const void *)primTextFile, 0);
}
