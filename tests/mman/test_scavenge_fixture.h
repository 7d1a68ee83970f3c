// A heap for scavenger tests: a TestHeap, a test stack of frame slots
// that the scavenger visits as roots, and helpers to build and inspect
// objects whose first slot carries an identifying SmallInteger.
#pragma once
#include <gtest/gtest.h>
#include <memory>
#include <vector>
#include "testHeap.h"
#include "mmScavenge.h"
#include "mmFinalization.h"
#include "mmNewSpace.h"
#include "mmSpaces.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "mmVerify.h"
#include "vmStack.h"

namespace scavengetest {

inline std::vector<oop> *frameSlots;

// Visits the frame slots the way the stack zone's walker does.
inline void frameRoots() {
  for (oop &s : *frameSlots) {
    if (!isPointerOop(s) || !isNewAddress(s)) continue;
    if (!mmForwardIfMoved(&s)) s = scavengeObject(headerOf(s), 0, 0) & ~3u;
  }
}

struct ScavengeFixture : ::testing::Test {
  std::unique_ptr<TestHeap> heapHolder;
  TestHeap *heap = nullptr;
  std::vector<oop> frame;

  void SetUp() override { rebuild(TestHeapSizes()); }
  void TearDown() override {
    scavengeStackRootsHook = stackScavengeRoots;
    heapHolder.reset();
  }
  void rebuild(const TestHeapSizes &sizes) {
    heapHolder.reset();
    heapHolder = std::make_unique<TestHeap>(sizes);
    heap = heapHolder.get();
    frame.clear();
    frame.reserve(1024);
    frameSlots = &frame;
    scavengeStackRootsHook = frameRoots;
    tenureThreshold = 10240;
    scavengeSemaphoreIndex = -1;
    finalizationSemaphoreIndex = -1;
  }

  // A new Array of n slots whose slot 0 holds the SmallInteger id.
  oop newTagged(int32_t id, uint32_t n = 2) {
    oop o = heap->newObject(heap->arrayClass, n);
    slotsOf(headerOf(o))[0] = smallIntegerOop(id);
    return o;
  }
  oop oldTagged(int32_t id, uint32_t n = 2) {
    oop o = heap->oldObject(heap->arrayClass, n);
    slotsOf(headerOf(o))[0] = smallIntegerOop(id);
    return o;
  }
  static int32_t idOf(oop o) { return smallIntegerValue(slotsOf(headerOf(o))[0]); }
  static oop slot(oop o, uint32_t i) { return slotsOf(headerOf(o))[i]; }
  static void put(oop o, uint32_t i, oop v) { storeSlot(o, i, v); }
  static uint32_t pastUsedWords() { return (pastSpace.top - pastSpace.start) / 4; }
  // Live (non-filler) objects in the past space.
  static uint32_t pastObjects() {
    newSpaceSetWalkMarkers();
    uint32_t n = 0;
    for (uint32_t h = pastSpace.start; h < pastSpace.top; h = newSpaceNextObject(h))
      if (headerOf(h)->klass != 0) n++;
    return n;
  }
  // A Semaphore registered in a fresh registry slot; answers the slot.
  int32_t registeredSemaphore() {
    if (sysOops[SysOopSemaphoreClass] == heap->nil)
      sysOopAtPut(heap->makeClass(heap->objectClass, FormatPointers | 3), SysOopSemaphoreClass);
    oop s = heap->oldObject(sysOops[SysOopSemaphoreClass], 3);
    slotsOf(headerOf(s))[2] = smallIntegerOop(0);
    return sysOopRegister(s);
  }
  static int32_t excessSignals(int32_t index) { return smallIntegerValue(slotsOf(headerOf(sysOops[index]))[2]); }
};

}  // namespace scavengetest
