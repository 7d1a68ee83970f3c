// The incremental collector's weak slots and ephemerons.
#include "test_incgc_fixture.h"
#include <algorithm>

using namespace incgctest;

namespace {

struct IncGCWeak : IncGCFixture {
  oop tombstone() const { return sysOops[SysOopTombstone]; }
  static std::vector<oop> pending() {
    std::vector<oop> v;
    for (uint32_t p = finalizationCursors.read; p < finalizationCursors.write; p += 4)
      v.push_back(*reinterpret_cast<oop *>((uintptr_t)p));
    return v;
  }
  oop oldEphemeron(oop key, oop value) {
    oop e = allocOldObject(heap->ephemeronClass, 8, AllocEphemeron, heap->nil, true);
    storeSlot(e, 0, key);
    storeSlot(e, 1, value);
    return e;
  }
  static bool isStrong(oop o) { return (headerOf(o)->flags & (FlagIsGCSpecial | FlagEphemeronNotWeak)) == 0; }
  void cycle() { ASSERT_GT(runCycle(1, 1), 0); }
};

TEST_F(IncGCWeak, WeakSlotsLoseExactlyTheReferentsReachedNowhereElse) {
  struct Row { bool permWeak; };
  for (Row r : {Row{false}, Row{true}}) {
    SCOPED_TRACE(r.permWeak);
    SetUp();
    oop w = r.permWeak ? heap->permObject(heap->weakArrayClass, 5) : heap->oldObject(heap->weakArrayClass, 5);
    headerOf(w)->flags |= FlagIsGCSpecial;
    // A new referent dies in the cycle's final scavenge, which queues its holder itself.
    oop w2 = heap->oldObject(heap->weakArrayClass, 1);
    headerOf(w2)->flags |= FlagIsGCSpecial;
    oop onlyWeak = oldNode(1, 1), strong = oldNode(2, 1), young = newNode(3, 1), reachedLater = oldNode(4, 1);
    oop holder = oldNode(5, 1);
    storeSlot(w, 0, onlyWeak);
    storeSlot(w, 1, strong);
    storeSlot(w, 2, smallIntegerOop(7));
    storeSlot(w, 3, heap->nil);
    storeSlot(w2, 0, young);
    storeSlot(w, 4, reachedLater);
    storeSlot(holder, 1, reachedLater);
    frame = {w, strong, holder, w2};
    ASSERT_TRUE(verifyHeap());
    cycle();
    EXPECT_EQ(slot(w, 0), tombstone());
    EXPECT_EQ(slot(w, 1), strong);
    EXPECT_EQ(slot(w, 2), smallIntegerOop(7));
    EXPECT_EQ(slot(w2, 0), tombstone());
    EXPECT_EQ(slot(w, 4), reachedLater);
    EXPECT_EQ(idOf(slot(holder, 1)), 4);
    std::vector<oop> q = pending();
    EXPECT_EQ(std::count(q.begin(), q.end(), w), 1) << "queued once";
    EXPECT_EQ(std::count(q.begin(), q.end(), w2), 1);
    EXPECT_EQ(liveNodes().count(1), 0u);
    EXPECT_EQ(liveNodes().count(2), 1u);
    // A second cycle loses nothing more and queues nothing more.
    size_t queued = q.size();
    cycle();
    EXPECT_EQ(slot(w, 1), strong);
    EXPECT_EQ(pending().size(), queued);
  }
}

TEST_F(IncGCWeak, EphemeronsWithUnreachedKeysAreQueuedAndKeepTheirContents) {
  // e1's key is reached from the frame; e2's key only through e1's value;
  // e3's key from nowhere: only e3 is queued, as a strong object.
  oop k1 = oldNode(1, 1), k2 = oldNode(2, 1), k3 = oldNode(3, 1);
  oop v1 = k2, v2 = oldNode(4, 1), v3 = oldNode(5, 1);
  oop e1 = oldEphemeron(k1, v1), e2 = oldEphemeron(k2, v2), e3 = oldEphemeron(k3, v3);
  oop garbage = oldEphemeron(oldNode(6, 1), oldNode(7, 1));
  frame = {e1, e2, e3, k1};
  ASSERT_TRUE(verifyHeap());
  cycle();
  std::map<int32_t, oop> live = liveNodes();
  for (int32_t id : {1, 2, 3, 4, 5}) EXPECT_EQ(live.count(id), 1u) << id;
  for (int32_t id : {6, 7}) EXPECT_EQ(live.count(id), 0u) << id;
  EXPECT_NE(headerOf(garbage)->klass, heap->ephemeronClass) << "the unreachable ephemeron is freed";
  EXPECT_EQ(pending(), std::vector<oop>{e3});
  EXPECT_TRUE(isStrong(e3));
  EXPECT_TRUE(isEphemeronHeader(headerOf(e1)));
  EXPECT_TRUE(isEphemeronHeader(headerOf(e2)));
  EXPECT_EQ(slot(e3, 0), k3);
  EXPECT_EQ(slot(e3, 1), v3);
}

TEST_F(IncGCWeak, AnObjectMadeWeakWhileMarkedHasItsSlotsNilled) {
  oop w = heap->oldObject(heap->weakArrayClass, 2);
  oop a = oldNode(1, 1), b = oldNode(2, 1);
  storeSlot(w, 0, a);
  storeSlot(w, 1, b);
  frame = {w, b};
  // Mark until w has been scanned strongly, then make it weak.
  while (!(headerOf(w)->flags & FlagIsMarked) || !(headerOf(a)->flags & FlagIsMarked)) {
    ASSERT_EQ(incMarkSweep(1, 1, 0), 0);
    ASSERT_EQ(incGCState, IncGCMarking);
  }
  headerOf(w)->flags |= FlagIsGCSpecial;
  incGCRescanObjectWeakness(w, 1);
  cycle();
  // a was marked before w turned weak: it floats until the next cycle.
  EXPECT_EQ(slot(w, 0), a);
  cycle();
  EXPECT_EQ(slot(w, 0), tombstone());
  EXPECT_EQ(slot(w, 1), b);
}

}  // namespace
