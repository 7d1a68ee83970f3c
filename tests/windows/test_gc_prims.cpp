// Graphics contexts through the primitive harness: what the drawing
// primitives paint into pixmaps and windows, read back pixel by pixel, and
// what they leave behind (no objects, no nesting level).
#include <gtest/gtest.h>
#include <cstring>
#include "mmSysOop.h"
#include "ntcanvas.h"
#include "ntgc.h"
#include "ntgraph.h"
#include "gcWorld.h"
#include "windowWorld.h"
#include "hostGdi.h"
#include "hostRasterTest.h"
#include "hostWindowTest.h"

namespace {

// A line word of width 2 is refused by the outline primitives; filled
// shapes draw (the image draws wide lines itself).
TEST(GcPrims, WideLineWord) {
  GcWorld world;
  HBITMAP b;
  oop pix = world.pixmap(40, 40, 32, White, &b);
  oop g = world.gc(pix, -255, 2);
  oop nil = world.heap.nil;
  struct Case {
    uint32_t number;
    std::vector<oop> args;
    bool draws;
  } cases[] = {
      {985, {world.point(0, 0), world.point(10, 10)}, false},
      {986, {world.points({{0, 0}, {10, 10}}), nil}, false},
      {989, {world.point(0, 0), world.point(10, 10)}, false},
      {990, {world.point(0, 0), world.point(10, 10), smallIntegerOop(0), smallIntegerOop(90)}, false},
      {987, {world.points({{0, 0}, {30, 0}, {30, 30}, {0, 30}}), nil}, true},
      {991, {world.point(0, 0), world.point(30, 30), smallIntegerOop(0), smallIntegerOop(360)}, true},
  };
  for (const Case &c : cases) {
    PrimOutcome r = callPrimitive(primHandler(c.number), g,
                                  c.args.size() == 2 ? std::initializer_list<oop>{c.args[0], c.args[1]}
                                                     : std::initializer_list<oop>{c.args[0], c.args[1], c.args[2], c.args[3]});
    EXPECT_EQ(r.failed, !c.draws) << c.number;
    if (r.failed) {
      EXPECT_EQ(world.heap.primErrorIndex(r.error), 0) << c.number;
      EXPECT_EQ(changedIn(b, 0, 0, 40, 40, White), 0) << c.number;
    } else {
      EXPECT_EQ(hostBitmapPixel(b, 15, 15), Red) << c.number;
    }
  }
}

// A thin line draws both its end pixels: (10,10)-(20,10) colours 10..20.
TEST(GcPrims, ThinLineEnds) {
  GcWorld world;
  HBITMAP b;
  oop g = world.gc(world.pixmap(40, 20, 32, White, &b), -255);
  PrimOutcome r = world.draw(985, g, {world.point(10, 10), world.point(20, 10)});
  ASSERT_FALSE(r.failed);
  EXPECT_EQ(r.result, g);
  for (int x = 8; x <= 22; x++) EXPECT_EQ(hostBitmapPixel(b, x, 10), x >= 10 && x <= 20 ? Red : White) << x;
  EXPECT_EQ(changedIn(b, 0, 0, 40, 10, White) + changedIn(b, 0, 11, 40, 20, White), 0);
}

// Scale 2 halves the clip: (100, 40, 50, 50) becomes (50,20)-(75,45).
TEST(GcPrims, ScaledClip) {
  GcWorld world;
  HBITMAP b;
  oop g = world.gc(world.pixmap(120, 80, 32, White, &b), -255);
  world.set(g, 1, smallIntegerOop(100));
  world.set(g, 2, smallIntegerOop(40));
  world.set(g, 3, smallIntegerOop(50));
  world.set(g, 4, smallIntegerOop(50));
  world.set(g, 14, smallIntegerOop(2));
  world.set(g, 15, smallIntegerOop(2));
  ASSERT_FALSE(world.draw(988, g, {world.point(0, 0), world.point(120, 80)}).failed);
  for (int y = 0; y < 80; y++)
    for (int x = 0; x < 120; x++)
      ASSERT_EQ(hostBitmapPixel(b, x, y), x >= 50 && x < 75 && y >= 20 && y < 45 ? Red : White) << x << "," << y;
}

// Scales of 0, or so small that a quotient leaves 32 bits, fail the set-up.
TEST(GcPrims, ScaleRefusals) {
  GcWorld world;
  HBITMAP b;
  oop pix = world.pixmap(10, 10, 32, White, &b);
  oop floatClass = world.heap.makeClass(world.heap.objectClass, FormatIndexable);
  sysOopAtPut(floatClass, SysOopFloatClass);
  oop tiny = world.heap.newBytes(floatClass, 4);
  float f = 1e-30f;
  memcpy(bytesOf(headerOf(tiny)), &f, 4);
  oop scales[] = {smallIntegerOop(0), tiny, world.heap.nil};
  int before = world.counts();
  for (oop s : scales) {
    oop g = world.gc(pix, -255);
    world.set(g, 10, smallIntegerOop(5));
    world.set(g, 14, s);
    PrimOutcome r = world.draw(988, g, {world.point(0, 0), world.point(10, 10)});
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(world.heap.primErrorIndex(r.error), 0);
  }
  EXPECT_EQ(changedIn(b, 0, 0, 10, 10, White), 0);
  world.releaseCaches();
  EXPECT_EQ(world.counts(), before);
}

// The colour rule per display depth and drawable kind.
TEST(GcPrims, ColourRule) {
  GcWorld world;
  uint32_t depth = displayDepth;
  int palette = paletteDevice;
  struct Case {
    uint32_t depth;
    int palette;
    int32_t colour;
    uint32_t kind;
    COLORREF expected;
  } cases[] = {
      {32, 0, -255, GcKindPixmap, 0x0000FF}, {24, 0, -255, GcKindWindow, 0x0000FF}, {8, 1, -255, GcKindWindow, 0x0000FF},
      {16, 0, 31, GcKindWindow, 0xFF0000},   {16, 0, -31, GcKindWindow, 0xFF0000},  {16, 0, 0x7FFF, GcKindPixmap, 0xFFFFFF},
      {16, 0, 0x4210, GcKindPixmap, 0x848484}, {16, 0, 31, GcKindPrinter, 31},      {8, 1, 5, GcKindWindow, 0x01000005},
      {8, 1, 5, GcKindPrinter, 5},           {32, 0, 0, GcKindMask, 0},             {32, 0, 5, GcKindMask, 0xFFFFFF},
      {32, 0, -0x123, GcKindMask, 0x123},
  };
  for (const Case &c : cases) {
    displayDepth = c.depth;
    paletteDevice = c.palette;
    EXPECT_EQ(ntGcColour(c.kind, c.colour), c.expected) << c.depth << " " << c.colour << " " << c.kind;
  }
  displayDepth = depth;
  paletteDevice = palette;
  // On a mask, paint 0 draws zero bits, paint 5 ones.
  HBITMAP m;
  oop mask = world.pixmap(8, 2, 1, White, &m);
  ASSERT_FALSE(world.draw(988, world.gc(mask, 0), {world.point(0, 0), world.point(4, 1)}).failed);
  ASSERT_FALSE(world.draw(988, world.gc(mask, 5), {world.point(0, 1), world.point(8, 1)}).failed);
  for (int x = 0; x < 8; x++) {
    EXPECT_EQ(hostBitmapRawPixel(m, x, 0), x < 4 ? 0u : 1u) << x;
    EXPECT_EQ(hostBitmapRawPixel(m, x, 1), 1u) << x;
  }
}

// Points of the ellipse, against values from Python.
TEST(GcPrims, ArcPoints) {
  struct Case {
    int32_t left, top, w, h, angle, x, y;
  } cases[] = {{0, 0, 40, 40, 0, 40, 19}, {0, 0, 40, 40, -90, 20, 40}, {10, 20, 40, 30, 45, 44, 24},
               {0, 0, 41, 41, 180, 0, 20}, {5, 5, 100, 50, -270, 54, 5}};
  for (const Case &c : cases) {
    POINT p;
    ntArcPoint(c.left, c.top, c.w, c.h, c.angle, &p);
    EXPECT_EQ(p.x, c.x) << c.angle;
    EXPECT_EQ(p.y, c.y) << c.angle;
  }
}

// Start 0, sweep 90 covers the quarter from three to six o'clock; sweep
// 360 the whole ellipse.
TEST(GcPrims, ArcQuarterAndWhole) {
  GcWorld world;
  struct Case {
    int sweep;
    bool quarters[4];  // upper left, upper right, lower left, lower right
  } cases[] = {{90, {false, false, false, true}}, {360, {true, true, true, true}}};
  for (const Case &c : cases) {
    HBITMAP b;
    oop g = world.gc(world.pixmap(41, 41, 32, White, &b), -255);
    ASSERT_FALSE(world.draw(990, g, {world.point(0, 0), world.point(40, 40), smallIntegerOop(0),
                                     smallIntegerOop(c.sweep)}).failed);
    int q[4] = {changedIn(b, 0, 0, 19, 19, White), changedIn(b, 22, 0, 41, 19, White),
                changedIn(b, 0, 22, 19, 41, White), changedIn(b, 22, 22, 41, 41, White)};
    for (int i = 0; i < 4; i++) EXPECT_EQ(q[i] > 0, c.quarters[i]) << c.sweep << " quarter " << i;
    EXPECT_EQ(changedIn(b, 40, 0, 41, 41, White) + changedIn(b, 0, 40, 41, 41, White), 0) << "right and bottom edges";
  }
}

// An 8x8 tile at origin (-3, 0) puts tile column 3 at x = 0; only the
// filled rectangle changes, and nothing is left alive.
TEST(GcPrims, TileFill) {
  GcWorld world;
  HBITMAP t;
  oop tile = world.pixmap(8, 8, 32, White, &t);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, t);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) SetPixel(dc, x, y, RGB(x * 20 + 10, y * 20 + 10, 0));
  SelectObject(dc, old);
  DeleteDC(dc);
  HBITMAP b;
  oop g = world.gc(world.pixmap(30, 12, 32, White, &b), 0);
  world.set(g, 9, tile);
  world.set(g, 12, smallIntegerOop(-3));
  int before = world.counts();
  // Drawing nothing into the tile leaves it in the cached memory context,
  // from where the fill must take it.
  ASSERT_FALSE(world.draw(988, world.gc(tile, 0), {world.point(0, 0), world.point(0, 0)}).failed);
  ASSERT_FALSE(world.draw(988, g, {world.point(0, 2), world.point(20, 8)}).failed);
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 30; x++) {
      COLORREF expected = x < 20 && y >= 2 && y < 10 ? RGB((x + 3) % 8 * 20 + 10, y % 8 * 20 + 10, 0) : White;
      ASSERT_EQ(hostBitmapPixel(b, x, y), expected) << x << "," << y;
    }
  world.releaseCaches();
  EXPECT_EQ(world.counts(), before);
}

// A coordinate out of range fails after the release: the level is back at
// 0 (a copy still sets up two contexts) and nothing leaks.
TEST(GcPrims, OutOfRangeCoordinate) {
  GcWorld world;
  HBITMAP a, b;
  oop pa = world.pixmap(10, 10, 32, Red, &a), pb = world.pixmap(10, 10, 32, White, &b);
  int before = world.counts();
  oop g = world.gc(pb, -255);
  world.set(g, 10, smallIntegerOop(30000));
  for (int i = 0; i < 3; i++) {
    PrimOutcome r = world.draw(985, g, {world.point(0, 0), world.point(5000, 0)});
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(world.heap.primErrorIndex(r.error), 0);
  }
  PrimOutcome c = world.draw(994, world.gc(pb, 0), {world.point(10, 10), world.gc(pa, 0), world.point(0, 0),
                                                    world.point(0, 0)});
  ASSERT_FALSE(c.failed);
  EXPECT_EQ(slotCount(headerOf(c.result)), 0u);
  EXPECT_EQ(hostBitmapPixel(b, 9, 9), Red);
  world.releaseCaches();
  EXPECT_EQ(world.counts(), before);
}

// A context with drawing mode 0 after an XOR one draws in copy mode.
TEST(GcPrims, DrawingModeDoesNotStay) {
  GcWorld world;
  HBITMAP b;
  oop pix = world.pixmap(20, 4, 32, 0, &b);
  oop xorGc = world.gc(pix, -255, R2_XORPEN << 20 | 1), copyGc = world.gc(pix, -255, 1);
  ASSERT_FALSE(world.draw(985, xorGc, {world.point(0, 1), world.point(9, 1)}).failed);
  ASSERT_FALSE(world.draw(985, copyGc, {world.point(0, 1), world.point(9, 1)}).failed);
  for (int x = 0; x < 10; x++) EXPECT_EQ(hostBitmapPixel(b, x, 1), Red) << x;
  // Not the plain line word 1: the last pixel is left out.
  ASSERT_FALSE(world.draw(985, xorGc, {world.point(0, 1), world.point(4, 1)}).failed);
  for (int x = 0; x < 10; x++) EXPECT_EQ(hostBitmapPixel(b, x, 1), x < 4 ? 0u : Red) << x;
}

// Bad paints and arguments fail with error 0 and draw nothing.
TEST(GcPrims, Refusals) {
  GcWorld world;
  HBITMAP b;
  oop pix = world.pixmap(10, 10, 32, White, &b);
  oop nilPaint = world.gc(pix, 0), shortGc = world.heap.newObject(world.gcClass, 8);
  world.set(nilPaint, 9, world.heap.nil);
  oop p = world.point(0, 0), e = world.point(5, 5);
  struct Case {
    const char *what;
    uint32_t number;
    oop receiver, a, b;
  } cases[] = {
      {"nil paint", 988, nilPaint, p, e},
      {"short receiver", 988, shortGc, p, e},
      {"origin not a point", 988, world.gc(pix, -255), smallIntegerOop(1), e},
      {"empty point array", 986, world.gc(pix, -255), world.heap.newObject(world.heap.arrayClass, 0), world.heap.nil},
      {"extent of 65536", 989, world.gc(pix, -255), p, world.point(65536, 1)},
      {"stencil mask not a drawable", 992, world.gc(pix, -255), smallIntegerOop(3), p},
  };
  for (const Case &c : cases) {
    PrimOutcome r = world.draw(c.number, c.receiver, {c.a, c.b});
    ASSERT_TRUE(r.failed) << c.what;
    EXPECT_EQ(world.heap.primErrorIndex(r.error), 0) << c.what;
  }
  EXPECT_EQ(changedIn(b, 0, 0, 10, 10, White), 0);
}

// The stencil paints where the mask is set; the masked copy takes the
// source where it is set and keeps the destination elsewhere.
TEST(GcPrims, StencilAndMaskedCopy) {
  GcWorld world;
  HBITMAP m;
  oop mask = world.pixmap(4, 4, 1, 0, &m);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, m);
  for (int i = 0; i < 4; i++) SetPixel(dc, i, i, White);
  SelectObject(dc, old);
  DeleteDC(dc);
  HBITMAP s, d, t;
  oop src = world.pixmap(8, 8, 32, Red, &s), dst = world.pixmap(8, 8, 32, White, &d);
  oop target = world.pixmap(8, 8, 32, White, &t);
  int before = world.counts();
  ASSERT_FALSE(world.draw(992, world.gc(target, -255), {mask, world.point(2, 2)}).failed);
  PrimOutcome r = world.draw(995, world.gc(dst, 0), {mask, world.gc(src, 0), world.point(0, 0), world.point(1, 1)});
  ASSERT_FALSE(r.failed);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      EXPECT_EQ(hostBitmapPixel(t, x, y), x == y && x >= 2 && x < 6 ? Red : White) << x << "," << y;
      EXPECT_EQ(hostBitmapPixel(d, x, y), x == y && x >= 1 && x < 5 ? Red : White) << x << "," << y;
    }
  world.releaseCaches();
  EXPECT_EQ(world.counts(), before);
}

// A copy from a window half covered by another answers the covered part
// and leaves it alone in the destination.
TEST(GcPrims, CopyFromCoveredWindow) {
  GcWorld world;
  oop w = world.openWindow(100, 100, 200, 100, 2);
  ASSERT_FALSE(world.call(944, w).failed);
  POINT client = {0, 0};
  ClientToScreen(world.handleOf(w), &client);
  RECT area;
  GetClientRect(world.handleOf(w), &area);
  ASSERT_FALSE(world.draw(988, world.gc(w, -255), {world.point(0, 0), world.point(area.right, area.bottom)}).failed);
  int coverLeft = client.x + area.right / 2;
  oop cover = world.openWindow(coverLeft, 0, 400, 600, 2);
  ASSERT_FALSE(world.call(944, cover).failed);
  RECT frame;
  GetWindowRect(world.handleOf(cover), &frame);
  int covered = frame.left - client.x;
  ASSERT_GT(covered, 0);
  ASSERT_LT(covered, (int)area.right);
  HBITMAP b;
  oop pix = world.pixmap(area.right, area.bottom, 32, White, &b);
  PrimOutcome r = world.draw(994, world.gc(pix, 0), {world.point(area.right, area.bottom), world.gc(w, 0),
                                                     world.point(0, 0), world.point(0, 0)});
  ASSERT_FALSE(r.failed);
  ASSERT_EQ(slotCount(headerOf(r.result)), 1u);
  oop rect = slotsOf(headerOf(r.result))[0];
  int32_t expected[4] = {covered, 0, (int32_t)area.right - covered, (int32_t)area.bottom};
  for (int i = 0; i < 4; i++) EXPECT_EQ(smallIntegerValue(slotsOf(headerOf(rect))[i]), expected[i]) << i;
  for (int x = 0; x < area.right; x += 7) EXPECT_EQ(hostBitmapPixel(b, x, area.bottom / 2), x < covered ? Red : White) << x;
  ntGcReleaseWindowDC();
  ntGcReleaseMemoryDC();
}

// A pixmap whose bitmap was freed draws nothing, leaks nothing and
// answers the receiver; a live pixmap after it draws as usual.
TEST(GcPrims, FreedPixmap) {
  GcWorld world;
  HBITMAP freed, live;
  oop gone = world.pixmap(10, 10, 32, White, &freed), pix = world.pixmap(10, 10, 32, White, &live);
  ASSERT_TRUE(DeleteObject(freed));
  world.bitmaps.erase(world.bitmaps.begin());
  int before = world.counts();
  for (oop target : {gone, pix}) {
    oop g = world.gc(target, -255);
    PrimOutcome r = world.draw(988, g, {world.point(0, 0), world.point(10, 10)});
    ASSERT_FALSE(r.failed);
    EXPECT_EQ(r.result, g);
  }
  EXPECT_EQ(hostBitmapPixel(live, 5, 5), Red);
  world.releaseCaches();
  EXPECT_EQ(world.counts(), before);
}

// 1225 to 1232 draw as 985 to 992: the filled rectangle under its second
// number fills too.
TEST(GcPrims, SecondNumbers) {
  GcWorld world;
  for (uint32_t n = 985; n <= 992; n++) EXPECT_EQ(primHandler(n + 240), primHandler(n)) << n;
  HBITMAP b;
  oop g = world.gc(world.pixmap(10, 10, 32, White, &b), -255);
  ASSERT_FALSE(world.draw(1228, g, {world.point(2, 2), world.point(3, 3)}).failed);
  EXPECT_EQ(changedIn(b, 2, 2, 5, 5, Red), 0);
  EXPECT_EQ(changedIn(b, 0, 0, 10, 2, White), 0);
}

TEST(GcPrims, PlatformName) {
  GcWorld world;
  PrimOutcome r = callPrimitiveNumber(949, world.heap.nil);
  ASSERT_FALSE(r.failed);
  ASSERT_EQ(byteSize(headerOf(r.result)), 10u);
  EXPECT_EQ(memcmp(bytesOf(headerOf(r.result)), "MS-Windows", 10), 0);
}

} // namespace
