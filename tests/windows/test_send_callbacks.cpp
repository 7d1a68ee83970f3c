// A primitive that sends a private message may meet image code on the way:
// the pump dispatches the engine thread's own messages, and a callback
// completes the primitive and may move every new object.  The primitives
// then answer the receiver where it is now.
#include <gtest/gtest.h>
#include <cstring>
#include "mmScavenge.h"
#include "ntcanvas.h"
#include "vmPrimitive.h"
#include "vmStack.h"
#include "windowWorld.h"

namespace {

// What a callback does to a running primitive, then a scavenge.
LRESULT callbackLike(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_APP) return DefWindowProcW(window, message, wParam, lParam);
  if (currentStack->receiver) primSetResult(currentStack->receiver);
  mmScavengeKeepingWeak();
  return 0;
}

HWND pumpWindow() {
  static HWND window = [] {
    WNDCLASSEXW c = {};
    c.cbSize = sizeof c;
    c.lpfnWndProc = callbackLike;
    c.lpszClassName = u"CallbackLike";
    RegisterClassExW(&c);
    return CreateWindowExW(0, u"CallbackLike", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  }();
  return window;
}

TEST(SendCallbacks, PrimitivesAnswerTheMovedReceiver) {
  WindowWorld world;
  struct Case {
    uint32_t number;
    int args;   // 0, or 2: origin and extent for 943, title for 952; a pixmap (and a mask) for 951 (1110)
  } cases[] = {{944, 0}, {948, 0}, {953, 0}, {954, 0}, {962, 0}, {963, 0}, {943, 2}, {952, 2}, {951, 1}, {1110, 2},
               {940, 0}};
  ASSERT_NE(pumpWindow(), nullptr);
  for (const Case &c : cases) {
    // Made anew each time: the last case's scavenge moved everything new.
    oop title = world.heap.newBytes(world.heap.byteStringClass, 3);
    memcpy(bytesOf(headerOf(title)), "abc", 3);
    oop window = world.openWindow(100, 100, 300, 200, 2);
    world.call(944, window);
    oop pixmaps[2];
    for (int i = 0; i < 2; i++) {
      pixmaps[i] = world.heap.newObject(world.windowClass, 3);
      slotsOf(headerOf(pixmaps[i]))[0] = callPrimitiveNumber(900 + i, world.heap.nil, {world.point(4, 4)}).result;
    }
    uint32_t handle = (uint32_t)(uintptr_t)world.handleOf(window);
    PostMessageW(pumpWindow(), WM_APP, 0, 0);
    PrimOutcome r;
    if (c.number == 943) r = world.call(943, window, {world.point(10, 10), world.point(50, 50)});
    else if (c.number == 952) r = world.call(952, window, {title, world.heap.nil});
    else if (c.number == 951) r = world.call(951, window, {pixmaps[0]});
    else if (c.number == 1110) r = world.call(1110, window, {pixmaps[0], pixmaps[1]});
    else r = world.call(c.number, window);
    ASSERT_FALSE(r.failed) << c.number;
    EXPECT_NE(r.result, window) << c.number << ": the receiver moved";
    ASSERT_TRUE(isPointerOop(r.result));
    EXPECT_EQ(classOf(r.result), world.windowClass) << c.number;
    EXPECT_EQ((uint32_t)(uintptr_t)ntWindowHandle(r.result), handle) << c.number;
  }
}

} // namespace
