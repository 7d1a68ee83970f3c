// Pixmaps, masks, capture and Forms through the primitive harness, on
// screens of 16, 24 and 32 bits; expected pixels from gen_form_pixels.py.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "mmAllocate.h"
#include "mmSysOop.h"
#include "nthandle.h"
#include "ntcanvas.h"
#include "ntgraph.h"
#include "windowWorld.h"
#include "hostGdi.h"
#include "hostRasterTest.h"
#include "hostWindowTest.h"

namespace {
#include "form_pixels.inc"

struct PixWorld : WindowWorld {
  PixWorld() { gcClass = heap.makeClass(heap.objectClass, FormatPointers | 16); formClass = heap.makeClass(heap.objectClass, FormatPointers | 5); }
  ~PixWorld() { screen(32); }
  oop drawable(uint32_t number, int32_t w, int32_t h) {
    PrimOutcome r = callPrimitiveNumber(number, heap.nil, {point(w, h)});
    EXPECT_FALSE(r.failed);
    oop object = heap.newObject(windowClass, 3);
    slotsOf(headerOf(object))[0] = r.result;
    return object;
  }
  HBITMAP bitmapOf(oop object) { return (HBITMAP)(uintptr_t)ntHandleBytes(object)[HandleBytesHandle]; }
  oop gc(oop target) {
    oop g = heap.newObject(gcClass, 16);
    oop *s = slotsOf(headerOf(g));
    s[0] = target;
    s[5] = s[10] = s[11] = s[12] = s[13] = smallIntegerOop(0);
    s[14] = s[15] = smallIntegerOop(1);
    return g;
  }
  oop form(const unsigned char *body, uint32_t size, int32_t w, int32_t h, int32_t depth) {
    oop bits = heap.newBytes(heap.byteArrayClass, size);
    memcpy(bytesOf(headerOf(bits)), body, size);
    oop f = heap.newObject(formClass, 5);
    oop *s = slotsOf(headerOf(f));
    s[0] = bits, s[1] = smallIntegerOop(w), s[2] = smallIntegerOop(h), s[3] = smallIntegerOop(0);
    s[4] = smallIntegerOop(depth);
    return f;
  }
  uint8_t *body(oop f) { return bytesOf(headerOf(slotsOf(headerOf(f))[0])); }
  oop gcClass, formClass;
};

// 900 and 901 refuse a bad extent (3) and a bitmap the raster refuses (2).
TEST(Pixmaps, CreationRefusals) {
  PixWorld world;
  for (uint32_t number : {900u, 901u}) {
    struct Case {
      oop extent;
      int error;
    } cases[] = {{smallIntegerOop(4), 3}, {world.point(0, 5), 3}, {world.point(5, -1), 3},
                 {world.point(60000, 60000), 2}};
    for (const Case &c : cases) {
      int bitmaps = hostGdiCount(hostBitmaps);
      PrimOutcome r = callPrimitiveNumber(number, world.heap.nil, {c.extent});
      ASSERT_TRUE(r.failed) << number;
      EXPECT_EQ(world.heap.primErrorIndex(r.error), c.error) << number;
      EXPECT_EQ(hostGdiCount(hostBitmaps), bitmaps);
    }
  }
}

// Without room for the handle bytes or the registration, 900 and 901 fail
// with error 1 and delete the bitmap they made; 971 on a zero handle fails.
TEST(Pixmaps, CreationWithoutRoom) {
  PixWorld world;
  oop zero = world.windowWithHandle(0);
  PrimOutcome freed = callPrimitiveNumber(971, zero);
  ASSERT_TRUE(freed.failed);
  EXPECT_EQ(world.heap.primErrorIndex(freed.error), 0);
  for (uint32_t i = 1; i <= HandleRegistryInitialEntries; i++) ntHandleRegister(0x100 + i, HandleTypeBitmap);
  oop extent = world.point(4, 4);
  std::vector<oop> fill;
  for (uint32_t size = 65536; size >= 1; size /= 2)
    while (oop o = allocateObject(world.heap.byteArrayClass, 0, size, AllocBytes, 0)) fill.push_back(o);
  int bitmaps = hostGdiCount(hostBitmaps);
  for (uint32_t number : {900u, 901u}) {
    PrimOutcome r = callPrimitiveNumber(number, world.heap.nil, {extent});
    ASSERT_TRUE(r.failed) << number;
    EXPECT_EQ(world.heap.primErrorIndex(r.error), 1) << number;
    EXPECT_EQ(hostGdiCount(hostBitmaps), bitmaps) << number;
  }
}

// A new mask is all ones; 971 frees a pixmap and its registration.
TEST(Pixmaps, MaskStartsWhiteAndFreeDeletes) {
  PixWorld world;
  int bitmaps = hostGdiCount(hostBitmaps);
  oop mask = world.drawable(901, 13, 5);
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 13; x++) ASSERT_EQ(hostBitmapRawPixel(world.bitmapOf(mask), x, y), 1u) << x << "," << y;
  EXPECT_EQ(hostGdiCount(hostBitmaps), bitmaps + 1);
  EXPECT_FALSE(callPrimitiveNumber(971, mask).failed);
  EXPECT_EQ(hostGdiCount(hostBitmaps), bitmaps);
}

// Every pixel of a 3x2 Form of each depth drawn by 993 into a pixmap, on
// each screen depth; the Form's body is unchanged afterwards.
TEST(Pixmaps, FormsOfEveryDepth) {
  PixWorld world;
  const int screens[] = {16, 24, 32};
  for (int s = 0; s < 3; s++) {
    world.screen(screens[s]);
    for (const FormCase &c : formCases) {
      oop pixmap = world.drawable(900, 6, 5);
      oop f = world.form(c.body, c.bodySize, 3, 2, c.depth);
      PrimOutcome r = callPrimitiveNumber(993, world.gc(pixmap), {f, world.point(2, 1)});
      ASSERT_FALSE(r.failed) << "depth " << c.depth << " screen " << screens[s];
      for (int i = 0; i < 6; i++)
        EXPECT_EQ(hostBitmapPixel(world.bitmapOf(pixmap), 2 + i % 3, 1 + i / 3), c.colour[s][i])
            << "depth " << c.depth << " screen " << screens[s] << " pixel " << i;
      EXPECT_EQ(memcmp(world.body(f), c.body, c.bodySize), 0) << "depth " << c.depth;
      callPrimitiveNumber(971, pixmap);
    }
  }
}

// 998 at 16 bits: 0x7FFF for 0 pixels is white, 0x1F for 1 pixels blue;
// repeated, it leaves no bitmap behind.
TEST(Pixmaps, StencilColoursAndNoLeak) {
  PixWorld world;
  world.screen(16);
  oop pixmap = world.drawable(900, 6, 5);
  oop f = world.form(formCases[0].body, formCases[0].bodySize, 3, 2, 1);
  oop g = world.gc(pixmap);
  // The first call leaves the pixmap's context in the graphics contexts'
  // memory-context cache; the counts are taken after it.
  ASSERT_FALSE(callPrimitiveNumber(998, g, {f, smallIntegerOop(0x1F), smallIntegerOop(0x7FFF), world.point(0, 0)}).failed);
  int bitmaps = hostGdiCount(hostBitmaps), contexts = hostGdiCount(hostContexts);
  for (int i = 0; i < 5; i++)
    ASSERT_FALSE(callPrimitiveNumber(998, g, {f, smallIntegerOop(0x1F), smallIntegerOop(0x7FFF), world.point(0, 0)}).failed);
  EXPECT_EQ(hostGdiCount(hostBitmaps), bitmaps);
  EXPECT_EQ(hostGdiCount(hostContexts), contexts);
  const unsigned expected[6] = {0xFF0000, 0xFFFFFF, 0xFF0000, 0xFFFFFF, 0xFF0000, 0xFFFFFF};
  for (int i = 0; i < 6; i++) EXPECT_EQ(hostBitmapPixel(world.bitmapOf(pixmap), i % 3, i / 3), expected[i]) << i;
}

// Forms that are not drawable fail 993 and 998 with error 0 and leave no
// bitmap behind.
TEST(Pixmaps, BadForms) {
  PixWorld world;
  oop pixmap = world.drawable(900, 6, 5);
  oop g = world.gc(pixmap);
  const FormCase &c = formCases[3];
  struct Case {
    const char *what;
    oop form;
  } cases[] = {
      {"width 65536", world.form(c.body, c.bodySize, 65536, 2, 8)},
      {"depth 3", world.form(c.body, c.bodySize, 3, 2, 3)},
      {"slot 3 nil", world.form(c.body, c.bodySize, 3, 2, 8)},
      {"a short body", world.form(c.body, c.bodySize - 1, 3, 2, 8)},
      {"a wide form on a short body", world.form(c.body, c.bodySize, 40000, 2, 32)},
      {"not a form", smallIntegerOop(3)},
  };
  slotsOf(headerOf(cases[2].form))[3] = world.heap.nil;
  int bitmaps = hostGdiCount(hostBitmaps);
  for (const Case &k : cases) {
    PrimOutcome a = callPrimitiveNumber(993, g, {k.form, world.point(0, 0)});
    PrimOutcome b = callPrimitiveNumber(998, g, {k.form, smallIntegerOop(0), smallIntegerOop(0), world.point(0, 0)});
    ASSERT_TRUE(a.failed && b.failed) << k.what;
    EXPECT_EQ(world.heap.primErrorIndex(a.error), 0) << k.what;
    EXPECT_EQ(world.heap.primErrorIndex(b.error), 0) << k.what;
  }
  oop good = world.form(c.body, c.bodySize, 3, 2, 1);
  PrimOutcome colour = callPrimitiveNumber(998, g, {good, world.heap.nil, smallIntegerOop(0), world.point(0, 0)});
  ASSERT_TRUE(colour.failed);
  EXPECT_EQ(world.heap.primErrorIndex(colour.error), 0);
  EXPECT_EQ(hostGdiCount(hostBitmaps), bitmaps);
}

// Capture of a pixmap: the whole at 16 and 32 bits gives back the Form
// drawn into it, byte for byte; part of it at 24 bits the bytes of Python.
TEST(Pixmaps, CaptureByteOrder) {
  PixWorld world;
  struct Case {
    int screen;
    const FormCase *form;
    int32_t x, w;
    const unsigned char *expected;
    uint32_t size;
  } cases[] = {
      {16, &formCases[4], 0, 3, formCases[4].body, formCases[4].bodySize},
      {32, &formCases[5], 0, 3, formCases[5].body, formCases[5].bodySize},
      {24, &formCases[5], 1, 2, capture24, sizeof capture24},
  };
  for (const Case &c : cases) {
    world.screen(c.screen);
    oop pixmap = world.drawable(900, 3, 2);
    oop f = world.form(c.form->body, c.form->bodySize, 3, 2, c.form->depth);
    ASSERT_FALSE(callPrimitiveNumber(993, world.gc(pixmap), {f, world.point(0, 0)}).failed);
    oop buffer = world.heap.newBytes(world.heap.byteArrayClass, c.size + 3);
    memset(bytesOf(headerOf(buffer)), 0xEE, c.size + 3);
    PrimOutcome r = callPrimitiveNumber(1100, pixmap, {smallIntegerOop(c.x), smallIntegerOop(0), smallIntegerOop(c.w),
                                                       smallIntegerOop(2), buffer, smallIntegerOop(3)});
    ASSERT_FALSE(r.failed) << c.screen;
    const uint8_t *b = bytesOf(headerOf(buffer));
    EXPECT_EQ(b[0], 0xEE);
    EXPECT_EQ(b[1], 0xEE);
    EXPECT_EQ(std::vector<uint8_t>(b + 2, b + 2 + c.size), std::vector<uint8_t>(c.expected, c.expected + c.size))
        << "screen " << c.screen;
  }
}

// A buffer one byte short, a start index of 0 or of size + 2, a rectangle
// outside the pixmap: error 0, the buffer unchanged.
TEST(Pixmaps, CaptureRefusals) {
  PixWorld world;
  oop pixmap = world.drawable(900, 3, 2);
  struct Case {
    const char *what;
    uint32_t size;
    int32_t start, x, w;
  } cases[] = {
      {"one byte short", 23, 1, 0, 3}, {"start 0", 24, 0, 0, 3}, {"start size + 2", 24, 26, 0, 3},
      {"past the right edge", 24, 1, 1, 3}, {"negative width", 24, 1, 0, -1},
  };
  for (const Case &c : cases) {
    oop buffer = world.heap.newBytes(world.heap.byteArrayClass, c.size);
    memset(bytesOf(headerOf(buffer)), 0xEE, c.size);
    for (uint32_t number : {1100u, 1101u}) {
      PrimOutcome r = callPrimitiveNumber(number, pixmap, {smallIntegerOop(c.x), smallIntegerOop(0),
                                                           smallIntegerOop(c.w), smallIntegerOop(2), buffer,
                                                           smallIntegerOop(c.start)});
      ASSERT_TRUE(r.failed) << c.what;
      EXPECT_EQ(world.heap.primErrorIndex(r.error), 0) << c.what;
    }
    const uint8_t *b = bytesOf(headerOf(buffer));
    for (uint32_t i = 0; i < c.size; i++) ASSERT_EQ(b[i], 0xEE) << c.what;
  }
}

// 959 gives the window a brush of the colour, which the next erase shows;
// a second one replaces it.  A colour that is not a SmallInteger fails.
TEST(Pixmaps, WindowBackground) {
  PixWorld world;
  oop window = world.openWindow(100, 120, 300, 200, 2);
  world.call(944, window);
  HWND w = world.handleOf(window);
  ASSERT_FALSE(world.call(959, window, {smallIntegerOop(-0x00FF00)}).failed);
  int brushes = hostGdiCount(hostBrushes);
  ASSERT_FALSE(world.call(959, window, {smallIntegerOop(-255)}).failed);
  EXPECT_EQ(hostGdiCount(hostBrushes), brushes) << "the old brush is deleted";
  HDC dc = GetDC(w);
  SendMessageW(w, WM_ERASEBKGND, (WPARAM)dc, 0);
  ReleaseDC(w, dc);
  EXPECT_EQ(hostScreenPixel(150, 150), RGB(255, 0, 0));
  PrimOutcome r = world.call(959, window, {world.heap.nil});
  ASSERT_TRUE(r.failed);
  EXPECT_EQ(world.heap.primErrorIndex(r.error), 0);
}

// 1102 reads the window's own pixels and answers the part of the rectangle
// that a window above covers: B's frame starts 4 + 20 pixels above its
// client area and 4 to its left, at (196, 26) in A's client area.
TEST(Pixmaps, WindowCaptureAnswersTheCoveredBox) {
  PixWorld world;
  oop a = world.openWindow(100, 100, 300, 200, 2);
  world.call(944, a);
  world.call(959, a, {smallIntegerOop(-0x123456)});
  HWND w = world.handleOf(a);
  HDC dc = GetDC(w);
  SendMessageW(w, WM_ERASEBKGND, (WPARAM)dc, 0);
  ReleaseDC(w, dc);
  oop buffer = world.heap.newBytes(world.heap.byteArrayClass, 8);
  auto capture = [&](int32_t x, int32_t y, int32_t width, int32_t height, oop into) {
    return world.call(1102, a, {smallIntegerOop(x), smallIntegerOop(y), smallIntegerOop(width),
                                smallIntegerOop(height), into, smallIntegerOop(1)});
  };
  PrimOutcome alone = capture(10, 10, 2, 1, buffer);
  ASSERT_FALSE(alone.failed);
  const uint8_t pixels[8] = {0, 0x12, 0x34, 0x56, 0, 0x12, 0x34, 0x56};
  EXPECT_EQ(memcmp(bytesOf(headerOf(buffer)), pixels, 8), 0);
  EXPECT_EQ(slotCount(headerOf(slotsOf(headerOf(alone.result))[0])), 0u);
  oop b = world.openWindow(300, 150, 300, 200, 2);
  world.call(944, b);
  oop square = world.heap.newBytes(world.heap.byteArrayClass, 20 * 20 * 4);
  PrimOutcome covered = capture(190, 20, 20, 20, square);
  ASSERT_FALSE(covered.failed);
  oop boxes = slotsOf(headerOf(covered.result))[0];
  ASSERT_EQ(slotCount(headerOf(boxes)), 1u);
  oop box = slotsOf(headerOf(boxes))[0];
  const int32_t expected[4] = {196, 26, 14, 14};
  for (int i = 0; i < 4; i++) EXPECT_EQ(smallIntegerValue(slotsOf(headerOf(box))[i]), expected[i]) << i;
  PrimOutcome outside = capture(299, 0, 2, 1, buffer);
  ASSERT_TRUE(outside.failed);
}

// 1103 at 16 bits: pure red is 0x7C00, stored big-endian; no palette
// description above 8 bits.
TEST(Pixmaps, ScreenCaptureAt16Bits) {
  PixWorld world;
  world.screen(16);
  HDC screen = GetDC(nullptr);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT r = {40, 30, 42, 31};
  FillRect(screen, &r, red);
  DeleteObject(red);
  ReleaseDC(nullptr, screen);
  oop buffer = world.heap.newBytes(world.heap.byteArrayClass, 4);
  PrimOutcome p = callPrimitiveNumber(1103, world.heap.nil, {smallIntegerOop(40), smallIntegerOop(30),
                                                             smallIntegerOop(2), smallIntegerOop(1), buffer,
                                                             smallIntegerOop(1)});
  ASSERT_FALSE(p.failed);
  const uint8_t expected[4] = {0x7C, 0, 0x7C, 0};
  EXPECT_EQ(memcmp(bytesOf(headerOf(buffer)), expected, 4), 0);
  EXPECT_EQ(slotsOf(headerOf(p.result))[1], world.heap.nil);
}

// 1104: the bits of the palette's highest index and the display depth.
TEST(Pixmaps, PixelDepths) {
  PixWorld world;
  const int32_t expected[3][2] = {{16, 16}, {24, 24}, {24, 32}};
  for (const auto &e : expected) {
    world.screen(e[1]);
    PrimOutcome r = callPrimitiveNumber(1104, world.heap.nil);
    ASSERT_FALSE(r.failed) << e[1];
    EXPECT_EQ(smallIntegerValue(slotsOf(headerOf(r.result))[0]), e[0]) << e[1];
    EXPECT_EQ(smallIntegerValue(slotsOf(headerOf(r.result))[1]), e[1]);
  }
}

} // namespace
