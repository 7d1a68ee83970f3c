// The default printer: its description, the print dialog's answer, the
// printer context's facts and its page, and the call log.
#include "hostPrint.h"
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>
#include "hostError.h"
#include "hostGdiState.h"
#include "hostMemory.h"
#include "hostPrintState.h"
#include "hostString.h"
#include "hostText.h"
#include "hostThread.h"

// Answers the print dialog from the HOST_PRINTER description and keeps the page bitmap of each
// printer context. PrintDlgW parses the description, builds the DEVMODE and DEVNAMES blocks from
// it and, when asked, makes a context whose DcRecord carries a HostPrinter. printerCaps, ResetDCW
// and printerFree then work from that record, which the wait lock guards. The call log has its own
// mutex, held just for the copying, so a call can be logged with the wait lock held or not.
static std::mutex logLock;
static std::vector<HostPrintCall> &callLog = *new std::vector<HostPrintCall>();  // never destroyed
static DWORD dialogError;

void printLog(const char *name, HDC dc, int answer, int value, const std::string &text) {
  std::lock_guard<std::mutex> hold(logLock);
  callLog.push_back({name, dc, answer, value, text});
}

// A return above size means that the newest calls were left out; with size 0 the array is not
// touched and the call just counts.
int hostPrintCalls(HostPrintCall *calls, int size) {
  std::lock_guard<std::mutex> hold(logLock);
  for (int i = 0; i < size && i < (int)callLog.size(); i++) calls[i] = callLog[i];
  return (int)callLog.size();
}

// "name;W x H mm;dpi;folder[;nopassthrough][;failpage=N]"; false for no
// printer or a description that does not parse.
static bool readConfig(PrinterConfig *c) {
  // Read afresh at each dialog, so a changed variable counts from the next PrintDlgW on, while
  // existing contexts keep their copy.
  const char *value = getenv("HOST_PRINTER");
  if (!value || !*value) return false;
  std::vector<std::string> fields;
  std::string text = value;
  // Empty fields are kept: a description ending in ";" after the folder gets an empty fifth field,
  // which the option loop below refuses.
  for (size_t start = 0;;) {
    size_t end = text.find(';', start);
    fields.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (fields.size() < 4 || fields[0].empty() || fields[3].empty()) return false;
  // Three characters are read so that a longer unit such as "mmx" is seen to differ from "mm".
  char tail[4] = {};
  if (sscanf(fields[1].c_str(), " %d x %d %3s", &c->widthMm, &c->heightMm, tail) != 3 || strcmp(tail, "mm") != 0 ||
      sscanf(fields[2].c_str(), " %d", &c->dpi) != 1)
    return false;
  // 3000 mm is 30000 tenths, which still fits the short paper fields of a DEVMODE.
  if (c->widthMm < 1 || c->heightMm < 1 || c->widthMm > 3000 || c->heightMm > 3000 || c->dpi < 1 || c->dpi > 1200)
    return false;
  c->name = fields[0];
  c->folder = fields[3];
  c->passThrough = true;
  c->failPage = 0;
  // Options may come in any order, and an unknown one refuses the whole description. A failPage of
  // 0 matches no page, as pages count from 1.
  for (size_t i = 4; i < fields.size(); i++) {
    if (fields[i] == "nopassthrough") c->passThrough = false;
    else if (sscanf(fields[i].c_str(), "failpage=%d", &c->failPage) != 1)
      return false;
  }
  return true;
}

// An inch is 254 tenths of a millimetre: 210 mm at 300 dpi is 630000 / 254, truncated to 2480
// pixels. The product is 64-bit to keep it from overflowing.
int printerPixels(int millimetres, int dpi) { return (int)((int64_t)millimetres * dpi * 10 / 254); }

// A blank page of the printer's size in the context (lock held).
bool printerNewPage(DcRecord *d) {
  // The new bitmap is made before the old one is let go, so a failure leaves the context with its
  // former page.
  HostPrinter *p = d->printer;
  GdiObject *b = makeBitmap(printerPixels(p->widthMm, p->config.dpi), printerPixels(p->heightMm, p->config.dpi), 24);
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  memset(b->bits.data(), 0xFF, b->bits.size());
  HGDIOBJ page = newObject(b);
  if (!page) return false;
  if (GdiObject *old = objectOf(d->bitmap)) {
    old->selected--;
    // A stock bitmap is shared, so it is only deselected; an earlier page belongs to this context
    // and is deleted.
    if (!old->stock) deleteObjectLocked(d->bitmap);
  }
  d->bitmap = page;
  b->selected = 1;
  return true;
}

// False means that the context is no printer's; an index not listed still counts as answered, with
// 0. Sizes come from the current page, so they follow ResetDCW.
bool printerCaps(const DcRecord *d, int index, int *answer) {
  const HostPrinter *p = d->printer;
  if (!p) return false;
  int dpi = p->config.dpi;
  switch (index) {
  case HORZRES: *answer = printerPixels(p->widthMm, dpi); break;
  case VERTRES: *answer = printerPixels(p->heightMm, dpi); break;
  case HORZSIZE: *answer = p->widthMm; break;
  case VERTSIZE: *answer = p->heightMm; break;
  case BITSPIXEL: *answer = 24; break;
  case PLANES: *answer = 1; break;
  case NUMCOLORS: *answer = -1; break;
  case LOGPIXELSX:
  case LOGPIXELSY: *answer = dpi; break;
  default: *answer = 0; break;
  }
  return true;
}

void printerFree(HDC dc, DcRecord *d) {
  HostPrinter *p = d->printer;
  if (!p) return;
  // The logged value tells whether a document was still open.
  printLog("DeleteDC", dc, TRUE, p->inDoc, "");
  if (GdiObject *page = objectOf(d->bitmap)) {
    page->selected = 0;
    deleteObjectLocked(d->bitmap);
  }
  d->bitmap = nullptr;
  d->printer = nullptr;
  // This is the font printerContext made for the printer, not one the program selected later.
  if (p->font) deleteObjectLocked(p->font);
  delete p;
}

static HGLOBAL newBlock(const void *data, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  void *memory = block ? GlobalLock(block) : nullptr;
  if (memory) {
    memcpy(memory, data, size);
    GlobalUnlock(block);
  }
  return block;
}

static HGLOBAL devModeBlock(const PrinterConfig &c) {
  DEVMODEW mode = {};
  // At most 31 units are copied, so the zeroed last one ends the name.
  std::u16string name = utf8ToWide(c.name.c_str()).substr(0, 31);
  memcpy(mode.dmDeviceName, name.data(), name.size() * sizeof(WCHAR));
  mode.dmSpecVersion = 0x401;
  mode.dmSize = sizeof(DEVMODEW);
  mode.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_TTOPTION;
  mode.dmOrientation = DMORIENT_PORTRAIT;
  mode.dmPaperSize = DMPAPER_USER;
  mode.dmPaperLength = (short)(c.heightMm * 10);
  mode.dmPaperWidth = (short)(c.widthMm * 10);
  mode.dmScale = 100;
  mode.dmCopies = 1;
  mode.dmPrintQuality = (short)c.dpi;
  mode.dmYResolution = (short)c.dpi;
  mode.dmColor = 2;
  mode.dmTTOption = DMTT_BITMAP;
  return newBlock(&mode, sizeof mode);
}

// Driver "winspool", the device name and the folder as the port.
static HGLOBAL devNamesBlock(const PrinterConfig &c) {
  std::u16string names = u"winspool";
  names.push_back(0);
  // Offsets count characters: "winspool" and its null take 9, and the DEVNAMES head takes 4, so
  // the device name starts at 13. With a four-letter device name the port starts at 18.
  size_t device = names.size();
  names += utf8ToWide(c.name.c_str());
  names.push_back(0);
  size_t port = names.size();
  names += utf8ToWide(c.folder.c_str());
  names.push_back(0);
  const size_t head = sizeof(DEVNAMES) / sizeof(WCHAR);
  std::vector<WCHAR> block(head + names.size());
  DEVNAMES offsets = {(WORD)head, (WORD)(head + device), (WORD)(head + port), 1};
  memcpy(block.data(), &offsets, sizeof offsets);
  memcpy(block.data() + head, names.data(), names.size() * sizeof(WCHAR));
  return newBlock(block.data(), block.size() * sizeof(WCHAR));
}

// The printer's own face: DejaVu Sans Mono of 10 points at its dpi.
static HFONT printerFont(int dpi) {
  LOGFONTW font = {};
  // A negative height asks for the character height, not the cell's. Adding 36 rounds to the
  // nearest pixel: at 300 dpi, 3036 / 72 gives -42.
  font.lfHeight = -(10 * dpi + 36) / 72;
  font.lfWeight = FW_NORMAL;
  font.lfPitchAndFamily = (BYTE)FIXED_PITCH | (BYTE)FF_MODERN;
  const char16_t face[] = u"DejaVu Sans Mono";
  memcpy(font.lfFaceName, face, sizeof face);
  return CreateFontIndirectW(&font);
}

// A printer context over a blank page, in MM_TEXT, with the printer's font.
static HDC printerContext(const PrinterConfig &c) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return nullptr;
  HFONT font = printerFont(c.dpi);
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  // The page size is held beside the configured one because ResetDCW changes only the former. The
  // printer owns the font from here on.
  d->printer = new HostPrinter{c, c.widthMm, c.heightMm, false, false, 0, 0, nullptr, font};
  bool ok = printerNewPage(d);
  hostWaitUnlock();
  if (!ok) {
    DeleteDC(dc);
    return nullptr;
  }
  if (font) SelectObject(dc, font);
  return dc;
}

static BOOL dialogFails(DWORD error) {
  dialogError = error;
  printLog("PrintDlgW", nullptr, FALSE, (int)error, "");
  return FALSE;
}

BOOL PrintDlgW(PRINTDLGW *dialog) {
  if (!dialog || dialog->lStructSize != sizeof(PRINTDLGW)) return dialogFails(CDERR_STRUCTSIZE);
  if ((dialog->Flags & PD_RETURNDEFAULT) && (dialog->hDevMode || dialog->hDevNames))
    return dialogFails(PDERR_RETDEFFAILURE);
  PrinterConfig c;
  if (!readConfig(&c)) return dialogFails(PDERR_NODEFAULTPRN);
  HGLOBAL mode = devModeBlock(c), names = devNamesBlock(c);
  // The context is made last, and only with both blocks in hand, so on failure just the blocks
  // need freeing. The caller's structure is written only once everything has succeeded.
  HDC dc = (dialog->Flags & PD_RETURNDC) && mode && names ? printerContext(c) : nullptr;
  if (!mode || !names || ((dialog->Flags & PD_RETURNDC) && !dc)) {
    if (mode) GlobalFree(mode);
    if (names) GlobalFree(names);
    return dialogFails(PDERR_RETDEFFAILURE);
  }
  dialog->hDevMode = mode;
  dialog->hDevNames = names;
  dialog->hDC = dc;
  dialogError = 0;
  printLog("PrintDlgW", dc, TRUE, (int)dialog->Flags, c.name);
  return TRUE;
}

DWORD CommDlgExtendedError() { return dialogError; }

HDC ResetDCW(HDC dc, const DEVMODEW *mode) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  HostPrinter *p = d ? d->printer : nullptr;
  bool ok = p && mode && !p->inPage;
  if (ok) {
    // Each reset starts from the configured size, not the previous reset's, so a DEVMODE without
    // these fields brings the configured portrait page back.
    int width = p->config.widthMm, height = p->config.heightMm;
    // Tenths are truncated to whole millimetres: 2159 becomes 215, and a value below 10 becomes 0,
    // which the size check below refuses.
    if ((mode->dmFields & DM_PAPERWIDTH) && mode->dmPaperWidth > 0) width = mode->dmPaperWidth / 10;
    if ((mode->dmFields & DM_PAPERLENGTH) && mode->dmPaperLength > 0) height = mode->dmPaperLength / 10;
    bool landscape = (mode->dmFields & DM_ORIENTATION) && mode->dmOrientation == DMORIENT_LANDSCAPE;
    int oldWidth = p->widthMm, oldHeight = p->heightMm;
    p->widthMm = landscape ? height : width;
    p->heightMm = landscape ? width : height;
    ok = p->widthMm > 0 && p->heightMm > 0 && printerNewPage(d);
    // The old bitmap is still selected then, so the size must go back to match it.
    if (!ok) p->widthMm = oldWidth, p->heightMm = oldHeight;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  // Copied under the lock, since the printer may be gone once it is released.
  int width = ok ? p->widthMm : 0, height = ok ? p->heightMm : 0;
  hostWaitUnlock();
  // Both sizes are packed into one number: 297 x 210 mm is logged as 2970210, a refusal as 0.
  printLog("ResetDCW", dc, ok, width * 10000 + height, "");
  return ok ? dc : nullptr;
}
