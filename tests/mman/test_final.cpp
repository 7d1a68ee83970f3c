// The finalization queue and the finalization primitives.
#include "test_scavenge_fixture.h"
#include "primHarness.h"
#include "mmOld.h"

using namespace scavengetest;

namespace {

// Exercises the queue of objects awaiting finalization, both through numbered primitives and by
// calling the queue functions directly. Many tests register a semaphore with primitive 300, add
// entries with enqueueForFinalization, take them with primitive 301 and compare what is left. They
// share the queue object held in sysOops, the finalizationCursors record whose read and write
// addresses bound the pending entries, and finalizationSemaphoreIndex. Order matters: until 300
// has run, 301 answers nil and takes nothing, and a full queue grows on enqueueing only while a
// real semaphore is registered. The last tests cover weak and ephemeron state, which decides how a
// scavenge treats an object.
struct Final : ScavengeFixture {
  void SetUp() override {
    ScavengeFixture::SetUp();
    registerFinalizationPrimitives();
  }
  static oop queue() { return sysOops[SysOopFinalizationQueue]; }
  oop tombstone() const { return sysOops[SysOopTombstone]; }
  oop weakObject() { return allocOldObject(heap->weakArrayClass, 4, AllocWeak, heap->nil, true); }
  oop ephemeron() { return allocOldObject(heap->ephemeronClass, 8, AllocEphemeron, heap->nil, true); }
  // Registers a Semaphore through primitive 300; answers its registry slot.
  int32_t registerThroughPrimitive() {
    int32_t slot = registeredSemaphore();
    PrimOutcome out = callPrimitiveNumber(300, heap->nil, {sysOops[slot]});
    EXPECT_FALSE(out.failed);
    return slot;
  }
  // Copies the entries from read up to, but not including, write without moving either cursor, so
  // a test can inspect the queue and still drain it afterwards. Tombstones show up here, whereas
  // primitive 301 passes over them.
  static std::vector<oop> pending() {
    std::vector<oop> v;
    for (uint32_t p = finalizationCursors.read; p < finalizationCursors.write; p += 4)
      v.push_back(*reinterpret_cast<oop *>((uintptr_t)p));
    return v;
  }
  std::vector<oop> drain() {
    std::vector<oop> got;
    // The bound ends the loop even if the primitive keeps answering objects. It also caps the
    // result at 100 entries; the growth test queues slots + 20, which is 45 for a queue of 25
    // slots.
    for (int i = 0; i < 100; i++) {
      PrimOutcome out = callPrimitiveNumber(301, heap->nil);
      EXPECT_FALSE(out.failed);
      if (out.failed || out.result == heap->nil) break;
      got.push_back(out.result);
    }
    return got;
  }
  // Looks the queue up again on each call, because growing and shrinking change its slot count; a
  // test that needs the old count must save it first.
  static uint32_t queueSlots() { return slotCount(headerOf(queue())); }
};

// Primitive 300 has not run here, so 301 answers nil without failing and the entry stays queued
// for later.
TEST_F(Final, NextFinalizableAnswersNilBeforeASemaphoreIndexExists) {
  enqueueForFinalization(oldTagged(1));
  PrimOutcome out = callPrimitiveNumber(301, heap->nil);
  EXPECT_FALSE(out.failed);
  EXPECT_EQ(out.result, heap->nil);
  EXPECT_EQ(pending().size(), 1u);
}

TEST_F(Final, SetSemaphoreChecksItsArgumentAndSignalsPendingEntries) {
  int32_t slot = registeredSemaphore();
  oop sem = sysOops[slot];
  // The order counts: nil is accepted before the Semaphore, so the registered slot ends up holding
  // sem, as checked after the loop.
  struct Case { const char *name; oop arg; bool fails; } cases[] = {
    {"SmallInteger", smallIntegerOop(3), true},
    {"an Array", oldTagged(1), true},
    {"nil", heap->nil, false},
    {"a Semaphore", sem, false},
  };
  for (const Case &c : cases) {
    // With true as the receiver, answering the receiver can be told apart from answering the nil
    // argument.
    PrimOutcome out = callPrimitiveNumber(300, heap->trueObj, {c.arg});
    EXPECT_EQ(out.failed, c.fails) << c.name;
    if (c.fails) EXPECT_EQ(heap->primErrorIndex(out.error), 3) << c.name;
    else EXPECT_EQ(out.result, heap->trueObj) << c.name;
  }
  ASSERT_GE(finalizationSemaphoreIndex, (int32_t)SysOopFixedCount);
  EXPECT_EQ(sysOops[finalizationSemaphoreIndex], sem);
  EXPECT_EQ(excessSignals(slot), 0);   // nothing pending yet
  // The same slot is reused; with entries pending the semaphore is signalled.
  int32_t index = finalizationSemaphoreIndex;
  enqueueForFinalization(oldTagged(2));
  ASSERT_FALSE(callPrimitiveNumber(300, heap->nil, {sem}).failed);
  EXPECT_EQ(finalizationSemaphoreIndex, index);
  EXPECT_EQ(excessSignals(slot), 1);
  // And after every scavenge that leaves entries pending.
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  EXPECT_EQ(excessSignals(slot), 2);
  drain();
  // The queue is empty now, so this scavenge has nothing to announce and the signal count stays at
  // 2.
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  EXPECT_EQ(excessSignals(slot), 2);
}

TEST_F(Final, NextFinalizableSkipsTombstonesAndTheQueue) {
  registerThroughPrimitive();
  oop x = oldTagged(1), y = oldTagged(2);
  // Six entries go in and two come out: the three tombstones and the queue itself are skipped, and
  // x still precedes y.
  for (oop o : {tombstone(), x, tombstone(), queue(), y, tombstone()}) enqueueForFinalization(o);
  EXPECT_EQ(drain(), (std::vector<oop>{x, y}));
  // Taking the last entry puts both cursors back at first, so every slot is free again without
  // compaction.
  EXPECT_EQ(finalizationCursors.read, finalizationCursors.first);
  EXPECT_EQ(finalizationCursors.write, finalizationCursors.first);
  // Only tombstones: nil, and the queue is left empty.
  enqueueForFinalization(tombstone());
  enqueueForFinalization(tombstone());
  EXPECT_TRUE(drain().empty());
  EXPECT_TRUE(pending().empty());
  // Consumed slots must be nil as well as outside the cursor range, so that the queue object keeps
  // no stale references.
  for (uint32_t i = 0; i < queueSlots(); i++) EXPECT_EQ(slot(queue(), i), heap->nil) << i;
  EXPECT_TRUE(verifyHeap());
}

TEST_F(Final, OverflowFailsOnceWithTheSizeToGrowTo) {
  // The index exists but the slot holds nil: the queue may not grow.
  ASSERT_FALSE(callPrimitiveNumber(300, heap->nil, {heap->nil}).failed);
  uint32_t slots = queueSlots();
  oop strong = ephemeron();
  // Clearing both flags turns the ephemeron into a strong object, the one kind in this test that
  // must survive the overflow report.
  headerOf(strong)->flags &= ~(FlagIsGCSpecial | FlagEphemeronNotWeak);
  enqueueForFinalization(strong);
  // One slot is already taken and the loop adds slots + 4 entries, so five find no room. With 25
  // slots, 30 entries arrive, 25 are stored and 5 are counted in overflow.
  for (uint32_t i = 1; i < slots + 5; i++) enqueueForFinalization(i % 2 ? weakObject() : tombstone());
  EXPECT_EQ(queueSlots(), slots);
  EXPECT_EQ(finalizationCursors.overflow, 5u);
  PrimOutcome out = callPrimitiveNumber(301, heap->nil);
  ASSERT_TRUE(out.failed);
  EXPECT_EQ(heap->primErrorIndex(out.error), 26);
  // The error carries the stored capacity plus the shortfall, for example 25 + 5 = 30.
  EXPECT_EQ(slot(out.error, 0), smallIntegerOop((int32_t)slots + 5));
  // Reporting the overflow resets it, which is why the drain below succeeds instead of failing
  // again.
  EXPECT_EQ(finalizationCursors.overflow, 0u);
  // Only the strong entry stayed.
  EXPECT_EQ(pending(), std::vector<oop>{strong});
  EXPECT_EQ(drain(), std::vector<oop>{strong});
  EXPECT_TRUE(verifyHeap());
}

TEST_F(Final, TheQueueGrowsWhileASemaphoreIsRegistered) {
  registerThroughPrimitive();
  uint32_t slots = queueSlots();
  std::vector<oop> queued;
  // Goes 20 entries past the old capacity, so growth has to happen during enqueueing, with earlier
  // entries kept in order.
  for (uint32_t i = 0; i < slots + 20; i++) {
    queued.push_back(oldTagged((int32_t)i));
    enqueueForFinalization(queued.back());
  }
  EXPECT_GT(queueSlots(), slots);
  EXPECT_EQ(finalizationCursors.overflow, 0u);
  EXPECT_EQ(drain(), queued);
  EXPECT_TRUE(verifyHeap());
}

TEST_F(Final, ReserveCompactsThenGrowsThenReportsTheShortfall) {
  oop a = oldTagged(1), b = oldTagged(2);
  uint32_t slots = queueSlots();
  // Fills every slot, with the two real objects last, so they have to move to the front when the
  // queue is compacted.
  for (uint32_t i = 0; i < slots; i++) enqueueForFinalization(i == slots - 2 ? a : i == slots - 1 ? b : tombstone());
  finalizationCursors.read = finalizationCursors.write - 8;   // all but a and b taken
  // No semaphore: compaction is the only way to make room.
  EXPECT_EQ(reserveFinalizationSlots(slots - 2), 1);
  EXPECT_EQ(pending(), (std::vector<oop>{a, b}));
  EXPECT_EQ(finalizationCursors.read, finalizationCursors.first);
  // This asks for two slots more than are free: 25 wanted with 23 free leaves a shortfall of 2,
  // which goes into overflow.
  EXPECT_EQ(reserveFinalizationSlots(slots), 0);
  EXPECT_EQ(finalizationCursors.overflow, 2u);
  // Reset by hand, since no call of 301 has reported the shortfall.
  finalizationCursors.overflow = 0;
  registerThroughPrimitive();
  EXPECT_EQ(reserveFinalizationSlots(slots), 1);
  EXPECT_GE(queueSlots(), slots + 2);
  EXPECT_EQ(pending(), (std::vector<oop>{a, b}));
  EXPECT_TRUE(verifyHeap());
}

TEST_F(Final, GrowPrimitiveKeepsPendingEntries) {
  registerThroughPrimitive();
  oop a = oldTagged(1), b = oldTagged(2);
  enqueueForFinalization(a);
  enqueueForFinalization(b);
  ASSERT_EQ(drain().size(), 2u);
  enqueueForFinalization(a);
  enqueueForFinalization(b);
  ASSERT_EQ(callPrimitiveNumber(301, heap->nil).result, a);   // read has advanced
  // The cases run in order on one queue. A count at or below the present size succeeds without
  // change, so 10 and -5 leave 25 slots, and the second 100 leaves what the first one grew. The
  // nil argument fails with index 3.
  struct Case { oop arg; bool fails; int index; uint32_t slotsAfter; } cases[] = {
    {heap->nil, true, 3, 25}, {smallIntegerOop(10), false, 0, 25}, {smallIntegerOop(-5), false, 0, 25},
    {smallIntegerOop(100), false, 0, 100}, {smallIntegerOop(100), false, 0, 100},
  };
  for (const Case &c : cases) {
    PrimOutcome out = callPrimitiveNumber(469, heap->trueObj, {c.arg});
    EXPECT_EQ(out.failed, c.fails);
    if (c.fails) EXPECT_EQ(heap->primErrorIndex(out.error), c.index);
    else EXPECT_EQ(out.result, heap->trueObj);
    EXPECT_EQ(queueSlots(), c.slotsAfter);
  }
  EXPECT_EQ(pending(), std::vector<oop>{b});
  // The end cursor must follow the grown body: 100 slots of 4 bytes each make 400 bytes.
  EXPECT_EQ(finalizationCursors.end, headerOf(queue())->dataPtr + 400);
  EXPECT_TRUE(verifyHeap());
  // More than old space holds: index 1 carrying the count.
  PrimOutcome out = callPrimitiveNumber(469, heap->trueObj, {smallIntegerOop(50000000)});
  ASSERT_TRUE(out.failed);
  EXPECT_EQ(heap->primErrorIndex(out.error), 1);
  EXPECT_EQ(slot(out.error, 0), smallIntegerOop(50000000));
}

TEST_F(Final, ShrinkCutsAMostlyFreeTail) {
  registerThroughPrimitive();
  ASSERT_FALSE(callPrimitiveNumber(469, heap->nil, {smallIntegerOop(1000)}).failed);
  std::vector<oop> queued;
  for (int i = 0; i < 10; i++) {
    queued.push_back(oldTagged(i));
    enqueueForFinalization(queued.back());
  }
  // Steps read over one slot directly, leaving nine pending entries that no longer begin at the
  // front of the queue.
  finalizationCursors.read += 4;   // one taken
  queued.erase(queued.begin());
  shrinkFinalizationQueue();
  // The cut keeps the nine pending entries plus 250 free slots, so 1000 slots become 259.
  EXPECT_EQ(queueSlots(), 9u + 250u);
  EXPECT_EQ(pending(), queued);
  EXPECT_TRUE(verifyHeap());
  shrinkFinalizationQueue();   // 259 slots, 250 free: no cut
  EXPECT_EQ(queueSlots(), 259u);
  // A request for 256 is below the present 259, and the grow primitive does not shrink the queue.
  ASSERT_FALSE(callPrimitiveNumber(469, heap->nil, {smallIntegerOop(256)}).failed);
  EXPECT_EQ(queueSlots(), 259u);
}

TEST_F(Final, WeakAndEphemeronQueries) {
  oop w = allocNewObject(heap->weakArrayClass, 0, 8, AllocWeak, heap->nil);
  oop e = allocNewObject(heap->ephemeronClass, 0, 8, AllocEphemeron, heap->nil);
  oop plain = newTagged(1);
  oop t = heap->trueObj, f = heap->falseObj;
  // Immediates and plain objects answer false to both questions. The queue itself counts as weak.
  struct Case { oop receiver; oop weak, eph; } cases[] = {
    {smallIntegerOop(3), f, f}, {characterOop(65), f, f}, {w, t, f}, {e, f, t}, {plain, f, f}, {queue(), t, f},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(callPrimitiveNumber(465, c.receiver).result, c.weak) << c.receiver;
    EXPECT_EQ(callPrimitiveNumber(466, c.receiver).result, c.eph) << c.receiver;
  }
}

TEST_F(Final, SettingWeaknessAndEphemeronState) {
  oop t = heap->trueObj, f = heap->falseObj;
  oop weakFormatted = heap->newObject(heap->weakArrayClass, 2);     // strong for now
  oop array = newTagged(1);
  oop ephFormatted = heap->newObject(heap->ephemeronClass, 2);
  oop noNamed = heap->newObject(heap->makeClass(heap->objectClass, FormatPointers | FormatEphemeron), 0);
  oop indexedEph = heap->newObject(heap->makeClass(heap->objectClass, FormatPointers | FormatEphemeron | FormatIndexable | 1), 2);
  oop frozen = heap->newObject(heap->weakArrayClass, 1);
  headerOf(frozen)->flags |= FlagIsImmutable;
  oop bytes = heap->newBytes(heap->byteArrayClass, 4);
  // The cases run in order and share receivers, so each starts from the state its predecessor
  // left. The answer is the state before the call; 0 fills that column for failing cases, where it
  // is not compared.
  struct Case { uint32_t prim; oop receiver, arg; bool fails; int index; oop answer; const char *name; } cases[] = {
    {467, smallIntegerOop(1), smallIntegerOop(1), true, 4, 0, "immediate receiver before a bad argument"},
    {467, array, t, true, 4, 0, "class not weak"},
    {467, bytes, t, true, 4, 0, "byte object"},
    {467, weakFormatted, smallIntegerOop(1), true, 3, 0, "argument not a Boolean"},
    {467, weakFormatted, t, false, 0, f, "becomes weak"},
    {467, weakFormatted, t, false, 0, t, "stays weak"},
    {467, weakFormatted, f, false, 0, t, "becomes strong"},
    {467, frozen, f, false, 0, f, "immutable, unchanged"},
    {467, frozen, t, true, 23, 0, "immutable, would change"},
    {468, weakFormatted, t, true, 4, 0, "indexable weak class"},
    {468, noNamed, t, true, 4, 0, "no named slot"},
    {468, indexedEph, t, true, 4, 0, "indexable ephemeron class"},
    {468, ephFormatted, heap->nil, true, 3, 0, "argument nil"},
    {468, ephFormatted, t, false, 0, f, "becomes an ephemeron"},
    {468, ephFormatted, t, false, 0, t, "stays one"},
    {468, ephFormatted, f, false, 0, t, "becomes strong"},
  };
  for (const Case &c : cases) {
    PrimOutcome out = callPrimitiveNumber(c.prim, c.receiver, {c.arg});
    EXPECT_EQ(out.failed, c.fails) << c.name;
    if (c.fails) EXPECT_EQ(heap->primErrorIndex(out.error), c.index) << c.name;
    else EXPECT_EQ(out.result, c.answer) << c.name;
    // Picks the cases that switch the state on, and asks the matching query primitive, 465 for
    // weakness or 466 for ephemerons, whether the change took effect.
    if (c.answer == f && c.arg == t) {
      EXPECT_EQ(callPrimitiveNumber(c.prim == 467 ? 465 : 466, c.receiver).result, t) << c.name;
    }
  }
  // The last successful case for each of these receivers turned the state off, so both flags must
  // be clear again.
  EXPECT_EQ(headerOf(weakFormatted)->flags & (FlagIsGCSpecial | FlagEphemeronNotWeak), 0u);
  EXPECT_EQ(headerOf(ephFormatted)->flags & (FlagIsGCSpecial | FlagEphemeronNotWeak), 0u);
  EXPECT_EQ(headerOf(frozen)->flags & FlagIsGCSpecial, 0u);
}

TEST_F(Final, AnEphemeronReachesTheImageOnce) {
  registerThroughPrimitive();
  oop key = newTagged(1);
  oop e = allocNewObject(heap->ephemeronClass, 0, 8, AllocEphemeron, heap->nil);
  put(e, 0, key);
  // The ephemeron is held by the frame while its key is reachable only through it, which makes it
  // due for finalization at the next scavenge.
  frame = {e};
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  std::vector<oop> got = drain();
  // Compares with the frame slot rather than e, because the scavenge may move the object and leave
  // the local variable with its old address.
  ASSERT_EQ(got, std::vector<oop>{frame[0]});
  EXPECT_EQ(idOf(slot(got[0], 0)), 1);
  // The key still has no other holder, yet a second scavenge must not queue the same ephemeron
  // again.
  ASSERT_EQ(mmScavengeInterrupt(), 1);
  EXPECT_TRUE(drain().empty());
  EXPECT_TRUE(verifyHeap());
}

}  // namespace
