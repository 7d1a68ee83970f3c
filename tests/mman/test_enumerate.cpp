// Heap enumeration primitives over a heap of known contents: enumeration
// order (perm, then old tables from their lowest header), the skip rules,
// referrer searches through the remembered sets, and the array answers.
#include <gtest/gtest.h>
#include "testHeap.h"
#include "primHarness.h"
#include "mmEnumerate.h"
#include "mmVerify.h"
#include "mmSysOop.h"
#include "mmRemember.h"
#include "mmNewSpace.h"
#include "mmIncGC.h"
#include "mmOld.h"
#include "mmScavenge.h"
#include <algorithm>
#include <set>

namespace {

// A small population shared by the tests: two classes, one perm instance of each, two old
// instances of k and one new instance of k. The tests call primitives by number and compare the
// answers with these oops. Perm and old objects can be compared directly, but n1 must be read
// again through kept after a primitive that may scavenge, since only the registry slot follows the
// move.
struct Enumerate : ::testing::Test {
  TestHeap heap;
  oop k = 0, other = 0;
  oop p1 = 0, p2 = 0, o1 = 0, o2 = 0, n1 = 0;
  int32_t n1Slot = -1;
  void SetUp() override {
    registerEnumerationPrimitives();
    k = heap.makeClass(heap.objectClass, FormatPointers | 1);
    other = heap.makeClass(heap.objectClass, FormatPointers | 1);
    p1 = heap.permObject(k, 1);   // perm headers grow down: p2 lies below p1
    p2 = heap.permObject(other, 1);
    o1 = heap.oldObject(k, 1);    // old headers grow down too: o2 lies below o1
    o2 = heap.oldObject(k, 1);
    n1 = heap.newObject(k, 1);
    n1Slot = sysOopRegister(n1);   // primitives that scavenge may move it
  }
  // New objects kept in the registry, read back after a primitive that may scavenge.
  oop kept(int32_t slot) { return sysOops[slot]; }
  // Answers -1 for success, so that a table of cases can hold the expected error and success in
  // one column.
  int errorOf(const PrimOutcome &out) { return out.failed ? heap.primErrorIndex(out.error) : -1; }
  // A set drops order and duplicates, so it suits answers whose order is not under test; where
  // order or count matters the slots are compared separately.
  std::set<oop> contents(oop array) {
    const ObjectHeader *h = headerOf(array);
    return std::set<oop>(slotsOf(h), slotsOf(h) + slotCount(h));
  }
};

TEST_F(Enumerate, InstancesInEnumerationOrder) {
  ASSERT_LT(p2, p1);
  ASSERT_LT(o2, o1);
  // Row order matters. The rows that need o2 to be the lowest old header come before the first 77,
  // which tenures n1 to a header below o2. The rows between the 77 rows ask only for the successor
  // of p2 or o2, and a new header below o2 changes neither.
  struct { const char *what; uint32_t prim; oop r; std::initializer_list<oop> args; int error; oop answer; } cases[] = {
    {"78 from a new instance starts over", 78, n1, {}, -1, p1},
    {"78 after the perm instance: the lowest old header", 78, p1, {}, -1, o2},
    {"78 after o2", 78, o2, {}, -1, o1},
    {"78 after the last", 78, o1, {}, PrimErrGeneric, 0},
    {"78 immediate", 78, smallIntegerOop(1), {}, PrimErrBadReceiver, 0},
    {"77 class without instances", 77, heap.makeClass(heap.objectClass, FormatPointers), {}, PrimErrGeneric, 0},
    {"531 next after p2", 531, p2, {}, -1, p1},
    {"531 immediate", 531, characterOop(1), {}, PrimErrBadReceiver, 0},
    {"163 next after o2", 163, heap.nil, {o2}, -1, o1},
    {"163 immediate", 163, heap.nil, {smallIntegerOop(1)}, PrimErrBadArgument, 0},
    {"77 first instance is the perm one", 77, k, {}, -1, p1},
    {"530 first object: the lowest perm header", 530, heap.nil, {}, -1, p2},
  };
  for (auto &c : cases) {
    PrimOutcome out = callPrimitiveNumber(c.prim, c.r, c.args);
    EXPECT_EQ(errorOf(out), c.error) << c.what;
    // Failing rows carry 0 as a placeholder answer, which is not compared.
    if (c.error < 0) {
      EXPECT_EQ(out.result, c.answer) << c.what;
    }
  }
  EXPECT_TRUE(isOldAddress(kept(n1Slot))) << "77 and 530 tenured the new instance";
  EXPECT_EQ(callPrimitiveNumber(78, p1, {}).result, kept(n1Slot)) << "the tenured instance has the lowest old header";
  // The next object after the perm table's highest header is old space's lowest.
  PrimOutcome out = callPrimitiveNumber(531, p1, {});
  ASSERT_FALSE(out.failed);
  EXPECT_TRUE(isOldAddress(out.result));
}

// Contrasts 77, which tenures the new instances before it searches, with 78, which leaves new
// space alone. The instances are registered because their oops change when they are tenured.
TEST_F(Enumerate, FirstInstanceTenuresNewInstancesNextInstanceDoesNot) {
  oop lonely = heap.makeClass(heap.objectClass, FormatPointers);
  int32_t slot = sysOopRegister(heap.newObject(lonely, 0));
  int32_t second = sysOopRegister(heap.newObject(lonely, 0));
  PrimOutcome out = callPrimitiveNumber(77, lonely, {});
  ASSERT_FALSE(out.failed) << "the eden instances are tenured first";
  EXPECT_TRUE(isOldAddress(sysOops[slot]) && isOldAddress(sysOops[second]));
  // Which of the two gets the lower header depends on the order of tenuring, so either is
  // accepted.
  EXPECT_TRUE(out.result == sysOops[slot] || out.result == sysOops[second]);
  oop fresh = heap.newObject(lonely, 0);
  oop after = callPrimitiveNumber(78, out.result, {}).result;
  EXPECT_NE(after, fresh) << "78 does not scavenge";
  EXPECT_TRUE(verifyHeap());
}

TEST_F(Enumerate, FreeHeadersAndUnsweptGarbageAreSkipped) {
  // Headers grow down, so from low to high the order is b, x, a, and the successor of b is x until
  // x is freed.
  oop a = heap.oldObject(k, 1), x = heap.oldObject(k, 1), b = heap.oldObject(k, 1);
  freeObject(x);
  EXPECT_EQ(callPrimitiveNumber(531, b, {}).result, a) << "a free header is skipped";
  headerOf(x)->flags |= FlagIsMarked;
  EXPECT_EQ(callPrimitiveNumber(531, b, {}).result, a) << "a free header is skipped even when marked";
  headerOf(x)->flags &= ~FlagIsMarked;
  oop y = heap.oldObject(k, 1);   // takes x's header back
  ASSERT_EQ(y, x);
  incGCState = IncGCSweeping;
  // While sweeping, a header at or above the cursor counts as live only when it is marked. With y
  // unmarked and a marked, the walk from b passes y and answers a; once y is marked too, it
  // answers y.
  sweepCursor = y;                      // y and every header above it are not yet swept
  headerOf(a)->flags |= FlagIsMarked;
  EXPECT_EQ(callPrimitiveNumber(531, b, {}).result, a) << "unmarked above the sweep cursor";
  headerOf(y)->flags |= FlagIsMarked;
  EXPECT_EQ(callPrimitiveNumber(531, b, {}).result, y) << "marked above the sweep cursor";
  headerOf(y)->flags &= ~FlagIsMarked;
  headerOf(a)->flags &= ~FlagIsMarked;
  // Puts the cursor above every header and ends the sweep, so mark bits no longer decide: y is
  // unmarked again and is still found below.
  sweepCursor = 0xFFFFFFFF;
  incGCState = IncGCResting;
  EXPECT_EQ(callPrimitiveNumber(78, b, {}).result, y);
}

TEST_F(Enumerate, ContextInstancesThroughTheirMarker) {
  oop ctx = heap.oldObject(heap.methodContextClass, 6);
  // The class word now holds a tagged index into the registry instead of a class oop, so comparing
  // it directly with the MethodContext class would miss this object. The primitive has to resolve
  // the marker first.
  headerOf(ctx)->klass = smallIntegerOop(SysOopMethodContextClass);
  PrimOutcome out = callPrimitiveNumber(77, heap.methodContextClass, {});
  EXPECT_EQ(out.result, ctx) << "a married context counts as a MethodContext";
  EXPECT_TRUE(callPrimitiveNumber(78, ctx, {}).failed);
}

// Makes o1 the target of a reference of each kind: from old, perm and new space, a weak slot, an
// ephemeron key and an ephemeron value. It then compares the step-by-step search of 197 and 198
// with the arrays of 403 and 408, and repeats the array search for a target in new space.
TEST_F(Enumerate, Referrers) {
  oop arr = heap.oldObject(heap.arrayClass, 2);
  storeSlot(arr, 1, o1);
  storeSlot(p2, 0, o1);                          // perm -> old: in the OldRt
  oop young = heap.newObject(heap.arrayClass, 1);
  storeSlot(young, 0, o1);
  int32_t youngSlot = sysOopRegister(young);
  oop weak = heap.oldObject(heap.weakArrayClass, 2);
  // The flags are set by hand, because they mark the object as weak or as an ephemeron for the
  // searches below.
  headerOf(weak)->flags |= FlagIsGCSpecial;
  storeSlot(weak, 0, o1);
  oop eph = heap.oldObject(heap.ephemeronClass, 2);
  headerOf(eph)->flags |= FlagIsGCSpecial | FlagEphemeronNotWeak;
  storeSlot(eph, 0, o1);                         // the key
  oop eph2 = heap.oldObject(heap.ephemeronClass, 2);
  headerOf(eph2)->flags |= FlagIsGCSpecial | FlagEphemeronNotWeak;
  storeSlot(eph2, 1, o1);                        // the value
  ASSERT_TRUE(verifyHeap());

  PrimOutcome out = callPrimitiveNumber(197, o1, {});
  EXPECT_EQ(out.result, p2) << "perm space comes first";
  // 197 has tenured this object, so the oop held before the call is stale.
  young = kept(youngSlot);
  EXPECT_TRUE(isOldAddress(young)) << "197 tenured the new referrer";
  oop seen = p2;
  std::set<oop> chain;
  // Each answer is the starting point of the next call, until 198 fails after the last referrer.
  // Five answers and one failure are expected; the bound of 10 stops a search that goes round in
  // circles.
  for (int i = 0; i < 10; i++) {
    out = callPrimitiveNumber(198, o1, {seen});
    if (out.failed) break;
    chain.insert(out.result);
    seen = out.result;
  }
  EXPECT_EQ(heap.primErrorIndex(out.error), PrimErrGeneric);
  EXPECT_EQ(chain, (std::set<oop>{young, arr, weak, eph, eph2})) << "198 walks the tables";
  EXPECT_EQ(errorOf(callPrimitiveNumber(198, o1, {smallIntegerOop(2)})), PrimErrBadArgument);

  out = callPrimitiveNumber(403, o1, {heap.falseObj});
  ASSERT_FALSE(out.failed);
  EXPECT_EQ(headerOf(out.result)->klass, heap.arrayClass);
  EXPECT_EQ(contents(out.result), (std::set<oop>{young, p2, arr, weak, eph, eph2}));
  out = callPrimitiveNumber(408, o1, {heap.falseObj});
  ASSERT_FALSE(out.failed);
  // Of the two ephemerons only eph2 remains, since it refers to o1 by its value, while eph has it
  // as key.
  EXPECT_EQ(contents(out.result), (std::set<oop>{young, p2, arr, eph2})) << "weak slots and ephemeron keys do not count";
  EXPECT_EQ(errorOf(callPrimitiveNumber(403, o1, {heap.nil})), PrimErrBadArgument);

  // A new target is referred to only from new space and the Rt's entries.
  oop target = heap.newObject(heap.arrayClass, 0);
  oop holder = heap.oldObject(heap.arrayClass, 1);
  storeSlot(holder, 0, target);
  oop young2 = heap.newObject(heap.arrayClass, 1);
  storeSlot(young2, 0, target);
  int32_t young2Slot = sysOopRegister(young2);
  out = callPrimitiveNumber(403, target, {heap.trueObj});
  ASSERT_FALSE(out.failed);
  // The target is not registered, but holder is old and stays put while the scavenge updates its
  // slot, so the new address is read from there.
  target = slotsOf(headerOf(holder))[0];
  young2 = kept(young2Slot);
  ASSERT_TRUE(isNewAddress(target) && isNewAddress(young2)) << "the scavenge kept both new";
  EXPECT_EQ(headerOf(out.result)->klass, heap.finalizationQueueClass) << "a weak answer";
  EXPECT_TRUE(headerOf(out.result)->flags & FlagIsGCSpecial);
  EXPECT_EQ(contents(out.result), (std::set<oop>{young2, holder}));
  EXPECT_TRUE(verifyHeap());
}

TEST_F(Enumerate, ArraysOfInstancesAndObjects) {
  PrimOutcome out = callPrimitiveNumber(402, k, {heap.falseObj});
  ASSERT_FALSE(out.failed);
  EXPECT_TRUE(isNewAddress(out.result));
  // Read again before the comparison, since 402 may scavenge; the next line requires that it did
  // not tenure n1.
  n1 = kept(n1Slot);
  ASSERT_TRUE(isNewAddress(n1));
  const ObjectHeader *h = headerOf(out.result);
  ASSERT_EQ(slotCount(h), 4u);
  // New space first, then perm, then old from the lowest header.
  EXPECT_EQ(std::vector<oop>(slotsOf(h), slotsOf(h) + 4), (std::vector<oop>{n1, p1, o2, o1}));
  EXPECT_EQ(errorOf(callPrimitiveNumber(402, k, {smallIntegerOop(1)})), PrimErrBadArgument);

  oop classes = heap.newObject(heap.arrayClass, 2);
  slotsOf(headerOf(classes))[0] = other;
  // With both classes listed, the answer must also contain p2, the only instance of other.
  slotsOf(headerOf(classes))[1] = k;
  int32_t classesSlot = sysOopRegister(classes);
  out = callPrimitiveNumber(440, heap.nil, {classes, heap.falseObj});
  ASSERT_FALSE(out.failed);
  classes = kept(classesSlot);
  n1 = kept(n1Slot);
  EXPECT_EQ(contents(out.result), (std::set<oop>{n1, p1, p2, o1, o2}));
  EXPECT_EQ(errorOf(callPrimitiveNumber(440, heap.nil, {k, heap.falseObj})), PrimErrBadArgument);
  EXPECT_EQ(errorOf(callPrimitiveNumber(440, heap.nil, {classes, heap.nil})), PrimErrBadArgument);

  out = callPrimitiveNumber(404, heap.nil, {heap.falseObj});
  ASSERT_FALSE(out.failed);
  // The call may have moved both new objects, and the set below has to be compared with their
  // present addresses.
  classes = kept(classesSlot);
  n1 = kept(n1Slot);
  std::set<oop> all = contents(out.result);
  for (oop o : {n1, p1, p2, o1, o2, classes, heap.nil, sysOopRegistry}) EXPECT_TRUE(all.count(o)) << std::hex << o;
  EXPECT_FALSE(all.count(out.result)) << "the answer is made after the walk";
  EXPECT_TRUE(verifyHeap());
}

// With perm space joined to old space, its objects must still appear exactly once as part of the
// old walk, ahead of the other old objects. The 402 call comes first because 77 then tenures n1,
// which the last search relies on.
TEST_F(Enumerate, PermJoinedToOldSpaceIsWalkedAsOld) {
  joinPermToOldSpace();
  PrimOutcome out = callPrimitiveNumber(402, k, {heap.falseObj});
  ASSERT_FALSE(out.failed);
  EXPECT_EQ(contents(out.result), (std::set<oop>{kept(n1Slot), p1, o1, o2}));
  EXPECT_EQ(callPrimitiveNumber(77, k, {}).result, p1) << "the joined segment comes first";
  EXPECT_EQ(callPrimitiveNumber(78, p1, {}).result, kept(n1Slot)) << "77 tenured the new instance below o2";
  // Undone before the verifier runs, so the heap is checked in its usual layout.
  splitPermFromOldSpace();
  EXPECT_TRUE(verifyHeap());
}

TEST(EnumerateSmallEden, AnswerGoesToTheFutureSurvivorSpaceWhenItsGapIsLarger) {
  TestHeapSizes sizes;
  // Eden has at most 1024 words to offer while a survivor space has 4096, so the larger gap is in
  // the future survivor space.
  sizes.edenWords = 1024;
  sizes.edenReserveWords = 0;
  sizes.survivorWords = 4096;
  TestHeap heap(sizes);
  registerEnumerationPrimitives();
  oop k = heap.makeClass(heap.objectClass, FormatPointers);
  std::vector<oop> made;
  for (int i = 0; i < 300; i++) made.push_back(heap.oldObject(k, 0));
  PrimOutcome out = callPrimitiveNumber(402, k, {heap.falseObj});
  ASSERT_FALSE(out.failed);
  EXPECT_TRUE(out.result >= futureSpace.start && out.result < futureSpace.end);
  ASSERT_EQ(slotCount(headerOf(out.result)), 300u);
  std::set<oop> got(slotsOf(headerOf(out.result)), slotsOf(headerOf(out.result)) + 300);
  EXPECT_EQ(got, std::set<oop>(made.begin(), made.end()));
  EXPECT_TRUE(verifyHeap());
  // The answer holds the only reference to a new object: the next scavenge
  // must scan it where it lies.
  oop young = heap.newObject(k, 0);
  // Registering the answer keeps it alive and gives a slot to find it by after the scavenge. The
  // new object itself is left unregistered, so it survives only if the answer's slots are scanned.
  int32_t answer = sysOopRegister(out.result);
  storeSlot(sysOops[answer], 0, young);
  ASSERT_EQ(mmScavengeKeepingWeak(), 1);
  oop moved = slotsOf(headerOf(sysOops[answer]))[0];
  // A changed oop shows that the slot was updated; the class check then shows that it leads to a
  // real copy.
  EXPECT_NE(moved, young);
  EXPECT_EQ(headerOf(moved)->klass, k);
  EXPECT_TRUE(verifyHeap());
}

TEST(EnumerateSmallEden, AnswerTooBigForEdenGoesToOldSpaceRemembered) {
  TestHeapSizes sizes;
  // The 4 new and 316 old instances need an answer of 320 slots, more than the 300 words of eden
  // or the 64 of a survivor space, which leaves old space.
  sizes.edenWords = 300;
  sizes.edenReserveWords = 0;
  sizes.survivorWords = 64;
  TestHeap heap(sizes);
  registerEnumerationPrimitives();
  oop k = heap.makeClass(heap.objectClass, FormatPointers);
  oop holder = heap.oldObject(heap.arrayClass, 4);   // keeps new instances alive
  for (uint32_t i = 0; i < 4; i++) storeSlot(holder, i, heap.newObject(k, 0));
  std::vector<oop> made;
  for (int i = 0; i < 316; i++) made.push_back(heap.oldObject(k, 0));
  PrimOutcome out = callPrimitiveNumber(402, k, {heap.falseObj});
  ASSERT_FALSE(out.failed);
  EXPECT_TRUE(isOldAddress(out.result));
  EXPECT_EQ(slotCount(headerOf(out.result)), 320u);
  // The new instances may have moved during the call, so their addresses are taken from the
  // holder's updated slots.
  for (uint32_t i = 0; i < 4; i++) made.push_back(slotsOf(headerOf(holder))[i]);
  std::set<oop> got(slotsOf(headerOf(out.result)), slotsOf(headerOf(out.result)) + 320);
  EXPECT_EQ(got, std::set<oop>(made.begin(), made.end()));
  // Without at least one new object in the answer, the remembered flag tested below would not be
  // required.
  bool holdsNew = false;
  for (oop o : got) holdsNew = holdsNew || isNewAddress(o);
  EXPECT_TRUE(holdsNew) << "the fixture keeps new instances";
  // A scavenge finds references from old to new objects through the remembered set, so an old
  // answer left out of it would keep stale oops.
  EXPECT_TRUE(headerOf(out.result)->flags & FlagInRt) << "an old answer holding new objects is remembered";
  EXPECT_TRUE(verifyHeap());
}

}  // namespace
