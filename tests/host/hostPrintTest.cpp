// The printer of HOST_PRINTER: the print dialog's answer, the printer
// context's facts, jobs whose pages come out as PNG files, the escapes and
// their raw file, injected page failures, and wide line reads.  Page sizes
// are the millimetres at the dpi, truncated (Python: mm * dpi * 10 // 254).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include "hostError.h"
#include "hostMemory.h"
#include "hostPrint.h"
#include "hostStdio.h"
#include "tqpicture.h"
#include "tqtest.h"

namespace {

// A fresh folder for a test's pages, removed with what they left in it.
struct Folder {
  std::string path;
  // The process id keeps test programs running side by side out of each other's folders. The shell
  // commands put the path in single quotes, so a name must not contain one.
  explicit Folder(const std::string &name) : path(tqTempPath("hostPrint-" + name + "-" + std::to_string(getpid()))) {
    EXPECT_EQ(system(("rm -rf '" + path + "' && mkdir -p '" + path + "'").c_str()), 0);
  }
  ~Folder() { EXPECT_EQ(system(("rm -rf '" + path + "'").c_str()), 0); }
};

// The setting outlasts the test that made it. It has to be in place before an Opened is
// constructed, because that constructor runs the dialog.
void usePrinter(const std::string &description) { setenv("HOST_PRINTER", description.c_str(), 1); }

// Owns the context and the two global blocks that the dialog returns. The tests declare it after
// their Folder, so the context is deleted before the folder is removed.
struct Opened {
  // Zeroed so that after a failed dialog the handles are null and the destructor skips them.
  PRINTDLGW dialog = {};
  BOOL ok = FALSE;
  explicit Opened(DWORD flags = PD_RETURNDEFAULT | PD_RETURNDC | PD_USEDEVMODECOPIESANDCOLLATE) {
    dialog.lStructSize = sizeof dialog;
    dialog.Flags = flags;
    ok = PrintDlgW(&dialog);
  }
  ~Opened() {
    if (dialog.hDC) DeleteDC(dialog.hDC);
    if (dialog.hDevMode) GlobalFree(dialog.hDevMode);
    if (dialog.hDevNames) GlobalFree(dialog.hDevNames);
  }
  HDC dc() const { return dialog.hDC; }
};

// The count returned can be larger than the array, so it is cut to 4096 before the first `start`
// entries are dropped. With 13 calls recorded and a start of 3, ten are left; a start past the end
// gives an empty list.
std::vector<HostPrintCall> callsSince(int start) {
  std::vector<HostPrintCall> calls(4096);
  int n = hostPrintCalls(calls.data(), (int)calls.size());
  calls.resize(std::min(n, (int)calls.size()));
  calls.erase(calls.begin(), calls.begin() + std::min(start, (int)calls.size()));
  return calls;
}
// Without an array the function just reports how many calls are recorded, which serves as a mark
// for callsSince.
int callCount() { return hostPrintCalls(nullptr, 0); }

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

TEST(HostPrint, NoPrinterOrBadDescription) {
  // Among the faults are a missing folder field, a size without its unit, a zero width, a zero
  // dpi, a missing name and an unknown word after the folder. They share one error, the same as
  // for having no printer.
  const char *descriptions[] = {"", "P;210 x 297 mm;72", "P;210 x 297;72;/tmp", "P;0 x 297 mm;72;/tmp",
                                "P;210 x 297 mm;0;/tmp", ";210 x 297 mm;72;/tmp", "P;210 x 297 mm;72;/tmp;loud",
                                "P;210 x 297 mm;72;"};
  unsetenv("HOST_PRINTER");
  {
    Opened none;
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(CommDlgExtendedError(), (DWORD)PDERR_NODEFAULTPRN);
    EXPECT_EQ(none.dc(), nullptr);
  }
  for (const char *d : descriptions) {
    usePrinter(d);
    Opened bad;
    EXPECT_FALSE(bad.ok) << d;
    EXPECT_EQ(CommDlgExtendedError(), (DWORD)PDERR_NODEFAULTPRN) << d;
  }
  // The description is valid here, so the error can come from nothing but the structure size.
  usePrinter("P;210 x 297 mm;72;/tmp");
  PRINTDLGW shortBlock = {};
  shortBlock.lStructSize = 64;
  shortBlock.Flags = PD_RETURNDEFAULT;
  EXPECT_FALSE(PrintDlgW(&shortBlock));
  EXPECT_EQ(CommDlgExtendedError(), (DWORD)CDERR_STRUCTSIZE);
}

TEST(HostPrint, DialogAnswersModeNamesAndContext) {
  Folder dir("dialog");
  const std::string &folder = dir.path;
  usePrinter("Office Laser;210 x 297 mm;72;" + folder);
  Opened p;
  ASSERT_TRUE(p.ok);
  ASSERT_NE(p.dc(), nullptr);
  const DEVMODEW *mode = (const DEVMODEW *)GlobalLock(p.dialog.hDevMode);
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(std::u16string(mode->dmDeviceName), u"Office Laser");
  EXPECT_EQ(mode->dmOrientation, DMORIENT_PORTRAIT);
  // The mode counts in tenths of a millimetre, so 210 mm is 2100.
  EXPECT_EQ(mode->dmPaperWidth, 2100);
  EXPECT_EQ(mode->dmPaperLength, 2970);
  EXPECT_EQ(mode->dmTTOption, DMTT_BITMAP);
  EXPECT_EQ(mode->dmSize, sizeof(DEVMODEW));
  GlobalUnlock(p.dialog.hDevMode);
  // The offsets count characters from the start of the block, not bytes, so they are added to a
  // WCHAR pointer. The header of the same block is read through the second pointer.
  const WCHAR *names = (const WCHAR *)GlobalLock(p.dialog.hDevNames);
  const DEVNAMES *offsets = (const DEVNAMES *)names;
  EXPECT_EQ(std::u16string(names + offsets->wDriverOffset), u"winspool");
  EXPECT_EQ(std::u16string(names + offsets->wDeviceOffset), u"Office Laser");
  GlobalUnlock(p.dialog.hDevNames);
  // A printer context holds its page: no other bitmap goes in.
  HBITMAP other = CreateBitmap(4, 4, 1, 24, nullptr);
  EXPECT_EQ(SelectObject(p.dc(), other), HGDI_ERROR);
  DeleteObject(other);
  // With the handles given, the default is refused.
  PRINTDLGW again = p.dialog;
  // The copy still carries PD_RETURNDEFAULT and both global handles. Those remain the property of
  // p, which frees them, so the copy must not.
  again.hDC = nullptr;
  EXPECT_FALSE(PrintDlgW(&again));
  EXPECT_EQ(CommDlgExtendedError(), (DWORD)PDERR_RETDEFFAILURE);
}

TEST(HostPrint, DeviceCaps) {
  Folder dir("caps");
  const std::string &folder = dir.path;
  // The sizes show truncation: 100 mm at 96 dpi is 377.95 dots and gives 377, and 50 mm is 188.97
  // and gives 188. The millimetre answers are those of the description, not worked back from the
  // dots.
  struct Case {
    const char *size;
    int dpi, horzres, vertres, horzsize, vertsize;
  } cases[] = {
      {"210 x 297 mm", 72, 595, 841, 210, 297},
      {"210 x 297 mm", 100, 826, 1169, 210, 297},
      {"100 x 50 mm", 96, 377, 188, 100, 50},
  };
  for (const Case &c : cases) {
    usePrinter(std::string("P;") + c.size + ";" + std::to_string(c.dpi) + ";" + folder);
    Opened p;
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(GetDeviceCaps(p.dc(), HORZRES), c.horzres) << c.size << " " << c.dpi;
    EXPECT_EQ(GetDeviceCaps(p.dc(), VERTRES), c.vertres);
    EXPECT_EQ(GetDeviceCaps(p.dc(), HORZSIZE), c.horzsize);
    EXPECT_EQ(GetDeviceCaps(p.dc(), VERTSIZE), c.vertsize);
    EXPECT_EQ(GetDeviceCaps(p.dc(), LOGPIXELSX), c.dpi);
    EXPECT_EQ(GetDeviceCaps(p.dc(), BITSPIXEL), 24);
    EXPECT_EQ(GetDeviceCaps(p.dc(), PLANES), 1);
    EXPECT_EQ(GetDeviceCaps(p.dc(), RASTERCAPS) & RC_PALETTE, 0);
    POINT page = {};
    // The physical page equals the resolution, so the page has no unprintable margin.
    EXPECT_EQ(Escape(p.dc(), GETPHYSPAGESIZE, 0, nullptr, &page), 1);
    EXPECT_EQ(page.x, c.horzres);
    EXPECT_EQ(page.y, c.vertres);
  }
}

TEST(HostPrint, ResetAppliesOrientationAndPaper) {
  Folder dir("reset");
  const std::string &folder = dir.path;
  usePrinter("P;210 x 297 mm;72;" + folder);
  Opened p;
  ASSERT_TRUE(p.ok);
  DEVMODEW *mode = (DEVMODEW *)GlobalLock(p.dialog.hDevMode);
  // Landscape swaps the sides: 297 mm at 72 dpi is 841.88 dots, so the width becomes 841 and the
  // height 595. The block stays locked because the later resets use it again.
  mode->dmOrientation = DMORIENT_LANDSCAPE;
  EXPECT_EQ(ResetDCW(p.dc(), mode), p.dc());
  EXPECT_EQ(GetDeviceCaps(p.dc(), HORZSIZE), 297);
  EXPECT_EQ(GetDeviceCaps(p.dc(), HORZRES), 841);
  EXPECT_EQ(GetDeviceCaps(p.dc(), VERTRES), 595);
  mode->dmOrientation = DMORIENT_PORTRAIT;
  // Tenths of a millimetre again: 1000 is 100 mm, and 505 is 50.5 mm, which VERTSIZE reports as
  // 50. Portrait is set back first so that the two sides are not swapped.
  mode->dmPaperWidth = 1000;
  mode->dmPaperLength = 505;
  EXPECT_EQ(ResetDCW(p.dc(), mode), p.dc());
  EXPECT_EQ(GetDeviceCaps(p.dc(), HORZSIZE), 100);
  EXPECT_EQ(GetDeviceCaps(p.dc(), VERTSIZE), 50);
  // Not while a page is open.
  DOCINFOW info = {sizeof info, u"reset", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(p.dc(), &info), 0);
  ASSERT_GT(StartPage(p.dc()), 0);
  EXPECT_EQ(ResetDCW(p.dc(), mode), nullptr);
  EXPECT_EQ(AbortDoc(p.dc()), 1);
  // Unlocked before p goes out of scope and frees the block.
  GlobalUnlock(p.dialog.hDevMode);
}

TEST(HostPrint, PagesArePngFilesOfTheJob) {
  Folder dir("pages");
  const std::string &folder = dir.path;
  usePrinter("P;100 x 50 mm;72;" + folder);  // 283 x 141 pixels
  Opened p;
  ASSERT_TRUE(p.ok);
  int start = callCount();
  DOCINFOW info = {sizeof info, u"two pages", nullptr, nullptr, 0};
  int job = StartDocW(p.dc(), &info);
  ASSERT_GT(job, 0);
  // A second start, a page end without a page and, below, a second page start are refused, yet the
  // job goes on undisturbed.
  EXPECT_EQ(StartDocW(p.dc(), &info), SP_ERROR);
  EXPECT_EQ(EndPage(p.dc()), SP_ERROR);
  EXPECT_EQ(StartPage(p.dc()), 1);
  EXPECT_EQ(StartPage(p.dc()), SP_ERROR);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  // The right and bottom edges are not painted, so the area is 20 by 5, the 100 red pixels
  // expected below.
  RECT r = {10, 20, 30, 25};
  FillRect(p.dc(), &r, red);
  EXPECT_EQ(EndPage(p.dc()), 1);
  EXPECT_EQ(StartPage(p.dc()), 1);  // blank again
  EXPECT_EQ(EndPage(p.dc()), 1);
  EXPECT_EQ(StartPage(p.dc()), 1);
  EXPECT_EQ(EndDoc(p.dc()), 1);  // the open page is dropped
  DeleteObject(red);
  std::string prefix = folder + "/" + std::to_string(job);
  // The files are named by job number and page number, and pages count from 1.
  Picture first = readPng(prefix + "-1.png"), second = readPng(prefix + "-2.png");
  ASSERT_EQ(first.width, 283u);
  ASSERT_EQ(first.height, 141u);
  ASSERT_EQ(second.width, 283u);
  auto pixel = [](const Picture &pic, int x, int y) {
    // Rows follow each other without padding, three bytes to a pixel, from the top.
    const uint8_t *q = &pic.rgb[((size_t)y * pic.width + x) * 3];
    return RGB(q[0], q[1], q[2]);
  };
  int redPixels = 0, otherPixels = 0, blank = 0;
  for (uint32_t y = 0; y < first.height; y++)
    for (uint32_t x = 0; x < first.width; x++) {
      // The same half-open bounds as the painted rectangle. Red is counted inside it and anything
      // but white outside it, so a shifted or spilled fill shows up in one of the two counts.
      bool inside = x >= 10 && x < 30 && y >= 20 && y < 25;
      COLORREF c = pixel(first, (int)x, (int)y);
      redPixels += inside && c == RGB(255, 0, 0);
      otherPixels += !inside && c != RGB(255, 255, 255);
      blank += pixel(second, (int)x, (int)y) == RGB(255, 255, 255);
    }
  EXPECT_EQ(redPixels, 100);
  EXPECT_EQ(otherPixels, 0);
  EXPECT_EQ(blank, 283 * 141);
  EXPECT_FALSE(exists(prefix + "-3.png"));
  std::vector<HostPrintCall> calls = callsSince(start);
  std::vector<std::string> names;
  for (const HostPrintCall &c : calls) names.push_back(c.name);
  // Refused calls are recorded too, hence StartDocW and StartPage twice in a row and the early
  // EndPage.
  EXPECT_EQ(names, (std::vector<std::string>{"StartDocW", "StartDocW", "EndPage", "StartPage", "StartPage", "EndPage",
                                             "StartPage", "EndPage", "StartPage", "EndDoc"}));
  EXPECT_EQ(calls[0].text, "two pages");
  // The next job takes the next number.
  EXPECT_EQ(StartDocW(p.dc(), &info), job + 1);
  EXPECT_EQ(AbortDoc(p.dc()), 1);
}

// An abort procedure gets no pointer of the caller's, so it reports through these globals. The
// count is reset for each case.
int abortCalls, abortLastError;
BOOL CALLBACK stopAtError(HDC, int error) {
  abortCalls++;
  abortLastError = error;
  // Zero means no error and lets printing go on; with an error the answer is FALSE, which cancels
  // the job.
  return error == 0;
}

TEST(HostPrint, InjectedPageFailure) {
  Folder dir("failpage");
  const std::string &folder = dir.path;
  usePrinter("P;100 x 50 mm;72;" + folder + ";failpage=2");
  struct Case {
    // Without a procedure the disk error itself comes back. With stopAtError the refusal to go on
    // replaces it, both in the answer and in the last error.
    ABORTPROC procedure;
    int answer;
    DWORD error;
  } cases[] = {{nullptr, SP_OUTOFDISK, ERROR_DISK_FULL}, {stopAtError, SP_APPABORT, ERROR_PRINT_CANCELLED}};
  for (const Case &c : cases) {
    Opened p;
    ASSERT_TRUE(p.ok);
    abortCalls = 0;
    EXPECT_EQ(SetAbortProc(p.dc(), c.procedure), 1);
    DOCINFOW info = {sizeof info, u"fails", nullptr, nullptr, 0};
    int job = StartDocW(p.dc(), &info);
    ASSERT_GT(job, 0);
    EXPECT_EQ(StartPage(p.dc()), 1);
    EXPECT_EQ(EndPage(p.dc()), 1);
    EXPECT_EQ(StartPage(p.dc()), 1);
    // Cleared so that the code checked next must have been set by EndPage.
    SetLastError(0);
    EXPECT_EQ(EndPage(p.dc()), c.answer);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(EndDoc(p.dc()), SP_ERROR) << "the job was abandoned";
    std::string prefix = folder + "/" + std::to_string(job);
    // Abandoning the job leaves the page that was already finished on disk.
    EXPECT_TRUE(exists(prefix + "-1.png"));
    EXPECT_FALSE(exists(prefix + "-2.png"));
    if (c.procedure) {
      // Two pages were ended and the procedure ran twice, the last time with the disk error.
      EXPECT_EQ(abortCalls, 2);
      EXPECT_EQ(abortLastError, SP_OUTOFDISK);
    }
  }
}

TEST(HostPrint, Escapes) {
  Folder dir("escapes");
  const std::string &folder = dir.path;
  for (bool passThrough : {true, false}) {
    usePrinter("P;100 x 50 mm;72;" + folder + (passThrough ? "" : ";nopassthrough"));
    Opened p;
    ASSERT_TRUE(p.ok);
    struct Query {
      int escape, answer;
    } queries[] = {{QUERYESCSUPPORT, 1}, {GETPHYSPAGESIZE, 1}, {PASSTHROUGH, passThrough},
                   {POSTSCRIPT_IDENTIFY, passThrough}, {4096, 0}};
    for (const Query &q : queries) {
      // The query takes the escape's number as a four-byte int here and as a two-byte WORD through
      // ExtEscape below. Both forms must give the same answer.
      EXPECT_EQ(Escape(p.dc(), QUERYESCSUPPORT, 4, (LPCSTR)&q.escape, nullptr), q.answer) << q.escape;
      WORD asked = (WORD)q.escape;
      EXPECT_EQ(ExtEscape(p.dc(), QUERYESCSUPPORT, 2, (LPCSTR)&asked, 0, nullptr), q.answer) << q.escape;
    }
    // 7 is not one of the identities the escape knows, so it gives an error where the escape is
    // supported. Without pass-through even the good value gets 0, for unsupported.
    DWORD gdi = PSIDENT_GDICENTRIC, bad = 7;
    EXPECT_EQ(ExtEscape(p.dc(), POSTSCRIPT_IDENTIFY, 4, (LPCSTR)&gdi, 0, nullptr), passThrough ? 1 : 0);
    if (passThrough) {
      EXPECT_EQ(ExtEscape(p.dc(), POSTSCRIPT_IDENTIFY, 4, (LPCSTR)&bad, 0, nullptr), SP_ERROR);
    }
    // The first two bytes are the count, low byte first: 3, then the three bytes of data. The
    // literal is split because "abc" would otherwise be read as more hex digits of \x00.
    const char block[] = "\x03\x00" "abc";
    EXPECT_EQ(Escape(p.dc(), PASSTHROUGH, 5, block, nullptr), passThrough ? SP_ERROR : 0) << "outside a document";
    DOCINFOW info = {sizeof info, u"raw", nullptr, u"RAW", 0};
    int job = StartDocW(p.dc(), &info);
    ASSERT_GT(job, 0);
    // The identity can be chosen before the document starts but not once it is open.
    if (passThrough) {
      EXPECT_EQ(ExtEscape(p.dc(), POSTSCRIPT_IDENTIFY, 4, (LPCSTR)&gdi, 0, nullptr), SP_ERROR);
    }
    // A pass answers with the number of data bytes taken. A count of 4 with three bytes behind it
    // fails, as does a block too short to hold a count. The last row counts 256 with one byte
    // behind it, so the high byte must be read as well.
    struct Pass {
      const char *bytes;
      int size, answer;
    } passes[] = {{block, 5, 3}, {"\x02\x00" "de", 4, 2}, {"\x04\x00" "xyz", 5, SP_ERROR},
                  {"\x01", 1, SP_ERROR}, {"\x00\x01" "q", 3, SP_ERROR}};
    for (const Pass &s : passes)
      EXPECT_EQ(Escape(p.dc(), PASSTHROUGH, s.size, s.bytes, nullptr), passThrough ? s.answer : 0) << s.size;
    EXPECT_EQ(EndDoc(p.dc()), 1);
    std::string raw = folder + "/" + std::to_string(job) + ".raw";
    if (passThrough) {
      std::ifstream in(raw, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The counts are not written, and the refused blocks leave nothing behind.
      EXPECT_EQ(bytes, "abcde");
    } else {
      EXPECT_FALSE(exists(raw));
    }
  }
}

TEST(HostPrint, WideLinesThroughTheCodePage) {
  std::string path = tqTempPath("hostPrint-lines-" + std::to_string(getpid()) + ".txt");
  // Binary mode keeps the carriage return as written. The literal is split after \x0C because
  // "abc" would be read as hex digits.
  std::ofstream(path, std::ios::binary) << "a\xE9\r\n" << "\x0C" "abc\n" << "last";
  FILE *f = _wfopen(std::u16string(path.begin(), path.end()).c_str(), u"r");
  ASSERT_NE(f, nullptr);
  WCHAR line[8];
  // The carriage return stays in the line, and a form feed does not end one.
  const std::u16string expected[] = {u"a\u00E9\r\n", u"\u000Cabc\n", u"las", u"t"};
  // The count includes the terminator: 4 gives "las", and the next call goes on with "t", which
  // ends at the end of the file without a newline.
  int counts[] = {8, 8, 4, 8};
  for (int i = 0; i < 4; i++) {
    ASSERT_NE(fgetws(line, counts[i], f), nullptr) << i;
    EXPECT_EQ(std::u16string(line), expected[i]) << i;
  }
  EXPECT_EQ(fgetws(line, 8, f), nullptr);
  fclose(f);
  EXPECT_EQ(_wfopen(u"/no/such/file", u"r"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  // In the double-byte code page a lead byte and its trail are one
  // character (Shift-JIS 0x82 0xA0 is U+3042).
  std::ofstream(path, std::ios::binary) << "\x82\xA0" "b\n";
  setenv("HOST_ANSI_CODEPAGE", "932", 1);
  f = _wfopen(std::u16string(path.begin(), path.end()).c_str(), u"r");
  ASSERT_NE(f, nullptr);
  // Room for one character and the terminator. Both bytes of the pair are used up for it, so the
  // next read starts at "b".
  ASSERT_NE(fgetws(line, 2, f), nullptr);
  EXPECT_EQ(std::u16string(line), u"\u3042");
  ASSERT_NE(fgetws(line, 8, f), nullptr);
  EXPECT_EQ(std::u16string(line), u"b\n");
  fclose(f);
  // Later tests must not inherit the double-byte code page.
  unsetenv("HOST_ANSI_CODEPAGE");
  unlink(path.c_str());
}

} // namespace
