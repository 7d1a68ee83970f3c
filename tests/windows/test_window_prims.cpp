// The window primitives through the primitive harness: their answers,
// their effect on the window, and their failures.
#include <gtest/gtest.h>
#include <cstring>
#include "exStart.h"
#include "mmAllocate.h"
#include "mmSysOop.h"
#include "ntcanvas.h"
#include "nthandle.h"
#include "ntinput.h"
#include "ntwinclass.h"
#include "windowWorld.h"
#include "hostGdi.h"
#include "hostWindowTest.h"

namespace {

// The index is not checked here: the array must have more than i slots.
oop slot(oop array, int i) { return slotsOf(headerOf(array))[i]; }
int32_t intSlot(oop array, int i) { return smallIntegerValue(slot(array, i)); }

// 906's refusals: bad coordinates are error 3, a creation the platform
// refuses error 2; no window is left behind.
TEST(WindowPrims, OpenRefusals) {
  // The world is made before the windows are counted, so the windows its constructor may bring
  // along are in both counts.
  WindowWorld world;
  HWND before[64];
  int windows = hostListWindows(before, 64);
  // Three slots of the window class, so it is the class that is wrong and not merely a coordinate.
  oop nonPoint = world.heap.newObject(world.windowClass, 3);
  oop floatish = world.point(1, 2);
  // The object stays a Point with x = 1, but its y is now nil, so a check of the class alone would
  // let it through.
  slotsOf(headerOf(floatish))[1] = world.heap.nil;
  struct Case {
    const char *what;
    oop origin, extent, minimum, maximum, flags, parent;
    int error;
  } cases[] = {
      {"origin not a Point", nonPoint, world.point(10, 10), world.heap.nil, world.heap.nil, smallIntegerOop(2),
       world.heap.nil, 3},
      {"extent y not a SmallInteger", world.point(0, 0), floatish, world.heap.nil, world.heap.nil, smallIntegerOop(2),
       world.heap.nil, 3},
      {"minimum a SmallInteger", world.point(0, 0), world.point(10, 10), smallIntegerOop(3), world.heap.nil,
       smallIntegerOop(2), world.heap.nil, 3},
      {"flags nil", world.point(0, 0), world.point(10, 10), world.heap.nil, world.heap.nil, world.heap.nil,
       world.heap.nil, 3},
      {"a stale parent", world.point(0, 0), world.point(10, 10), world.heap.nil, world.heap.nil, smallIntegerOop(2),
       world.windowWithHandle(0x7FFF0001), 2},
  };
  // The stale parent row has valid coordinates and flags and nil limits, like the accepted opens,
  // so it gets past the argument checks and reaches the creation, hence 2 instead of 3.
  for (const Case &c : cases) {
    PrimOutcome r = callPrimitiveNumber(906, world.heap.nil, {c.origin, c.extent, c.minimum, c.maximum, c.flags, c.parent});
    ASSERT_TRUE(r.failed) << c.what;
    EXPECT_EQ(world.heap.primErrorIndex(r.error), c.error) << c.what;
  }
  HWND after[64];
  EXPECT_EQ(hostListWindows(after, 64), windows);
}

// When the bytes or the registration cannot be had, the new window is
// closed and 906 fails with error 1.
TEST(WindowPrims, OpenWithoutRoomClosesTheWindow) {
  WindowWorld world;
  // Takes as many entries as the registry starts with, so that registering the window finds none
  // of the initial ones free.
  for (uint32_t i = 1; i <= HandleRegistryInitialEntries; i++) ntHandleRegister(0x100 + i, HandleTypeBitmap);
  // The Points are made before the heap is filled, because afterwards there would be no room for
  // the arguments themselves.
  oop nil = world.heap.nil, origin = world.point(100, 100), extent = world.point(300, 200);
  std::vector<oop> fill;
  // Each size is allocated until it fails and then halved, so ever smaller gaps are filled, down
  // to single bytes. Halving 1 gives 0, which ends the loop.
  for (uint32_t size = 65536; size >= 1; size /= 2)
    while (oop o = allocateObject(world.heap.byteArrayClass, 0, size, AllocBytes, 0)) fill.push_back(o);
  HWND before[64];
  int windows = hostListWindows(before, 64);
  PrimOutcome r = callPrimitiveNumber(906, nil, {origin, extent, nil, nil, smallIntegerOop(2), nil});
  ASSERT_TRUE(r.failed);
  EXPECT_EQ(world.heap.primErrorIndex(r.error), 1);
  HWND after[64];
  EXPECT_EQ(hostListWindows(after, 64), windows) << "the window was closed";
}

// 907 stores pairs as given; a pair half nil fails with error 0.
TEST(WindowPrims, SizeLimits) {
  WindowWorld world;
  oop w = world.openWindow(100, 100, 300, 200, 2);
  oop nil = world.heap.nil;
  // The rows build on each other, since one window's record is kept throughout. The second row
  // passes nil for the first pair and still expects 10 and 20 from the row before.
  struct Case {
    oop args[4];
    bool fails;
    uint32_t words[4];
  } cases[] = {
      {{smallIntegerOop(10), smallIntegerOop(20), nil, nil}, false, {10, 20, 0, 0}},
      {{nil, nil, smallIntegerOop(800), smallIntegerOop(600)}, false, {10, 20, 800, 600}},
      {{nil, smallIntegerOop(300), nil, nil}, true, {10, 20, 800, 600}},
      {{smallIntegerOop(1), smallIntegerOop(2), smallIntegerOop(3), nil}, true, {10, 20, 800, 600}},
  };
  // In the last row the first pair, 1 and 2, is complete, yet the record must keep 10 and 20: a
  // bad second pair has to be found before anything is stored.
  for (const Case &c : cases) {
    PrimOutcome r = world.call(907, w, {c.args[0], c.args[1], c.args[2], c.args[3]});
    EXPECT_EQ(r.failed, c.fails);
    if (r.failed) {
      EXPECT_EQ(world.heap.primErrorIndex(r.error), 0);
    }
    for (int i = 0; i < 4; i++) EXPECT_EQ(world.recordOf(w)[i], c.words[i]) << i;
  }
}

// 942 answers the client rectangle, the depth and the minimised flag; a
// minimised window answers where it was last.
TEST(WindowPrims, BoundsAndPlacement) {
  WindowWorld world;
  oop w = world.openWindow(100, 120, 300, 200, 2);
  world.call(944, w);
  PrimOutcome r = world.call(942, w);
  ASSERT_FALSE(r.failed);
  // Left, top, width and height of the client area, not of the frame, then the depth of the
  // virtual screen. The sixth slot is a Boolean and is compared apart.
  int32_t expected[5] = {100, 120, 300, 200, 32};
  for (int i = 0; i < 5; i++) EXPECT_EQ(intSlot(r.result, i), expected[i]) << i;
  EXPECT_EQ(slot(r.result, 5), world.heap.falseObj);
  ASSERT_FALSE(world.call(943, w, {world.point(400, 300), world.point(250, 150)}).failed);
  RECT frame;
  GetWindowRect(world.handleOf(w), &frame);
  // 943 places the client area, and the frame lies around it: left 400 - 4 = 396, top 300 - 20 - 4
  // = 276, right 400 + 250 + 4 = 654, bottom 300 + 150 + 4 = 454.
  EXPECT_EQ(frame.left, 396);
  EXPECT_EQ(frame.top, 276);
  EXPECT_EQ(frame.right, 654);
  EXPECT_EQ(frame.bottom, 454);
  world.call(962, w);
  EXPECT_TRUE(IsIconic(world.handleOf(w)));
  r = world.call(942, w);
  // The values given to 943 above, which must survive the minimising although the platform's
  // window is now an icon.
  int32_t last[4] = {400, 300, 250, 150};
  for (int i = 0; i < 4; i++) EXPECT_EQ(intSlot(r.result, i), last[i]) << "minimised " << i;
  EXPECT_EQ(slot(r.result, 5), world.heap.trueObj);
  // The call succeeds without effect: word 4 of the record, the client area's left edge, stays 400
  // and does not become 0.
  ASSERT_FALSE(world.call(943, w, {world.point(0, 0), world.point(10, 10)}).failed);
  EXPECT_EQ(world.recordOf(w)[4], 400u) << "a minimised window is not placed";
  world.call(963, w);
  EXPECT_FALSE(IsIconic(world.handleOf(w)));
  r = world.call(942, w);
  EXPECT_EQ(slot(r.result, 5), world.heap.falseObj);
}

// Map, unmap, title and the handle as an Integer.
TEST(WindowPrims, MapUnmapTitleHandle) {
  WindowWorld world;
  oop w = world.openWindow(100, 100, 300, 200, 2);
  HWND h = world.handleOf(w);
  world.call(944, w);
  // 944 and 948 switch two states together, visible and enabled, so both are checked after each
  // call.
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_TRUE(IsWindowEnabled(h));
  world.call(948, w);
  EXPECT_FALSE(IsWindowVisible(h));
  EXPECT_FALSE(IsWindowEnabled(h));
  oop title = world.heap.newBytes(world.heap.byteStringClass, 5);
  // The byte E9 is é in Latin-1 and, followed by an exclamation mark, is not valid UTF-8. Five
  // bytes must therefore become exactly five UTF-16 units, one for each byte.
  memcpy(bytesOf(headerOf(title)), "caf\xE9!", 5);
  ASSERT_FALSE(world.call(952, w, {title, world.heap.nil}).failed);
  WCHAR text[16];
  ASSERT_EQ(GetWindowTextW(h, text, 16), 5);
  EXPECT_EQ(std::u16string(text), std::u16string(u"caf\u00E9!"));
  PrimOutcome r = world.call(941, w);
  ASSERT_FALSE(r.failed);
  uint32_t handle = (uint32_t)(uintptr_t)h;
  // From 2^29 up the handle is expected as a large positive integer. There only the class of the
  // answer is checked, not its value.
  if (handle < 0x20000000) {
    EXPECT_EQ(r.result, smallIntegerOop((int32_t)handle));
  } else {
    EXPECT_EQ(classOf(r.result), world.heap.largePositiveClass);
  }
}

// Walks the top-level windows from the topmost down and keeps those asked for, so other windows on
// the desktop do not disturb the comparison. A window that is not among them is simply absent from
// the answer.
std::vector<HWND> zOrder(std::initializer_list<HWND> of) {
  std::vector<HWND> order;
  for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT))
    for (HWND h : of)
      if (h == w) order.push_back(w);
  return order;
}

// Raise, lower, and 953 on a modal window raising its parent first; 955
// lists the registered windows bottom first.
TEST(WindowPrims, RaiseLowerAndIds) {
  WindowWorld world;
  oop a = world.openWindow(100, 100, 300, 200, 2), b = world.openWindow(150, 150, 300, 200, 2);
  oop c = world.openWindow(200, 200, 300, 200, 2);
  for (oop w : {a, b, c}) world.call(944, w);
  HWND ha = world.handleOf(a), hb = world.handleOf(b), hc = world.handleOf(c);
  // Each newly mapped window comes to the top, so the order is the reverse of the mapping.
  EXPECT_EQ(zOrder({ha, hb, hc}), (std::vector<HWND>{hc, hb, ha}));
  world.call(953, a);
  EXPECT_EQ(zOrder({ha, hb, hc}), (std::vector<HWND>{ha, hc, hb}));
  world.call(954, a);
  EXPECT_EQ(zOrder({ha, hb, hc}), (std::vector<HWND>{hc, hb, ha}));
  // The raise had made a the active window. Lowering it must pass the focus on to c, now the
  // topmost of the three.
  EXPECT_EQ(GetFocus(), hc) << "the window that followed the lowered active one";
  oop m = world.openWindow(300, 300, 100, 100, 4, b);
  world.call(944, m);
  HWND hm = world.handleOf(m);
  // Puts c above b first. Otherwise b could already be in place, and the next call would not show
  // that raising m brings its parent along.
  world.call(953, c);
  world.call(953, m);
  EXPECT_EQ(zOrder({ha, hb, hc, hm}), (std::vector<HWND>{hm, hb, hc, ha}));
  PrimOutcome r = world.call(955, a);
  ASSERT_FALSE(r.failed);
  std::vector<int32_t> ids;
  for (uint32_t i = 0; i < slotCount(headerOf(r.result)); i++) ids.push_back(intSlot(r.result, i));
  // The same order as the zOrder result above, read from the other end: a is lowest and m is on
  // top. The receiver of 955 does not limit the list.
  std::vector<int32_t> expected = {(int32_t)world.idOf(a), (int32_t)world.idOf(c), (int32_t)world.idOf(b),
                                   (int32_t)world.idOf(m)};
  EXPECT_EQ(ids, expected);
}

// 947 answers each monitor's rectangle; more than 15 monitors fail with
// error 22.
TEST(WindowPrims, Monitors) {
  WindowWorld world;
  // 947 answers for the whole screen, so a window object with handle 0 is enough as its receiver.
  oop any = world.windowWithHandle(0);
  struct Case {
    int monitors;
    std::vector<std::vector<int32_t>> rects;   // empty: error 22
  } cases[] = {
      {1, {{0, 0, 1920, 1080}}},
      {2, {{0, 0, 960, 1080}, {960, 0, 1920, 1080}}},
      {15, {}},
      {16, {}},
  };
  for (const Case &c : cases) {
    hostSetMonitors(c.monitors);
    PrimOutcome r = world.call(947, any);
    // The refusal is picked by the count of 16, not by the empty list of rectangles: the row with
    // 15 has an empty list too, and there only the number of slots is checked.
    if (c.monitors == 16) {
      ASSERT_TRUE(r.failed);
      EXPECT_EQ(world.heap.primErrorIndex(r.error), 22);
      continue;
    }
    ASSERT_FALSE(r.failed) << c.monitors;
    EXPECT_EQ(slotCount(headerOf(r.result)), (uint32_t)c.monitors);
    for (size_t i = 0; i < c.rects.size(); i++)
      for (int j = 0; j < 4; j++) EXPECT_EQ(intSlot(slot(r.result, (int)i), j), c.rects[i][j]) << c.monitors;
  }
  // The number of monitors belongs to the host and outlives this world, so it goes back to one for
  // the tests that follow.
  hostSetMonitors(1);
  EXPECT_EQ(virtualScreenRect.right, 1920);
}

// 1111 answers the id of the engine window at a point, nil elsewhere: over
// the desktop and over a window the engine did not make.
TEST(WindowPrims, WindowAtPoint) {
  WindowWorld world;
  oop w = world.openWindow(100, 100, 300, 200, 2);
  world.call(944, w);
  WNDCLASSEXW foreignClass = {};
  foreignClass.cbSize = sizeof foreignClass;
  foreignClass.lpfnWndProc = DefWindowProcW;
  foreignClass.lpszClassName = u"Foreign";
  RegisterClassExW(&foreignClass);
  // A visible popup covering x 1000 to 1100 and y 500 to 600, so that (1050, 550) falls on it and
  // (900, 900) on neither window.
  HWND foreign = CreateWindowExW(0, u"Foreign", u"", WS_POPUP | WS_VISIBLE, 1000, 500, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
  ASSERT_NE(foreign, nullptr);
  // An error of -1 marks a call that must succeed. For a failing row the answer is not compared,
  // so its 0 is only a filler.
  struct Case {
    const char *what;
    oop x, y;
    oop answer;
    int error;
  } cases[] = {
      {"inside", smallIntegerOop(200), smallIntegerOop(200), smallIntegerOop((int32_t)world.idOf(w)), -1},
      {"desktop", smallIntegerOop(900), smallIntegerOop(900), world.heap.nil, -1},
      {"foreign", smallIntegerOop(1050), smallIntegerOop(550), world.heap.nil, -1},
      {"x nil", world.heap.nil, smallIntegerOop(0), 0, 3},
  };
  for (const Case &c : cases) {
    PrimOutcome r = world.call(1111, w, {c.x, c.y});
    EXPECT_EQ(r.failed, c.error >= 0) << c.what;
    if (r.failed) {
      EXPECT_EQ(world.heap.primErrorIndex(r.error), c.error) << c.what;
    } else {
      EXPECT_EQ(r.result, c.answer) << c.what;
    }
  }
  // The world's destructor sends its close only to windows that have an engine record, so this one
  // has to be destroyed here.
  DestroyWindow(foreign);
}

// 1120 by the table: a system colour answered negated (COLOR_WINDOWTEXT
// 0x000000, COLOR_WINDOW 0xFFFFFF, COLOR_BTNTEXT 0x000000, COLOR_MENU
// 0xC8D0D4 in the host's table), -1 nil, -2 zero, other negatives as they
// are; kinds other than 4 answer nil.
TEST(WindowPrims, SystemColourTable) {
  WindowWorld world;
  oop w = world.windowWithHandle(0), nil = world.heap.nil;
  // The first row and column that fail here lie past the table's edge, 11 and 13; -1 checks the
  // lower edge. Zero marks a failing row and must stay distinct from smallIntegerOop(0), which is
  // the answer for black.
  struct Case {
    int32_t column, row;
    oop kind;
    oop answer;   // 0: error 3
  } cases[] = {
      {0, 0, smallIntegerOop(4), smallIntegerOop(0)},
      {1, 0, smallIntegerOop(4), smallIntegerOop(-0xFFFFFF)},
      {11, 0, smallIntegerOop(4), nil},
      {0, 6, smallIntegerOop(4), smallIntegerOop(0)},
      {1, 6, smallIntegerOop(4), smallIntegerOop(-12632256)},
      {9, 6, smallIntegerOop(4), smallIntegerOop(-16777215)},
      {1, 9, smallIntegerOop(4), smallIntegerOop(-0xC8D0D4)},
      {0, 4, smallIntegerOop(4), smallIntegerOop(0)},
      {0, 0, smallIntegerOop(3), nil},
      {0, 0, nil, nil},
      {13, 0, smallIntegerOop(4), 0},
      {0, 11, smallIntegerOop(4), 0},
      {-1, 0, smallIntegerOop(4), 0},
  };
  for (const Case &c : cases) {
    PrimOutcome r = world.call(1120, w, {smallIntegerOop(c.column), smallIntegerOop(c.row), c.kind});
    EXPECT_EQ(r.failed, c.answer == 0) << c.column << "," << c.row;
    if (r.failed) {
      EXPECT_EQ(world.heap.primErrorIndex(r.error), 3);
    } else {
      EXPECT_EQ(r.result, c.answer) << c.column << "," << c.row;
    }
  }
  // A column that is no SmallInteger needs a call of its own, because the table holds columns as
  // plain integers.
  PrimOutcome r = world.call(1120, w, {nil, smallIntegerOop(0), smallIntegerOop(4)});
  EXPECT_TRUE(r.failed);
  r = world.call(1105, w);
  ASSERT_FALSE(r.failed);
  EXPECT_EQ(intSlot(r.result, 0), 1);
  EXPECT_EQ(intSlot(r.result, 1), 1);
}

// Stale and forged handles: the primitives that read the window's record
// fail with error 0; the others change nothing and answer the receiver.
TEST(WindowPrims, StaleAndForgedHandles) {
  WindowWorld world;
  oop closed = world.openWindow(100, 100, 300, 200, 2);
  // The handle bytes are fetched before 940 runs and then put into a fresh window object, so it
  // names the closed window whatever 940 does to its receiver.
  oop bytesOfClosed = slot(closed, 0);
  ASSERT_FALSE(world.call(940, closed).failed);
  oop stale = world.heap.newObject(world.windowClass, 3);
  slotsOf(headerOf(stale))[0] = bytesOfClosed;
  // A bystander: its visibility and frame are compared at the end to show that no call with a bad
  // handle reached it.
  oop live = world.openWindow(500, 100, 300, 200, 2);
  world.call(944, live);
  // Three kinds of bad handle: one that was valid until the close, one that names no window, and
  // one that names a real window which these primitives must not act on.
  oop windows[] = {stale, world.windowWithHandle(0x7FFF0001), world.windowWithHandle((uint32_t)(uintptr_t)commandWindow)};
  oop p = world.point(1, 2), nil = world.heap.nil;
  struct Case {
    uint32_t number;
    std::vector<oop> args;
    bool readsRecord;
  } cases[] = {
      {907, {smallIntegerOop(1), smallIntegerOop(2), nil, nil}, true},
      {942, {}, true},
      {943, {p, p}, true},
      {953, {}, true},
      {944, {}, false},
      {948, {}, false},
      {954, {}, false},
      {962, {}, false},
      {963, {}, false},
      {940, {}, false},
  };
  HWND live_h = world.handleOf(live);
  RECT before;
  GetWindowRect(live_h, &before);
  for (oop w : windows)
    for (const Case &c : cases) {
      PrimOutcome r;
      // An initializer_list cannot be built from a vector at run time, so each argument count in
      // the table, 0, 2 and 4, is written out. A new count needs its own case.
      switch (c.args.size()) {
      case 0: r = world.call(c.number, w); break;
      case 2: r = world.call(c.number, w, {c.args[0], c.args[1]}); break;
      default: r = world.call(c.number, w, {c.args[0], c.args[1], c.args[2], c.args[3]});
      }
      EXPECT_EQ(r.failed, c.readsRecord) << c.number;
      if (r.failed) {
        EXPECT_EQ(world.heap.primErrorIndex(r.error), 0) << c.number;
      } else {
        EXPECT_EQ(r.result, w) << c.number;
      }
    }
  // 940 was among the calls made with this handle and must not have closed it.
  EXPECT_TRUE(IsWindow(commandWindow));
  EXPECT_TRUE(IsWindowVisible(live_h));
  RECT after;
  GetWindowRect(live_h, &after);
  EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
  // Handle 0 is treated differently from a stale one: 940, 944, 948, 962 and 963 answered the
  // receiver above but must fail here.
  oop none = world.windowWithHandle(0);
  for (uint32_t number : {940u, 941u, 944u, 948u, 962u, 963u}) {
    PrimOutcome r = world.call(number, none);
    ASSERT_TRUE(r.failed) << "no handle " << number;
    EXPECT_EQ(world.heap.primErrorIndex(r.error), 0);
  }
}

} // namespace
