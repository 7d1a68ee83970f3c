// The slots of the external semaphore table that socket descriptors use.
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include "mmSysOop.h"
#include "ntsem.h"
#include "testHeap.h"

namespace {

// Tests the table that leads from slot numbers to Semaphores: a slot is allocated, armed by
// ntSemStore, and emptied again by a signal or a clear. The fixture calls ntSemInitialize for each
// test, and the growth test relies on a table that starts with 64 free slots.
struct SemaphoreHeap {
  SemaphoreHeap() {
    semaphoreClass = heap.makeClass(heap.objectClass, FormatPointers | 3);
    EXPECT_TRUE(ntSemInitialize());
  }
  oop semaphore() { return heap.newObject(semaphoreClass, 3); }
  static int signals(oop s) {
    oop n = slotsOf(headerOf(s))[2];
    return isSmallInteger(n) ? smallIntegerValue(n) : 0;
  }
  TestHeap heap;
  oop semaphoreClass;
};

TEST(SocketSemaphores, GrowthKeepsTheArmedSlots) {
  SemaphoreHeap h;
  std::vector<int32_t> slots;
  std::vector<oop> armed;
  for (int i = 0; i < 64; i++) {
    slots.push_back(ntSemAllocSlot());
    armed.push_back(h.semaphore());
    ntSemStore(armed.back(), slots.back());
  }
  std::vector<int32_t> sorted(slots);
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 64; i++) EXPECT_EQ(sorted[i], i) << "every slot of the first table is used once";
  // All 64 slots are taken, so this allocation makes the table grow; the new slot lies between 64
  // and 127 and starts out nil.
  int32_t grown = ntSemAllocSlot();
  EXPECT_GE(grown, 64);
  EXPECT_LT(grown, 128);
  for (int i = 0; i < 64; i++) EXPECT_EQ(ntSemAt(slots[i]), armed[i]) << i;
  EXPECT_EQ(ntSemAt(grown), h.heap.nil);
}

TEST(SocketSemaphores, SignalOnceThenEmpty) {
  SemaphoreHeap h;
  int32_t slot = ntSemAllocSlot();
  ntSemSignal(slot);  // empty: nothing happens
  oop s = h.semaphore();
  ntSemStore(s, slot);
  ntSemSignal(slot);
  // The first signal took the Semaphore out of the slot, so this one finds it empty and the count
  // stays 1.
  ntSemSignal(slot);
  EXPECT_EQ(SemaphoreHeap::signals(s), 1);
  EXPECT_EQ(ntSemAt(slot), h.heap.nil);
  ntSemStore(s, slot);
  ntSemClear(slot);
  ntSemSignal(slot);
  EXPECT_EQ(SemaphoreHeap::signals(s), 1);
  // A freed slot is the next one handed out.
  int32_t other = ntSemAllocSlot();
  ntSemFreeSlot(slot);
  EXPECT_EQ(ntSemAllocSlot(), slot);
  EXPECT_NE(other, slot);
}

}  // namespace
