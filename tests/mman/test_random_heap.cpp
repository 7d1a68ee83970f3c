// A randomised run that allocates, stores and frees in every space and
// verifies the whole heap after every operation.
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <vector>
#include "testHeap.h"
#include "mmVerify.h"
#include "mmSysOop.h"
#include "mmAllocate.h"
#include "mmNewSpace.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmSpaces.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmOld.h"
#include "mmIncGC.h"

namespace {

// Runs random allocations, stores, releases, registrations, copies and shrinks against one heap.
// live holds the objects made so far and registered the registry slots in use, and both must agree
// with the heap, so release clears every reference it can find there before it frees. The seed
// fixes the whole sequence, which makes a failure repeatable from the seed and step in its
// message. The test verifies the heap after each step.
struct HeapRun {
  TestHeap &heap;
  std::mt19937 rng;
  std::vector<oop> live;
  std::vector<int32_t> registered;

  HeapRun(TestHeap &h, uint32_t seed) : heap(h), rng(seed) {}
  // An empty range gives 0 without drawing a number, which also avoids a remainder by zero.
  uint32_t pick(uint32_t n) { return n ? rng() % n : 0; }

  uint32_t someSize() {
    switch (pick(5)) {
    case 0: return pick(8);
    // Gives 2012 to 2019, so sizes fall on both sides of 2016, where the size no longer fits the
    // header.
    case 1: return 2012 + pick(8);   // around the inline limit
    case 2: return pick(3000);
    default: return pick(200);
    }
  }

  void allocate() {
    uint32_t bytes = someSize();
    bool pointers = pick(2);
    uint32_t flags = pointers ? AllocPointers : AllocBytes;
    oop klass = pointers ? (pick(4) ? heap.arrayClass : heap.weakArrayClass) : heap.byteArrayClass;
    // Pointer bodies consist of whole slots, so 2014 becomes 2012.
    if (pointers) bytes &= ~3u;
    if (klass == heap.weakArrayClass) flags = AllocWeak;
    oop fill = pointers ? heap.nil : 0;
    oop o = 0;
    switch (pick(6)) {
    case 0: o = allocNewObject(klass, 0, bytes, flags, fill); break;
    case 1: o = allocOldObject(klass, bytes, flags, fill, false); break;
    case 2: o = allocPermObject(klass, 0, bytes, flags, fill); break;
    // Pointer objects are not allocated in large or fixed space here; the step then does nothing.
    case 3: o = pointers ? 0 : allocLargeObject(klass, bytes, flags, fill); break;
    case 4: o = pointers ? 0 : allocFixedObject(klass, bytes, flags, fill); break;
    case 5: o = allocateObject(klass, 0, bytes, flags, fill); break;
    }
    // Zero means that nothing was allocated, which is an accepted outcome and not an error.
    if (o) live.push_back(o);
  }

  std::vector<oop> pointerObjects() {
    std::vector<oop> out;
    for (oop o : live)
      if (hasPointers(headerOf(o)) && slotCount(headerOf(o))) out.push_back(o);
    return out;
  }

  void store() {
    std::vector<oop> targets = pointerObjects();
    if (targets.empty()) return;
    // pointerObjects returns only objects with at least one slot, so there is a valid index to
    // pick. It draws from live, so live cannot be empty below either.
    oop o = targets[pick(targets.size())];
    uint32_t i = pick(slotCount(headerOf(o)));
    oop v;
    switch (pick(4)) {
    case 0: v = smallIntegerOop((int32_t)pick(1000)); break;
    case 1: v = heap.nil; break;
    default: v = live[pick(live.size())]; break;
    }
    storeSlot(o, i, v);
  }

  // Frees an object after dropping every reference to it.
  void release() {
    if (live.empty()) return;
    size_t k = pick(live.size());
    oop x = live[k];
    // References go first, because a slot still naming x after the free would dangle. The loop
    // includes x itself, and each slot is cleared through storeSlot like any other store.
    for (oop o : live) {
      const ObjectHeader *h = headerOf(o);
      if (!hasPointers(h) || h->dataPtr == 0 || sizeCode(h) > SizeExtended) continue;
      for (uint32_t i = 0, n = slotCount(h); i < n; i++)
        if (slotsOf(h)[i] == x) storeSlot(o, i, heap.nil);
    }
    // The same object may have been registered more than once, so the scan goes on after a match.
    // erase returns the next position, hence no increment in that branch.
    for (auto it = registered.begin(); it != registered.end();)
      if (sysOops[*it] == x) {
        sysOopRelease((uint32_t)*it);
        it = registered.erase(it);
      } else {
        ++it;
      }
    freeObject(x);
    live.erase(live.begin() + (long)k);
  }

  void registerOne() {
    if (live.empty()) return;
    int32_t index = sysOopRegister(live[pick(live.size())]);
    if (index >= 0) registered.push_back(index);
  }

  void shrinkOne() {
    std::vector<oop> targets = pointerObjects();
    if (targets.empty()) return;
    oop o = targets[pick(targets.size())];
    if (sizeCode(headerOf(o)) > SizeExtended) return;
    // The + 1 lets the new slot count run from 0 up to the present count.
    oop s = shrinkObject(o, pick(slotCount(headerOf(o)) + 1));
    // The result can be a different object, which then joins live beside the original.
    if (s && s != o) live.push_back(s);
  }

  void copyOne() {
    if (live.empty()) return;
    oop o = pick(2) ? shallowCopyInNewSpace(live[pick(live.size())]) : shallowCopyInPermSpace(live[pick(live.size())]);
    if (o) live.push_back(o);
  }
};

TEST(RandomHeap, EveryOperationLeavesAVerifiedHeap) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    TestHeap heap;
    // The last run stores while the incremental collector marks, with old
    // headers born marked: stores grey their values and freed marked
    // headers stay as empty objects.
    incGCState = seed == 4 ? IncGCMarking : IncGCResting;
    sweepCursor = seed == 4 ? 0 : 0xFFFFFFFF;
    HeapRun run(heap, seed);
    for (int step = 0; step < 1500; step++) {
      // Out of 100 draws, 40 allocate and only 20 release, so the heap tends to fill as the run
      // goes on.
      uint32_t op = run.pick(100);
      if (op < 40) run.allocate();
      else if (op < 70) run.store();
      else if (op < 90) run.release();
      else if (op < 93) run.registerOne();
      else if (op < 97) run.copyOne();
      else run.shrinkOne();
      ASSERT_TRUE(verifyHeap()) << "seed " << seed << " step " << step << " op " << op;
    }
    EXPECT_GT(run.live.size(), 0u);
    // The collector state is global, so it is put back to resting before the next heap or test.
    incGCState = IncGCResting;
    sweepCursor = 0xFFFFFFFF;
  }
}

}  // namespace
