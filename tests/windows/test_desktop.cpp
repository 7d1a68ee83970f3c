// Cursors from forms and by name, the current cursor in windows, clipboard
// text, the pointer, the beep, the display change and the input method.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <cstring>
#include <string>
#include <vector>
#include "hostDesktop.h"
#include "hostGdi.h"
#include "hostMemory.h"
#include "mmIndexed.h"
#include "nthandle.h"
#include "ntclipboard.h"
#include "ntcursor.h"
#include "ntime.h"
#include "ntwinclass.h"
#include "prLinkRegistry.h"
#include "windowWorld.h"

namespace {

oop si(int32_t v) { return smallIntegerOop(v); }

// Every test builds its own Desk, so classes, holder and windows start fresh on top of
// WindowWorld. State kept outside it, such as the native-cursor switch, the host's current cursor
// and the clipboard, passes from test to test.
struct Desk : WindowWorld {
  Desk() {
    ntClipboardInitialize();
    formClass = heap.makeClass(heap.objectClass, FormatPointers | 5);
    cursorClass = heap.makeClass(heap.objectClass, FormatPointers | 6);
    holder = heap.newObject(cursorClass, 6);
    // The holder is the usual receiver. Its first slot has to be a byte object: the clipboard
    // calls below answer error 4 when nil stands in its place.
    slotsOf(headerOf(holder))[0] = heap.newBytes(heap.byteArrayClass, 4);
  }
  oop bytes(const std::vector<uint8_t> &b) {
    oop o = heap.newBytes(heap.byteArrayClass, (uint32_t)b.size());
    memcpy(bytesOf(headerOf(o)), b.data(), b.size());
    return o;
  }
  oop string(const std::string &s) {
    oop o = heap.newBytes(heap.byteStringClass, (uint32_t)s.size());
    memcpy(bytesOf(headerOf(o)), s.data(), s.size());
    return o;
  }
  // The slot order is what primitive 904 reads: body, width, height, a zero, depth. Nothing here
  // checks that the body fits the size, so the failure cases can build forms that contradict
  // themselves.
  oop form(oop bits, int32_t w, int32_t h, int32_t depth) {
    oop f = heap.newObject(formClass, 5);
    oop *s = slotsOf(headerOf(f));
    s[0] = bits;
    s[1] = si(w);
    s[2] = si(h);
    s[3] = si(0);
    s[4] = si(depth);
    return f;
  }
  // Only slots 1 (id) and 5 (name) differ from the holder's layout. The id may be nil, which the
  // last check of the freeing test uses.
  oop cursor(oop id, const std::string &name) {
    oop c = heap.newObject(cursorClass, 6);
    slotsOf(headerOf(c))[0] = heap.newBytes(heap.byteArrayClass, 4);
    slotsOf(headerOf(c))[1] = id;
    slotsOf(headerOf(c))[5] = string(name);
    return c;
  }
  // A 16 x 16 form whose rows are all the same four bytes.
  oop rows(std::vector<uint8_t> row, int32_t height, int32_t depth = 1) {
    // The height sets only how many rows the body gets; the form still claims 16 x 16. With height
    // 15 the body is 60 bytes where 16 rows of 4 need 64. Four bytes a row also hold 16 pixels at
    // depth 2, so the depth 2 case is refused for its depth and not for a short body.
    std::vector<uint8_t> b;
    for (int i = 0; i < height; i++) b.insert(b.end(), row.begin(), row.end());
    return form(bytes(b), 16, 16, depth);
  }
  // The default hot spot has unequal coordinates, so swapping x and y would show.
  PrimOutcome make(oop image, oop mask, oop hx = si(1), oop hy = si(2)) {
    return callPrimitiveNumber(904, holder, {image, mask, hx, hy, heap.nil, heap.nil});
  }
  oop formClass, cursorClass, holder;
};

// Image row: pixels 0-3 and 12-15 black; mask row: pixels 0-7 opaque.  The
// bytes past 16 pixels are padding and must not show.  By the rules AND =
// NOT mask inside and 1 outside, XOR = mask AND NOT image inside and 0
// outside: AND 00 FF FF FF, XOR 0F 00 00 00 on the form's rows; AND all
// ones and XOR zero below them.
TEST(Cursors, FromFormsOnAFullSizeCursor) {
  Desk d;
  PrimOutcome r = d.make(d.rows({0xF0, 0x0F, 0xAA, 0xAA}, 16), d.rows({0xFF, 0x00, 0x55, 0x55}, 16));
  ASSERT_FALSE(r.failed);
  // The primitive answers a SmallInteger id, not the handle. ntHandleAt turns it into the handle
  // for the given type, and the cast through uintptr_t widens the 32-bit value to a pointer.
  HCURSOR cursor = (HCURSOR)(uintptr_t)ntHandleAt((uint32_t)smallIntegerValue(r.result), HandleTypeCursor);
  int w, h;
  POINT hot;
  std::vector<BYTE> a, x;
  ASSERT_TRUE(hostCursorPlanes(cursor, &w, &h, &hot, &a, &x));
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  EXPECT_EQ(hot.x, 1);
  EXPECT_EQ(hot.y, 2);
  // Each plane has one bit a pixel, so 32 pixels take 4 bytes and row y starts at y * 4. In byte
  // 0, AND is NOT FF = 00 and XOR is FF AND NOT F0 = 0F. Had the padding leaked into byte 2, it
  // would read AND AA and XOR 55 instead of FF and 00.
  for (int y = 0; y < 32; y++) {
    std::vector<BYTE> andRow(a.begin() + y * 4, a.begin() + y * 4 + 4), xorRow(x.begin() + y * 4, x.begin() + y * 4 + 4);
    EXPECT_EQ(andRow, (y < 16 ? std::vector<BYTE>{0x00, 0xFF, 0xFF, 0xFF} : std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF})) << y;
    EXPECT_EQ(xorRow, (y < 16 ? std::vector<BYTE>{0x0F, 0, 0, 0} : std::vector<BYTE>{0, 0, 0, 0})) << y;
  }
}

TEST(Cursors, BadFormsFailWithError0) {
  Desk d;
  // A valid form that serves as the other half of the cases. The mask of another size has 64 bytes
  // for 8 rows that need 32, so its height is at fault and not its body.
  oop good = d.rows({0, 0, 0, 0}, 16);
  struct Case {
    const char *what;
    oop image, mask, hx;
  } cases[] = {
      {"depth 2", d.rows({0, 0, 0, 0}, 16, 2), good, si(0)},
      {"mask of another size", good, d.form(d.bytes(std::vector<uint8_t>(64)), 16, 8, 1), si(0)},
      {"body short of its rows", d.rows({0, 0, 0, 0}, 15), good, si(0)},
      {"wider than the cursor", d.form(d.bytes(std::vector<uint8_t>(8 * 16)), 33, 16, 1), good, si(0)},
      {"hot spot not a SmallInteger", good, good, d.heap.nil},
      {"not a form", d.heap.nil, good, si(0)},
  };
  for (const Case &c : cases) {
    PrimOutcome r = d.make(c.image, c.mask, c.hx);
    // The assertion stops the test on an unexpected success, since the error is read only from a
    // failed outcome.
    ASSERT_TRUE(r.failed) << c.what;
    EXPECT_EQ(d.heap.primErrorIndex(r.error), 0) << c.what;
  }
}

// "iBeam" names the standard I-beam whatever the id while native cursors
// are on; off, the id's own cursor.  WM_SETCURSOR in the client area shows
// the current cursor, elsewhere leaves the cursor alone; freeing it leaves none.
TEST(Cursors, SetByNameOrIdShownByWindowsAndFreed) {
  Desk d;
  PrimOutcome made = d.make(d.rows({0, 0, 0, 0}, 16), d.rows({0xFF, 0xFF, 0, 0}, 16));
  ASSERT_FALSE(made.failed);
  HCURSOR own = (HCURSOR)(uintptr_t)ntHandleAt((uint32_t)smallIntegerValue(made.result), HandleTypeCursor);
  oop named = d.cursor(made.result, "iBeam");
  ASSERT_FALSE(callPrimitiveNumber(707, named).failed);
  // Handles can be compared because LoadCursorW with a null instance answers the shared system
  // cursor, the same one at each call.
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_IBEAM)));
  ASSERT_FALSE(callPrimitiveNumber(744, d.holder, {d.heap.falseObj}).failed);
  ASSERT_FALSE(callPrimitiveNumber(707, named).failed);
  EXPECT_EQ(GetCursor(), own);
  // Native cursors go back on for whatever runs next. The switch alone does not change the current
  // cursor: the client-area case below still finds the form's own.
  callPrimitiveNumber(744, d.holder, {d.heap.trueObj});

  oop window = d.openWindow(100, 100, 300, 200, 2);
  struct Case {
    LPARAM hit;
    HCURSOR seen;
  } cases[] = {{HTCLIENT, own}, {HTCAPTION, nullptr}};
  for (const Case &c : cases) {
    // Clearing the cursor first makes the outcome readable: own means the window set it, null
    // means the window left it alone.
    SetCursor(nullptr);
    // The low word carries the hit code and the high word the mouse message. The shift binds
    // tighter than the or, so HTCLIENT gives 0x02000001.
    SendMessageW(d.handleOf(window), WM_SETCURSOR, (WPARAM)d.handleOf(window), c.hit | WM_MOUSEMOVE << 16);
    EXPECT_EQ(GetCursor(), c.seen) << c.hit;
  }

  ASSERT_FALSE(callPrimitiveNumber(708, named).failed);
  EXPECT_EQ(GetCursor(), nullptr);
  EXPECT_EQ(ntCurrentCursor, nullptr);
  // The id must stop resolving as well as the handle being destroyed; hostCursorPlanes below
  // checks the handle itself.
  EXPECT_EQ(ntHandleAt((uint32_t)smallIntegerValue(made.result), HandleTypeCursor), 0u);
  int w, h;
  POINT hot;
  std::vector<BYTE> a, x;
  EXPECT_FALSE(hostCursorPlanes(own, &w, &h, &hot, &a, &x));
  // A window still holding the freed cursor would show it again here.
  SendMessageW(d.handleOf(window), WM_SETCURSOR, (WPARAM)d.handleOf(window), HTCLIENT);
  EXPECT_EQ(GetCursor(), nullptr);
  // A standard name does not make up for a nil id, even with native cursors on.
  EXPECT_TRUE(callPrimitiveNumber(707, d.cursor(d.heap.nil, "iBeam")).failed);
}

// Releasing the handles at exit forgets the current cursor before it is
// destroyed.
TEST(Cursors, ReleaseAtExitResetsTheCursor) {
  Desk d;
  PrimOutcome made = d.make(d.rows({0, 0, 0, 0}, 16), d.rows({0xFF, 0xFF, 0, 0}, 16));
  ASSERT_FALSE(made.failed);
  HCURSOR own = (HCURSOR)(uintptr_t)ntHandleAt((uint32_t)smallIntegerValue(made.result), HandleTypeCursor);
  // "mine" names no standard cursor, so the id decides although nothing here turns native cursors
  // off.
  ASSERT_FALSE(callPrimitiveNumber(707, d.cursor(made.result, "mine")).failed);
  EXPECT_EQ(GetCursor(), own);
  ntHandleReleaseAll();
  EXPECT_EQ(ntCurrentCursor, nullptr);
  EXPECT_EQ(GetCursor(), nullptr);
  int w, h;
  POINT hot;
  std::vector<BYTE> a, x;
  EXPECT_FALSE(hostCursorPlanes(own, &w, &h, &hot, &a, &x));
}

// Latin-1 bytes go out as UTF-16 (by hand: each byte its own code point)
// and come back as the same String.
TEST(Clipboard, TextRoundTripAndBitmapOnly) {
  Desk d;
  // E9, FF and A0 are above 7F, so a signed char widened carelessly would show up as FFE9 instead
  // of 00E9.
  std::string text = "caf\xE9 \xFF\xA0!";
  ASSERT_FALSE(callPrimitiveNumber(911, d.holder, {d.string(text), d.heap.nil}).failed);
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The clipboard owns this block, so it is locked and unlocked but not freed. The string built
  // from it ends at the first zero unit, so the text must have been stored with a terminator.
  const char16_t *wide = static_cast<const char16_t *>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
  EXPECT_EQ(std::u16string(wide), std::u16string(u"caf\u00E9 \u00FF\u00A0!"));
  GlobalUnlock(GetClipboardData(CF_UNICODETEXT));
  CloseClipboard();
  PrimOutcome r = callPrimitiveNumber(910, d.holder, {d.heap.nil});
  ASSERT_FALSE(r.failed);
  ASSERT_TRUE(isByteObject(r.result));
  // Comparing by byteSize checks the length too: eight bytes, with no terminator counted.
  EXPECT_EQ(std::string((const char *)bytesOf(headerOf(r.result)), byteSize(headerOf(r.result))), text);

  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HDC screen = GetDC(nullptr);
  // The clipboard takes over the bitmap, so the test does not delete it. With no text to convert,
  // 910 answers nil rather than failing.
  SetClipboardData(CF_BITMAP, CreateCompatibleBitmap(screen, 4, 4));
  ReleaseDC(nullptr, screen);
  CloseClipboard();
  r = callPrimitiveNumber(910, d.holder, {si(0)});
  ASSERT_FALSE(r.failed);
  EXPECT_EQ(r.result, d.heap.nil);

  struct Case {
    uint32_t number;
    oop receiver;
    std::vector<oop> args;
    int error;
  } cases[] = {
      {910, d.holder, {d.string("x")}, 3},     {910, d.heap.nil, {d.heap.nil}, 4},
      {911, d.holder, {si(3), d.heap.nil}, 3}, {911, d.holder, {d.string("x"), d.string("y")}, 3},
      {911, d.heap.nil, {d.string("x"), d.heap.nil}, 4},
  };
  for (const Case &c : cases) {
    // The arguments are written out for each length: 910 takes one, 911 two.
    PrimOutcome o = c.args.size() == 1 ? callPrimitiveNumber(c.number, c.receiver, {c.args[0]})
                                       : callPrimitiveNumber(c.number, c.receiver, {c.args[0], c.args[1]});
    ASSERT_TRUE(o.failed) << c.number << " " << c.error;
    EXPECT_EQ(d.heap.primErrorIndex(o.error), c.error) << c.number;
  }
}

TEST(Desktop, PointerBeepAndDisplayChange) {
  Desk d;
  oop window = d.openWindow(100, 100, 300, 200, 2);
  d.call(944, window);
  d.hostRecords();
  // The point lies inside the window, which spans 100 to 400 across and 100 to 300 down, so the
  // move can reach it as an event.
  ASSERT_FALSE(callPrimitiveNumber(912, d.holder, {d.point(250, 180)}).failed);
  POINT p;
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 250);
  EXPECT_EQ(p.y, 180);
  d.runScript("");
  bool moved = false;
  // The record words are tagged oops, hence the comparison with a SmallInteger. Other events may
  // surround the move; one match is enough.
  for (const HostEventRecord &e : d.hostRecords()) moved |= e.word[1] == si(EventPointerMove);
  EXPECT_TRUE(moved);
  PrimOutcome bad = callPrimitiveNumber(912, d.holder, {d.heap.nil});
  ASSERT_TRUE(bad.failed);
  EXPECT_EQ(d.heap.primErrorIndex(bad.error), 3);

  // The count belongs to the host and may already be above zero, so only the difference is tested.
  int beeps = hostBeepCount();
  ASSERT_FALSE(callPrimitiveNumber(705, d.holder).failed);
  EXPECT_EQ(hostBeepCount(), beeps + 1);
  EXPECT_TRUE(callPrimitiveNumber(705, d.heap.nil).failed);

  PrimOutcome r = callPrimitiveNumber(960, d.heap.nil, {d.heap.nil});
  ASSERT_FALSE(r.failed);
  ASSERT_TRUE(isByteObject(r.result));
  EXPECT_EQ(std::vector<uint8_t>(bytesOf(headerOf(r.result)), bytesOf(headerOf(r.result)) + byteSize(headerOf(r.result))),
            std::vector<uint8_t>(4, 0));
}

// Filled by observe and read by the last test, which expects it empty at its start.
std::vector<std::vector<uint32_t>> imeSeen;
HWND imeWindow;
void observe(void *window, void *block) {
  imeWindow = (HWND)window;
  const uint32_t *w = static_cast<const uint32_t *>(GlobalLock((HGLOBAL)block));
  // The eight words are copied while the block is locked, because the pointer must not be used
  // after the unlock.
  imeSeen.push_back(std::vector<uint32_t>(w, w + 8));
  GlobalUnlock((HGLOBAL)block);
}

// gtest runs a suite's tests in the order they are defined, so this one comes before the library
// that the next test loads and leaves loaded.
TEST(InputMethod, WithoutTheEntryEveryCallAnswers0) {
  Desk d;
  ntImeInitialize();
  oop window = d.openWindow(100, 100, 300, 200, 2);
  EXPECT_EQ(linkRegistryLookup("imeSetSpot"), (void *)imeSetSpot);
  imeSetArea(10, 20, 110, 40);
  EXPECT_EQ(imeSetSpot((uint32_t)(uintptr_t)d.handleOf(window), 15, 25), 0u);
  EXPECT_EQ(imeSetRoot(), 0u);
  // Unlike the other two calls, this one hands its argument back.
  EXPECT_EQ(imeSetFont(7), 7u);
  ntImeFinalize();
}

// The area's corners are top << 16 | left and bottom << 16 | right; the
// spot y << 16 | x.  Words 0, 1, 5, 6 and 7 reach the block.
TEST(InputMethod, SpotAreaAndRootThroughAFakeUser32) {
  Desk d;
  // The library is loaded with global symbols and given its observer before ntImeInitialize runs,
  // so the entry is there when the input method is set up.
  void *fake = dlopen(TQ_BUILD_DIR "/clib/user32", RTLD_NOW | RTLD_GLOBAL);
  ASSERT_TRUE(fake) << dlerror();
  *(void **)dlsym(fake, "fakeImeObserver") = (void *)observe;
  ntImeInitialize();
  oop window = d.openWindow(100, 100, 300, 200, 2);
  uint32_t w = (uint32_t)(uintptr_t)d.handleOf(window);
  EXPECT_EQ(imeSetRoot(), 0u);   // no spot yet: no window to reset
  EXPECT_TRUE(imeSeen.empty());
  imeSetArea(10, 20, 110, 40);
  EXPECT_EQ(imeSetSpot(w, 15, 25), 1u);
  ASSERT_EQ(imeSeen.size(), 1u);
  EXPECT_EQ(imeWindow, d.handleOf(window));
  // Spot (15, 25) packs to 0x0019000F, the corners (10, 20) and (110, 40) to 0x0014000A and
  // 0x0028006E. Word 1 is 3 here and 2 further down, where no area is set.
  EXPECT_EQ(imeSeen[0], (std::vector<uint32_t>{8, 3, 0, 0, 0, 25u << 16 | 15, 20u << 16 | 10, 40u << 16 | 110}));
  EXPECT_EQ(imeSetRoot(), 1u);
  // One imeSetRoot sends two blocks, taking the count from 1 to 3.
  ASSERT_EQ(imeSeen.size(), 3u);
  EXPECT_EQ(imeSeen[1][0], 8u);
  EXPECT_EQ(imeSeen[1][1], 0u);
  EXPECT_EQ(imeSeen[2][0], 25u);
  EXPECT_EQ(imeSeen[2][5], 0u);
  EXPECT_EQ(imeSetSpot(w, 15, 25), 1u);
  // The reset also dropped the area: the same spot now goes out with words 6 and 7 zero until
  // imeSetArea is called again.
  EXPECT_EQ(imeSeen[3], (std::vector<uint32_t>{8, 2, 0, 0, 0, 25u << 16 | 15, 0, 0}));
  *(int *)dlsym(fake, "fakeImeAnswer") = 0;
  // The result follows what the entry answers, so a refusal comes back as 0.
  EXPECT_EQ(imeSetSpot(w, 1, 2), 0u);
  ntImeFinalize();
}

} // namespace
