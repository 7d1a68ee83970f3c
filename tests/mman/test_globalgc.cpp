// The global collector: roots, marking, weak objects and ephemerons, perm
// space, overflow of the mark stack and of the weak lists, large and fixed
// bodies.  A rooted weak array serves as the witness of whether an object
// survived: its slot holds the object, or the tombstone.
#include "test_globalgc_fixture.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmObjectList.h"
#include "tState.h"
#include <cstdio>
#include <cstring>
#include <string>

using namespace globalgctest;

namespace {

struct GlobalGC : GlobalGCFixture {
  oop weakArray(uint32_t n) { return allocOldObject(heap->weakArrayClass, 4 * n, AllocWeak, heap->nil, true); }
  // A rooted weak array watching o; answers its registry slot.
  int32_t watch(oop o) {
    oop w = weakArray(1);
    put(w, 0, o);
    return root(w);
  }
  oop watched(int32_t w) { return slot(at(w), 0); }
  bool survived(int32_t w) { return watched(w) != sysOops[SysOopTombstone]; }
  PrimOutcome collect(bool withPerm) { return withPerm ? gc406() : gc138(); }
  // The pending entries of the finalization queue.
  std::vector<oop> pending() {
    std::vector<oop> v;
    for (uint32_t p = finalizationCursors.read; p < finalizationCursors.write; p += 4)
      v.push_back(*reinterpret_cast<oop *>((uintptr_t)p));
    return v;
  }
};

struct RootCase {
  const char *name;
  bool newTarget;
  void (*wire)(GlobalGC &t, oop target);
  bool alive138, alive406;
};

const RootCase rootCases[] = {
  {"registry slot", false, [](GlobalGC &t, oop x) { t.root(x); }, true, true},
  {"new object in a registry slot", true, [](GlobalGC &t, oop x) { t.root(x); }, true, true},
  {"receiver of the parked active context", false, [](GlobalGC &t, oop x) { t.receiver = x; }, true, true},
  {"perm object listed in the OldRt", false,
   [](GlobalGC &t, oop x) { t.put(t.heap->permObject(t.heap->arrayClass, 2), 1, x); }, true, false},
  {"perm object listed in the Rt", true,
   [](GlobalGC &t, oop x) { t.put(t.heap->permObject(t.heap->arrayClass, 2), 1, x); }, true, false},
  {"slot of a rooted new object", false,
   [](GlobalGC &t, oop x) {
     oop n = t.newTagged(7);
     t.put(n, 1, x);
     t.root(n);
   },
   true, true},
  {"last slot of a big rooted array", false,
   [](GlobalGC &t, oop x) {
     oop a = t.heap->oldObject(t.heap->arrayClass, 9000);
     t.put(a, 8999, x);
     t.root(a);
   },
   true, true},
  {"chain of old objects", false,
   [](GlobalGC &t, oop x) {
     oop head = t.oldTagged(8);
     oop mid = t.oldTagged(9);
     t.put(head, 1, mid);
     t.put(mid, 1, x);
     t.root(head);
   },
   true, true},
  {"slot of an unreachable old object", false, [](GlobalGC &t, oop x) { t.put(t.oldTagged(10), 1, x); }, false, false},
  {"slot of an unreachable old object (new target)", true,
   [](GlobalGC &t, oop x) { t.put(t.oldTagged(10), 1, x); }, false, false},
  {"nothing but the witness", false, [](GlobalGC &t, oop x) {}, false, false},
};

TEST_F(GlobalGC, ReachabilityThroughEveryRootKind) {
  for (bool withPerm : {false, true})
    for (const RootCase &c : rootCases) {
      SCOPED_TRACE(testing::Message() << c.name << (withPerm ? " (406)" : " (138)"));
      rebuild(TestHeapSizes());
      oop target = c.newTarget ? newTagged(42) : oldTagged(42);
      oldGarbage(10);
      int32_t w = watch(target);
      c.wire(*this, target);
      ASSERT_FALSE(collect(withPerm).failed);
      bool alive = withPerm ? c.alive406 : c.alive138;
      EXPECT_EQ(survived(w), alive);
      if (alive) { EXPECT_EQ(idOf(watched(w)), 42); }
      EXPECT_EQ(withPerm ? ggcCount : gcCount, 1u);
    }
}

TEST_F(GlobalGC, TheParkedContextIsResumedWithItsNewOopAndTheSlotCleared) {
  oldGarbage(10);
  receiver = oldTagged(5);
  oop before = receiver;
  PrimOutcome out = gc138();
  ASSERT_FALSE(out.failed);
  // The activation runs again from the context the collector moved: its
  // receiver and its answer are the receiver's new oop.
  EXPECT_NE(out.result, before);
  EXPECT_EQ(idOf(out.result), 5);
  oop resumed = activeContext();
  EXPECT_TRUE(isPointerOop(resumed));
  EXPECT_EQ(memWord(currentStack->fp + FRAME_RECEIVER), out.result);
  EXPECT_EQ(ctxSlots(resumed)[CtxReceiver], out.result);
  EXPECT_EQ(at(parkedOopSlots[0]), heap->nil);
}

// The class of a rooted instance, and that class's metaclass, survive.
TEST_F(GlobalGC, ClassesSurviveThroughTheirInstances) {
  oop cls = heap->makeClass(heap->objectClass, FormatPointers | 1);
  oop meta = headerOf(cls)->klass;
  int32_t wc = watch(cls), wm = watch(meta);
  int32_t wi = watch(heap->oldObject(cls, 1));
  ASSERT_FALSE(gc138().failed);
  EXPECT_FALSE(survived(wi));
  EXPECT_FALSE(survived(wc));
  EXPECT_FALSE(survived(wm));

  rebuild(TestHeapSizes());
  cls = heap->makeClass(heap->objectClass, FormatPointers | 1);
  meta = headerOf(cls)->klass;
  wc = watch(cls);
  wm = watch(meta);
  oop bytesClass = heap->makeClass(heap->objectClass, FormatIndexable);
  int32_t wb = watch(bytesClass);
  root(heap->oldObject(cls, 1));
  root(heap->newBytes(bytesClass, 3));
  ASSERT_FALSE(gc138().failed);
  EXPECT_TRUE(survived(wc));
  EXPECT_TRUE(survived(wm));
  EXPECT_TRUE(survived(wb));
  EXPECT_EQ(classFormatOf(watched(wc)), FormatPointers | 1u);
}

TEST_F(GlobalGC, WeakSlotsOfDeadReferentsHoldTheTombstoneAndTheArrayIsQueued) {
  for (bool withPerm : {false, true}) {
    SCOPED_TRACE(withPerm ? "406" : "138");
    rebuild(TestHeapSizes());
    oop w = weakArray(4);
    put(w, 0, oldTagged(1));          // dies
    oop kept = oldTagged(2);
    put(w, 1, kept);                  // also rooted
    put(w, 2, smallIntegerOop(3));    // immediates never die
    put(w, 3, newTagged(4));          // a new object that dies
    int32_t rw = root(w), rk = root(kept);
    ASSERT_FALSE(collect(withPerm).failed);
    oop tomb = sysOops[SysOopTombstone];
    EXPECT_EQ(slot(at(rw), 0), tomb);
    EXPECT_EQ(slot(at(rw), 1), at(rk));
    EXPECT_EQ(slot(at(rw), 2), smallIntegerOop(3));
    EXPECT_EQ(slot(at(rw), 3), tomb);
    std::vector<oop> q = pending();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0], at(rw));
  }
}

// A weak object's named slots are strong.
TEST_F(GlobalGC, NamedSlotsOfWeakObjectsAreStrong) {
  oop weakClass = heap->makeClass(heap->objectClass, FormatPointers | FormatIndexable | FormatWeak | 1);
  root(weakClass);
  oop w = allocOldObject(weakClass, 8, AllocWeak, heap->nil, true);
  put(w, 0, oldTagged(1));
  put(w, 1, oldTagged(2));
  int32_t rw = root(w);
  ASSERT_FALSE(gc138().failed);
  EXPECT_EQ(idOf(slot(at(rw), 0)), 1);
  EXPECT_EQ(slot(at(rw), 1), sysOops[SysOopTombstone]);
}

TEST_F(GlobalGC, PermWeakSlotsNeverTombstonePermReferents) {
  oop w = allocPermObject(heap->weakArrayClass, 0, 8, AllocWeak, heap->nil);
  oop permReferent = heap->permObject(heap->arrayClass, 1);
  put(w, 0, permReferent);
  put(w, 1, oldTagged(1));
  int32_t rw = root(w);
  ASSERT_FALSE(gc138().failed);
  EXPECT_EQ(slot(at(rw), 0), permReferent);
  EXPECT_EQ(slot(at(rw), 1), sysOops[SysOopTombstone]);
}

// An ephemeron's key is slot 0, its value slot 1.
struct EphemeronCase {
  const char *name;
  uint32_t count;        // ephemerons made
  bool keyRooted;
  bool queued;           // each ephemeron is queued and made strong
};

const EphemeronCase ephemeronCases[] = {
  {"key reachable elsewhere", 1, true, false},
  {"key only through the ephemeron", 1, false, true},
  {"three dead keys fit the queue", 3, false, true},
  {"more dead keys than the queue holds", 40, false, false},
};

TEST_F(GlobalGC, EphemeronsWithDeadKeysAreQueuedWhenAllFitAndTracedEitherWay) {
  for (bool withPerm : {false, true})
    for (const EphemeronCase &c : ephemeronCases) {
      SCOPED_TRACE(testing::Message() << c.name << (withPerm ? " (406)" : " (138)"));
      rebuild(TestHeapSizes());
      std::vector<int32_t> eph, keyWatch, valueWatch;
      for (uint32_t i = 0; i < c.count; i++) {
        oop e = allocOldObject(heap->ephemeronClass, 8, AllocEphemeron, heap->nil, true);
        oop key = oldTagged((int32_t)(100 + i)), value = oldTagged((int32_t)(200 + i));
        put(value, 1, key);
        put(e, 0, key);
        put(e, 1, value);
        if (c.keyRooted) root(key);
        eph.push_back(root(e));
        keyWatch.push_back(watch(key));
        valueWatch.push_back(watch(value));
      }
      ASSERT_FALSE(collect(withPerm).failed);
      std::vector<oop> q = pending();
      EXPECT_EQ(q.size(), c.queued ? c.count : 0u);
      for (uint32_t i = 0; i < c.count; i++) {
        EXPECT_TRUE(survived(keyWatch[i]));
        EXPECT_TRUE(survived(valueWatch[i]));
        EXPECT_EQ(idOf(slot(at(eph[i]), 0)), (int32_t)(100 + i));
        bool strong = !(headerOf(at(eph[i]))->flags & FlagIsGCSpecial);
        EXPECT_EQ(strong, c.queued);
      }
      if (!c.keyRooted && !c.queued) { EXPECT_GT(finalizationCursors.overflow, 0u); }
    }
}

TEST_F(GlobalGC, WithPermADeadPermObjectIsFreedAndEveryPermObjectIsLeftMarked) {
  oop freed = heap->permObject(heap->arrayClass, 5);
  oop dead = heap->permObject(heap->arrayClass, 3);
  oop live = heap->permObject(heap->arrayClass, 2);
  slotsOf(headerOf(live))[0] = smallIntegerOop(11);
  oop holder = oldTagged(12);
  put(holder, 1, live);
  put(live, 1, holder);
  int32_t rl = root(live), rh = root(holder);
  freeObject(freed);                 // its body goes to the perm free chain
  ASSERT_NE(permFreeChain, 0u);
  uint32_t entries = (permTableHigh - permTableLow) / 12, data = permDataEnd - permDataStart;
  ASSERT_FALSE(gc138().failed);
  EXPECT_EQ((permTableHigh - permTableLow) / 12, entries) << "138 never frees perm objects";
  ASSERT_FALSE(gc406().failed);
  EXPECT_EQ(permJoined, 0u);
  EXPECT_EQ(permFreeChain, 0u);
  EXPECT_EQ((permTableHigh - permTableLow) / 12, entries - 2);
  EXPECT_EQ(permDataEnd - permDataStart, data - 4 * (5 + 3));
  EXPECT_TRUE(isPermAddress(at(rl)));
  EXPECT_NE(at(rl), live) << "the live header fills a dead one's slot";
  EXPECT_EQ(idOf(at(rl)), 11);
  EXPECT_EQ(slot(at(rh), 1), at(rl));
  EXPECT_EQ(slot(at(rl), 1), at(rh));
  EXPECT_TRUE(oldRtIncludes(at(rl)));
  for (uint32_t h = permTableLow + 12; h <= permTableHigh; h += 12) EXPECT_NE(headerOf(h)->flags & FlagIsMarked, 0u);
  EXPECT_EQ(ggcCount, 1u);
  EXPECT_EQ(gcCount, 1u);
  (void)dead;
}

// With perm space present an old object referred to only by a perm object
// listed in the OldRt survives 138.
TEST_F(GlobalGC, OldObjectHeldOnlyByAPermOldRtEntrySurvives) {
  oop p = heap->permObject(heap->arrayClass, 1);
  oop o = oldTagged(3);
  put(p, 0, o);
  ASSERT_TRUE(headerOf(p)->flags & FlagIsInOldRt);
  oldGarbage(5);
  ASSERT_FALSE(gc138().failed);
  EXPECT_EQ(idOf(slot(p, 0)), 3);
  EXPECT_TRUE(oldRtIncludes(p));
}

// A mark stack too small for the heap still marks everything, counting each rescan.
TEST_F(GlobalGC, ASmallMarkStackStillMarksEverything) {
  const uint32_t limits[] = {0, 3, 8, 64};
  for (uint32_t limit : limits) {
    SCOPED_TRACE(testing::Message() << "mark stack words " << limit);
    rebuild(TestHeapSizes());
    globalMarkStackMaxWords = limit;
    // A tree: a wide root array of chains, plus a big array scanned in pieces.
    oop top = heap->oldObject(heap->arrayClass, 40);
    std::vector<int32_t> watches;
    for (uint32_t i = 0; i < 40; i++) {
      oop a = oldTagged((int32_t)i, 3), b = newTagged((int32_t)(1000 + i), 3);
      put(a, 1, b);
      put(top, i, a);
      watches.push_back(watch(b));
    }
    oop big = heap->oldObject(heap->arrayClass, 6000);
    for (uint32_t i = 0; i < 6000; i += 500) put(big, i, oldTagged((int32_t)(2000 + i)));
    int32_t wBig = watch(slot(big, 5500));
    put(top, 39, big);
    watches.pop_back();
    root(top);
    ASSERT_FALSE(gc138().failed);
    for (int32_t w : watches) EXPECT_TRUE(survived(w));
    EXPECT_TRUE(survived(wBig));
    if (limit == 0) { EXPECT_EQ(markStackOverflowCount, 0u); }
    else { EXPECT_GT(markStackOverflowCount, 0u); }
  }
}

// When the weak and ephemeron lists meet, the objects that found no room are
// traced strongly and counted.
TEST_F(GlobalGC, AFullWeakListTracesWeakObjectsStrongly) {
  // The lists take the free room of the emptied code cache: the permanent
  // area is carved down until that room is the harness's blocks and a gap
  // (the shared stubs, which the resumed method's translation needs, first).
  if (!tStubs.built) tBuildStubs();
  ASSERT_TRUE(nmAllocPermanent(nmZone.top - nmZone.free - 28));
  uint32_t places = (nmZone.top - nmZone.bottom) / 4;
  uint32_t count = places + 2;
  oop holder = heap->oldObject(heap->arrayClass, count);
  for (uint32_t i = 0; i < count; i++) {
    oop w = weakArray(1);
    put(w, 0, oldTagged((int32_t)i));
    put(holder, i, w);
  }
  int32_t held = root(holder);
  uint32_t queueBefore = (uint32_t)pending().size();
  ASSERT_FALSE(gc138().failed);
  uint32_t tombstoned = 0;
  for (uint32_t i = 0; i < count; i++) tombstoned += slot(slot(at(held), i), 0) == sysOops[SysOopTombstone];
  // At most one weak object a word finds a place.
  EXPECT_LE(tombstoned, places);
  EXPECT_GE(weakListOverflowCount, 2u);
  EXPECT_LE(pending().size(), queueBefore + places);
}

struct SpaceCase {
  const char *name;
  bool large;       // else fixed
  bool oldOwner;
  bool rooted;
};

const SpaceCase spaceCases[] = {
  {"large, old owner, dead", true, true, false},   {"large, old owner, live", true, true, true},
  {"large, new owner, dead", true, false, false},  {"large, new owner, live", true, false, true},
  {"fixed, old owner, dead", false, true, false},  {"fixed, old owner, live", false, true, true},
  {"fixed, new owner, dead", false, false, false}, {"fixed, new owner, live", false, false, true},
};

TEST_F(GlobalGC, LargeAndFixedChunksOfDeadOwnersAreFreed) {
  for (const SpaceCase &c : spaceCases) {
    SCOPED_TRACE(c.name);
    rebuild(TestHeapSizes());
    oop o = c.large ? allocLargeObject(heap->byteArrayClass, 6000, AllocBytes, 0)
                    : allocFixedObject(heap->byteArrayClass, 100, AllocBytes, 0);
    ASSERT_NE(o, 0u);
    bytesOf(headerOf(o))[5] = 99;
    int32_t r = root(o), w = watch(o);
    if (c.oldOwner) { ASSERT_TRUE(mmScavengeTenuringAll()); }
    if (!c.rooted) sysOops[r] = heap->nil;
    uint32_t largeLive = largeSpaceLiveChunks(), fixedLive = fixedSpaceUsedWords();
    ASSERT_FALSE(gc138().failed);
    if (c.large) { EXPECT_EQ(largeSpaceLiveChunks(), c.rooted ? largeLive : largeLive - 1); }
    else if (c.rooted) { EXPECT_EQ(fixedSpaceUsedWords(), fixedLive); }
    else { EXPECT_LT(fixedSpaceUsedWords(), fixedLive); }
    if (c.rooted) { EXPECT_EQ(bytesOf(headerOf(at(r)))[5], 99); }
    else { EXPECT_FALSE(survived(w)); }
  }
}

TEST_F(GlobalGC, StatisticsArePrintedWhole) {
  gcCount = 5000000000ull;
  ggcCount = 3;
  markStackOverflowCount = 7;
  weakListOverflowCount = 4294967296ull;
  char buffer[256] = {};
  FILE *f = fmemopen(buffer, sizeof buffer, "w");
  gcPrintStatistics(f);
  fclose(f);
  EXPECT_EQ(std::string(buffer),
            "GGCs: 3, GCs: 5000000000\nMark stack overflows: 7, weak object list overflows: 4294967296\n");
}

TEST_F(GlobalGC, PrimitiveCompactOldSpaceAnswersTheReceiverAndKeepsOops) {
  oop a = oldTagged(1, 30), b = oldTagged(2, 4);
  freeObject(a);
  ASSERT_GT(oldFreeWords, 0u);
  PrimOutcome out = callPrimitiveNumber(325, b);
  ASSERT_FALSE(out.failed);
  EXPECT_EQ(out.result, b);
  EXPECT_EQ(oldFreeWords, 0u);
  EXPECT_EQ(idOf(b), 2);
  EXPECT_TRUE(verifyHeap());
}

}  // namespace

namespace {

// A collection started while the incremental collector is part-way through
// a cycle first finishes or undoes it, so no stale mark keeps garbage or
// hides a live object's referents.
TEST_F(GlobalGC, AnIncrementalCycleUnderWayIsFinishedOrUndoneFirst) {
  const uint32_t steps[] = {1, 2, 5, 50};
  for (uint32_t n : steps) {
    SCOPED_TRACE(testing::Message() << n << " incremental steps");
    rebuild(TestHeapSizes());
    oop head = oldTagged(1);
    oop tail = oldTagged(2);
    put(head, 1, tail);
    int32_t rh = root(head);
    int32_t wDead = watch(oldTagged(3));
    for (uint32_t i = 0; i < n && !(i > 0 && incGCState == IncGCResting); i++) incMarkSweep(64, 2, 0);
    // Made after marking started: born marked, or grey through the barrier.
    oop late = oldTagged(4);
    put(tail, 1, late);
    ASSERT_FALSE(gc138().failed);
    EXPECT_EQ(incGCState, IncGCResting);
    EXPECT_EQ(idOf(slot(at(rh), 1)), 2);
    EXPECT_EQ(idOf(slot(slot(at(rh), 1), 1)), 4);
    EXPECT_FALSE(survived(wDead));
    for (OldSegment *s = firstOldSegment; s; s = s->next)
      for (uint32_t a = s->tableLow + 12; a <= s->tableHigh; a += 12) {
        EXPECT_EQ(headerOf(a)->flags & FlagIsMarked, 0u);
      }
  }
}

}  // namespace

namespace {

// Without perm space, 138 marks every object alike and also drops dead
// OldRt entries.
TEST_F(GlobalGC, WithoutPermSpaceEveryObjectIsMarkedAlike) {
  permPresent = 0;   // the next heap's set-up lays perm space out again
  oldGarbage(10);
  oop head = oldTagged(1);
  put(head, 1, newTagged(2));
  int32_t rh = root(head);
  int32_t wDead = watch(oldTagged(3)), wNew = watch(newTagged(4));
  ASSERT_FALSE(gc138().failed);
  EXPECT_EQ(idOf(at(rh)), 1);
  EXPECT_EQ(idOf(slot(at(rh), 1)), 2);
  EXPECT_FALSE(survived(wDead));
  EXPECT_FALSE(survived(wNew));
  EXPECT_NE(rtIndexOf(at(rh)), 0u);
}

}  // namespace
