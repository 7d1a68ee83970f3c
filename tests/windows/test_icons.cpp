// Window icons from pixmaps (951, 1110), their release and the minimised
// window's icon; the clipboard's bitmap (905, 776).  Expected pixels are
// worked out by hand from a 2 x 2 pixmap stretched to the 32 x 32 and
// 16 x 16 icons: each of its pixels fills one quarter.
#include <gtest/gtest.h>
#include <cstring>
#include <future>
#include <thread>
#include <vector>
#include "hostDesktop.h"
#include "hostError.h"
#include "hostGdi.h"
#include "hostRasterTest.h"
#include "hostWindowTest.h"
#include "mmAllocate.h"
#include "nthandle.h"
#include "ntcanvas.h"
#include "ntclipboard.h"
#include "ntgraph.h"
#include "ntwinclass.h"
#include "windowWorld.h"

namespace {

const COLORREF Red = RGB(255, 0, 0), Green = RGB(0, 255, 0), Blue = RGB(0, 0, 255), White = RGB(255, 255, 255);
const COLORREF quarterColours[4] = {Red, Green, Blue, White};

struct IconWorld : WindowWorld {
  ~IconWorld() { screen(32); }
  oop drawable(uint32_t number, int32_t w, int32_t h) {
    PrimOutcome r = callPrimitiveNumber(number, heap.nil, {point(w, h)});
    EXPECT_FALSE(r.failed);
    return wrap(r.result);
  }
  oop wrap(oop bytes) {
    oop object = heap.newObject(windowClass, 3);
    slotsOf(headerOf(object))[0] = bytes;
    return object;
  }
  HBITMAP bitmapOf(oop object) { return (HBITMAP)(uintptr_t)ntHandleBytes(object)[HandleBytesHandle]; }
  void paint(oop object, RECT r, COLORREF colour) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmapOf(object));
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  // Red, green on top; blue, white below.
  oop quarters() {
    oop p = drawable(900, 2, 2);
    paint(p, {0, 0, 1, 1}, Red);
    paint(p, {1, 0, 2, 1}, Green);
    paint(p, {0, 1, 1, 2}, Blue);
    paint(p, {1, 1, 2, 2}, White);
    return p;
  }
  oop freed(uint32_t number) {
    oop p = drawable(number, 2, 2);
    EXPECT_FALSE(callPrimitiveNumber(971, p).failed);
    return p;
  }
  HICON icon(oop window, uint32_t word) { return (HICON)(uintptr_t)recordOf(window)[word]; }
};

// Without a mask the AND bits are 0 and the colours inverted; with a mask
// whose top-left pixel is 0 the AND bits are the mask inverted (1 there, 0
// elsewhere) and the colours as they are, on screens of 16, 24 and 32 bits
// (pure colours survive 5-5-5).  Each icon is registered and given to the
// window.
TEST(Icons, FromAPixmapWithAndWithoutMask) {
  IconWorld world;
  oop window = world.openWindow(100, 100, 200, 100, 2);
  struct Case {
    const char *what;
    bool withMask;
    BYTE andBits[4];
    COLORREF colours[4];
  } cases[] = {
      {"no mask", false, {0, 0, 0, 0}, {RGB(0, 255, 255), RGB(255, 0, 255), RGB(255, 255, 0), RGB(0, 0, 0)}},
      {"mask", true, {1, 0, 0, 0}, {Red, Green, Blue, White}},
  };
  struct Size {
    uint32_t word;
    WPARAM which;
    int side;
  } sizes[] = {{RecIcon, ICON_BIG, 32}, {RecSmallIcon, ICON_SMALL, 16}};
  for (int depth : {16, 24, 32})
    for (const Case &c : cases) {
      world.screen(depth);
      oop pixmap = world.quarters();
      oop mask = world.drawable(901, 2, 2);
      world.paint(mask, {0, 0, 1, 1}, RGB(0, 0, 0));
      PrimOutcome r = c.withMask ? world.call(1110, window, {pixmap, mask}) : world.call(951, window, {pixmap});
      ASSERT_FALSE(r.failed) << c.what << " " << depth;
      EXPECT_EQ(r.result, window);
      for (const Size &s : sizes) {
        HICON icon = world.icon(window, s.word);
        EXPECT_NE(ntHandleId((uint32_t)(uintptr_t)icon, HandleTypeIcon), 0u) << c.what;
        EXPECT_EQ((HICON)SendMessageW(world.handleOf(window), WM_GETICON, s.which, 0), icon) << c.what;
        int w = 0, h = 0;
        std::vector<BYTE> a;
        std::vector<COLORREF> colours;
        ASSERT_TRUE(hostIconPixels(icon, &w, &h, &a, &colours)) << c.what;
        ASSERT_EQ(w, s.side);
        ASSERT_EQ(h, s.side);
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) {
            int q = (y >= h / 2) * 2 + (x >= w / 2);
            size_t k = (size_t)y * w + x;
            ASSERT_EQ(a[k], c.andBits[q]) << c.what << " " << depth << " " << s.side << " " << x << "," << y;
            ASSERT_EQ(colours[k], c.colours[q]) << c.what << " " << depth << " " << s.side << " " << x << "," << y;
          }
      }
    }
}

// A second 951 destroys and unregisters the icons it replaces; 940
// releases the window's icons with it.
TEST(Icons, ReplacedAndReleasedWithTheWindow) {
  IconWorld world;
  oop window = world.openWindow(100, 100, 200, 100, 2);
  oop pixmap = world.quarters();
  int before = hostIconCount();
  ASSERT_FALSE(world.call(951, window, {pixmap}).failed);
  HICON first[2] = {world.icon(window, RecIcon), world.icon(window, RecSmallIcon)};
  ASSERT_FALSE(world.call(951, window, {pixmap}).failed);
  EXPECT_EQ(hostIconCount(), before + 2);
  for (HICON old : first) {
    int w, h;
    std::vector<BYTE> a;
    std::vector<COLORREF> c;
    EXPECT_FALSE(hostIconPixels(old, &w, &h, &a, &c));
    EXPECT_EQ(ntHandleId((uint32_t)(uintptr_t)old, HandleTypeIcon), 0u);
    EXPECT_NE(world.icon(window, old == first[0] ? RecIcon : RecSmallIcon), old);
  }
  HICON second[2] = {world.icon(window, RecIcon), world.icon(window, RecSmallIcon)};
  ASSERT_FALSE(world.call(940, window).failed);
  EXPECT_EQ(hostIconCount(), before);
  for (HICON gone : second) EXPECT_EQ(ntHandleId((uint32_t)(uintptr_t)gone, HandleTypeIcon), 0u);
}

// The release at exit takes a window's icons in its first pass, clearing
// the record's words.
TEST(Icons, ReleasedAtExit) {
  IconWorld world;
  oop window = world.openWindow(100, 100, 200, 100, 2);
  int before = hostIconCount();
  ASSERT_FALSE(world.call(951, window, {world.quarters()}).failed);
  ASSERT_EQ(hostIconCount(), before + 2);
  uint32_t *record = world.recordOf(window);
  EXPECT_EQ(ntHandleReleaseAll(), 1);
  EXPECT_EQ(hostIconCount(), before);
  EXPECT_EQ(record[RecIcon], 0u);
  EXPECT_EQ(record[RecSmallIcon], 0u);
}

// Bad receivers (a closed window among them) and arguments (freed pixmaps
// among them): 951 fails with error 0 and does nothing for a pixmap whose
// handle is 0; 1110 answers 4 for the receiver and 3 with the argument's
// position for the pixmap or mask.  A colour pixmap as the mask needs more
// than 512 bytes: the icon cannot be made (2).  No icon is left behind and
// the window's icons stay as they were.
TEST(Icons, RefusedObjects) {
  IconWorld world;
  oop window = world.openWindow(100, 100, 200, 100, 2);
  oop pixmap = world.quarters(), mask = world.drawable(901, 2, 2);
  oop stalePixmap = world.freed(900), staleMask = world.freed(901), zero = world.windowWithHandle(0);
  oop notAWindow = world.drawable(900, 2, 2), closed = world.openWindow(300, 100, 200, 100, 2);
  world.call(940, closed);
  struct Case {
    const char *what;
    uint32_t number;
    oop receiver, pixmap, mask;
    int error, argument;
  } cases[] = {
      {"951 receiver a pixmap", 951, notAWindow, pixmap, 0, 0, 0},
      {"951 receiver a SmallInteger", 951, smallIntegerOop(3), pixmap, 0, 0, 0},
      {"951 receiver closed", 951, closed, pixmap, 0, 0, 0},
      {"951 pixmap a SmallInteger", 951, window, smallIntegerOop(3), 0, 0, 0},
      {"951 pixmap freed", 951, window, stalePixmap, 0, 0, 0},
      {"951 handle 0", 951, window, zero, 0, -1, 0},
      {"1110 receiver a pixmap", 1110, notAWindow, pixmap, mask, 4, 0},
      {"1110 receiver closed", 1110, closed, pixmap, mask, 4, 0},
      {"1110 pixmap a SmallInteger", 1110, window, smallIntegerOop(3), mask, 3, 1},
      {"1110 pixmap freed", 1110, window, stalePixmap, mask, 3, 1},
      {"1110 mask freed", 1110, window, pixmap, staleMask, 3, 2},
      {"1110 mask handle 0", 1110, window, pixmap, zero, 3, 2},
      {"1110 mask in colour", 1110, window, pixmap, pixmap, 2, 0},
  };
  int icons = hostIconCount();
  for (const Case &c : cases) {
    PrimOutcome r = c.number == 951 ? world.call(951, c.receiver, {c.pixmap})
                                    : world.call(1110, c.receiver, {c.pixmap, c.mask});
    EXPECT_EQ(hostIconCount(), icons) << c.what;
    EXPECT_EQ(world.recordOf(window)[RecIcon], 0u) << c.what;
    EXPECT_EQ(world.recordOf(window)[RecSmallIcon], 0u) << c.what;
    if (c.error < 0) {
      EXPECT_FALSE(r.failed) << c.what;
      continue;
    }
    ASSERT_TRUE(r.failed) << c.what;
    EXPECT_EQ(world.heap.primErrorIndex(r.error), c.error) << c.what;
    if (c.argument) {
      EXPECT_EQ(slotsOf(headerOf(r.error))[0], smallIntegerOop(c.argument)) << c.what;
    }
  }
}

// With no registry entry left the large icon fails (1); with one left the
// small one fails and the large one is destroyed with it.
TEST(Icons, RegistrationRefused) {
  IconWorld world;
  oop window = world.openWindow(100, 100, 200, 100, 2);
  oop pixmap = world.quarters();
  std::vector<oop> fill;
  for (uint32_t size = 65536; size >= 1; size /= 2)
    while (oop o = allocateObject(world.heap.byteArrayClass, 0, size, AllocBytes, 0)) fill.push_back(o);
  uint32_t filler = 0x9000;
  while (ntHandleRegister(++filler, HandleTypeBitmap)) {}
  int icons = hostIconCount();
  for (int left : {0, 1}) {
    if (left) ntHandleUnregister(filler - 1, HandleTypeBitmap);
    PrimOutcome r = world.call(951, window, {pixmap});
    ASSERT_TRUE(r.failed) << left;
    EXPECT_EQ(world.heap.primErrorIndex(r.error), 1) << left;
    EXPECT_EQ(hostIconCount(), icons) << left;
    EXPECT_EQ(world.recordOf(window)[RecIcon], 0u) << left;
  }
}

// A paint message reaching a minimised window (its client area is empty,
// so none comes by itself) draws its small icon into its whole-window
// context, centred by the small icon's size in the client rectangle: at
// ((152 - 16) >> 1, (0 - 16) >> 1) for the 160 x 24 frame of a minimised
// window with sizing borders of 4 and a caption of 20.
TEST(Icons, DrawnWhenMinimised) {
  IconWorld world;
  oop window = world.openWindow(100, 100, 200, 100, 2);
  world.call(944, window);
  ASSERT_FALSE(world.call(951, window, {world.quarters()}).failed);
  world.call(962, window);
  HWND w = world.handleOf(window);
  ASSERT_TRUE(IsIconic(w));
  ntSendMessage(w, WM_PAINT, 0, 0);
  HostIconDraw drawn = hostLastIconDraw();
  EXPECT_EQ(drawn.icon, world.icon(window, RecSmallIcon));
  EXPECT_EQ(drawn.window, w);
  EXPECT_EQ(drawn.at.x, 68);
  EXPECT_EQ(drawn.at.y, -8);
}

// 776 then 905 on screens of 16, 24 and 32 bits: the copy holds the
// pixels, even after the original is freed; a mask comes back as a mask
// (subtype 2, kind 0x10000), a pixmap as a pixmap (1, 0x20000).  No
// palette goes with it on these screens.
TEST(ClipboardBitmap, RoundTrips) {
  IconWorld world;
  for (int depth : {16, 24, 32}) {
    world.screen(depth);
    struct Case {
      const char *what;
      uint32_t maker;
      int32_t width, height;
      uint32_t subtype, kind;
    } cases[] = {{"pixmap", 900, 2, 2, 1, 0x20000}, {"mask", 901, 10, 2, 2, 0x10000}};
    for (const Case &c : cases) {
      oop original = c.maker == 900 ? world.quarters() : world.drawable(901, c.width, c.height);
      if (c.maker == 901) world.paint(original, {3, 0, 4, 2}, RGB(0, 0, 0));
      std::vector<COLORREF> expected;
      for (int y = 0; y < c.height; y++)
        for (int x = 0; x < c.width; x++)
          expected.push_back(c.maker == 900 ? quarterColours[y * 2 + x] : x == 3 ? 0 : White);
      ASSERT_FALSE(callPrimitiveNumber(776, original).failed) << c.what << " " << depth;
      EXPECT_FALSE(IsClipboardFormatAvailable(CF_PALETTE));
      callPrimitiveNumber(971, original);
      PrimOutcome r = callPrimitiveNumber(905, world.heap.nil);
      ASSERT_FALSE(r.failed) << c.what << " " << depth;
      oop *slots = slotsOf(headerOf(r.result));
      ASSERT_EQ(slotCount(headerOf(r.result)), 3u);
      EXPECT_EQ(slots[1], smallIntegerOop(c.width));
      EXPECT_EQ(slots[2], smallIntegerOop(c.height));
      oop copy = world.wrap(slots[0]);
      uint32_t *words = ntHandleBytes(copy);
      EXPECT_EQ(words[HandleBytesSubtype], c.subtype) << c.what;
      EXPECT_EQ(words[HandleBytesKind], c.kind) << c.what;
      EXPECT_EQ(ntHandleAt(words[HandleBytesId], HandleTypeBitmap), words[HandleBytesHandle]);
      for (int i = 0; i < c.width * c.height; i++)
        EXPECT_EQ(hostBitmapPixel(world.bitmapOf(copy), i % c.width, i / c.width), expected[i])
            << c.what << " " << depth << " pixel " << i;
      callPrimitiveNumber(971, copy);
    }
  }
}

// An empty clipboard or one holding only text gives error 0; while another
// thread has it open, 905 gives 0 and 776 error 22 with ERROR_ACCESS_DENIED.
// 776 refuses an object that is not a drawable or has no handle (4) and a
// freed bitmap (22 with ERROR_INVALID_HANDLE), leaving the clipboard's
// bitmap in place.
TEST(ClipboardBitmap, Refusals) {
  IconWorld world;
  auto expectError = [&](PrimOutcome r, int error, int systemError, const char *what) {
    ASSERT_TRUE(r.failed) << what;
    EXPECT_EQ(world.heap.primErrorIndex(r.error), error) << what;
    if (systemError) {
      EXPECT_EQ(slotsOf(headerOf(r.error))[0], smallIntegerOop(systemError)) << what;
    }
  };
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  expectError(callPrimitiveNumber(905, world.heap.nil), 0, 0, "empty");
  ntClipboardSetText(world.heap.nil, "text", 4, world.heap.nil);
  expectError(callPrimitiveNumber(905, world.heap.nil), 0, 0, "text only");

  oop pixmap = world.quarters();
  ASSERT_FALSE(callPrimitiveNumber(776, pixmap).failed);
  std::promise<void> opened, done;
  std::thread holder([&] {
    OpenClipboard(nullptr);
    opened.set_value();
    done.get_future().wait();
    CloseClipboard();
  });
  opened.get_future().wait();
  expectError(callPrimitiveNumber(905, world.heap.nil), 0, 0, "open elsewhere");
  expectError(callPrimitiveNumber(776, pixmap), 22, 5, "776 while open elsewhere");
  done.set_value();
  holder.join();

  expectError(callPrimitiveNumber(776, smallIntegerOop(1)), 4, 0, "a SmallInteger");
  expectError(callPrimitiveNumber(776, world.windowWithHandle(0)), 4, 0, "handle 0");
  expectError(callPrimitiveNumber(776, world.freed(900)), 22, 6, "freed");
  PrimOutcome still = callPrimitiveNumber(905, world.heap.nil);
  ASSERT_FALSE(still.failed);
  EXPECT_EQ(hostBitmapPixel(world.bitmapOf(world.wrap(slotsOf(headerOf(still.result))[0])), 1, 0), Green);
}

}  // namespace
