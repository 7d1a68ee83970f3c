// The private messages of the windows thread, sent the way the engine
// thread sends them.
#include <gtest/gtest.h>
#include "ntwinclass.h"
#include "windowWorld.h"
#include "hostGdi.h"
#include "hostMemory.h"
#include "hostWindowTest.h"

namespace {

struct State {
  bool visible, enabled, iconic, exists;
};

State stateOf(HWND w) { return {IsWindowVisible(w) != 0, IsWindowEnabled(w) != 0, IsIconic(w) != 0, IsWindow(w) != 0}; }

// Each message on a window opened (hidden and disabled) and then mapped
// where the row says: the answer and what the window is afterwards.
TEST(PrivateMessages, EffectsAndAnswers) {
  WindowWorld world;
  struct Case {
    const char *what;
    UINT message;
    WPARAM wParam;
    bool mapFirst;
    LRESULT answer;
    State after;
  } cases[] = {
      {"draw the menu bar", MsgDrawMenuBar, 0, true, 1, {true, true, false, true}},
      {"disable", MsgEnable, 0, true, 1, {true, false, false, true}},
      {"enable", MsgEnable, 1, false, 1, {false, true, false, true}},
      {"close", MsgClose, 0, true, 1, {false, false, false, false}},
      {"hide", MsgHide, 0, true, 1, {false, false, false, true}},
      {"map", MsgMap, 0, false, 1, {true, true, false, true}},
      {"minimise", MsgMinimise, 0, true, 1, {true, true, true, true}},
      {"dismiss to a window that is no popup", MsgDismiss, 0, true, 1, {true, true, false, true}},
      {"caption inactive", MsgCaptionInactive, 0, true, 1, {true, true, false, true}},
      {"create sent to an engine window", MsgCreate, 0, true, 0, {true, true, false, true}},
  };
  for (const Case &c : cases) {
    oop window = world.openWindow(100, 100, 300, 200, 2);
    HWND w = world.handleOf(window);
    if (c.mapFirst) world.call(944, window);
    EXPECT_EQ(ntSendMessage(w, c.message, c.wParam, 0), c.answer) << c.what;
    State s = stateOf(w);
    EXPECT_EQ(s.visible, c.after.visible) << c.what;
    EXPECT_EQ(s.enabled, c.after.enabled) << c.what;
    EXPECT_EQ(s.iconic, c.after.iconic) << c.what;
    EXPECT_EQ(s.exists, c.after.exists) << c.what;
    if (s.exists) ntSendMessage(w, MsgClose, 0, 0);
  }
}

// Restore after minimise, focus, and the six words of a placement.
TEST(PrivateMessages, RestoreFocusAndPlacement) {
  WindowWorld world;
  oop a = world.openWindow(100, 100, 300, 200, 2), b = world.openWindow(500, 100, 300, 200, 2);
  world.call(944, a);
  world.call(944, b);
  HWND ha = world.handleOf(a), hb = world.handleOf(b);
  EXPECT_EQ(GetFocus(), hb);
  EXPECT_EQ(ntSendMessage(ha, MsgSetFocus, 0, 0), 1);
  EXPECT_EQ(GetFocus(), ha);
  ntSendMessage(ha, MsgMinimise, 0, 0);
  ASSERT_TRUE(IsIconic(ha));
  EXPECT_EQ(ntSendMessage(ha, MsgRestore, 0, 0), 1);
  EXPECT_FALSE(IsIconic(ha));
  int32_t words[6] = {0, 10, 20, 400, 300, SWP_NOZORDER};
  EXPECT_EQ(ntSendMessage(ha, MsgSetWindowPos, (WPARAM)words, 0), 1);
  RECT r;
  GetWindowRect(ha, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 410);
  EXPECT_EQ(r.bottom, 320);
  uint32_t *record = world.recordOf(a);
  EXPECT_EQ(record[RecX], 14u) << "the record follows the move";
  EXPECT_EQ(record[RecY], 44u);
  EXPECT_EQ(record[RecWidth], 392u);
  EXPECT_EQ(record[RecHeight], 272u);
}

// Closing the active window activates the next visible one below it.
TEST(PrivateMessages, CloseActivatesTheNextBelow) {
  WindowWorld world;
  oop a = world.openWindow(100, 100, 300, 200, 2), hidden = world.openWindow(120, 120, 300, 200, 2);
  oop b = world.openWindow(500, 100, 300, 200, 2);
  world.call(944, a);
  world.call(944, b);
  ASSERT_EQ(GetActiveWindow(), world.handleOf(b));
  ntSendMessage(world.handleOf(b), MsgClose, 0, 0);
  EXPECT_EQ(GetActiveWindow(), world.handleOf(a));
  EXPECT_FALSE(IsWindowVisible(world.handleOf(hidden)));
}

} // namespace

namespace {

HWND calledWith;
HGLOBAL calledBlock;
uint32_t seen[9];

LRESULT inputMethodFunction(HWND window, HGLOBAL block) {
  calledWith = window;
  calledBlock = block;
  const uint32_t *words = static_cast<const uint32_t *>(GlobalLock(block));
  for (int i = 0; i < 9; i++) seen[i] = words[i];
  GlobalUnlock(block);
  return 77;
}

// 0xBFF7 copies words 0, 1, 5, 6 and 7 of the block into the global block
// that word 8 names, calls the function with the window and that block,
// and answers its answer.
TEST(PrivateMessages, InputMethodCall) {
  WindowWorld world;
  oop window = world.openWindow(100, 100, 300, 200, 2);
  HGLOBAL block = GlobalAlloc(GHND, 9 * 4);
  uint32_t words[9] = {11, 12, 13, 14, 15, 16, 17, 18, (uint32_t)(uintptr_t)block};
  LRESULT answer = ntSendMessage(world.handleOf(window), MsgInputMethod, (WPARAM)inputMethodFunction, (LPARAM)words);
  EXPECT_EQ(answer, 77);
  EXPECT_EQ(calledWith, world.handleOf(window));
  EXPECT_EQ(calledBlock, block);
  uint32_t expected[9] = {11, 12, 0, 0, 0, 16, 17, 18, 0};
  for (int i = 0; i < 9; i++) EXPECT_EQ(seen[i], expected[i]) << i;
  GlobalFree(block);
}

} // namespace

namespace {

// WM_ERASEBKGND fills the client area, one pixel more to the right and
// bottom (clipped to it), with the window's brush or the stock white one,
// and answers 1.
TEST(WindowProcedure, EraseBackground) {
  WindowWorld world;
  struct Case {
    COLORREF brush;   // CLR_INVALID: none
    COLORREF seen;
  } cases[] = {{CLR_INVALID, 0xFFFFFF}, {RGB(0x12, 0x34, 0x56), RGB(0x12, 0x34, 0x56)}};
  for (const Case &c : cases) {
    oop window = world.openWindow(100, 120, 300, 200, 2);
    world.call(944, window);
    HWND w = world.handleOf(window);
    HBRUSH brush = c.brush == CLR_INVALID ? nullptr : CreateSolidBrush(c.brush);
    world.recordOf(window)[RecBrush] = (uint32_t)(uintptr_t)brush;
    HDC dc = GetDC(w);
    EXPECT_EQ(SendMessageW(w, WM_ERASEBKGND, (WPARAM)dc, 0), 1);
    ReleaseDC(w, dc);
    for (POINT p : {POINT{100, 120}, POINT{399, 319}, POINT{250, 200}})
      EXPECT_EQ(hostScreenPixel(p.x, p.y), c.seen) << p.x << "," << p.y;
    EXPECT_NE(hostScreenPixel(400, 320), c.seen) << "the frame is left alone";
    world.recordOf(window)[RecBrush] = 0;
    world.call(940, window);
    if (brush) DeleteObject(brush);
  }
}

} // namespace

namespace {

// What the window procedure answers to messages that it answers itself.
TEST(WindowProcedure, DirectAnswers) {
  WindowWorld world;
  oop window = world.openWindow(100, 120, 300, 200, 2);
  world.call(944, window);
  HWND w = world.handleOf(window);
  world.recordOf(window)[RecIcon] = 0x1234;
  struct Case {
    const char *what;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT answer;
  } cases[] = {
      {"WM_NULL", WM_NULL, 0, 0, 0},
      {"WM_MOUSEACTIVATE", WM_MOUSEACTIVATE, 0, 0, 1},
      {"WM_QUERYDRAGICON", WM_QUERYDRAGICON, 0, 0, 0x1234},
      {"SC_KEYMENU without a key", WM_SYSCOMMAND, SC_KEYMENU, 0, 1},
      {"WM_CLOSE", WM_CLOSE, 0, 0, 0},
      {"WM_SYSCHAR", WM_SYSCHAR, 'x', 0, 1},
      {"Alt down", WM_SYSKEYDOWN, VK_MENU, 0, 1},
      {"Alt up", WM_SYSKEYUP, VK_MENU, 0, 1},
  };
  for (const Case &c : cases) EXPECT_EQ(SendMessageW(w, c.message, c.wParam, c.lParam), c.answer) << c.what;
  EXPECT_TRUE(IsWindow(w)) << "WM_CLOSE leaves the window";
  world.recordOf(window)[RecIcon] = 0;
}

// WM_GETMINMAXINFO takes the record's non-zero tracking limits.
TEST(WindowProcedure, TrackingLimits) {
  WindowWorld world;
  oop window = world.openWindow(100, 120, 300, 200, 2);
  uint32_t *record = world.recordOf(window);
  record[RecMinWidth] = 150;
  record[RecMinHeight] = 0;
  record[RecMaxWidth] = 0;
  record[RecMaxHeight] = 700;
  MINMAXINFO m = {};
  m.ptMinTrackSize = {1, 2};
  m.ptMaxTrackSize = {3, 4};
  SendMessageW(world.handleOf(window), WM_GETMINMAXINFO, 0, (LPARAM)&m);
  EXPECT_EQ(m.ptMinTrackSize.x, 150);
  EXPECT_EQ(m.ptMinTrackSize.y, 2);
  EXPECT_EQ(m.ptMaxTrackSize.x, 3);
  EXPECT_EQ(m.ptMaxTrackSize.y, 700);
}

} // namespace
