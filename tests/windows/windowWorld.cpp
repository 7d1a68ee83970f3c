/*
 * Sets up the engine's window layer on the host's virtual screen and drives it for the tests. The
 * screen, message queue and window classes are prepared once by a global environment before the
 * tests run; each world then initialises the engine's tables and input queue around its own heap,
 * and on destruction closes the engine's windows. Tests make window objects from handle bytes,
 * call primitives by number, and read back the records that scripted input leaves in the host
 * queue.
 */
#include "windowWorld.h"
#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include "exStart.h"
#include "mmSysOop.h"
#include "ntcanvas.h"
#include "ntgraph.h"
#include "ntinput.h"
#include "ntwinclass.h"
#include "tqtest.h"
#include "hostThread.h"
#include "hostWindowTest.h"
#include <unistd.h>

namespace {
struct Screen : testing::Environment {
  void SetUp() override {
    hostSetScreen(1920, 1080, 32);
    SetMessageQueue(20);
    ASSERT_EQ(ntRegisterWindowClasses(), 1);
  }
};
// Registered during static initialisation, hence before RUN_ALL_TESTS. GoogleTest owns the object
// and deletes it.
testing::Environment *const screen = testing::AddGlobalTestEnvironment(new Screen);

// The drain callback gets nothing but the record, so the records pass through this shared vector.
std::vector<HostEventRecord> collected;
void collect(const HostEventRecord *r) { collected.push_back(*r); }
} // namespace

WindowWorld::WindowWorld() {
  allocateExtRegistrySlots();
  ntGraphInitialize();
  initInputQueue();
  windowClass = heap.makeClass(heap.objectClass, FormatPointers | 3);
  semaphoreClass = heap.makeClass(heap.objectClass, FormatPointers | 3);
  sysOopAtPut(semaphoreClass, SysOopSemaphoreClass);
  // Discards records left by earlier tests, so a world starts with an empty queue.
  hostRecords();
}

WindowWorld::~WindowWorld() {
  HWND windows[64];
  int n = hostListWindows(windows, 64);
  // The count is checked against 64 as well, the room in the array.
  for (int i = 0; i < n && i < 64; i++)
    if (ntWindowRecord(windows[i])) ntSendMessage(windows[i], MsgClose, 0, 0);
  hostRecords();
}

oop WindowWorld::point(int32_t x, int32_t y) {
  oop p = heap.newObject(heap.pointClass, 2);
  slotsOf(headerOf(p))[0] = smallIntegerOop(x);
  slotsOf(headerOf(p))[1] = smallIntegerOop(y);
  return p;
}

PrimOutcome WindowWorld::open(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags, oop minimum, oop maximum,
                              oop parent) {
  return callPrimitiveNumber(906, heap.nil,
                             {point(x, y), point(w, h), minimum ? minimum : heap.nil, maximum ? maximum : heap.nil,
                              smallIntegerOop((int32_t)flags), parent ? parent : heap.nil});
}

oop WindowWorld::windowWithHandle(uint32_t handle) {
  oop bytes = heap.newBytes(heap.byteArrayClass, 20);
  // The handle is word 1 and the drawable's type word 4. Word 0, which idOf reads, is 0 here.
  uint32_t words[5] = {0, handle, 0, 0, DrawableWindow};
  memcpy(bytesOf(headerOf(bytes)), words, 20);
  oop window = heap.newObject(windowClass, 3);
  slotsOf(headerOf(window))[0] = bytes;
  return window;
}

oop WindowWorld::openWindow(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags, oop parent) {
  PrimOutcome r = open(x, y, w, h, flags, 0, 0, parent);
  EXPECT_FALSE(r.failed) << "open kind " << flags;
  if (r.failed) return heap.nil;
  oop window = heap.newObject(windowClass, 3);
  slotsOf(headerOf(window))[0] = r.result;
  return window;
}

HWND WindowWorld::handleOf(oop window) { return ntWindowHandle(window); }

uint32_t WindowWorld::idOf(oop window) {
  return reinterpret_cast<uint32_t *>(bytesOf(headerOf(slotsOf(headerOf(window))[0])))[0];
}

uint32_t *WindowWorld::recordOf(oop window) { return ntWindowRecord(handleOf(window)); }

PrimOutcome WindowWorld::call(uint32_t number, oop window, std::initializer_list<oop> args) {
  return callPrimitiveNumber(number, window, args);
}

void WindowWorld::runScript(const std::string &steps) {
  // The process id keeps test processes running at the same time from sharing a script file.
  std::string path = tqTempPath("windowWorld" + std::to_string(getpid()) + ".script");
  std::ofstream(path) << steps << "\n# all handled\n";
  ASSERT_TRUE(hostScriptStart(path.c_str()));
  // Nothing signals this event; the wait ends on input or after 100 ms, and then the script is
  // asked again.
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  while (!hostScriptDone()) MsgWaitForMultipleObjects(1, &never, FALSE, 100, QS_ALLINPUT);
  CloseHandle(never);
}

std::vector<HostEventRecord> WindowWorld::hostRecords() {
  collected.clear();
  ntDrainHostEvents(collect);
  return collected;
}

void WindowWorld::screen(int depth) {
  hostSetScreen(1920, 1080, depth);
  ntGraphRefreshDisplay();
}

// The windows thread runs until the process ends: the process ends without
// running the destructors of the window system's state under it.
int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  // _exit does not flush the stdio buffers, so the test report could be lost without this.
  fflush(nullptr);
  _exit(status);
}
