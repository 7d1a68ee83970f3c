// The scavenger: roots, forwarding, death of unreachable objects, tenure
// rules, large and fixed bodies, signalling and failure.
#include "test_scavenge_fixture.h"
#include "mmOld.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmPerm.h"
#include "mmAllocate.h"
#include "mmIncGC.h"
#include "vmInterrupt.h"
#include "exOption.h"
#include "tqchild.h"

using namespace scavengetest;

namespace {

struct Scavenge : ScavengeFixture {};

enum RootKind { StackRoot, OldSlotRoot, PermSlotRoot, RegistryRoot, OldClassWordRoot, FinalQueueRoot };

// Each root kind keeps a chain root -> A -> B alive; C is garbage.
TEST_F(Scavenge, EveryRootKindKeepsReachableObjectsAndDropsTheRest) {
  struct Case { const char *name; RootKind kind; } cases[] = {
    {"stack slot", StackRoot},         {"old object slot", OldSlotRoot},
    {"perm object slot", PermSlotRoot}, {"registry slot", RegistryRoot},
    {"class word of an old object", OldClassWordRoot},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new heap for each case, so the count of objects in the past space includes only this
    // case's survivors.
    rebuild(TestHeapSizes());
    oop a = newTagged(1, 3), b = newTagged(2);
    newTagged(3);   // garbage
    put(a, 1, b);
    oop holder = 0;
    int32_t reg = -1;
    switch (c.kind) {
    case StackRoot: frame.push_back(a); break;
    case OldSlotRoot: holder = oldTagged(10); put(holder, 1, a); break;
    case PermSlotRoot: holder = heap->permObject(heap->arrayClass, 2); put(holder, 1, a); break;
    case RegistryRoot: reg = sysOopRegister(a); break;
    case OldClassWordRoot: {
      // a serves as the class of an old instance.
      slotsOf(headerOf(a))[ClassFormatSlot] = smallIntegerOop(FormatPointers);
      // The only reference to A is the class word of this empty old object, so the scavenger has
      // to treat class words as roots as well as slots.
      holder = allocOldObject(a, 0, AllocPointers, heap->nil, true);
      break;
    }
    default: break;
    }
    ASSERT_EQ(mmScavengeInterrupt(), 1);
    ASSERT_TRUE(verifyHeap());
    // The new address of A is read back through the same holder that kept it alive, which also
    // shows that the holder was updated.
    oop a2 = 0;
    switch (c.kind) {
    case StackRoot: a2 = frame[0]; break;
    case OldSlotRoot: case PermSlotRoot: a2 = slot(holder, 1); break;
    case RegistryRoot: a2 = sysOops[reg]; break;
    case OldClassWordRoot: a2 = headerOf(holder)->klass; break;
    default: break;
    }
    // A survivor always changes its address, so an equal value would mean that the root was not
    // forwarded.
    ASSERT_NE(a2, a);
    EXPECT_EQ(idOf(a2), 1);
    oop b2 = slot(a2, 1);
    ASSERT_TRUE(isPointerOop(b2));
    EXPECT_EQ(idOf(b2), 2);
    if (c.kind == OldClassWordRoot) {
      // Classes found in new space are tenured; their referents are copied.
      EXPECT_TRUE(isOldAddress(a2));
      EXPECT_TRUE(isNewAddress(b2));
      EXPECT_EQ(pastObjects(), 1u);
    } else {
      EXPECT_TRUE(isNewAddress(a2) && a2 >= pastSpace.start && a2 < pastSpace.top);
      EXPECT_EQ(pastObjects(), 2u);   // the garbage was not copied
    }
  }
}

TEST_F(Scavenge, ForwardsEveryReferenceToOneCopy) {
  oop a = newTagged(1, 4), b = newTagged(2, 2);
  oop old1 = oldTagged(10), old2 = oldTagged(11);
  // The self reference and the cycle would copy without end, or twice, if a forwarded header were
  // not recognised when it is met again.
  put(a, 1, a);            // self reference
  put(a, 2, b);
  put(b, 1, a);            // cycle
  put(a, 3, old1);         // new to old stays
  put(old1, 1, a);
  put(old2, 1, b);
  frame.push_back(a);
  frame.push_back(b);
  // A SmallInteger among the roots has to come through unchanged, not be taken for an address.
  frame.push_back(smallIntegerOop(7));
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  ASSERT_TRUE(verifyHeap());
  oop a2 = frame[0], b2 = frame[1];
  EXPECT_EQ(frame[2], smallIntegerOop(7));
  EXPECT_EQ(slot(a2, 1), a2);
  EXPECT_EQ(slot(a2, 2), b2);
  EXPECT_EQ(slot(b2, 1), a2);
  EXPECT_EQ(slot(a2, 3), old1);
  EXPECT_EQ(slot(old1, 1), a2);
  EXPECT_EQ(slot(old2, 1), b2);
  // Eight references lead to A and B, counting the two frame entries, but only two objects may
  // arrive.
  EXPECT_EQ(pastObjects(), 2u);
  // A second scavenge moves them from past to future space and back.
  uint32_t before = a2;
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  ASSERT_TRUE(verifyHeap());
  EXPECT_NE(frame[0], before);
  EXPECT_EQ(slot(frame[0], 2), frame[1]);
  // The old holder is not stored into again before the second scavenge, so its entry must have
  // stayed in the Rt after the first.
  EXPECT_EQ(slot(old2, 1), frame[1]);
}

TEST_F(Scavenge, RtEntriesWithoutNewReferentsLeaveTheRt) {
  oop holder = oldTagged(10), keeps = oldTagged(11);
  oop a = newTagged(1), b = newTagged(2);
  put(holder, 1, a);
  put(keeps, 1, b);
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  // Both holders still refer to new objects, now in the past space, so both stay listed.
  EXPECT_EQ(rtCount(), 2u);
  put(holder, 1, smallIntegerOop(0));   // holder keeps no new referent
  tenureThreshold = 0;                  // everything in the past space is tenured
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  ASSERT_TRUE(verifyHeap());
  // The two entries leave for different reasons: holder has no new referent any more, and the
  // referent of keeps has become old.
  EXPECT_EQ(rtCount(), 0u);
  EXPECT_TRUE(isOldAddress(slot(keeps, 1)));
  EXPECT_EQ(idOf(slot(keeps, 1)), 2);
}

TEST_F(Scavenge, APermObjectWhoseReferentIsTenuredJoinsTheOldRt) {
  // A perm class and no nil slots: nothing refers to old space yet.
  oop permClass = shallowCopyInPermSpace(heap->arrayClass);
  oop p = allocPermObject(permClass, 0, 8, AllocPointers, smallIntegerOop(0));
  put(p, 1, newTagged(1));
  // Checked beforehand, so that the flag found after the scavenge can only have been set by it.
  ASSERT_EQ(headerOf(p)->flags & FlagIsInOldRt, 0u);
  // Tenuring turns the new reference into an old one, so p has to move from one table to the
  // other: out of the Rt and into oldRt.
  ASSERT_EQ(mmScavengeTenuringAll(), 1);
  ASSERT_TRUE(verifyHeap());
  EXPECT_TRUE(isOldAddress(slot(p, 1)));
  EXPECT_NE(headerOf(p)->flags & FlagIsInOldRt, 0u);
  EXPECT_TRUE(oldRtIncludes(p));
  EXPECT_EQ(headerOf(p)->flags & FlagInRt, 0u);
}

TEST_F(Scavenge, EmptyNewSpaceStillSwapsAndSignals) {
  int32_t sem = registeredSemaphore();
  scavengeSemaphoreIndex = sem;
  // Both areas are copied before the scavenge, because the swap changes the globals themselves.
  NewSpaceArea past = pastSpace, future = futureSpace;
  vmInterruptSet(InterruptScavenge);
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  ASSERT_TRUE(verifyHeap());
  EXPECT_EQ(pastSpace.start, future.start);
  EXPECT_EQ(futureSpace.start, past.start);
  EXPECT_EQ(pastSpace.top, pastSpace.start);
  // Signalled once even though there was nothing to copy, so whoever waits on the semaphore hears
  // of every such scavenge.
  EXPECT_EQ(excessSignals(sem), 1);
  EXPECT_EQ(vmInterruptWord & (1u << InterruptScavenge), 0u);
}

TEST_F(Scavenge, VariantsSignalTheScavengeSemaphoreAsSpecified) {
  // The lambdas give all variants one signature. The class argument is used by those that need one
  // and ignored by the rest.
  struct Case { const char *name; int (*run)(oop); bool signals; } cases[] = {
    {"interrupt", [](oop) { return mmScavengeInterrupt(); }, true},
    {"keeping weak", [](oop) { return mmScavengeKeepingWeak(); }, true},
    {"tenuring all", [](oop) { return mmScavengeTenuringAll(); }, true},
    {"tenuring all keeping weak", [](oop) { return mmScavengeTenuringAllKeepingWeak(); }, true},
    {"tenuring class", [](oop k) { return mmScavengeTenuringClass(k); }, false},
    {"tenuring referrers", [](oop k) { return mmScavengeTenuringIf(k); }, false},
    {"tenuring a pair", [](oop k) { return mmScavengeTenuringPair(k, k); }, false},
    {"with", [](oop) { return mmScavengeWith(0, nullptr, 0); }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rebuild(TestHeapSizes());
    int32_t sem = registeredSemaphore();
    scavengeSemaphoreIndex = sem;
    frame.push_back(newTagged(1));
    uint64_t count = scavengeCount;
    ASSERT_EQ(c.run(heap->pointClass), 1);
    ASSERT_TRUE(verifyHeap());
    // Each variant must count as one single scavenge.
    EXPECT_EQ(scavengeCount, count + 1);
    EXPECT_EQ(excessSignals(sem), c.signals ? 1 : 0);
    EXPECT_EQ(idOf(frame[0]), 1);
  }
  // A nil slot or no index signals nothing.
  rebuild(TestHeapSizes());
  int32_t sem = registeredSemaphore();
  // Kept aside before nil replaces it in the registry, since afterwards the slot no longer leads
  // to the semaphore.
  oop s = sysOops[sem];
  sysOopAtPut(heap->nil, sem);
  scavengeSemaphoreIndex = sem;
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  EXPECT_EQ(smallIntegerValue(slotsOf(headerOf(s))[2]), 0);
}

TEST_F(Scavenge, TenureRules) {
  enum Rule { Boundary, BoundaryAtSecond, BoundaryLargeBody, All, ByClass, ByReferent, Pair, LargeQuota };
  struct Case { const char *name; Rule rule; } cases[] = {
    {"past space one word over the threshold", Boundary},
    {"boundary at the second object's start", BoundaryAtSecond},
    {"large body below the boundary", BoundaryLargeBody},
    {"tenuring all", All},
    {"tenuring a class", ByClass},
    {"tenuring referrers", ByReferent},
    {"tenuring a pair", Pair},
    {"large bodies within the quota", LargeQuota},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rebuild(TestHeapSizes());
    oop target = oldTagged(99);
    // The three objects are allocated in the order in which the frame lists them, and the boundary
    // cases depend on that order being kept in the past space.
    oop first = c.rule == BoundaryLargeBody ? allocLargeObject(heap->byteArrayClass, 8000, AllocBytes, 0)
                                             : newTagged(1, 3);
    oop second = newTagged(2, 3);
    oop point = heap->newObject(heap->pointClass, 2);
    ASSERT_NE(first, 0u);
    // The large object of that case holds bytes and has no slot for a reference.
    if (c.rule != BoundaryLargeBody) put(first, 1, target);
    frame = {first, second, point};
    if (c.rule == Boundary || c.rule == BoundaryAtSecond || c.rule == BoundaryLargeBody) {
      ASSERT_EQ(mmScavengeInterrupt(), 1);   // into the past space, first object first
      ASSERT_EQ(frame[0], pastSpace.start);
      // The threshold is set below the used words by the amount to be tenured. An excess of one
      // word reaches only into the first object. In the second case the excess is the whole first
      // object, six words, so the boundary falls on the start of the second, which must stay new.
      tenureThreshold = pastUsedWords() - (c.rule == BoundaryAtSecond ? (frame[1] - frame[0]) / 4 : 1);
    }
    if (c.rule == LargeQuota) largeSoftLimit = 16384;
    int r = 0;
    switch (c.rule) {
    case Boundary: case BoundaryAtSecond: case BoundaryLargeBody: r = mmScavengeInterrupt(); break;
    case All: r = mmScavengeTenuringAll(); break;
    case ByClass: r = mmScavengeTenuringClass(heap->pointClass); break;
    case ByReferent: r = mmScavengeTenuringIf(target); break;
    case Pair: r = mmScavengeTenuringPair(second, point); break;
    case LargeQuota: {
      // Takes the place of the second object in the frame, so that one becomes garbage. Only this
      // object, with its body in large space, is expected to be tenured.
      frame[1] = allocLargeObject(heap->byteArrayClass, 400, AllocBytes, 0);
      r = mmScavengeInterrupt();
      break;
    }
    }
    ASSERT_EQ(r, 1);
    ASSERT_TRUE(verifyHeap());
    // All false to begin with, so each case names only the objects that should have become old.
    // The case of the large body names none.
    bool expectOld[3] = {};
    switch (c.rule) {
    case Boundary: case BoundaryAtSecond: expectOld[0] = true; break;
    case BoundaryLargeBody: break;
    case All: expectOld[0] = expectOld[1] = expectOld[2] = true; break;
    case ByClass: expectOld[2] = true; break;
    case ByReferent: expectOld[0] = true; break;
    case Pair: expectOld[1] = expectOld[2] = true; break;
    case LargeQuota: expectOld[1] = true; break;
    }
    for (int i = 0; i < 3; i++) EXPECT_EQ(isOldAddress(frame[i]), expectOld[i]) << "object " << i;
    if (c.rule != BoundaryLargeBody && c.rule != LargeQuota) {
      EXPECT_EQ(idOf(frame[0]), 1);
    }
  }
}

// Rt entries E1..E3 refer to A, E4 to B: A gains three ages, B one; the
// threshold lands at age 2, so A is tenured and B copied.  Aging once per
// object instead would give both age 1 and tenure both.
TEST_F(Scavenge, AgeModeCountsEveryReferenceFromTheRt) {
  oop a = newTagged(1), b = newTagged(2);
  for (int i = 0; i < 3; i++) put(oldTagged(10 + i), 1, a);
  oop e4 = oldTagged(13);
  put(e4, 1, b);
  frame = {a, b};
  // Selects the age rule for the next scavenge only; the check below expects the request to have
  // been used up.
  tenureByAgeRequested = 1;
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  ASSERT_TRUE(verifyHeap());
  EXPECT_TRUE(isOldAddress(frame[0]));
  EXPECT_TRUE(isNewAddress(frame[1]));
  EXPECT_EQ(slot(e4, 1), frame[1]);
  EXPECT_EQ(tenureByAgeRequested, 0);
  // Ages do not survive the scavenge.
  EXPECT_EQ(headerOf(frame[1])->flags & FlagAgeMask, 0u);
  EXPECT_EQ(headerOf(frame[0])->flags & (FlagIsMarked | FlagIsInOldRt), 0u);
}

TEST_F(Scavenge, RtOverflowDuringAScavengeRequestsTheNext) {
  TestHeapSizes sizes;
  sizes.survivorWords = 40;   // the Rt's 64 slots exceed a survivor space
  rebuild(sizes);
  // 60 new objects referring to new objects, all tenured: their entries pass the soft limit.
  for (int i = 0; i < 60; i++) {
    // Holders carry the ids 200 to 259 and their referents 300 to 359, so that the condition given
    // to the scavenge can tell them apart by slot 0.
    oop x = newTagged(200 + i);
    put(x, 1, newTagged(300 + i));
    frame.push_back(x);
  }
  // The ids are compared in their encoded form, which keeps their order. The range takes in every
  // holder and leaves out every referent.
  ASSERT_EQ(mmScavengeWith(0, [](ObjectHeader *h) { return slotsOf(h)[0] >= smallIntegerOop(200) && slotsOf(h)[0] < smallIntegerOop(260); }, 0), 1);
  ASSERT_TRUE(verifyHeap());
  EXPECT_EQ(tenureByAgeRequested, 1);
  // The store check posts no interrupt while a scavenge is in progress, yet the bit must be set by
  // the time this scavenge has returned.
  EXPECT_NE(vmInterruptWord & (1u << InterruptScavenge), 0u);
  for (int i = 0; i < 60; i++) {
    ASSERT_TRUE(isOldAddress(frame[i]));
    EXPECT_EQ(idOf(slot(frame[i], 1)), 300 + i);
  }
}

TEST_F(Scavenge, LargeAndFixedBodiesFollowTheirOwners) {
  oop keptLarge = allocLargeObject(heap->byteArrayClass, 9000, AllocBytes, 0);
  oop deadLarge = allocLargeObject(heap->byteArrayClass, 9000, AllocBytes, 0);
  oop keptFixed = allocFixedObject(heap->byteArrayClass, 100, AllocBytes, 0);
  oop deadFixed = allocFixedObject(heap->byteArrayClass, 100, AllocBytes, 0);
  ASSERT_TRUE(keptLarge && deadLarge && keptFixed && deadFixed);
  bytesOf(headerOf(keptLarge))[0] = 0x5A;
  bytesOf(headerOf(keptFixed))[0] = 0xA5;
  // Only headers move in a scavenge of such objects. The body addresses noted here must be found
  // again in the new headers.
  uint32_t largeBody = headerOf(keptLarge)->dataPtr, fixedBody = headerOf(keptFixed)->dataPtr;
  frame = {keptLarge, keptFixed};
  uint32_t usedFixed = fixedSpaceUsedWords();
  // Two chunks before the scavenge and one after it: the body of the dead object is released along
  // with its owner.
  ASSERT_EQ(largeSpaceLiveChunks(), 2u);
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  ASSERT_TRUE(verifyHeap());
  EXPECT_EQ(largeSpaceLiveChunks(), 1u);
  EXPECT_LT(fixedSpaceUsedWords(), usedFixed);
  EXPECT_EQ(headerOf(frame[0])->dataPtr, largeBody);
  EXPECT_EQ(headerOf(frame[1])->dataPtr, fixedBody);
  EXPECT_EQ(byteSize(headerOf(frame[0])), 9000u);
  // Tenured, the old header takes over the bodies.
  ASSERT_EQ(mmScavengeTenuringAll(), 1);
  ASSERT_TRUE(verifyHeap());
  EXPECT_TRUE(isOldAddress(frame[0]) && isOldAddress(frame[1]));
  EXPECT_EQ(headerOf(frame[0])->dataPtr, largeBody);
  EXPECT_EQ(bytesOf(headerOf(frame[0]))[0], 0x5A);
  EXPECT_EQ(bytesOf(headerOf(frame[1]))[0], 0xA5);
  // The header in old space must still describe the body as fixed, or later code would misjudge
  // where it lies.
  EXPECT_EQ(sizeCode(headerOf(frame[1])), (uint32_t)SizeFixed);
}

TEST_F(Scavenge, ExtendedAndEmptyBodiesAreCopiedWhole) {
  oop big = heap->newObject(heap->arrayClass, 600);   // 2400 bytes: size word before the body
  // The odd length puts the last byte alone in its final word, so a copy that rounded down would
  // lose it.
  oop bytes = heap->newBytes(heap->byteArrayClass, 2017);
  oop empty = heap->newObject(heap->arrayClass, 0);
  // The marks sit in the very last slot and the very last byte, where a copy that stopped short
  // would show.
  slotsOf(headerOf(big))[599] = smallIntegerOop(599);
  bytesOf(headerOf(bytes))[2016] = 0x77;
  frame = {big, bytes, empty};
  // Three moves in turn: from eden to a survivor space, from there to the other one, and finally
  // into old space.
  for (int round = 0; round < 3; round++) {
    ASSERT_EQ(round == 2 ? mmScavengeTenuringAll() : mmScavengeInterrupt(), 1);
    ASSERT_TRUE(verifyHeap());
    EXPECT_EQ(slotCount(headerOf(frame[0])), 600u);
    EXPECT_EQ(slot(frame[0], 599), smallIntegerOop(599));
    EXPECT_EQ(byteSize(headerOf(frame[1])), 2017u);
    EXPECT_EQ(bytesOf(headerOf(frame[1]))[2016], 0x77);
    EXPECT_EQ(byteSize(headerOf(frame[2])), 0u);
  }
}

TEST_F(Scavenge, FullFutureSpaceTenures) {
  TestHeapSizes sizes;
  sizes.survivorWords = 64;
  rebuild(sizes);
  for (int i = 0; i < 20; i++) frame.push_back(newTagged(i, 4));   // 7 words each
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  ASSERT_TRUE(verifyHeap());
  uint32_t old = 0;
  for (int i = 0; i < 20; i++) {
    EXPECT_EQ(idOf(frame[i]), i);
    old += isOldAddress(frame[i]);
  }
  // Nine objects of seven words fit into 64 words and take up 63. The other 11 of the 20 have to
  // be tenured.
  EXPECT_EQ(old, 20u - 64 / 7);
}

TEST_F(Scavenge, RoomCheckRefusesWithoutMovingAnything) {
  TestHeapSizes sizes;
  sizes.oldWords = 8192;
  rebuild(sizes);
  uint32_t room = oldSpaceRoomWords() + oldSpaceFreeWords();
  // Fills eden until it holds over 100 words more than old space could take, so tenuring
  // everything in it could not succeed.
  while ((edenAllocPtr - edenStart) / 4 <= room + 100) {
    // Keeps the filling below the soft limit; if old space had too much room for this test, it
    // would fail here instead of overrunning eden.
    ASSERT_LT(edenAllocPtr, edenSoftLimit);
    frame.push_back(newTagged(1, 500));
  }
  uint32_t ptr = edenAllocPtr, first = frame[0];
  uint64_t count = scavengeCount;
  // These variants answer 0 before they begin. The checks that follow show that the allocation
  // pointer, the root and the scavenge count are all as they were.
  EXPECT_EQ(mmScavengeKeepingWeak(), 0);
  EXPECT_EQ(mmScavengeTenuringAll(), 0);
  EXPECT_EQ(mmScavengeTenuringClass(heap->pointClass), 0);
  EXPECT_EQ(edenAllocPtr, ptr);
  EXPECT_EQ(frame[0], first);
  EXPECT_EQ(scavengeCount, count);
  EXPECT_TRUE(verifyHeap());
}

// In contrast to the variants above, mmScavengeInterrupt is not turned away beforehand. It goes
// ahead and ends the process when an object finds no place. Each object has 500 slots, far too
// many for a survivor space of 32 words.
TEST_F(Scavenge, AnObjectThatFitsNowhereIsFatal) {
  TestHeapSizes sizes;
  sizes.survivorWords = 32;
  sizes.oldWords = 8192;
  rebuild(sizes);
  uint32_t room = oldSpaceRoomWords() + oldSpaceFreeWords();
  while ((edenAllocPtr - edenStart) / 4 <= room + 100) {
    ASSERT_LT(edenAllocPtr, edenSoftLimit);
    frame.push_back(newTagged(1, 500));
  }
  for (bool dump : {false, true}) {
    // Run in a child process, because the failure ends it. The status keeps the low byte of 1029,
    // which is 5.
    TqChildResult r = tqRunChild([&] {
      dumpOnExit = dump;
      mmScavengeInterrupt();
    });
    EXPECT_EQ(r.status, 1029 & 0xFF);
    EXPECT_NE(r.err.find("Cannot tenure object."), std::string::npos) << r.err;
  }
}

TEST_F(Scavenge, MarkingTenuresReferentsOfMarkedEntriesMarked) {
  oop marked = oldTagged(10), unmarked = oldTagged(11);
  oop a = newTagged(1), b = newTagged(2);
  put(marked, 1, a);
  put(unmarked, 1, b);
  tenureThreshold = 10240;
  headerOf(marked)->flags |= FlagIsMarked;
  // Set by hand, without a collector running, and only for the length of this scavenge.
  incGCState = IncGCMarking;
  ASSERT_EQ(mmScavengeTenuringAll(), 1);
  incGCState = IncGCResting;
  oop a2 = slot(marked, 1), b2 = slot(unmarked, 1);
  EXPECT_EQ(idOf(a2), 1);
  EXPECT_EQ(idOf(b2), 2);
  // A marked holder may not be visited again, so an object that becomes old through it has to
  // arrive marked or it could be taken for dead. The holder of b is unmarked, and b gets no mark.
  EXPECT_NE(headerOf(a2)->flags & FlagIsMarked, 0u);
  EXPECT_EQ(headerOf(b2)->flags & FlagIsMarked, 0u);
  // The marks set for this test are taken off again before the heap is verified with the collector
  // at rest.
  headerOf(marked)->flags &= ~FlagIsMarked;
  headerOf(a2)->flags &= ~FlagIsMarked;
  EXPECT_TRUE(verifyHeap());
}

TEST_F(Scavenge, ForwardIfMovedAnswersForCopiesAndForwardedHeaders) {
  oop a = newTagged(1), dead = newTagged(2);
  frame = {a};
  // The hook lambda captures nothing, so the values it reads and the answers it leaves have to be
  // static.
  static oop seenA, seenDead;
  static bool answerA, answerDead, answerCopy;
  seenA = a;
  seenDead = dead;
  scavengeStackRootsHook = [] {
    // Forwards the frame first, so the slot read next already holds the address of the copy.
    frameRoots();
    oop copy = (*frameSlots)[0];
    answerCopy = mmForwardIfMoved(&copy);
    // Given an old address, the call replaces it in place with the new one. For the unreachable
    // object below it answers false and leaves the variable alone.
    answerA = mmForwardIfMoved(&seenA);
    answerDead = mmForwardIfMoved(&seenDead);
  };
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  EXPECT_TRUE(answerCopy);
  EXPECT_TRUE(answerA);
  EXPECT_EQ(seenA, frame[0]);
  EXPECT_FALSE(answerDead);
  EXPECT_EQ(seenDead, dead);
}

TEST_F(Scavenge, TenureThresholdIsCappedBelowThePastCapacity) {
  // Values are in bytes and rounded down to whole words: 4003 gives 4000. The cap is 250 words
  // below the 4096 of the past space, 15384 bytes, and it must hold for the largest 32-bit value
  // too.
  struct Case { uint32_t bytes, answer; } cases[] = {
    {40960, 4 * (4096 - 250)}, {4000, 4000}, {4003, 4000}, {0, 0}, {0xFFFFFFFF, 4 * (4096 - 250)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(scavengeSetTenureThreshold(c.bytes), c.answer) << c.bytes;
    EXPECT_EQ(scavengeTenureThreshold(), c.answer);
  }
}

}  // namespace
