// Print jobs on a printer context: documents, pages written as PNG files,
// the abort procedure, and the escapes (pass-through bytes to the job's raw
// file).
#include <unistd.h>
#include <cstring>
#include "hostError.h"
#include "hostGdiState.h"
#include "hostPrintState.h"
#include "hostString.h"
#include "hostThread.h"

// Takes a printer context through its jobs: StartDocW picks a job number, StartPage whitens and
// opens the page bitmap, EndPage writes it as a PNG, and EndDoc or AbortDoc closes the document.
// The open document, open page and their numbers live in the HostPrinter, guarded by the wait
// lock. Public calls get it through lockedPrinter, change it, release the lock and only then log
// their answer. The escapes follow the same path, with pass-through bytes going to the job's raw
// file.
static int lastJob;

// Page 0 stands for the raw file: in folder "out", job 7 has out/7.raw and its second page is
// out/7-2.png.
static std::string jobPath(const HostPrinter *p, int job, int page) {
  std::string path = p->config.folder + "/" + std::to_string(job);
  return page ? path + "-" + std::to_string(page) + ".png" : path + ".raw";
}

// The first number after the last one taken that no job left a file of.
static int newJob(const HostPrinter *p) {
  // A job is recognised by its first page or its raw file. With 1-1.png and 2.raw in the folder, a
  // new process takes 3. Since lastJob moves on, a job that wrote nothing does not give its number
  // back within the process.
  int job = lastJob + 1;
  while (access(jobPath(p, job, 1).c_str(), F_OK) == 0 || access(jobPath(p, job, 0).c_str(), F_OK) == 0) job++;
  return lastJob = job;
}

// The printer of a context, with the lock taken; null (unlocked,
// ERROR_INVALID_HANDLE) for any other context.
static HostPrinter *lockedPrinter(HDC dc, DcRecord **record = nullptr) {
  // After a non-null answer the caller must unlock; after null it must not. The printer and record
  // may be used only until that unlock.
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  if (!d || !d->printer) {
    hostWaitUnlock();
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (record) *record = d;
  return d->printer;
}

static int logged(const char *name, HDC dc, int answer, int value = 0, const std::string &text = "") {
  printLog(name, dc, answer, value, text);
  return answer;
}

int StartDocW(HDC dc, const DOCINFOW *info) {
  std::string name = info && info->lpszDocName ? wideToUtf8(info->lpszDocName) : "";
  // A null or too short info never takes the lock, so it can share the exit of a context that is
  // no printer's.
  HostPrinter *p = info && info->cbSize >= (int)sizeof(DOCINFOW) ? lockedPrinter(dc) : nullptr;
  if (!p) return logged("StartDocW", dc, SP_ERROR, 0, name);
  int answer = SP_ERROR;
  // A second StartDocW leaves the open document and its numbers as they are.
  if (!p->inDoc) {
    p->inDoc = true;
    p->page = 0;
    answer = p->job = newJob(p);
  }
  hostWaitUnlock();
  if (answer < 0) SetLastError(ERROR_INVALID_PARAMETER);
  return logged("StartDocW", dc, answer, answer, name);
}

int StartPage(HDC dc) {
  DcRecord *d;
  HostPrinter *p = lockedPrinter(dc, &d);
  if (!p) return logged("StartPage", dc, SP_ERROR);
  int answer = SP_ERROR;
  if (p->inDoc && !p->inPage) {
    GdiObject *page = objectOf(d->bitmap);
    // The same bitmap serves every page, so the previous page's drawing must be wiped.
    memset(page->bits.data(), 0xFF, page->bits.size());
    p->inPage = true;
    answer = ++p->page;
  }
  hostWaitUnlock();
  if (answer < 0) SetLastError(ERROR_INVALID_PARAMETER);
  // The page number goes to the log only: the second page answers 1 and logs 2.
  return logged("StartPage", dc, answer > 0 ? 1 : answer, answer);
}

static COLORREF pagePixel(const void *data, int x, int y) {
  const HostSurface *s = (const HostSurface *)data;
  return colourOfPixelAt(*s, surfaceGet(*s, x, y));
}

// Files already written stay, and the job and page numbers stand until the next StartDocW.
static void abandon(HostPrinter *p) { p->inDoc = p->inPage = false; }

// The page's PNG; lock held.
static bool writePage(DcRecord *d) {
  HostPrinter *p = d->printer;
  GdiObject *b = objectOf(d->bitmap);
  HostSurface s = bitmapSurface(b);
  return writePngOf(jobPath(p, p->job, p->page).c_str(), b->width, b->height, pagePixel, &s);
}

int EndPage(HDC dc) {
  HostPrinter *p = lockedPrinter(dc);
  if (!p) return logged("EndPage", dc, SP_ERROR);
  if (!p->inPage) {
    hostWaitUnlock();
    SetLastError(ERROR_INVALID_PARAMETER);
    return logged("EndPage", dc, SP_ERROR);
  }
  // Copied while locked, because the printer may be freed during the abort procedure.
  int page = p->page;
  bool failing = p->config.failPage == page;
  ABORTPROC abort = p->abort;
  hostWaitUnlock();
  // The procedure may dispatch messages: it runs without the lock, and the
  // context is looked up again after it.
  bool goOn = !abort || abort(dc, failing ? SP_OUTOFDISK : 0);
  DcRecord *d;
  // The procedure may have deleted the context, which ends the call here, or closed the document,
  // which the inPage test below catches.
  p = lockedPrinter(dc, &d);
  if (!p) return logged("EndPage", dc, SP_ERROR, page);
  int answer = 1;
  DWORD error = 0;
  if (!p->inPage) {
    answer = SP_ERROR, error = ERROR_INVALID_PARAMETER;
  } else if (!goOn) {
    // A FALSE from the procedure outranks the failing page, so the answer is SP_APPABORT even
    // then. If it answers TRUE, the failing page still ends in SP_OUTOFDISK.
    answer = SP_APPABORT, error = ERROR_PRINT_CANCELLED;
  } else if (failing) {
    answer = SP_OUTOFDISK, error = ERROR_DISK_FULL;
  } else if (!writePage(d)) {
    answer = SP_ERROR, error = ERROR_GEN_FAILURE;
  }
  // Success closes just the page and leaves the document open for the next one; a failure drops
  // the whole job.
  if (answer == 1) p->inPage = false;
  else if (p->inPage) abandon(p);
  hostWaitUnlock();
  if (error) SetLastError(error);
  return logged("EndPage", dc, answer, page);
}

int EndDoc(HDC dc) {
  HostPrinter *p = lockedPrinter(dc);
  if (!p) return logged("EndDoc", dc, SP_ERROR);
  // Kept before abandon clears it, as it decides the answer.
  bool open = p->inDoc;
  abandon(p);
  hostWaitUnlock();
  if (!open) SetLastError(ERROR_INVALID_PARAMETER);
  return logged("EndDoc", dc, open ? 1 : SP_ERROR);
}

int AbortDoc(HDC dc) {
  HostPrinter *p = lockedPrinter(dc);
  if (!p) return logged("AbortDoc", dc, SP_ERROR);
  int answer = p->inDoc ? 1 : SP_ERROR;
  abandon(p);
  hostWaitUnlock();
  return logged("AbortDoc", dc, answer);
}

int SetAbortProc(HDC dc, ABORTPROC procedure) {
  HostPrinter *p = lockedPrinter(dc);
  if (!p) return logged("SetAbortProc", dc, SP_ERROR);
  // Nothing here resets it between documents, so it serves later jobs on the context too; null
  // removes it.
  p->abort = procedure;
  hostWaitUnlock();
  return logged("SetAbortProc", dc, 1, procedure != nullptr);
}

// Appends the bytes after the count to the job's raw file; lock held.
static int passThrough(HostPrinter *p, int inputSize, LPCSTR input) {
  // A driver without pass-through answers 0, as for an unknown escape, not SP_ERROR.
  if (!p->config.passThrough) return 0;
  if (!input || inputSize < 2 || !p->inDoc) return SP_ERROR;
  // The casts keep bytes from 0x80 up from turning negative: the bytes 05 01 make 261.
  int count = (uint8_t)input[0] | (uint8_t)input[1] << 8;
  // The two count bytes are part of inputSize: of 10 bytes given, at most 8 can be data. Bytes
  // beyond the count are ignored.
  if (count > inputSize - 2) return SP_ERROR;
  FILE *raw = fopen(jobPath(p, p->job, 0).c_str(), "ab");
  if (!raw) return SP_ERROR;
  bool ok = fwrite(input + 2, 1, (size_t)count, raw) == (size_t)count;
  // The file is closed first, even after a short write, and a buffered write that fails only at
  // closing is still reported.
  return fclose(raw) == 0 && ok ? count : SP_ERROR;
}

static bool supported(const HostPrinter *p, int escape) {
  return escape == QUERYESCSUPPORT || escape == GETPHYSPAGESIZE ||
         ((escape == PASSTHROUGH || escape == POSTSCRIPT_IDENTIFY) && p->config.passThrough);
}

// Both escape calls; extended: ExtEscape (POSTSCRIPT_IDENTIFY allowed).
static int escapeCall(const char *name, HDC dc, int escape, int inputSize, LPCSTR input, void *output,
                      bool extended) {
  HostPrinter *p = lockedPrinter(dc);
  if (!p) return logged(name, dc, SP_ERROR, escape);
  int answer = 0;
  std::string text;
  if (escape == QUERYESCSUPPORT) {
    // Stays -1 without usable input, which answers SP_ERROR like a negative number; an escape the
    // driver lacks answers 0.
    int asked = -1;
    if (input && inputSize >= 4) memcpy(&asked, input, 4);
    else if (input && inputSize >= 2) asked = (uint8_t)input[0] | (uint8_t)input[1] << 8;
    answer = asked < 0 ? (int)SP_ERROR : (int)supported(p, asked);
    text = std::to_string(asked);
  } else if (escape == GETPHYSPAGESIZE) {
    POINT size = {printerPixels(p->widthMm, p->config.dpi), printerPixels(p->heightMm, p->config.dpi)};
    if (output) memcpy(output, &size, sizeof size);
    answer = output ? 1 : SP_ERROR;
  } else if (escape == PASSTHROUGH) {
    answer = passThrough(p, inputSize, input);
    text = std::to_string(inputSize);
  } else if (escape == POSTSCRIPT_IDENTIFY && extended && p->config.passThrough) {
    // 2 lies above both valid modes, so missing or short input is refused.
    DWORD mode = 2;
    if (input && inputSize >= 4) memcpy(&mode, input, 4);
    answer = mode <= PSIDENT_PSCENTRIC && !p->inDoc ? 1 : SP_ERROR;
    text = std::to_string(mode);
  }
  hostWaitUnlock();
  // An answer of 0, not supported, sets no error.
  if (answer < 0) SetLastError(ERROR_INVALID_PARAMETER);
  return logged(name, dc, answer, escape, text);
}

// No output size is passed here, so for GETPHYSPAGESIZE the buffer must have room for a POINT.
int Escape(HDC dc, int escape, int inputSize, LPCSTR input, LPVOID output) {
  return escapeCall("Escape", dc, escape, inputSize, input, output, false);
}

int ExtEscape(HDC dc, int escape, int inputSize, LPCSTR input, int outputSize, LPSTR output) {
  // A buffer too small for a POINT is treated as none, so the call answers SP_ERROR and writes
  // nothing.
  if (escape == GETPHYSPAGESIZE && outputSize < (int)sizeof(POINT)) output = nullptr;
  return escapeCall("ExtEscape", dc, escape, inputSize, input, output, true);
}
