// Barriers of the incremental collector: contents changed behind the store
// check (become, format changes) are rescanned when the object was marked.
#include "test_incgc_fixture.h"
#include "mmIncGCMark.h"
#include "mmObjectList.h"

using namespace incgctest;

namespace {

struct IncGCBarrier : IncGCFixture {
  // A long chain from the frame keeps marking busy for many steps.
  void busyChain(int32_t firstId, int n) {
    oop head = oldNode(firstId, 1), at = head;
    for (int i = 1; i < n; i++) {
      oop next = oldNode(firstId + i, 1);
      storeSlot(at, 1, next);
      at = next;
    }
    frame.push_back(head);
  }
  // Steps until o is marked and no longer waits on the mark stack.
  void stepUntilScanned(oop o) {
    for (int i = 0; i < 100000; i++) {
      if ((headerOf(o)->flags & FlagIsMarked) && !objectListContains(o, incMarkStack)) return;
      ASSERT_EQ(incMarkSweep(1, 1, 0), 0);
      ASSERT_EQ(incGCState, IncGCMarking);
    }
    FAIL() << "never scanned";
  }
  // Exchanges the bodies of two pointer objects, as become does.
  static void exchangeBodies(oop a, oop b) {
    ObjectHeader *ha = headerOf(a), *hb = headerOf(b);
    std::swap(ha->dataPtr, hb->dataPtr);
    uint32_t sa = sizeCode(ha), sb = sizeCode(hb);
    setSizeCode(ha, sb);
    setSizeCode(hb, sa);
  }
};

TEST_F(IncGCBarrier, ContentsSwappedIntoAScannedObjectAreRescanned) {
  struct Row { const char *what; bool barrier; bool survives; };
  // Without the barrier the hidden object is lost: the table shows the
  // fixture reaches the case the barrier exists for.
  const Row rows[] = {{"with the barrier", true, true}, {"without it", false, false}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();
    oop scanned = oldNode(1, 1), other = oldNode(2, 1), hidden = oldNode(3, 1);
    storeSlot(other, 1, hidden);
    frame = {scanned};
    busyChain(100, 300);
    stepUntilScanned(scanned);
    ASSERT_FALSE(headerOf(hidden)->flags & FlagIsMarked);
    exchangeBodies(scanned, other);
    if (r.barrier) incGCBecomeBarrier(scanned, other);
    while (incGCState == IncGCMarking) {
      ASSERT_EQ(incMarkSweep(1, 1, 0), 0);
      ASSERT_TRUE(verifyHeap());
    }
    ASSERT_EQ(incGCState, IncGCSweeping);
    EXPECT_EQ((headerOf(hidden)->flags & FlagIsMarked) != 0, r.survives);
    // The sweep would free it while referred to: drop the reference first.
    if (!r.survives) slotsOf(headerOf(scanned))[1] = heap->nil;
    ASSERT_GT(runCycle(1, 1), 0);
    EXPECT_EQ(liveNodes().count(3), r.survives ? 1u : 0u);
  }
}

TEST_F(IncGCBarrier, ABigObjectRescannedInProgressRestartsItsCursor) {
  oop big = oldNode(1, 9000), hidden = oldNode(2, 1);
  frame = {big};
  busyChain(100, 50);
  for (int i = 0; i < 100000 && !(incBigObject == big && incBigIndex > 10); i++) {
    ASSERT_EQ(incMarkSweep(1, 1, 0), 0);
    ASSERT_EQ(incGCState, IncGCMarking);
  }
  ASSERT_EQ(incBigObject, big);
  // A slot behind the cursor changes behind the store check.
  slotsOf(headerOf(big))[5] = hidden;
  incGCRescanObject(big, 0, 0);
  EXPECT_EQ(incBigIndex, 0u);
  ASSERT_GT(runCycle(1, 1), 0);
  EXPECT_EQ(liveNodes().count(2), 1u);
}

TEST_F(IncGCBarrier, OnlyMarkedOldAndPermObjectsAreRescanned) {
  struct Row { const char *what; int space; bool markFirst; bool rescans; };
  enum { Old, Perm, New };
  const Row rows[] = {
    {"marked old", Old, true, true},
    {"unmarked old", Old, false, false},
    {"perm", Perm, false, true},
    {"new", New, false, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();
    busyChain(100, 50);
    oop o = r.space == Old ? oldNode(1, 1) : r.space == Perm ? permNode(1, 1) : newNode(1, 1);
    oop target = oldNode(2, 1);
    ASSERT_EQ(incMarkSweep(1, 1, 0), 0);
    if (r.markFirst) incMarkObject(o);
    while (objectListContains(o, incMarkStack)) ASSERT_EQ(incMarkSweep(1, 1, 0), 0);
    ASSERT_EQ(incGCState, IncGCMarking);
    slotsOf(headerOf(o))[1] = target;
    incGCRescanObject(o, 0, 0);
    EXPECT_EQ((headerOf(target)->flags & FlagIsMarked) != 0, r.rescans);
    slotsOf(headerOf(o))[1] = heap->nil;
    blowAwayIncGC();
  }
}

}  // namespace
