// A heap for global-collector tests: a TestHeap whose classes are all
// registry roots (so only the objects a test makes can die), no stack
// roots, and helpers that keep objects alive through registry slots, whose
// contents follow compaction.
#pragma once
#include <gtest/gtest.h>
#include <memory>
#include "testHeap.h"
#include "primHarness.h"
#include "mmGlobalGC.h"
#include "mmCompact.h"
#include "nmCache.h"
#include "vmFrame.h"
#include "vmResume.h"
#include "mmScavenge.h"
#include "mmFinalization.h"
#include "mmNewSpace.h"
#include "mmOld.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmSpaces.h"
#include "mmSysOop.h"
#include "mmVerify.h"
#include "mmLoad.h"
#include "mmIncGC.h"
#include "mmEnumerate.h"
#include "mmBoot.h"

namespace globalgctest {

inline void noStackRoots() {}

struct GlobalGCFixture : ::testing::Test {
  std::unique_ptr<TestHeap> heapHolder;
  TestHeap *heap = nullptr;
  // The receiver of the collecting primitive: its activation becomes the
  // parked active context, so the receiver is reachable through it alone.
  oop receiver = 0;

  void SetUp() override { rebuild(TestHeapSizes()); }
  void TearDown() override {
    scavengeStackRootsHook = stackScavengeRoots;
    globalMarkStackMaxWords = 0;
    heapHolder.reset();
  }
  void rebuild(const TestHeapSizes &sizes) {
    heapHolder.reset();
    heapHolder = std::make_unique<TestHeap>(sizes);
    heap = heapHolder.get();
    scavengeStackRootsHook = noStackRoots;
    scavengeSemaphoreIndex = -1;
    finalizationSemaphoreIndex = -1;
    gcCount = ggcCount = markStackOverflowCount = weakListOverflowCount = 0;
    compactionCount = 0;
    oop classes[] = {heap->objectClass, heap->classClass, heap->metaclassClass, heap->byteArrayClass,
                     heap->weakArrayClass, heap->ephemeronClass, heap->symbolClass};
    for (oop c : classes) sysOopRegister(c);
    parkedOopSlots[0] = sysOopAllocateIndex();
    parkedOopSlots[1] = sysOopAllocateIndex();
    registerGlobalGCPrimitives();
    primHarnessMakeMethods();   // the collector flushes the frames and resumes the method's context
    receiver = heap->nil;
  }

  // An old Array of n slots whose slot 0 holds the SmallInteger id.
  oop oldTagged(int32_t id, uint32_t n = 2) {
    oop o = heap->oldObject(heap->arrayClass, n);
    slotsOf(headerOf(o))[0] = smallIntegerOop(id);
    return o;
  }
  oop newTagged(int32_t id, uint32_t n = 2) {
    oop o = heap->newObject(heap->arrayClass, n);
    slotsOf(headerOf(o))[0] = smallIntegerOop(id);
    return o;
  }
  static int32_t idOf(oop o) { return smallIntegerValue(slotsOf(headerOf(o))[0]); }
  static oop slot(oop o, uint32_t i) { return slotsOf(headerOf(o))[i]; }
  static void put(oop o, uint32_t i, oop v) { storeSlot(o, i, v); }
  // Old garbage made before the live objects: their slots sit above them in
  // the table, so collecting it moves the later headers.
  void oldGarbage(uint32_t count, uint32_t slots = 3) {
    for (uint32_t i = 0; i < count; i++) oldTagged(-1, slots);
  }
  static int32_t root(oop o) { return sysOopRegister(o); }
  static oop at(int32_t index) { return sysOops[index]; }

  PrimOutcome gc138() {
    PrimOutcome r = callPrimitiveNumber(138, receiver);
    EXPECT_TRUE(verifyHeap());
    return r;
  }
  PrimOutcome gc406() {
    PrimOutcome r = callPrimitiveNumber(406, receiver);
    EXPECT_TRUE(verifyHeap());
    return r;
  }
};

}  // namespace globalgctest
