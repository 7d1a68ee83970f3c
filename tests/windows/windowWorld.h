// A heap, the engine's window layer and its windows thread on a virtual
// screen of 1920 x 1080 at 32 bits, for the window primitives and the
// records that input makes.  Frames follow the host's metrics: a sizing
// frame is 4 pixels, a fixed (dialog) frame 3, a caption 20 and a tool
// window's caption 16.
#pragma once
#include <string>
#include <vector>
#include "nthostevent.h"
#include "primHarness.h"
#include "testHeap.h"
#include "hostWindow.h"

struct WindowWorld {
  WindowWorld();
  ~WindowWorld();
  oop point(int32_t x, int32_t y);
  // 906 with the receiver nil; min and max 0 for nil.
  PrimOutcome open(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags, oop minimum = 0, oop maximum = 0,
                   oop parent = 0);
  // A window object around the handle bytes of a successful open (fails the test otherwise).
  oop openWindow(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags, oop parent = 0);
  // A window object whose handle bytes name any handle (stale, forged).
  oop windowWithHandle(uint32_t handle);
  HWND handleOf(oop window);
  uint32_t idOf(oop window);
  uint32_t *recordOf(oop window);
  PrimOutcome call(uint32_t number, oop window, std::initializer_list<oop> args = {});
  // Feeds the steps one at a time, each once every window thread has
  // handled the previous one, and returns when all are handled.
  void runScript(const std::string &steps);
  // The host records posted since the last call (the queue is emptied).
  std::vector<HostEventRecord> hostRecords();
  // Sets the virtual screen's depth (1920 x 1080) and has the engine read
  // the display anew.
  void screen(int depth);

  TestHeap heap;
  oop windowClass, semaphoreClass;
};
