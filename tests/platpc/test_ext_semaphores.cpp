// The external semaphore table: slots that C-side code signals by number.
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include "mmSysOop.h"
#include "mmScavenge.h"
#include "ntsem.h"
#include "testHeap.h"

namespace {

// Each instance sets up a heap and then the semaphore table, so a test or loop pass that makes its
// own starts again with 64 free slots. The semaphores are plain objects with three pointer slots.
struct SemaphoreHeap {
  SemaphoreHeap() {
    semaphoreClass = heap.makeClass(heap.objectClass, FormatPointers | 3);
    EXPECT_TRUE(ntSemInitialize());
  }
  oop semaphore() { return heap.newObject(semaphoreClass, 3); }
  // The signal count is read from the third slot. A slot that does not hold a small integer counts
  // as zero signals.
  static int signals(oop s) {
    oop n = slotsOf(headerOf(s))[2];
    return isSmallInteger(n) ? smallIntegerValue(n) : 0;
  }
  TestHeap heap;
  oop semaphoreClass;
};

TEST(ExternalSemaphores, GrowthKeepsTheArmedSlots) {
  SemaphoreHeap h;
  std::vector<int32_t> slots;
  std::vector<oop> armed;
  for (int i = 0; i < 64; i++) {
    slots.push_back(ntSemAllocSlot());
    armed.push_back(h.semaphore());
    ntSemStore(armed.back(), slots.back());
  }
  // Sorted because the order in which slots are handed out is not part of this check, only that 0
  // to 63 each appear once.
  std::vector<int32_t> sorted(slots);
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 64; i++) EXPECT_EQ(sorted[i], i) << "every slot of the first table is used once";
  // The 65th allocation finds no free slot and makes the table grow to 128. The numbers already
  // handed out must keep their semaphores, since C-side code holds on to them.
  int32_t grown = ntSemAllocSlot();
  EXPECT_GE(grown, 64);
  EXPECT_LT(grown, 128);
  for (int i = 0; i < 64; i++) EXPECT_EQ(ntSemAt(slots[i]), armed[i]) << i;
  EXPECT_EQ(ntSemAt(grown), h.heap.nil);
}

TEST(ExternalSemaphores, SignalOnceThenEmpty) {
  SemaphoreHeap h;
  int32_t slot = ntSemAllocSlot();
  ntSemSignal(slot);  // empty: nothing happens
  oop s = h.semaphore();
  ntSemStore(s, slot);
  // The first signal empties the slot, so the second finds nothing and the count stays at 1.
  ntSemSignal(slot);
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

// A free slot holds the link to the next free one: signals, stores, clears
// and second frees given it, or slots beyond the table, leave the free list
// whole, so every later allocation hands out a slot of its own.
TEST(ExternalSemaphores, FreeAndUnknownSlotsAreLeftAlone) {
  enum Call { Signal, Store, Clear, FreeAgain };
  struct Case {
    const char *what;
    Call call;
    // The number of the freed slot is known only at run time, so -2 stands in for it; -1 is itself
    // a tested value. Slot 64 is the first one past the initial table.
    int32_t slot;  // -2: the freed slot
  } cases[] = {
      {"signal a freed slot", Signal, -2},   {"store into a freed slot", Store, -2},
      {"clear a freed slot", Clear, -2},     {"free a slot twice", FreeAgain, -2},
      {"signal beyond the table", Signal, 64}, {"store beyond the table", Store, 64},
      {"free beyond the table", FreeAgain, 200}, {"store below the table", Store, -1},
  };
  for (const Case &c : cases) {
    SemaphoreHeap h;
    oop s = h.semaphore();
    int32_t freed = ntSemAllocSlot();
    ntSemFreeSlot(freed);
    int32_t slot = c.slot == -2 ? freed : c.slot;
    switch (c.call) {
      case Signal: ntSemSignal(slot); break;
      case Store: ntSemStore(s, slot); break;
      case Clear: ntSemClear(slot); break;
      case FreeAgain: ntSemFreeSlot(slot); break;
    }
    EXPECT_EQ(SemaphoreHeap::signals(s), 0) << c.what;
    EXPECT_EQ(ntSemAt(slot), h.heap.nil) << c.what;
    std::vector<int32_t> handed;
    // Taking all 64 slots walks the whole free list. A link overwritten by the call above would
    // show as a missing, repeated or foreign number.
    for (int i = 0; i < 64; i++) handed.push_back(ntSemAllocSlot());
    std::sort(handed.begin(), handed.end());
    for (int i = 0; i < 64; i++) ASSERT_EQ(handed[i], i) << c.what << ": each slot once";
    EXPECT_EQ(ntSemAllocSlot(), 127) << c.what << ": the grown table's first free slot";
  }
}

TEST(ExternalSemaphores, TheTableSurvivesAScavenge) {
  SemaphoreHeap h;
  std::vector<int32_t> slots;
  for (int i = 0; i < 3; i++) {
    slots.push_back(ntSemAllocSlot());
    // The test keeps no reference of its own to the semaphore, so only the table can keep it alive
    // through the scavenge.
    ntSemStore(h.semaphore(), slots.back());
  }
  ntSemFreeSlot(slots[1]);
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  // Read back from the table because the scavenge may have moved the object, which would leave an
  // earlier oop stale.
  oop moved = ntSemAt(slots[0]);
  ASSERT_NE(moved, h.heap.nil);
  EXPECT_EQ(classOf(moved), h.semaphoreClass);
  EXPECT_EQ(ntSemAllocSlot(), slots[1]) << "the free list is intact";
  ntSemSignal(slots[2]);
  ntSemSignal(slots[0]);
  EXPECT_EQ(SemaphoreHeap::signals(moved), 1);
  EXPECT_EQ(ntSemAt(slots[0]), h.heap.nil);
}

}  // namespace
