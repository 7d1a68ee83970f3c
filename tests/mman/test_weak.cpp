// Weak objects and ephemerons in a scavenge.
#include "test_scavenge_fixture.h"
#include "mmOld.h"
#include "mmPerm.h"
#include <algorithm>

using namespace scavengetest;

namespace {

// Builds weak arrays and ephemerons in new and old space and reads the finalization queue without
// consuming it. The tests keep their live objects in frame, whose entries a scavenge rewrites to
// the moved copies; a local oop of a new object is stale after that, so results are read through
// frame.
struct Weak : ScavengeFixture {
  oop tombstone() const { return sysOops[SysOopTombstone]; }
  oop newWeak(oop klass, uint32_t slots) { return allocNewObject(klass, 0, 4 * slots, AllocWeak, heap->nil); }
  oop oldWeak(uint32_t slots) { return allocOldObject(heap->weakArrayClass, 4 * slots, AllocWeak, heap->nil, true); }
  oop newEphemeron(oop key, oop value) {
    oop e = allocNewObject(heap->ephemeronClass, 0, 8, AllocEphemeron, heap->nil);
    slotsOf(headerOf(e))[0] = key;
    slotsOf(headerOf(e))[1] = value;
    return e;
  }
  // The pending entries of the finalization queue.
  static std::vector<oop> pending() {
    std::vector<oop> v;
    // The cursors are 32-bit addresses, and the unread entries are those from read up to but not
    // including write, 4 bytes apart. Equal cursors give an empty vector.
    for (uint32_t p = finalizationCursors.read; p < finalizationCursors.write; p += 4)
      v.push_back(*reinterpret_cast<oop *>((uintptr_t)p));
    return v;
  }
  static bool isEphemeron(oop o) { return isEphemeronHeader(headerOf(o)); }
  // An ephemeron that has been queued loses both flags and is an ordinary object from then on, so
  // later scavenges hold its key and value strongly.
  static bool isStrong(oop o) { return (headerOf(o)->flags & (FlagIsGCSpecial | FlagEphemeronNotWeak)) == 0; }
};

// Of the four slots, a is also held by frame, the SmallInteger refers to no object, and b and c
// have no other reference. Only w and a are copied, hence two past objects.
TEST_F(Weak, DeadReferentsOfANewWeakArrayBecomeTombstones) {
  oop a = newTagged(1), b = newTagged(2), c = newTagged(3);
  oop w = newWeak(heap->weakArrayClass, 4);
  put(w, 0, a);
  put(w, 1, b);
  put(w, 2, smallIntegerOop(5));
  put(w, 3, c);
  frame = {w, a};
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  ASSERT_TRUE(verifyHeap());
  oop w2 = frame[0];
  EXPECT_EQ(slot(w2, 0), frame[1]);
  EXPECT_EQ(slot(w2, 1), tombstone());
  EXPECT_EQ(slot(w2, 2), smallIntegerOop(5));
  EXPECT_EQ(slot(w2, 3), tombstone());
  EXPECT_EQ(pastObjects(), 2u);
  // Two lost referents, one entry.
  EXPECT_EQ(pending(), std::vector<oop>{w2});
  // Nothing is lost at the next scavenge.
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  ASSERT_TRUE(verifyHeap());
  EXPECT_EQ(slot(frame[0], 0), frame[1]);
  // The entry from the first scavenge is still unread. It follows the array to its new address,
  // and no second entry joins it.
  EXPECT_EQ(pending(), std::vector<oop>{frame[0]});
}

// Slot 1 refers to an old object, which a scavenge does not collect. Once slot 0 holds the
// tombstone, no new-space reference is left in w, so its Rt entry must go. Being old, w keeps its
// address and needs no place in frame.
TEST_F(Weak, AnOldWeakArrayIsQueuedAndLeavesTheRt) {
  oop w = oldWeak(2);
  put(w, 0, newTagged(1));
  put(w, 1, oldTagged(2));
  ASSERT_EQ(rtCount(), 1u);
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  ASSERT_TRUE(verifyHeap());
  EXPECT_EQ(slot(w, 0), tombstone());
  EXPECT_EQ(idOf(slot(w, 1)), 2);
  EXPECT_EQ(rtCount(), 0u);
  EXPECT_EQ(headerOf(w)->flags & FlagInRt, 0u);
  EXPECT_EQ(pending(), std::vector<oop>{w});
}

TEST_F(Weak, AnOldWeakArrayWithLiveReferentsStaysRemembered) {
  oop w = oldWeak(2);
  oop a = newTagged(1);
  put(w, 0, a);
  frame = {a};
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  ASSERT_TRUE(verifyHeap());
  EXPECT_EQ(slot(w, 0), frame[0]);
  EXPECT_EQ(rtCount(), 1u);
  EXPECT_TRUE(pending().empty());
  // Tenured, the referent no longer keeps w in the Rt.
  ASSERT_EQ(mmScavengeTenuringAll(), 1);
  ASSERT_TRUE(verifyHeap());
  EXPECT_EQ(slot(w, 0), frame[0]);
  EXPECT_TRUE(isOldAddress(frame[0]));
  EXPECT_EQ(rtCount(), 0u);
}

TEST_F(Weak, NamedSlotsOfAWeakObjectAreStrong) {
  // The class has one named slot, so of the three slots made below, slot 0 is strong and the weak
  // part begins at slot 1.
  oop klass = heap->makeClass(heap->objectClass, FormatPointers | FormatIndexable | FormatWeak | 1);
  oop w = newWeak(klass, 3);
  put(w, 0, newTagged(1));   // named: kept
  put(w, 1, newTagged(2));   // indexed: dies
  oop named = oldTagged(9);
  put(w, 2, named);
  frame = {w};
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  ASSERT_TRUE(verifyHeap());
  EXPECT_EQ(idOf(slot(frame[0], 0)), 1);
  EXPECT_EQ(slot(frame[0], 1), tombstone());
  EXPECT_EQ(slot(frame[0], 2), named);
}

// Variant 0 copies survivors as usual and variant 1 tenures them all. In both, referents that
// nothing else holds survive, nothing is queued, and the weak and ephemeron flags stay set for
// later scavenges.
TEST_F(Weak, KeepingWeakHoldsEverythingStrongly) {
  for (int variant = 0; variant < 2; variant++) {
    SCOPED_TRACE(variant);
    rebuild(TestHeapSizes());
    oop w = newWeak(heap->weakArrayClass, 1);
    put(w, 0, newTagged(1));
    oop e = newEphemeron(newTagged(2), newTagged(3));
    frame = {w, e};
    ASSERT_EQ(variant ? mmScavengeTenuringAllKeepingWeak() : mmScavengeKeepingWeak(), 1);
    ASSERT_TRUE(verifyHeap());
    EXPECT_EQ(idOf(slot(frame[0], 0)), 1);
    EXPECT_EQ(idOf(slot(frame[1], 0)), 2);
    EXPECT_EQ(idOf(slot(frame[1], 1)), 3);
    EXPECT_TRUE(isEphemeron(frame[1]));
    EXPECT_NE(headerOf(frame[0])->flags & FlagIsGCSpecial, 0u);
    EXPECT_TRUE(pending().empty());
  }
}

// Tenuring moves a to old space, so w changes from a perm object with new references to one with
// an old reference. It must leave the Rt and join the OldRt in the same scavenge.
TEST_F(Weak, APermWeakObjectThatNowRefersToOldSpaceJoinsTheOldRt) {
  oop w = allocPermObject(heap->weakArrayClass, 0, 8, AllocWeak, heap->nil);
  oop a = newTagged(1);
  put(w, 0, a);
  put(w, 1, newTagged(2));
  frame = {a};
  ASSERT_EQ(mmScavengeTenuringAll(), 1);
  ASSERT_TRUE(verifyHeap());
  EXPECT_TRUE(isOldAddress(slot(w, 0)));
  EXPECT_EQ(slot(w, 1), tombstone());
  EXPECT_NE(headerOf(w)->flags & FlagIsInOldRt, 0u);
  EXPECT_EQ(rtCount(), 0u);
}

// The numbers in queued are positions in frame. An ephemeron whose key is not reached otherwise is
// queued and becomes strong, with key and value kept; any other stays an ephemeron and is not
// queued.
TEST_F(Weak, EphemeronRules) {
  enum Shape { KeyAlive, KeyOnlyThroughIt, KeyThroughAnotherEphemeron, BothKeysDead, OldEphemeronDeadKey, OldEphemeronLiveKey };
  struct Case { const char *name; Shape shape; std::vector<int> queued; } cases[] = {
    {"key alive elsewhere", KeyAlive, {}},
    {"key reachable only through the ephemeron", KeyOnlyThroughIt, {0}},
    {"key reached through a live ephemeron's value", KeyThroughAnotherEphemeron, {}},
    {"key reachable only through a dead-key ephemeron", BothKeysDead, {0, 1}},
    {"old ephemeron with a dead new key", OldEphemeronDeadKey, {0}},
    {"old ephemeron with a live new key", OldEphemeronLiveKey, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rebuild(TestHeapSizes());
    oop k1 = newTagged(1), v1 = newTagged(2), k2 = newTagged(3), v2 = newTagged(4);
    std::vector<oop> eph;   // frame positions of the ephemerons
    switch (c.shape) {
    case KeyAlive: frame = {newEphemeron(k1, v1), k1}; break;
    case KeyOnlyThroughIt: frame = {newEphemeron(k1, v1)}; break;
    // Ephemeron 0 comes first, but its key k2 is reached only through the value of ephemeron 1,
    // whose key k1 is live. Deciding in frame order would queue ephemeron 0 too early.
    case KeyThroughAnotherEphemeron: frame = {newEphemeron(k2, v2), newEphemeron(k1, k2), k1}; break;
    // k2 is held only as the value of ephemeron 0, whose own key is dead. That does not count as
    // reaching k2, so both ephemerons are queued together.
    case BothKeysDead: frame = {newEphemeron(k1, k2), newEphemeron(k2, v2)}; break;
    case OldEphemeronDeadKey: case OldEphemeronLiveKey: {
      oop e = allocOldObject(heap->ephemeronClass, 8, AllocEphemeron, heap->nil, true);
      put(e, 0, k1);
      put(e, 1, v1);
      oop holder = oldTagged(9);
      put(holder, 1, e);
      frame = {e};
      if (c.shape == OldEphemeronLiveKey) frame.push_back(k1);
      break;
    }
    }
    // The frame may end with a plain key, so only its first one or two entries are checked as
    // ephemerons.
    uint32_t ephemerons = c.shape == KeyThroughAnotherEphemeron || c.shape == BothKeysDead ? 2 : 1;
    ASSERT_EQ(mmScavengeInterrupt(), 1);
    ASSERT_TRUE(verifyHeap());
    std::vector<oop> expected;
    // frame is read after the scavenge, so the expected entries are the new addresses. Both lists
    // are sorted because the order of queueing is not part of the rule.
    for (int i : c.queued) expected.push_back(frame[i]);
    std::vector<oop> got = pending();
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    for (uint32_t i = 0; i < ephemerons; i++) {
      bool queued = std::find(c.queued.begin(), c.queued.end(), (int)i) != c.queued.end();
      EXPECT_EQ(isEphemeron(frame[i]), !queued) << "ephemeron " << i;
      EXPECT_EQ(isStrong(frame[i]), queued) << "ephemeron " << i;
      // Key and value survive whatever happened.
      EXPECT_TRUE(isPointerOop(slot(frame[i], 0)) && isPointerOop(slot(frame[i], 1)));
      EXPECT_NE(slot(frame[i], 0), tombstone());
    }
    switch (c.shape) {
    case KeyAlive: case KeyOnlyThroughIt: case OldEphemeronDeadKey: case OldEphemeronLiveKey:
      EXPECT_EQ(idOf(slot(frame[0], 0)), 1);
      EXPECT_EQ(idOf(slot(frame[0], 1)), 2);
      break;
    case KeyThroughAnotherEphemeron:
      EXPECT_EQ(idOf(slot(frame[0], 1)), 4);
      // Both slots referred to k2 before the scavenge and must still agree: the object was copied
      // once, and both references were updated to that copy.
      EXPECT_EQ(slot(frame[1], 1), slot(frame[0], 0));
      break;
    case BothKeysDead:
      EXPECT_EQ(slot(frame[0], 1), slot(frame[1], 0));
      EXPECT_EQ(idOf(slot(frame[1], 1)), 4);
      break;
    }
  }
}

TEST_F(Weak, WithoutRoomNoDeadKeyEphemeronIsQueued) {
  // A full queue that may not grow (no semaphore).
  FinalizationCursors &q = finalizationCursors;
  // The filler is an old object, so the scavenge leaves the queue's entries as they are and the
  // queue stays full.
  oop filler = oldTagged(50);
  for (uint32_t p = q.write; p < q.end; p += 4) *reinterpret_cast<oop *>((uintptr_t)p) = filler;
  q.write = q.end;
  uint32_t before = (uint32_t)pending().size();
  oop k1 = newTagged(1), k2 = newTagged(3);
  frame = {newEphemeron(k1, newTagged(2)), newEphemeron(k2, newTagged(4))};
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  ASSERT_TRUE(verifyHeap());
  EXPECT_EQ(pending().size(), before);
  // Each ephemeron that found no room counts once. Both remain ephemerons and keep their objects:
  // ids 1 and 2 for the first, 3 and 4 for the second.
  EXPECT_EQ(q.overflow, 2u);
  for (int i = 0; i < 2; i++) {
    EXPECT_TRUE(isEphemeron(frame[i]));
    EXPECT_EQ(idOf(slot(frame[i], 0)), 1 + 2 * i);
    EXPECT_EQ(idOf(slot(frame[i], 1)), 2 + 2 * i);
  }
}

TEST_F(Weak, AQueuedObjectThatDiesBecomesATombstone) {
  oop w = newWeak(heap->weakArrayClass, 1);
  put(w, 0, newTagged(1));
  frame = {w};
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  ASSERT_EQ(pending(), std::vector<oop>{frame[0]});
  // Now only the queue refers to the array, and it holds its entries weakly, so the array dies
  // while still waiting to be read.
  frame.clear();
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  ASSERT_TRUE(verifyHeap());
  oop queue = sysOops[SysOopFinalizationQueue];
  // The queue lost a referent, so it is queued itself.
  EXPECT_EQ(pending(), (std::vector<oop>{tombstone(), queue}));
  EXPECT_EQ(pastObjects(), 0u);
}

TEST_F(Weak, AWeakArrayInThePastSpaceLosesAReferentLater) {
  oop a = newTagged(1), b = newTagged(2);
  oop w = newWeak(heap->weakArrayClass, 2);
  put(w, 0, a);
  put(w, 1, b);
  frame = {w, a, b};
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  EXPECT_TRUE(pending().empty());
  // Drops b from the frame. The first scavenge found all three objects live, so the loss happens
  // when the array is already in the past space.
  frame.pop_back();
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  ASSERT_TRUE(verifyHeap());
  EXPECT_EQ(slot(frame[0], 0), frame[1]);
  EXPECT_EQ(slot(frame[0], 1), tombstone());
  EXPECT_EQ(pending(), std::vector<oop>{frame[0]});
}

TEST_F(Weak, APermFinalizationQueueIsARootInTheOldRt) {
  oop q = allocPermObject(heap->finalizationQueueClass, 0, 40, AllocWeak, heap->nil);
  sysOopAtPut(q, SysOopFinalizationQueue);
  // The new queue must be registered first, because the cursors are set up from the registered
  // queue.
  initFinalizationQueue();
  oop w = newWeak(heap->weakArrayClass, 1);
  put(w, 0, newTagged(1));
  frame = {w};
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  ASSERT_TRUE(verifyHeap());
  EXPECT_NE(headerOf(q)->flags & FlagIsInOldRt, 0u);
  EXPECT_EQ(pending(), std::vector<oop>{frame[0]});
  // The queued object dies: its entry becomes the tombstone, an old object.
  frame.clear();
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  ASSERT_TRUE(verifyHeap());
  EXPECT_EQ(pending(), (std::vector<oop>{tombstone(), q}));
  EXPECT_EQ(headerOf(q)->flags & FlagInRt, 0u);
}

}  // namespace
