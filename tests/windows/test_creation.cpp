// Window creation: the class, styles and frame of each kind, the record,
// placement on the virtual screen, modal windows and trimmed menus.
#include <gtest/gtest.h>
#include "nthandle.h"
#include "ntwinclass.h"
#include "windowWorld.h"
#include "hostWindowTest.h"

namespace {

// Client (100, 120) 300 x 200.  Insets of the frame: left, top, right,
// bottom, from the host's metrics (sizing frame 4, fixed frame 3, caption
// 20, tool caption 16).
TEST(Creation, KindTable) {
  WindowWorld world;
  struct Case {
    uint32_t flags;
    bool popup;
    DWORD style, exStyle;
    int32_t insets[4];
  } cases[] = {
      {0, true, 0x88000000, 0x08000080, {0, 0, 0, 0}},
      {6, true, 0x88000000, 0x00000080, {0, 0, 0, 0}},
      {1, false, 0x0AC80080, 0x00040001, {3, 23, 3, 3}},
      {3, false, 0x0AC80000, 0x00040001, {3, 23, 3, 3}},
      {4, false, 0x0AC80000, 0x00040001, {3, 23, 3, 3}},
      {5, false, 0x0ACF0000, 0x00000088, {4, 20, 4, 4}},
      {2, false, 0x0ACF0000, 0x00040000, {4, 24, 4, 4}},
      {7, false, 0x0ACF0000, 0x00040000, {4, 24, 4, 4}},
      {8, false, 0x0ACF0000, 0x00040000, {4, 24, 4, 4}},
      {2 | 0x40000, false, 0x0ACF0000, 0x00040008, {4, 24, 4, 4}},
      {6 | 0x40000, true, 0x88000000, 0x00000088, {0, 0, 0, 0}},
      {2 | 0x20000, false, 0x0ACF0000, 0x00040000, {4, 24, 4, 4}},
  };
  for (const Case &c : cases) {
    oop window = world.openWindow(100, 120, 300, 200, c.flags);
    HWND w = world.handleOf(window);
    ASSERT_NE(w, nullptr) << c.flags;
    EXPECT_EQ(GetClassLongW(w, GCW_ATOM), c.popup ? popupClassAtom : windowClassAtom) << c.flags;
    EXPECT_EQ((DWORD)GetWindowLongW(w, GWL_STYLE), c.style) << std::hex << c.flags;
    EXPECT_EQ((DWORD)GetWindowLongW(w, GWL_EXSTYLE), c.exStyle) << std::hex << c.flags;
    RECT frame;
    GetWindowRect(w, &frame);
    EXPECT_EQ(frame.left, 100 - c.insets[0]) << c.flags;
    EXPECT_EQ(frame.top, 120 - c.insets[1]) << c.flags;
    EXPECT_EQ(frame.right, 400 + c.insets[2]) << c.flags;
    EXPECT_EQ(frame.bottom, 320 + c.insets[3]) << c.flags;
    EXPECT_FALSE(IsWindowVisible(w)) << c.flags;
    uint32_t *r = world.recordOf(window);
    ASSERT_NE(r, nullptr);
    uint32_t expected[20] = {0, 0, 0, 0, 100, 120, 300, 200, 0, 0, 0, 0, 0, 0, 0, 0,
                             c.flags, world.idOf(window), 0, (c.flags & 0x20000) ? 1u : 0u};
    for (int i = 0; i < 20; i++) EXPECT_EQ(r[i], expected[i]) << "kind " << c.flags << " word " << i;
    EXPECT_EQ(ntHandleAt(world.idOf(window), HandleTypeWindow), (uint32_t)(uintptr_t)w);
  }
}

// A window never starts outside the left or top edge, nor more than 20
// pixels before the right or bottom edge, and keeps its size; the strip of
// kind 7 at y <= 0 lies from 26 down to 26 above the bottom.  Tracking
// limits are frame sizes.
TEST(Creation, PlacementAndLimits) {
  WindowWorld world;
  struct Case {
    const char *what;
    int32_t x, y, w, h;
    uint32_t flags;
    RECT frame;
  } cases[] = {
      {"x 5000", 5000, 100, 300, 200, 2, {1900, 76, 2208, 304}},
      {"y 5000", 100, 5000, 300, 200, 2, {96, 1060, 404, 1288}},
      {"left of the screen", -500, 100, 300, 200, 2, {0, 76, 308, 304}},
      {"strip at y 0, 2000 high", 10, 0, 500, 2000, 7, {10, 26, 510, 1054}},
      {"strip wider than the screen", 100, -5, 3000, 40, 7, {100, 26, 1920, 35}},
  };
  for (const Case &c : cases) {
    oop window = world.openWindow(c.x, c.y, c.w, c.h, c.flags);
    RECT frame;
    GetWindowRect(world.handleOf(window), &frame);
    EXPECT_EQ(frame.left, c.frame.left) << c.what;
    EXPECT_EQ(frame.top, c.frame.top) << c.what;
    EXPECT_EQ(frame.right, c.frame.right) << c.what;
    EXPECT_EQ(frame.bottom, c.frame.bottom) << c.what;
  }
  PrimOutcome r = world.open(100, 100, 300, 200, 2, 0, world.point(800, 600));
  ASSERT_FALSE(r.failed);
  uint32_t *record = ntWindowRecord((HWND)(uintptr_t)reinterpret_cast<uint32_t *>(bytesOf(headerOf(r.result)))[1]);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record[0], 0u);
  EXPECT_EQ(record[1], 0u);
  EXPECT_EQ(record[2], 808u);
  EXPECT_EQ(record[3], 628u);
  r = world.open(100, 100, 300, 200, 3, world.point(100, 50), 0);
  record = ntWindowRecord((HWND)(uintptr_t)reinterpret_cast<uint32_t *>(bytesOf(headerOf(r.result)))[1]);
  EXPECT_EQ(record[0], 106u);
  EXPECT_EQ(record[1], 76u);
  EXPECT_EQ(record[2], 0u);
}

// Everything the window says while it is created reaches the host queue
// with window id 0: it is registered only afterwards.
TEST(Creation, WindowIdZeroDuringCreation) {
  WindowWorld world;
  world.openWindow(100, 100, 300, 200, 2);
  std::vector<HostEventRecord> records = world.hostRecords();
  ASSERT_FALSE(records.empty());
  bool sawCreate = false;
  for (const HostEventRecord &r : records) {
    EXPECT_EQ(r.word[HostEventWindowId], 0u) << "message " << std::hex << r.word[12];
    if (r.word[12] == WM_NCCREATE) sawCreate = true;
  }
  EXPECT_TRUE(sawCreate);
}

bool enabled(WindowWorld &world, oop window) { return IsWindowEnabled(world.handleOf(window)) != 0; }

// A modal window disables the other engine windows; releasing it enables
// them again, down to the next modal window.  A modal creation that fails
// enables them too.
TEST(Creation, ModalDisablesAndReenables) {
  WindowWorld world;
  oop a = world.openWindow(100, 100, 300, 200, 2), b = world.openWindow(500, 100, 300, 200, 2);
  world.call(944, a);
  world.call(944, b);
  ASSERT_TRUE(enabled(world, a) && enabled(world, b));
  oop m = world.openWindow(200, 200, 200, 100, 4, a);
  world.call(944, m);
  EXPECT_FALSE(enabled(world, a));
  EXPECT_FALSE(enabled(world, b));
  EXPECT_TRUE(enabled(world, m));
  oop m2 = world.openWindow(250, 250, 200, 100, 4, m);
  world.call(944, m2);
  EXPECT_FALSE(enabled(world, m));
  ASSERT_FALSE(world.call(940, m2).failed);
  EXPECT_TRUE(enabled(world, m)) << "the next modal window is enabled";
  EXPECT_FALSE(enabled(world, a)) << "the windows below it stay disabled";
  ASSERT_FALSE(world.call(940, m).failed);
  EXPECT_TRUE(enabled(world, a));
  EXPECT_TRUE(enabled(world, b));
  PrimOutcome r = world.open(200, 200, 200, 100, 4, 0, 0, world.windowWithHandle(0x7FFF0001));
  ASSERT_TRUE(r.failed) << "a forged parent";
  EXPECT_EQ(world.heap.primErrorIndex(r.error), 2);
  EXPECT_TRUE(enabled(world, a));
  EXPECT_TRUE(enabled(world, b));
}

// Kinds 1, 3 and 4 keep only Move and Close in their system menus.
TEST(Creation, TrimmedSystemMenus) {
  WindowWorld world;
  struct Case {
    uint32_t kind;
    std::vector<UINT> items;
  } cases[] = {
      {1, {SC_MOVE, SC_CLOSE}},
      {3, {SC_MOVE, SC_CLOSE}},
      {4, {SC_MOVE, SC_CLOSE}},
      {2, {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, 0, SC_CLOSE}},
  };
  for (const Case &c : cases) {
    oop window = world.openWindow(100, 100, 300, 200, c.kind);
    HMENU menu = GetSystemMenu(world.handleOf(window), FALSE);
    std::vector<UINT> items;
    for (int i = 0; i < GetMenuItemCount(menu); i++) items.push_back(GetMenuItemID(menu, i));
    EXPECT_EQ(items, c.items) << "kind " << c.kind;
    world.call(940, window);
  }
}

} // namespace

namespace {

// A creation that fails after the window took its record: the window's
// WM_DESTROY freed the record, so 906 fails with error 2 without freeing
// it again (the sanitizer run sees a second free), and a modal kind's
// disabled windows come back.
TEST(Creation, FailureAfterTheRecordWasTaken) {
  WindowWorld world;
  oop a = world.openWindow(100, 100, 300, 200, 2);
  world.call(944, a);
  for (uint32_t kind : {2u, 4u}) {
    HWND before[64];
    int windows = hostListWindows(before, 64);
    hostFailNextCreation();
    PrimOutcome r = world.open(200, 200, 200, 100, kind);
    ASSERT_TRUE(r.failed) << kind;
    EXPECT_EQ(world.heap.primErrorIndex(r.error), 2) << kind;
    HWND after[64];
    EXPECT_EQ(hostListWindows(after, 64), windows) << kind;
    EXPECT_TRUE(IsWindowEnabled(world.handleOf(a))) << kind;
  }
}

} // namespace
