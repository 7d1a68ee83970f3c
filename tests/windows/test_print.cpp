// The printer primitives on the host's printer (HOST_PRINTER): opening,
// metrics, DEVMODE changes, documents, pass-through, Forms printed through
// a graphics context, and the PostScript file job.  Pages are read back
// from their PNG files; expected sizes and positions are worked out by hand
// from the mapping (Python: mm * 720 // 254 points, device = logical *
// pixels // points).
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include "hostError.h"
#include "hostMemory.h"
#include "hostMessage.h"
#include "hostThread.h"
#include "hostPrint.h"
#include "hostRasterTest.h"
#include "hostText.h"
#include "mmSysOop.h"
#include "ntcanvas.h"
#include "nthandle.h"
#include "ntio.h"
#include "ntprint.h"
#include "tqpicture.h"
#include "tqtest.h"
#include "windowWorld.h"

namespace {

// A fresh folder for a test's pages, removed with what they left in it.
struct Folder {
  // The folder's full path, which the shell commands below put in single quotes, so a name with a
  // quote in it would break them.
  std::string path;
  // The process id keeps two runs of the same test apart; within one run the name passed in has to
  // tell the folders apart.
  explicit Folder(const std::string &name) : path(tqTempPath("ntPrint-" + name + "-" + std::to_string(getpid()))) {
    // An earlier process with the same id may have left a folder here, so it is emptied before it
    // is made. A shell command that fails is reported as a failure of the test.
    EXPECT_EQ(system(("rm -rf '" + path + "' && mkdir -p '" + path + "'").c_str()), 0);
  }
  ~Folder() { EXPECT_EQ(system(("rm -rf '" + path + "'").c_str()), 0); }
};

// The world for the printer tests. A printer object has three slots with its handle bytes in slot
// 0, and the helpers below read the DC and the DEVMODE handle out of those bytes rather than keep
// copies.
struct PrintWorld : WindowWorld {
  PrintWorld() {
    ntPrintRegisterPrimitives();
    printerClass = heap.makeClass(heap.objectClass, FormatPointers | 3);
    gcClass = heap.makeClass(heap.objectClass, FormatPointers | 16);
    floatClass = heap.makeClass(heap.objectClass, FormatIndexable);
    // The primitives find the Float class through this table, so it has to be set before one of
    // them answers a Float; Metrics compares the class of its answers with floatClass.
    sysOops[SysOopFloatClass] = floatClass;
  }
  // Opens the printer (HOST_PRINTER set first) and wraps its bytes.
  oop open(const std::string &description) {
    // The last argument, 1, replaces a value left by an earlier open. The description is name,
    // paper size, dots per inch and folder, parted by semicolons, with options such as failpage=2
    // after them.
    setenv("HOST_PRINTER", description.c_str(), 1);
    PrimOutcome r = callPrimitiveNumber(1200, heap.nil, {});
    EXPECT_FALSE(r.failed) << description;
    // EXPECT above does not stop the test, so a failed open still has to return something: nil,
    // which has no handle bytes to read.
    return r.failed ? heap.nil : printer(r.result);
  }
  // Separate from open so that ShortHandleBytes can wrap bytes it has made itself.
  oop printer(oop bytes) {
    oop p = heap.newObject(printerClass, 3);
    slotsOf(headerOf(p))[0] = bytes;
    slotsOf(headerOf(p))[1] = slotsOf(headerOf(p))[2] = heap.nil;
    return p;
  }
  // Reads the i-th 32-bit word of the handle bytes in slot 0. There is no check of i against their
  // size, so the caller must pass a printer whose bytes reach that far.
  uint32_t word(oop printer, int i) { return reinterpret_cast<uint32_t *>(bytesOf(headerOf(slotsOf(headerOf(printer))[0])))[i]; }
  // Handles are stored as 32-bit words, so they are widened through uintptr_t before the cast to a
  // pointer type.
  HDC dc(oop printer) { return (HDC)(uintptr_t)word(printer, HandleBytesDC); }
  HGLOBAL mode(oop printer) { return (HGLOBAL)(uintptr_t)word(printer, PrinterWordDevMode); }
  oop string(const std::string &s) {
    oop o = heap.newBytes(heap.byteStringClass, (uint32_t)s.size());
    memcpy(bytesOf(headerOf(o)), s.data(), s.size());
    return o;
  }
  // A Float is the four bytes of a C float in the machine's own order; Metrics reads its answers
  // back the same way.
  oop floatOf(float f) {
    oop o = heap.newBytes(floatClass, 4);
    memcpy(bytesOf(headerOf(o)), &f, 4);
    return o;
  }
  // A graphics context that draws on target with no offset and a scale of 1.
  // FloatScalesDrawAtTheMappedPoints changes slots 10 and 11 for the offset and 14 and 15 for the
  // scales.
  oop gc(oop target) {
    oop g = heap.newObject(gcClass, 16);
    oop *s = slotsOf(headerOf(g));
    // Fills the whole object with nil first, so the slots that are not set below hold a proper
    // object.
    for (int i = 0; i < 16; i++) s[i] = heap.nil;
    s[0] = target;
    s[5] = smallIntegerOop(1);
    s[9] = smallIntegerOop(0);
    for (int i = 10; i < 14; i++) s[i] = smallIntegerOop(0);
    s[14] = s[15] = smallIntegerOop(1);
    return g;
  }
  // A one-bit Form of rows (strings of '#' for 1 and '.' for 0).
  oop form(const std::vector<std::string> &rows, int kind = 1) {
    // Each row is padded to a multiple of 32 bits: 4 pixels take (4 + 31) / 32 * 4 = 4 bytes, 33
    // pixels take 8. The width comes from the first row, so the other rows must be at least as
    // long.
    int width = (int)rows[0].size(), height = (int)rows.size(), rowBytes = (width + 31) / 32 * 4;
    oop bits = heap.newBytes(heap.byteArrayClass, (uint32_t)(rowBytes * height));
    uint8_t *b = bytesOf(headerOf(bits));
    memset(b, 0, (size_t)rowBytes * height);
    // The leftmost pixel is the highest bit of its byte: "#..#" sets 0x80 and 0x10, which gives
    // 0x90.
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++)
        if (rows[y][x] == '#') b[y * rowBytes + x / 8] |= (uint8_t)(0x80 >> (x % 8));
    oop f = heap.newObject(formClass(), 5);
    oop *s = slotsOf(headerOf(f));
    s[0] = bits;
    s[1] = smallIntegerOop(width);
    s[2] = smallIntegerOop(height);
    s[3] = smallIntegerOop(kind);
    s[4] = smallIntegerOop(1);
    return f;
  }
  // Made at the first Form and kept, so the Forms of one world share a class.
  oop formClass() {
    if (!formClassOop) formClassOop = heap.makeClass(heap.objectClass, FormatPointers | 5);
    return formClassOop;
  }
  PrimOutcome call(uint32_t number, oop receiver, std::initializer_list<oop> args = {}) {
    return callPrimitiveNumber(number, receiver, args);
  }
  // Compares the error object itself, which suits plain error codes. An error that carries an
  // operating system number is an object with that number in slot 0, and the tests read it from
  // there instead.
  bool failedWith(const PrimOutcome &r, int error) { return r.failed && r.error == primitiveError(error); }
  oop printerClass, gcClass, floatClass, formClassOop = 0;
  // A folder of the test's own for the printer's pages.
  Folder dir{testing::UnitTest::GetInstance()->current_test_info()->name()};
  // Declared after dir because members are initialised in order of declaration; it refers to the
  // string inside dir and is valid as long as the world is.
  const std::string &folder = dir.path;
};

// Rows follow each other without padding, three bytes to a pixel. RGB puts red in the lowest byte,
// so pure red compares equal to 0x0000FF. The caller keeps x and y inside the picture.
COLORREF pixelOf(const Picture &p, uint32_t x, uint32_t y) {
  const uint8_t *q = &p.rgb[((size_t)y * p.width + x) * 3];
  return RGB(q[0], q[1], q[2]);
}

// The bounds of the pixels that are not white; left > right when none.
RECT inkOf(const Picture &p) {
  // Starts inside out, so the first ink pixel sets all four sides. On a blank page 595 pixels
  // wide, left stays 595 and right stays -1. With ink, right and bottom are the last inked column
  // and row, not one past them.
  RECT r = {(LONG)p.width, (LONG)p.height, -1, -1};
  for (uint32_t y = 0; y < p.height; y++)
    for (uint32_t x = 0; x < p.width; x++)
      if (pixelOf(p, x, y) != 0xFFFFFF) {
        r.left = std::min(r.left, (LONG)x), r.top = std::min(r.top, (LONG)y);
        r.right = std::max(r.right, (LONG)x), r.bottom = std::max(r.bottom, (LONG)y);
      }
  return r;
}

// The answer of the last StartDocW: the job's number.
int lastJob() {
  // The log keeps growing over the calls of a test, so the search below runs from its newest entry
  // back. Call this soon after the document is started, before another one can take its place.
  std::vector<HostPrintCall> calls(4096);
  // The count is cut to the buffer's size, so the loop never reads past the entries that were
  // copied.
  int n = std::min(hostPrintCalls(calls.data(), 4096), 4096);
  for (int i = n - 1; i >= 0; i--)
    if (calls[i].name == "StartDocW") return calls[i].answer;
  // No document was started within the entries read.
  return 0;
}

// A failed open must leave nothing behind: the last handle id and the number of device contexts
// are compared with their values from before the call.
TEST(Print, NoPrinterRegistersNothing) {
  PrintWorld world;
  // An earlier test in the same process may have set the variable.
  unsetenv("HOST_PRINTER");
  uint32_t last = handleLastId;
  int dcs = hostGdiCount(hostContexts);
  EXPECT_TRUE(world.failedWith(world.call(1200, world.heap.nil), PrimErrGeneric));
  EXPECT_EQ(handleLastId, last);
  EXPECT_EQ(hostGdiCount(hostContexts), dcs);
}

// Follows one printer from open to close. ntHandleId answers 0 for a handle that is not registered
// under the given type, which is how both registration and release are seen.
TEST(Print, OpenRegistersAndCloseReleases) {
  PrintWorld world;
  const std::string &folder = world.folder;
  oop p = world.open("Desk Jet;210 x 297 mm;72;" + folder);
  // Both handles are copied out now because the checks after the close need their values, whatever
  // the close does to the bytes.
  HDC dc = world.dc(p);
  HGLOBAL mode = world.mode(p);
  // Word 0 of the bytes is the registration id of the DC, so it must match what the registry
  // answers for that handle.
  EXPECT_EQ(world.word(p, 0), ntHandleId((uint32_t)(uintptr_t)dc, HandleTypeDeviceContext));
  EXPECT_NE(ntHandleId((uint32_t)(uintptr_t)mode, HandleTypeGlobalMemory), 0u);
  EXPECT_EQ(world.word(p, 1), 0u);
  EXPECT_EQ(world.word(p, 3), 1u);
  EXPECT_EQ(world.word(p, 4), (uint32_t)DrawablePrinter);
  EXPECT_EQ(GetMapMode(dc), MM_ANISOTROPIC);
  PrimOutcome name = world.call(1205, p);
  ASSERT_FALSE(name.failed);
  EXPECT_EQ(std::string((const char *)bytesOf(headerOf(name.result)), byteSize(headerOf(name.result))), "Desk Jet");
  PrimOutcome depth = world.call(1206, p), pair = world.call(1207, p);
  ASSERT_FALSE(depth.failed);
  ASSERT_FALSE(pair.failed);
  EXPECT_EQ(slotsOf(headerOf(depth.result))[0], smallIntegerOop(24));
  EXPECT_EQ(slotsOf(headerOf(depth.result))[1], smallIntegerOop(24));
  EXPECT_EQ(slotsOf(headerOf(pair.result))[0], smallIntegerOop(1));
  // The close has to take back both registrations and free the DEVMODE memory; a second use of the
  // same object must then fail instead of reaching a dead DC.
  EXPECT_FALSE(world.call(1203, p).failed);
  EXPECT_EQ(ntHandleId((uint32_t)(uintptr_t)dc, HandleTypeDeviceContext), 0u);
  EXPECT_EQ(ntHandleId((uint32_t)(uintptr_t)mode, HandleTypeGlobalMemory), 0u);
  EXPECT_EQ(GlobalSize(mode), 0u) << "freed";
  EXPECT_TRUE(world.failedWith(world.call(1204, p), PrimErrGeneric)) << "a closed printer has no DC";
}

// Page sizes are rounded down in points and in pixels separately. 210 mm is 210 * 720 // 254 = 595
// points and 826 pixels at 100 dpi, so the ratio is 826 / 595 and not exactly 100 / 72.
TEST(Print, Metrics) {
  PrintWorld world;
  const std::string &folder = world.folder;
  // Python: struct.unpack('f', struct.pack('f', 826 / 595)) and 1169 / 841.
  struct Case {
    int dpi;
    bool landscape;
    // Slots 0 to 3 of the answer: width and height in pixels, then the resolution across and down.
    int32_t values[4];
    // Slots 4 and 5: device pixels to a point, across and down.
    float perPoint[2];
    // Slot 7: true when the page lies in landscape.
    bool wide;
  } cases[] = {
      {72, false, {595, 841, 72, 72}, {1.0f, 1.0f}, false},
      {100, false, {826, 1169, 100, 100}, {1.38823529f, 1.39001189f}, false},
      {72, true, {841, 595, 72, 72}, {1.0f, 1.0f}, true},
  };
  for (const Case &c : cases) {
    oop p = world.open("P;210 x 297 mm;" + std::to_string(c.dpi) + ";" + folder);
    // The orientation is changed on the open printer, so the swapped sizes 841 x 595 show that the
    // metrics come from the changed DC.
    if (c.landscape) {
      ASSERT_FALSE(world.call(1209, p, {trueObject()}).failed);
    }
    PrimOutcome r = world.call(1204, p);
    ASSERT_FALSE(r.failed);
    oop *s = slotsOf(headerOf(r.result));
    // Stops here if the answer has another size, since the checks below index its slots up to 7.
    ASSERT_EQ(slotCount(headerOf(r.result)), 8u);
    for (int i = 0; i < 4; i++) EXPECT_EQ(s[i], smallIntegerOop(c.values[i])) << c.dpi << " " << i;
    for (int i = 0; i < 2; i++) {
      // The class is checked before four bytes are copied out as a float.
      ASSERT_EQ(classOf(s[4 + i]), world.floatClass);
      float f;
      memcpy(&f, bytesOf(headerOf(s[4 + i])), 4);
      EXPECT_FLOAT_EQ(f, c.perPoint[i]) << c.dpi;
    }
    EXPECT_EQ(s[6], smallIntegerOop(24));
    EXPECT_EQ(s[7], booleanObject(c.wide));
    world.call(1203, p);
  }
}

// 1209 takes a Boolean for landscape, 1208 a point for the paper size in tenths of a millimetre.
// Both must change the DEVMODE and the DC together, or neither.
TEST(Print, OrientationAndPaperChangeTheMode) {
  PrintWorld world;
  const std::string &folder = world.folder;
  oop p = world.open("P;210 x 297 mm;72;" + folder);
  DEVMODEW before;
  // A copy of the whole structure, so the byte compare below notices a change to any field by a
  // refused call. Every GlobalLock is paired with an unlock to keep the lock count level.
  memcpy(&before, GlobalLock(world.mode(p)), sizeof before);
  GlobalUnlock(world.mode(p));
  struct Case {
    uint32_t number;
    // Wrong types for each primitive, a negative width, and a length of 40000, which is above
    // 32767, the most the 16-bit length field of a DEVMODE holds.
    oop argument;
  } refused[] = {{1209, smallIntegerOop(1)}, {1209, world.heap.nil}, {1208, smallIntegerOop(3)},
                 {1208, world.point(-1, 100)}, {1208, world.point(2100, 40000)}};
  for (const Case &c : refused) {
    EXPECT_TRUE(world.failedWith(world.call(c.number, p, {c.argument}), PrimErrGeneric)) << c.number;
    EXPECT_EQ(memcmp(&before, GlobalLock(world.mode(p)), sizeof before), 0) << "the DEVMODE is left as it was";
    GlobalUnlock(world.mode(p));
  }
  ASSERT_FALSE(world.call(1209, p, {trueObject()}).failed);
  EXPECT_EQ(((DEVMODEW *)GlobalLock(world.mode(p)))->dmOrientation, DMORIENT_LANDSCAPE);
  GlobalUnlock(world.mode(p));
  // The DC is asked as well as the DEVMODE: 297 mm across means the new mode has reached the DC.
  EXPECT_EQ(GetDeviceCaps(world.dc(p), HORZSIZE), 297);
  // Back to portrait first, because in landscape the paper's length is what lies across the page
  // and the two sizes below would be swapped.
  ASSERT_FALSE(world.call(1209, p, {falseObject()}).failed);
  // 1000 x 500 tenths of a millimetre is the 100 x 50 mm expected from the DC.
  ASSERT_FALSE(world.call(1208, p, {world.point(1000, 500)}).failed);
  EXPECT_EQ(GetDeviceCaps(world.dc(p), HORZSIZE), 100);
  EXPECT_EQ(GetDeviceCaps(world.dc(p), VERTSIZE), 50);
  world.call(1203, p);
}

// The printer's face first, then its TrueType faces only; a font for its
// DC answers bytes naming that DC with Float widths.
TEST(Print, PrinterFonts) {
  PrintWorld world;
  oop p = world.open("P;210 x 297 mm;72;" + world.folder);
  PrimOutcome list = world.call(1201, p);
  ASSERT_FALSE(list.failed);
  uint32_t n = slotCount(headerOf(list.result));
  // More than one entry is needed for the loop to see a face besides the printer's own.
  ASSERT_GT(n, 1u);
  for (uint32_t i = 0; i < n; i++) {
    oop d = slotsOf(headerOf(list.result))[i];
    std::string text((const char *)bytesOf(headerOf(d)), byteSize(headerOf(d)));
    if (i == 0) {
      EXPECT_EQ(text.rfind("DejaVu Sans Mono~", 0), 0u) << text;
    }
    // The last field of a description follows its last tilde. The text needs at least two
    // characters, or the start position wraps round and substr throws.
    EXPECT_EQ(text.substr(text.size() - 2), "~4") << text << ": TrueType only";
  }
  // Asks for weight 700 so that the metrics read below can prove the described font was made and
  // not some default.
  PrimOutcome font = world.call(1214, p, {world.string("DejaVu Sans~-20~700~0~0~0~ansi~4")});
  ASSERT_FALSE(font.failed);
  oop *s = slotsOf(headerOf(font.result));
  const uint32_t *words = reinterpret_cast<const uint32_t *>(bytesOf(headerOf(s[0])));
  // Three words are read from these bytes: the font handle, the DC it belongs to, and a 1.
  ASSERT_EQ(byteSize(headerOf(s[0])), 12u);
  EXPECT_NE(ntHandleId(words[0], HandleTypeFont), 0u);
  EXPECT_EQ(words[1], (uint32_t)(uintptr_t)world.dc(p));
  EXPECT_EQ(words[2], 1u);
  // The font is selected just long enough to be measured. The former one goes back in, so the DC
  // does not keep hold of the new font.
  HGDIOBJ previous = SelectObject(world.dc(p), (HGDIOBJ)(uintptr_t)words[0]);
  TEXTMETRICW metrics;
  ASSERT_TRUE(GetTextMetricsW(world.dc(p), &metrics));
  SelectObject(world.dc(p), previous);
  EXPECT_EQ(metrics.tmWeight, 700);
  // The ascent answered includes the external leading, while the descent in slot 2 is the plain
  // one.
  EXPECT_EQ(s[1], smallIntegerOop(metrics.tmAscent + metrics.tmExternalLeading));
  EXPECT_EQ(s[2], smallIntegerOop(metrics.tmDescent));
  world.call(1203, p);
}

// Checks the limits on names, then the order of document and page calls. The refusals come first,
// while no document is open.
TEST(Print, StartDocumentNames) {
  PrintWorld world;
  const std::string &folder = world.folder;
  oop p = world.open("P;100 x 50 mm;72;" + folder);
  EXPECT_TRUE(world.failedWith(world.call(1210, p, {smallIntegerOop(3)}), PrimErrBadArgument));
  EXPECT_TRUE(world.failedWith(world.call(1214, p, {smallIntegerOop(3)}), PrimErrBadArgument));
  EXPECT_TRUE(world.failedWith(world.call(1214, p, {world.string(std::string(127, 'f'))}), PrimErrBadArgument))
      << "127 characters and the terminator do not fit";
  // The limit is 260 characters with the terminator: 260 are refused and 259 are accepted. The
  // accepted call leaves a document open, which the next step relies on.
  EXPECT_TRUE(world.failedWith(world.call(1210, p, {world.string(std::string(260, 'n'))}), PrimErrBadArgument));
  EXPECT_FALSE(world.call(1210, p, {world.string(std::string(259, 'n'))}).failed);
  // A second document while one is open: the Windows error comes back.
  PrimOutcome again = world.call(1210, p, {world.string("again")});
  ASSERT_TRUE(again.failed);
  EXPECT_EQ(slotsOf(headerOf(again.error))[0], smallIntegerOop(ERROR_INVALID_PARAMETER));
  // 1216 opens a page, so the first 1212 succeeds; the second finds no page and is refused.
  EXPECT_FALSE(world.call(1216, p).failed);
  EXPECT_FALSE(world.call(1212, p).failed);
  EXPECT_TRUE(world.failedWith(world.call(1212, p), PrimErrGeneric)) << "no page open: EndPage answers below 0";
  world.call(1203, p);
}

// Handle bytes of 20 bytes: refused by the printer object's primitives,
// accepted by Form printing, which needs only the DC.
TEST(Print, ShortHandleBytes) {
  PrintWorld world;
  const std::string &folder = world.folder;
  oop full = world.open("P;100 x 50 mm;72;" + folder);
  // Five 32-bit words copied from the real printer. The short printer therefore names the same
  // live DC as full, and full alone closes it at the end.
  oop bytes = world.heap.newBytes(world.heap.byteArrayClass, 20);
  memcpy(bytesOf(headerOf(bytes)), bytesOf(headerOf(slotsOf(headerOf(full))[0])), 20);
  oop shortPrinter = world.printer(bytes);
  struct Case {
    uint32_t number;
    // At most one argument per case, since the call below passes args[0] and ignores others.
    std::vector<oop> args;
  } cases[] = {{1201, {}}, {1214, {world.string("DejaVu Sans~-12~400~0~0~0~ansi~4")}}, {1203, {}}, {1204, {}}, {1205, {}}, {1206, {}}, {1207, {}},
               {1208, {world.point(1000, 500)}}, {1209, {trueObject()}}, {1210, {world.string("doc")}},
               {1211, {}}, {1212, {}}, {1216, {}}, {1217, {}}, {1218, {}}};
  // 1203 is among these cases: had it closed the short printer, the shared DC would be gone for
  // the steps that follow.
  for (const Case &c : cases) {
    PrimOutcome r = c.args.empty() ? world.call(c.number, shortPrinter) : world.call(c.number, shortPrinter, {c.args[0]});
    EXPECT_TRUE(world.failedWith(r, PrimErrGeneric)) << c.number;
  }
  // The document and page are opened through full, and the short printer then draws on them
  // because both hold the same DC.
  ASSERT_FALSE(world.call(1210, full, {world.string("doc")}).failed);
  ASSERT_FALSE(world.call(1216, full).failed);
  oop passBytes = world.heap.newBytes(world.heap.byteArrayClass, 4);
  // A 16-bit little-endian count of 2, then the two bytes to send. The size is given as 4 because
  // the count contains a zero byte.
  memcpy(bytesOf(headerOf(passBytes)), "\x02\x00" "ok", 4);
  EXPECT_FALSE(world.call(1213, shortPrinter, {passBytes}).failed) << "1213 needs only the DC";
  oop eight = world.heap.newBytes(world.heap.byteArrayClass, 8);
  EXPECT_TRUE(world.failedWith(world.call(1213, world.printer(eight), {passBytes}), PrimErrGeneric))
      << "bytes that end before the DC";
  // The printer is reached through slot 0 of the graphics context here, not as the receiver.
  EXPECT_FALSE(world.call(1233, world.gc(shortPrinter), {world.form({"#."}), world.point(0, 0)}).failed);
  world.call(1211, full);
  world.call(1203, full);
}

// The page of the printer after one drawing, read from its PNG.
Picture printedPage(PrintWorld &world, oop p, const std::string &folder, const std::function<void()> &draw) {
  // The calls must run in this order: 1210 starts the document, 1216 the page, draw puts the marks
  // on it, and 1211 finishes the job.
  EXPECT_FALSE(world.call(1210, p, {world.string("form")}).failed);
  // Taken straight after the start, while the newest StartDocW in the log is this one; the number
  // is part of the page's file name.
  int job = lastJob();
  EXPECT_FALSE(world.call(1216, p).failed);
  draw();
  EXPECT_FALSE(world.call(1211, p).failed);
  // Read after 1211, when the page has been written out; the -1 is the first page of the job.
  return readPng(folder + "/" + std::to_string(job) + "-1.png");
}

TEST(Print, OneBitFormInTwoColours) {
  PrintWorld world;
  const std::string &folder = world.folder;
  oop p = world.open("P;100 x 50 mm;72;" + folder);
  oop form = world.form({"#..#", ".##.", "####"});
  struct Case {
    uint32_t number;
    // The colour arguments of 1234 for the 1 and the 0 pixels; 1233 takes none and draws 1 pixels
    // black.
    int32_t one, zero;
    // What the page shows, as a COLORREF. Both signs appear among the arguments: -0x0000FF is seen
    // as 0x0000FF and 0x00FF00 as itself, while a zero colour of 0 shows white.
    COLORREF oneSeen, zeroSeen;
  } cases[] = {{1233, 0, 0, 0x000000, 0xFFFFFF},
               {1234, -0x0000FF, 0x00FF00, 0x0000FF, 0x00FF00},
               {1234, 0xFF0000, 0, 0xFF0000, 0xFFFFFF}};
  for (const Case &c : cases) {
    oop g = world.gc(p);
    Picture page = printedPage(world, p, folder, [&] {
      PrimOutcome r = c.number == 1233 ? world.call(1233, g, {form, world.point(10, 20)})
                                       : world.call(1234, g, {form, smallIntegerOop(c.one), smallIntegerOop(c.zero),
                                                              world.point(10, 20)});
      EXPECT_FALSE(r.failed) << c.number;
    });
    // 100 mm is 100 * 720 // 254 = 283 points. At 72 dpi a point is one pixel, so a Form pixel x
    // lands at page column 10 + x.
    ASSERT_EQ(page.width, 283u);
    const char *rows[] = {"#..#", ".##.", "####"};
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 4; x++)
        EXPECT_EQ(pixelOf(page, 10 + x, 20 + y), rows[y][x] == '#' ? c.oneSeen : c.zeroSeen) << x << "," << y;
    // Column 14 is the first one to the right of the four-pixel Form at column 10.
    EXPECT_EQ(pixelOf(page, 14, 20), 0xFFFFFFu) << "nothing beyond the form";
  }
  // The form's rows are as they were.
  EXPECT_EQ(bytesOf(headerOf(slotsOf(headerOf(form))[0]))[0], 0x90);
  world.call(1203, p);
}

// Deeper Forms print through the screen palette's colour table (the plain
// one): entry 10 grey 0x11, 24 blue 0x40, 27 red 0x33, 195 red and green
// 0xFF with blue 0xBF.
TEST(Print, EightBitFormThroughThePaletteTable) {
  PrintWorld world;
  oop p = world.open("P;100 x 50 mm;72;" + world.folder);
  const uint8_t pixels[] = {10, 24, 27, 195};
  const COLORREF seen[] = {RGB(0x11, 0x11, 0x11), RGB(0, 0, 0x40), RGB(0x33, 0, 0), RGB(0xFF, 0xFF, 0xBF)};
  oop bits = world.heap.newBytes(world.heap.byteArrayClass, 4);
  memcpy(bytesOf(headerOf(bits)), pixels, 4);
  // Built as a one-bit Form to get the slots, then given the new bits and a depth of 8. Four
  // pixels of 8 bits fill exactly one 32-bit row, so the width of 4 and height of 1 still fit.
  oop form = world.form({"####"});
  slotsOf(headerOf(form))[0] = bits;
  slotsOf(headerOf(form))[4] = smallIntegerOop(8);
  oop g = world.gc(p);
  Picture page = printedPage(world, p, world.folder, [&] { EXPECT_FALSE(world.call(1233, g, {form, world.point(5, 7)}).failed); });
  ASSERT_EQ(page.width, 283u);
  for (int x = 0; x < 4; x++) EXPECT_EQ(pixelOf(page, 5 + x, 7), seen[x]) << x;
  world.call(1203, p);
}

TEST(Print, FormArgumentsRefused) {
  PrintWorld world;
  const std::string &folder = world.folder;
  oop p = world.open("P;100 x 50 mm;72;" + folder);
  oop g = world.gc(p);
  // Spoils one slot of a Form that is otherwise good, so the refusal can be put down to that slot.
  auto withSlot = [&](int slot, oop value) {
    oop f = world.form({"##", "##"});
    slotsOf(headerOf(f))[slot] = value;
    return f;
  };
  oop shortBits = world.form({"##", "##"});
  // Two rows of padded bits need 8 bytes.
  slotsOf(headerOf(shortBits))[0] = world.heap.newBytes(world.heap.byteArrayClass, 4);  // one row of two
  // In order: slot 3 at 0 and at 256, a depth of 0, a negative width, no bits, too few bits, and
  // something that is not a Form at all.
  oop forms[] = {withSlot(3, smallIntegerOop(0)), withSlot(3, smallIntegerOop(256)), withSlot(4, smallIntegerOop(0)),
                 withSlot(1, smallIntegerOop(-1)), withSlot(0, world.heap.nil), shortBits, smallIntegerOop(5)};
  for (oop f : forms) EXPECT_TRUE(world.failedWith(world.call(1233, g, {f, world.point(0, 0)}), PrimErrGeneric));
  // The Form is good in the next calls; what is wrong is first the position, which must be a
  // point, and then the graphics context's target.
  EXPECT_TRUE(world.failedWith(world.call(1233, g, {world.form({"#"}), smallIntegerOop(0)}), PrimErrGeneric));
  EXPECT_TRUE(world.failedWith(world.call(1233, world.gc(world.heap.nil), {world.form({"#"}), world.point(0, 0)}),
                               PrimErrGeneric));
  // The scale divides the page size to give the window extent, so a scale of 0 has no mapping and
  // the call must be refused before it draws.
  oop zeroScale = world.gc(p);
  slotsOf(headerOf(zeroScale))[14] = world.floatOf(0.0f);
  slotsOf(headerOf(zeroScale))[15] = world.floatOf(1.0f);
  EXPECT_TRUE(world.failedWith(world.call(1233, zeroScale, {world.form({"#"}), world.point(0, 0)}), PrimErrGeneric));
  world.call(1203, p);
}

// Scales x 2 and y 4, offset (40, 40), at 72 dpi on 210 x 297 mm: the
// window extent is (595 // 2, 841 // 4) = (297, 210) points over (595, 841)
// pixels; the offset becomes (20, 10).
TEST(Print, FloatScalesDrawAtTheMappedPoints) {
  PrintWorld world;
  const std::string &folder = world.folder;
  oop p = world.open("P;210 x 297 mm;72;" + folder);
  struct Case {
    bool form;
    // Inclusive bounds, as inkOf answers them. The Form ends at device column 34 * 595 // 297 = 68
    // and row 34 * 841 // 210 = 136, so its last ink is at 67 and 135; the rectangle ends at 70
    // and 140, so at 69 and 139.
    RECT ink;
  } cases[] = {
      // Form 4 x 4 at (10, 20) + (20, 10): logical (30, 30)-(34, 34) is
      // device (30*595//297, 30*841//210)-(34*595//297, 34*841//210).
      {true, {60, 120, 67, 135}},
      // Rectangle (10, 20) extent (5, 5): (30, 30)-(35, 35).
      {false, {60, 120, 69, 139}},
  };
  for (const Case &c : cases) {
    oop g = world.gc(p);
    oop *s = slotsOf(headerOf(g));
    // The offset is in device units and is divided by the scales: 40 / 2 = 20 across and 40 / 4 =
    // 10 down.
    s[10] = s[11] = smallIntegerOop(40);
    s[14] = world.floatOf(2.0f);
    s[15] = world.floatOf(4.0f);
    Picture page = printedPage(world, p, folder, [&] {
      PrimOutcome r = c.form ? world.call(1233, g, {world.form({"####", "####", "####", "####"}), world.point(10, 20)})
                             : world.call(988, g, {world.point(10, 20), world.point(5, 5)});
      EXPECT_FALSE(r.failed);
    });
    RECT ink = inkOf(page);
    EXPECT_EQ(ink.left, c.ink.left) << c.form;
    EXPECT_EQ(ink.top, c.ink.top) << c.form;
    EXPECT_EQ(ink.right, c.ink.right) << c.form;
    EXPECT_EQ(ink.bottom, c.ink.bottom) << c.form;
  }
  world.call(1203, p);
}

// Adds what the file jobs need: an object that holds a path, and a holder whose slot 0 receives
// the error number when a job fails.
struct FileJobWorld : PrintWorld {
  FileJobWorld() {
    channelClass = heap.makeClass(heap.objectClass, FormatPointers | 2);
    // An index is allocated just when none is set yet. The class is stored there for every world,
    // because each world makes its own.
    if (ioHandleClassIndex < 1) ioHandleClassIndex = sysOopAllocateIndex();
    sysOopAtPut(channelClass, (uint32_t)ioHandleClassIndex);
    nameClass = heap.makeClass(heap.objectClass, FormatPointers | 1);
  }
  // The path sits as a byte string in slot 0. PostScriptFileRefused also passes one of these as a
  // holder of the wrong class.
  oop fileName(const std::string &path) {
    oop n = heap.newObject(nameClass, 1);
    slotsOf(headerOf(n))[0] = string(path);
    return n;
  }
  oop holder() {
    oop h = heap.newObject(channelClass, 2);
    // Slot 0 starts as nil, so a test can tell a job that wrote an error number from one that left
    // the holder alone.
    slotsOf(headerOf(h))[0] = slotsOf(headerOf(h))[1] = heap.nil;
    return h;
  }
  oop channelClass, nameClass;
};

std::string contentsOf(const std::string &path) {
  // Binary mode keeps line ends and control bytes as they are. A file that cannot be opened gives
  // an empty string, so the comparison with the expected text fails.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// 2100 bytes go as "initgraphics\n", then pieces of 1022, 1022 and 56
// bytes, each behind its 16-bit little-endian count.
TEST(Print, PostScriptFilePassesThrough) {
  FileJobWorld world;
  const std::string &folder = world.folder;
  setenv("HOST_PRINTER", ("PS;210 x 297 mm;72;" + folder).c_str(), 1);
  std::string path = folder + "/job.ps", content;
  for (int i = 0; i < 2100; i++) content.push_back((char)('A' + i % 26));
  // The stream is a temporary and closes at the end of this statement, so the bytes are in the
  // file before the job reads it.
  std::ofstream(path, std::ios::binary) << content;
  // The length of the call log before the job; entries from here on belong to it.
  int start = hostPrintCalls(nullptr, 0);
  oop holder = world.holder();
  ASSERT_FALSE(world.call(770, world.fileName(path), {holder}).failed);
  EXPECT_EQ(slotsOf(headerOf(holder))[0], world.heap.nil);
  // The raw file holds the data alone: the counts in front of the pieces are used up by the
  // pass-through.
  EXPECT_EQ(contentsOf(folder + "/" + std::to_string(lastJob()) + ".raw"), "initgraphics\n" + content);
  std::vector<HostPrintCall> calls(4096);
  int n = hostPrintCalls(calls.data(), 4096);
  std::vector<int> sizes;
  std::string docName;
  for (int i = start; i < n; i++) {
    // ExtEscape also serves other requests, so the escape number is checked before the size is
    // collected.
    if (calls[i].name == "ExtEscape" && calls[i].value == PASSTHROUGH) sizes.push_back(std::stoi(calls[i].text));
    if (calls[i].name == "StartDocW") docName = calls[i].text;
  }
  // Each size includes the two bytes of the count: 13 + 2, 1022 + 2 twice, and 56 + 2, where 13 +
  // 2100 bytes are the data.
  EXPECT_EQ(sizes, (std::vector<int>{15, 1024, 1024, 58}));
  EXPECT_EQ(docName, "PostScript Output");
  // The DC is released as the very last step of the job.
  EXPECT_EQ(calls[n - 1].name, "DeleteDC");
  // 1611 runs the same job without a holder and must send the same bytes.
  EXPECT_FALSE(world.call(1611, world.fileName(path)).failed);
  EXPECT_EQ(contentsOf(folder + "/" + std::to_string(lastJob()) + ".raw"), "initgraphics\n" + content);
}

TEST(Print, PostScriptFileRefused) {
  FileJobWorld world;
  const std::string &folder = world.folder;
  std::string path = folder + "/job.ps";
  std::ofstream(path) << "showpage\n";
  struct Case {
    std::string printer, path;
    // Chooses the primitive: 770 with a holder, 1611 without one.
    bool withHolder;
    oop holder;
    int error;
    // What slot 0 of the holder must contain afterwards; 0 means that it is not checked.
    oop slot;
  } cases[] = {
      {"PS;210 x 297 mm;72;" + folder + ";nopassthrough", path, true, world.holder(), PrimErrGeneric, smallIntegerOop(-1)},
      {"", path, true, world.holder(), PrimErrGeneric, smallIntegerOop(-1)},
      {"PS;210 x 297 mm;72;" + folder, folder + "/missing.ps", true, world.holder(), PrimErrGeneric, smallIntegerOop(-1)},
      {"PS;210 x 297 mm;72;" + folder, "Q:/job.ps", true, world.holder(), PrimErrBadValue, smallIntegerOop(19)},
      {"PS;210 x 297 mm;72;" + folder, std::string(260, 'p'), true, world.holder(), PrimErrBadValue, smallIntegerOop(22)},
      {"PS;210 x 297 mm;72;" + folder, path, true, world.fileName("x"), PrimErrBadArgument, 0},
      {"PS;210 x 297 mm;72;" + folder + ";nopassthrough", path, false, 0, PrimErrGeneric, 0},
      {"PS;210 x 297 mm;72;" + folder, std::string(260, 'p'), false, 0, PrimErrBadValue, 0},
  };
  for (const Case &c : cases) {
    // Set anew for every case, since the cases differ in the printer as well as in the path.
    setenv("HOST_PRINTER", c.printer.c_str(), 1);
    int start = hostPrintCalls(nullptr, 0);
    PrimOutcome r = c.withHolder ? world.call(770, world.fileName(c.path), {c.holder})
                                 : world.call(1611, world.fileName(c.path));
    EXPECT_TRUE(world.failedWith(r, c.error)) << c.printer << " " << c.path.substr(0, 40);
    if (c.slot) {
      EXPECT_EQ(slotsOf(headerOf(c.holder))[0], c.slot) << c.path.substr(0, 40);
    }
    std::vector<HostPrintCall> calls(4096);
    int n = hostPrintCalls(calls.data(), 4096);
    // Whatever the reason for the refusal, it must come before a document is started, so no empty
    // job reaches the printer.
    for (int i = start; i < n; i++) EXPECT_NE(calls[i].name, "StartDocW") << "no document for a refused job";
  }
}

// The abort procedure 1200 installs empties the thread's queue and stops
// the job at an error; at the failing page EndPage sees it stop.
TEST(Print, AbortProcedureAndFailingPage) {
  PrintWorld world;
  // Gives the queue a message for the abort procedure to take. With code 0 it answers true, which
  // lets the job go on; with an error code it answers false.
  PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
  EXPECT_TRUE(ntPrintAbortProc(nullptr, 0));
  MSG m;
  // PM_NOREMOVE looks without taking, so the check itself does not alter the queue.
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) << "the message was taken";
  EXPECT_FALSE(ntPrintAbortProc(nullptr, SP_OUTOFDISK));
  const std::string &folder = world.folder;
  // The second page is made to fail, so the first one shows that the job was sound until then.
  oop p = world.open("P;100 x 50 mm;72;" + folder + ";failpage=2");
  ASSERT_FALSE(world.call(1210, p, {world.string("fails")}).failed);
  int job = lastJob();
  ASSERT_FALSE(world.call(1216, p).failed);
  ASSERT_FALSE(world.call(1217, p).failed);
  ASSERT_FALSE(world.call(1216, p).failed);
  // Cleared so that the error read after 1217 was set by that call and is not an older one.
  SetLastError(0);
  EXPECT_TRUE(world.failedWith(world.call(1217, p), PrimErrGeneric));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PRINT_CANCELLED);
  EXPECT_TRUE(world.failedWith(world.call(1218, p), PrimErrGeneric)) << "the job is gone";
  std::string prefix = folder + "/" + std::to_string(job);
  // The page finished before the failure keeps its file, and the failed one has none.
  EXPECT_EQ(access((prefix + "-1.png").c_str(), F_OK), 0);
  EXPECT_NE(access((prefix + "-2.png").c_str(), F_OK), 0);
  world.call(1203, p);
}

TEST(Print, TextFileRefused) {
  FileJobWorld world;
  const std::string &folder = world.folder;
  std::string path = folder + "/job.txt", printer = "P;210 x 297 mm;72;" + folder;
  std::ofstream(path) << "one line\n";
  struct Case {
    std::string printer, path;
    bool withHolder;
    int error;
    // For PrimErrOsError the same number is expected in both places. For PrimErrBadValue it is
    // checked in the holder alone, so the last case, which has no holder, leaves it at 0.
    int32_t number;  // the holder's slot 0, and the argument of error 9
  } cases[] = {
      {"", path, true, PrimErrOsError, (int32_t)PDERR_NODEFAULTPRN},
      {printer, folder + "/missing.txt", true, PrimErrOsError, (int32_t)ERROR_FILE_NOT_FOUND},
      {printer, "Q:/job.txt", true, PrimErrBadValue, 19},
      {printer, std::string(260, 't'), true, PrimErrBadValue, 22},
      {"", path, false, PrimErrOsError, (int32_t)PDERR_NODEFAULTPRN},
      {printer, "Q:/job.txt", false, PrimErrBadValue, 0},
  };
  for (const Case &c : cases) {
    setenv("HOST_PRINTER", c.printer.c_str(), 1);
    oop holder = world.holder();
    PrimOutcome r = c.withHolder ? world.call(771, world.fileName(c.path), {holder})
                                 : world.call(1612, world.fileName(c.path));
    ASSERT_TRUE(r.failed) << c.path.substr(0, 40);
    // An operating system error is an object with the number in slot 0, so it cannot be compared
    // with a fixed error object as the others are.
    if (c.error == PrimErrOsError) {
      EXPECT_EQ(slotsOf(headerOf(r.error))[0], smallIntegerOop(c.number)) << c.path.substr(0, 40);
    } else {
      EXPECT_EQ(r.error, primitiveError(c.error));
    }
    if (c.withHolder) {
      EXPECT_EQ(slotsOf(headerOf(holder))[0], smallIntegerOop(c.number)) << c.path.substr(0, 40);
    }
  }
  // The printer set by the last case is a working one and the file exists, so the SmallInteger in
  // place of the holder is what is refused.
  EXPECT_TRUE(world.failedWith(world.call(771, world.fileName(path), {smallIntegerOop(0)}), PrimErrBadArgument));
}

// The line height, lines per page and character advance of the printer's
// face on the DC a text job gets.
bool lineMetrics(int *h, int *perPage, int *advance) {
  PRINTDLGW dialog;
  // On success the dialog record holds a DC and two global memory handles, which the end of this
  // function releases.
  if (!ntPrintDefaultPrinter(&dialog)) return false;
  TEXTMETRICW metrics;
  POINT page = {0, 0};
  // The page size is asked for only after the metrics succeed; Escape reports success with a value
  // above 0.
  bool ok = GetTextMetricsW(dialog.hDC, &metrics) && Escape(dialog.hDC, GETPHYSPAGESIZE, 0, nullptr, &page) > 0;
  // On failure the outputs are not touched. Seven line heights are kept free on a page: with 841
  // rows and a height of, say, 14, that gives 841 / 14 - 7 = 53 lines.
  if (ok) {
    *h = metrics.tmHeight + metrics.tmExternalLeading;
    *perPage = page.y / *h - 7;
    *advance = metrics.tmAveCharWidth;
  }
  // Released whether or not the measuring worked.
  DeleteDC(dialog.hDC);
  GlobalFree(dialog.hDevMode);
  GlobalFree(dialog.hDevNames);
  return ok;
}

// A text job's world: a printer of the page size (and options) over the
// test's folder, and the lines its face gives.
struct TextJobWorld : FileJobWorld {
  TextJobWorld(const std::string &size, const std::string &options = "") {
    // The folder comes from the base class and exists by now. The options are appended as they
    // are, so they must begin with a semicolon.
    setenv("HOST_PRINTER", ("P;" + size + ";72;" + folder + options).c_str(), 1);
    // The default values of the members are set before this body runs, so the measured ones are
    // not overwritten.
    measured = lineMetrics(&h, &perPage, &advance);
  }
  bool measured;
  int h = 0, perPage = 0, advance = 0;
};

// Counts the calls of one name logged since start, an index taken from hostPrintCalls before the
// job. Entries past the first 8192 of the log are not seen.
int namedCalls(int start, const char *name) {
  std::vector<HostPrintCall> calls(8192);
  int n = std::min(hostPrintCalls(calls.data(), 8192), 8192), count = 0;
  for (int i = start; i < n; i++) count += calls[i].name == name;
  return count;
}

// Lines at (n + 2) x h from the top, L - 7 of them on a page; a form feed
// starts a page and what follows it on its line is the new page's first
// line; only the line end is left out of what is drawn.
TEST(Print, TextFileJobs) {
  TextJobWorld world("210 x 297 mm");
  ASSERT_TRUE(world.measured) << "the printer's face measures its lines";
  const std::string &folder = world.folder;
  int h = world.h, perPage = world.perPage, advance = world.advance;
  std::string full;
  // Exactly as many lines as a page takes, each with its line end, so the last one fills the page.
  for (int i = 0; i < perPage; i++) full += "line " + std::to_string(i) + "\n";
  struct Case {
    std::string name, text;
    // A page can be started and not ended: after a full page or a lone form feed and its line end
    // nothing more is drawn, which gives 2 starts where 1 page is ended and written.
    int starts, ends, pages;
    int inkPage;            // the page whose ink is checked (0: none has ink)
    // The first line has n = 1 and begins at row 3 * h. A full page therefore ends at (perPage +
    // 3) * h, and a single line at 4 * h.
    int top, bottom;        // rows the ink stays within
    // With one advance per character, the ink of "abc" ends between 2 and 3 advances. A lost
    // character would fall short of that, and a visible mark for the CR would go beyond it.
    int rightAbove, rightAtMost;  // its right edge
  } cases[] = {
      {"a full page", full, 2, 1, 1, 1, 3 * h, (perPage + 3) * h, 0, 595},
      {"a lone form feed", "\f\n", 2, 1, 1, 0, 0, 0, 0, 0},
      {"form feed then abc", "\fabc\n", 2, 2, 2, 2, 3 * h, 4 * h, 2 * advance, 3 * advance},
      {"no line end", "last", 1, 1, 1, 1, 3 * h, 4 * h, 3 * advance, 4 * advance},
      {"CR LF", "abc\r\n", 1, 1, 1, 1, 3 * h, 4 * h, 2 * advance, 3 * advance},
  };
  for (const Case &c : cases) {
    std::string path = folder + "/job.txt";
    // Every case writes the same file again; the temporary stream closes here, before the job
    // opens it.
    std::ofstream(path, std::ios::binary) << c.text;
    int start = hostPrintCalls(nullptr, 0);
    ASSERT_FALSE(world.call(1612, world.fileName(path)).failed) << c.name;
    int job = lastJob();
    EXPECT_EQ(namedCalls(start, "StartPage"), c.starts) << c.name;
    EXPECT_EQ(namedCalls(start, "EndPage"), c.ends) << c.name;
    EXPECT_EQ(namedCalls(start, "EndDoc"), 1) << c.name;
    EXPECT_EQ(namedCalls(start, "DeleteDC"), 1) << c.name;
    std::string prefix = folder + "/" + std::to_string(job) + "-";
    // No file may exist for the page after the last, which shows that a page started but left
    // empty is not printed.
    EXPECT_NE(access((prefix + std::to_string(c.pages + 1) + ".png").c_str(), F_OK), 0) << c.name;
    for (int page = 1; page <= c.pages; page++) {
      RECT ink = inkOf(readPng(prefix + std::to_string(page) + ".png"));
      // Pages other than the one to be checked must be blank, and inkOf reports that as left
      // beyond right.
      if (page != c.inkPage) {
        EXPECT_GT(ink.left, ink.right) << c.name << " page " << page << " is blank";
        continue;
      }
      EXPECT_GE(ink.top, c.top) << c.name;
      EXPECT_LT(ink.bottom, c.bottom) << c.name;
      EXPECT_GT(ink.right, c.rightAbove) << c.name;
      EXPECT_LT(ink.right, c.rightAtMost) << c.name;
    }
  }
}

// A line longer than the buffer comes in pieces of 1023 characters, each
// drawn whole on a line of its own.
TEST(Print, TextFileLongLine) {
  // The page is 2500 * 720 // 254 = 7086 pixels wide, so that 1023 characters fit on one line
  // without being cut at the edge.
  TextJobWorld world("2500 x 100 mm");
  ASSERT_TRUE(world.measured) << "the printer's face measures its lines";
  const std::string &folder = world.folder;
  int h = world.h, advance = world.advance;
  std::string path = folder + "/long.txt";
  // The 1023 characters fill the first piece exactly, which leaves "yy" for the second.
  std::ofstream(path, std::ios::binary) << std::string(1023, 'x') << "yy\n";
  ASSERT_FALSE(world.call(1612, world.fileName(path)).failed);
  Picture page = readPng(folder + "/" + std::to_string(lastJob()) + "-1.png");
  // The two lines apart: rows of the first, then of the second.
  auto inkIn = [&](int top, int bottom) {
    // A picture of the rows from top up to but not including bottom, at full width. The pixel data
    // is cut to whole rows so that inkOf can walk it; its row numbers then count from top.
    Picture band = page;
    band.height = (uint32_t)(bottom - top);
    band.rgb.assign(page.rgb.begin() + (size_t)top * page.width * 3, page.rgb.begin() + (size_t)bottom * page.width * 3);
    return inkOf(band);
  };
  // The pieces are the first and second lines of the page, so they begin at 3 * h and 4 * h.
  RECT one = inkIn(3 * h, 4 * h), two = inkIn(4 * h, 5 * h);
  EXPECT_GT(one.right, 1022 * advance) << "the 1023rd character is drawn";
  EXPECT_LT(one.right, 1023 * advance);
  // Two characters end between one and two advances, so the second piece holds both of them and
  // starts at the left edge again.
  EXPECT_GT(two.right, advance);
  EXPECT_LT(two.right, 2 * advance);
}

// An injected failure of the first page ends the text job at once: the
// abort procedure stops it and the job reports the cancelled print.
TEST(Print, TextFilePageFailure) {
  TextJobWorld world("210 x 297 mm", ";failpage=1");
  ASSERT_TRUE(world.measured) << "the printer's face measures its lines";
  const std::string &folder = world.folder;
  std::string path = folder + "/job.txt";
  std::ofstream(path) << "a\n";
  int start = hostPrintCalls(nullptr, 0);
  oop holder = world.holder();
  PrimOutcome r = world.call(771, world.fileName(path), {holder});
  ASSERT_TRUE(r.failed);
  // The number reaches the caller twice, in the error object and in the holder.
  EXPECT_EQ(slotsOf(headerOf(r.error))[0], smallIntegerOop(ERROR_PRINT_CANCELLED));
  EXPECT_EQ(slotsOf(headerOf(holder))[0], smallIntegerOop(ERROR_PRINT_CANCELLED));
  // The job is not ended in the normal way after the failed page, but its DC is still deleted, and
  // just once.
  EXPECT_EQ(namedCalls(start, "EndDoc"), 0);
  EXPECT_EQ(namedCalls(start, "DeleteDC"), 1);
}

} // namespace
