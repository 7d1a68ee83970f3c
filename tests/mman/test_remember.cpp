// The store check and the remembered tables.
#include <gtest/gtest.h>
#include <vector>
#include "testHeap.h"
#include "mmVerify.h"
#include "mmSysOop.h"
#include "mmRemember.h"
#include "mmObjectList.h"
#include "mmScavenge.h"
#include "mmIncGC.h"
#include "mmNewSpace.h"
#include "mmPerm.h"
#include "mmOld.h"
#include "mmLarge.h"
#include "vmInterrupt.h"

namespace {

// Used for the storing object and for the stored value alike, so a row of the table below can name
// any pairing of the three spaces.
enum Where { New, Old, Perm };

// Each case makes a fresh two-slot Array in the chosen space. The final return is not reached for
// the three enumerators; it only gives the function a value on every path.
oop makeAt(TestHeap &heap, Where w) {
  switch (w) {
  case New: return heap.newObject(heap.arrayClass, 2);
  case Old: return heap.oldObject(heap.arrayClass, 2);
  case Perm: return heap.permObject(heap.arrayClass, 2);
  }
  return 0;
}

// All rows run on one heap, so table entries pile up from row to row. The expectations therefore
// compare counts before and after a single store check, never absolute counts.
TEST(StoreCheck, Table) {
  struct Row {
    Where o, v;
    uint32_t oFlags;      // flags set on O before the store (others cleared among inRt, isInOldRt, isMarked)
    bool vMarked;
    // Written unchanged into incGCState, so the letters are the collector's own state codes. Among
    // these rows a value is expected to become marked only under 'm'.
    char state;
    // What one store check should add. A row that starts with FlagInRt expects no Rt entry, and a
    // perm row with FlagIsInOldRt storing an old value expects none in oldRt: each flag stands for
    // "already listed".
    bool addsRt, addsOldRt, marksV;
  } rows[] = {
    // value new: only the Rt, whatever the collector does
    {Old, New, 0, false, 'r', true, false, false},
    {Old, New, FlagInRt, false, 'r', false, false, false},
    {Perm, New, 0, false, 'r', true, false, false},
    {Perm, New, FlagIsInOldRt, false, 'r', true, false, false},
    {Old, New, FlagIsMarked, false, 'm', true, false, false},
    // value old
    {Old, Old, 0, false, 'r', false, false, false},
    {Perm, Old, 0, false, 'r', false, true, false},
    {Perm, Old, FlagIsInOldRt, false, 'r', false, false, false},
    {Perm, Old, FlagInRt, false, 'r', false, true, false},
    // value perm: no table
    {Old, Perm, 0, false, 'r', false, false, false},
    {Perm, Perm, 0, false, 'r', false, false, false},
    // marking: a marked object storing an unmarked one greys it
    {Old, Old, FlagIsMarked, false, 'm', false, false, true},
    {Old, Old, FlagIsMarked, true, 'm', false, false, false},
    {Old, Old, 0, false, 'm', false, false, false},
    {Old, Old, FlagIsMarked, false, 's', false, false, false},
    {Perm, Old, FlagIsMarked, false, 'm', false, true, true},
    {Old, Perm, FlagIsMarked, false, 'm', false, false, true},
    {Perm, Perm, FlagIsMarked, false, 'm', false, false, true},
  };
  TestHeap heap;
  int n = 0;
  for (const Row &r : rows) {
    n++;
    oop o = makeAt(heap, r.o), v = makeAt(heap, r.v);
    const uint32_t bits = FlagInRt | FlagIsInOldRt | FlagIsMarked;
    // Undo birth entries so that each row starts from its own flags.
    if (headerOf(o)->flags & FlagInRt) FAIL() << "row " << n;
    // Only the three bits under test are replaced; the others stay as allocation left them. In the
    // row that sets FlagInRt there is no table entry behind the flag, so an unchanged count shows
    // that the check goes by the flag and does not search the table.
    headerOf(o)->flags = (headerOf(o)->flags & ~bits) | r.oFlags;
    // A new value keeps its flags as allocated, and its mark is not examined afterwards either.
    if (r.v != New) headerOf(v)->flags = (headerOf(v)->flags & ~bits) | (r.vMarked ? (uint32_t)FlagIsMarked : 0u);
    // Counted after both allocations and the flag changes, so entries made while the objects were
    // created do not show up in the differences.
    uint32_t rtBefore = rtCount(), oldRtBefore = objectListCount(oldRt);
    // The state is set just for the one store check and put back to resting straight after it, so
    // the next row's allocations do not run in a marking state.
    incGCState = (uint8_t)r.state;
    // The slot is written directly and storeCheck is called by hand, which keeps the store and its
    // bookkeeping apart and lets the row measure the bookkeeping alone.
    slotsOf(headerOf(o))[0] = v;
    storeCheck(o, v);
    incGCState = IncGCResting;
    EXPECT_EQ(rtCount() - rtBefore, r.addsRt ? 1u : 0u) << "row " << n;
    EXPECT_EQ(objectListCount(oldRt) - oldRtBefore, r.addsOldRt ? 1u : 0u) << "row " << n;
    if (r.addsRt) {
      EXPECT_TRUE(headerOf(o)->flags & FlagInRt) << "row " << n;
    }
    if (r.addsOldRt) {
      EXPECT_TRUE(headerOf(o)->flags & FlagIsInOldRt) << "row " << n;
    }
    // An old or perm value ends up marked if it started so or if the check greyed it. In the row
    // where the value is already marked, marksV is false and the mark must still be there.
    if (r.v != New) {
      EXPECT_EQ((headerOf(v)->flags & FlagIsMarked) != 0, r.vMarked || r.marksV) << "row " << n;
    }
    // Leave the heap consistent for the verifier: drop rows' artificial flags.
    if (!(headerOf(o)->flags & FlagInRt) && r.oFlags & FlagInRt) headerOf(o)->flags &= ~FlagInRt;
    // With nil back in the slot, the row's object no longer refers to the row's value.
    slotsOf(headerOf(o))[0] = heap.nil;
    // The row may have taken the mark off a perm object by clearing the three bits, so it is set
    // again here, for the holder and likewise for the value.
    if (r.o == Perm) headerOf(o)->flags |= FlagIsMarked;
    if (r.v == Perm) headerOf(v)->flags |= FlagIsMarked;
  }
}

// Three stores that must leave the Rt alone: a SmallInteger into an old object, an old reference
// into a new object, and a character into a perm object.
TEST(StoreCheck, ImmediatesAndNewObjectsNeedNothing) {
  TestHeap heap;
  oop n = heap.newObject(heap.arrayClass, 1), o = heap.oldObject(heap.arrayClass, 1);
  uint32_t before = rtCount();
  storeSlot(o, 0, smallIntegerOop(3));
  storeSlot(n, 0, o);
  storeSlot(heap.permObject(heap.arrayClass, 1), 0, characterOop(1));
  EXPECT_EQ(rtCount(), before);
  EXPECT_TRUE(verifyHeap());
}

TEST(RememberedTable, GrowsWhenFull) {
  TestHeapSizes layout;
  layout.rtSlots = 16;
  TestHeap heap(layout);
  oop young = heap.newObject(heap.arrayClass, 1);
  // Every store needs a holder of its own, because an object already flagged is not entered twice.
  // The 40 entries all come from references to the same young object: the table lists holders, not
  // referents.
  for (int i = 0; i < 40; i++) storeSlot(heap.oldObject(heap.arrayClass, 1), 0, young);
  EXPECT_EQ(rtCount(), 40u);
  EXPECT_GT(slotCount(headerOf(rtArray)), 16u);
  EXPECT_EQ(rtArray, sysOops[SysOopRtArray]) << "the storage object itself stays; its body moved";
  EXPECT_TRUE(verifyHeap());
}

TEST(RememberedTable, SoftLimitWarnsWhenTheTableOutgrowsThePastSpace) {
  // With 4096 survivor words, crossing the soft limit of a 100-slot table asks for nothing. With
  // 32 it requests tenuring by age, and it also posts the scavenge interrupt unless a scavenge is
  // already running.
  struct { uint32_t survivorWords; int inScavenge; bool posts; bool tenures; } cases[] = {
    {4096, 0, false, false},
    {32, 0, true, true},
    {32, 1, false, true},
  };
  for (auto &c : cases) {
    TestHeapSizes layout;
    layout.rtSlots = 100;
    layout.survivorWords = c.survivorWords;
    TestHeap heap(layout);
    oop young = heap.newObject(heap.arrayClass, 1);
    // The table bounds are byte addresses and an entry takes four bytes, hence the division. For
    // 100 slots the result is 90.
    uint32_t softEntries = (rtSoftLimit - rtStart) / 4;
    EXPECT_EQ(softEntries, 90u) << "ten entries before the end";
    // Fills the table exactly up to the soft limit, so the 91st entry, added below, is the one
    // that crosses it.
    for (uint32_t i = 0; i < softEntries; i++) storeSlot(heap.oldObject(heap.arrayClass, 1), 0, young);
    // Cleared after the filling, so an interrupt bit seen later can only come from the crossing
    // store.
    vmInterruptWord = 0;
    // Set by hand to imitate a store made inside a scavenge, and reset before anything else runs.
    scavengeInProgress = c.inScavenge;
    storeSlot(heap.oldObject(heap.arrayClass, 1), 0, young);
    scavengeInProgress = 0;
    EXPECT_EQ((vmInterruptWord & (1u << InterruptScavenge)) != 0, c.posts) << c.survivorWords;
    EXPECT_EQ(tenureByAgeRequested != 0, c.tenures);
    // Once crossed, the soft limit moves up to the end of the table in all three cases, including
    // the one that requests nothing.
    EXPECT_EQ(rtSoftLimit, rtEnd);
    EXPECT_TRUE(verifyHeap());
  }
}

TEST(RememberedTable, Shrink) {
  // A table of at most 256 slots keeps its size. A larger one is cut to the used entries plus
  // 5000: 5011 slots with 10 used become 5010, and 8000 with 100 used become 5100.
  struct { uint32_t slots, used, after; } cases[] = {
    {256, 10, 256},      // at most 1024 bytes
    {5010, 10, 5010},    // 5000 spare
    {5011, 10, 5010},
    {8000, 100, 5100},
  };
  for (auto &c : cases) {
    TestHeapSizes layout;
    layout.rtSlots = c.slots;
    TestHeap heap(layout);
    oop young = heap.newObject(heap.arrayClass, 1);
    for (uint32_t i = 0; i < c.used; i++) storeSlot(heap.oldObject(heap.arrayClass, 1), 0, young);
    rtShrink();
    EXPECT_EQ((rtEnd - rtStart) / 4, c.after) << c.slots;
    // Shrinking gives up spare slots only; the entries in use must all survive it.
    EXPECT_EQ(rtCount(), c.used);
    EXPECT_TRUE(verifyHeap());
  }
}

TEST(RememberedTable, DropUnmarked) {
  TestHeap heap;
  oop young = heap.newObject(heap.arrayClass, 1);
  oop keep = heap.oldObject(heap.arrayClass, 1), drop = heap.oldObject(heap.arrayClass, 1);
  oop perm = heap.permObject(heap.arrayClass, 1);
  // The object to be dropped is entered first, so its removal opens a gap at the front that the
  // remaining entries have to close.
  for (oop o : {drop, keep, perm}) storeSlot(o, 0, young);
  headerOf(keep)->flags |= FlagIsMarked;
  // Without its mark, the perm object can survive the first pass only because it is perm, which is
  // the difference between the two drop functions.
  headerOf(perm)->flags &= ~FlagIsMarked;
  rtDropUnmarkedNonPerm();
  EXPECT_EQ(rtCount(), 2u);
  EXPECT_FALSE(headerOf(drop)->flags & FlagInRt);
  // rtIndexOf answers zero for an object that is not listed. Indexes start at one, as the check
  // for keep below shows.
  EXPECT_TRUE(rtIndexOf(perm) && rtIndexOf(keep));
  // This pass makes no exception for perm objects, so the unmarked perm goes and keep is left as
  // the single entry.
  rtDropUnmarked();
  EXPECT_EQ(rtCount(), 1u);
  EXPECT_EQ(rtIndexOf(keep), 1u);
  EXPECT_FALSE(headerOf(perm)->flags & FlagInRt);
}

TEST(RememberedTable, StorageBodyIsNotScannedAsSlots) {
  TestHeap heap;
  oop young = heap.newObject(heap.arrayClass, 1);
  storeSlot(heap.oldObject(heap.arrayClass, 1), 0, young);
  // The tail beyond rtTop holds stale words: the verifier must not read them as references.
  for (uint32_t p = rtTop; p < rtEnd; p += 4) *reinterpret_cast<uint32_t *>((uintptr_t)p) = 0x12345678;
  EXPECT_TRUE(verifyHeap());
  // Zeroes the words from rtTop up to rtEnd, so the stale pattern written above is gone from the
  // unused part.
  rtClearTail();
  for (uint32_t p = rtTop; p < rtEnd; p += 4) EXPECT_EQ(*reinterpret_cast<uint32_t *>((uintptr_t)p), 0u);
}

TEST(RememberedTable, OldRtBuildListsPermObjectsReferringToOldSpace) {
  TestHeap heap;
  oop oldObj = heap.oldObject(heap.arrayClass, 1);
  // A perm object stands in as the class of a and b, so their class words do not refer to old
  // space. It is itself an instance of the old arrayClass and so belongs in the list.
  oop permClass = heap.permObject(heap.arrayClass, 3);
  // The slots are filled with SmallInteger 0 instead of nil, so a holds no reference into old
  // space. Eight bytes make two slots.
  oop a = allocPermObject(permClass, 0, 8, AllocPointers, smallIntegerOop(0));
  oop b = allocPermObject(permClass, 0, 8, AllocPointers, smallIntegerOop(0));
  // Stored without a store check, so nothing lists b at this moment; oldRtBuild has to find the
  // reference by scanning.
  slotsOf(headerOf(b))[1] = oldObj;
  oop c = allocPermObject(heap.arrayClass, 0, 4, AllocPointers, smallIntegerOop(0));
  // Empties the list of entries made during allocation, so whatever is found after the build was
  // put there by the build.
  oldRtClear();
  EXPECT_EQ(objectListCount(oldRt), 0u);
  ASSERT_TRUE(oldRtBuild());
  EXPECT_FALSE(objectListContains(a, oldRt));
  EXPECT_TRUE(objectListContains(b, oldRt)) << "an old slot";
  EXPECT_TRUE(objectListContains(c, oldRt)) << "an old class";
  EXPECT_TRUE(objectListContains(permClass, oldRt));
  EXPECT_EQ(sysOops[SysOopOldRt], oldRt);
}

TEST(RememberedTableDeath, FailedInsertionIsFatal) {
  // The statement runs in a child process because the failure ends it. Four slots take four
  // entries and the fifth store needs growth. An exit status keeps only the low byte, so 1032 is
  // seen as 8.
  EXPECT_EXIT({
    TestHeapSizes layout;
    layout.rtSlots = 4;
    TestHeap heap(layout);
    // Storage in new space cannot grow.
    oop storage = heap.newObject(heap.arrayClass, 4);
    for (int i = 0; i < 4; i++) slotsOf(headerOf(storage))[i] = 0;
    rtInit(storage);
    oop young = heap.newObject(heap.arrayClass, 1);
    for (int i = 0; i < 5; i++) storeSlot(heap.oldObject(heap.arrayClass, 1), 0, young);
  }, ::testing::ExitedWithCode(1032 & 255), "Fatal error");
}

}  // namespace

namespace {

// Compaction left a forwarded old header: marked, its first word the new address.
oop forward(oop from) {
  // The new header starts with no class and an empty body, because the copy on the next line
  // overwrites all of it and makes it share the body of the original.
  oop to = allocOldObject(0, 0, AllocBytes, 0, true);
  *headerOf(to) = *headerOf(from);
  headerOf(from)->flags |= FlagIsMarked;
  // This has to follow the copy: it overwrites the body address that the new header has just taken
  // over. From here on, the old header leads only to the new one.
  headerOf(from)->dataPtr = to;
  return to;
}

TEST(OldRtCompaction, PruneKeepsOnlyEntriesReferringToOldSpace) {
  TestHeap heap;
  oop permClass = heap.permObject(heap.arrayClass, 3);
  slotsOf(headerOf(permClass))[ClassFormatSlot] = smallIntegerOop(FormatPointers | FormatIndexable);
  oop target = heap.oldObject(heap.arrayClass, 1);
  oop viaSlot = allocPermObject(permClass, 0, 8, AllocPointers, smallIntegerOop(0));
  storeSlot(viaSlot, 1, target);
  oop stale = allocPermObject(permClass, 0, 8, AllocPointers, smallIntegerOop(0));
  storeSlot(stale, 0, target);
  // The first store put stale into oldRt; this one removes the reference but not the entry, which
  // leaves a listed object with nothing old to refer to.
  storeSlot(stale, 0, smallIntegerOop(1));
  oop viaClass = allocPermObject(heap.arrayClass, 0, 0, AllocPointers, 0);
  oop oldBody = heap.permObject(heap.arrayClass, 2);
  ASSERT_TRUE(growObject(oldBody, 1, 1));   // its body now lies in old space
  // All four must be listed before the prune, otherwise a missing entry afterwards would prove
  // nothing.
  for (oop o : {viaSlot, stale, viaClass, oldBody}) ASSERT_TRUE(headerOf(o)->flags & FlagIsInOldRt);
  oop moved = forward(target);
  oldRtPrune();
  EXPECT_TRUE(objectListContains(viaSlot, oldRt));
  EXPECT_EQ(slotsOf(headerOf(viaSlot))[1], moved) << "slots follow the forwarding";
  EXPECT_FALSE(objectListContains(stale, oldRt));
  // Entry and flag have to go together. A flag left behind would make a later store of an old
  // value skip the listing.
  EXPECT_FALSE(headerOf(stale)->flags & FlagIsInOldRt);
  EXPECT_TRUE(objectListContains(viaClass, oldRt));
  EXPECT_TRUE(objectListContains(oldBody, oldRt));
}

TEST(OldRtCompaction, ThreadingPassesTheHeaderThroughItsBody) {
  TestHeap heap;
  oop p = heap.permObject(heap.arrayClass, 2);
  ASSERT_TRUE(growObject(p, 600, 600));   // an extended old body
  // An extended body keeps its size in the word just before it, four bytes below the address in
  // the header.
  uint32_t sizeWordAddress = headerOf(p)->dataPtr - 4;
  uint32_t sizeWord = *reinterpret_cast<uint32_t *>((uintptr_t)sizeWordAddress);
  oldRtThreadForCompaction();
  // The two words have traded places: the header now holds the size word, and the word before the
  // body holds the header's address. Neither value is lost, and the header can be reached from its
  // body.
  EXPECT_EQ(headerOf(p)->dataPtr, sizeWord);
  EXPECT_EQ(*reinterpret_cast<uint32_t *>((uintptr_t)sizeWordAddress), p);
}

TEST(NewSpaceAfterGlobalCollection, ClearMarks) {
  TestHeap heap;
  oop target = heap.oldObject(heap.arrayClass, 1);
  oop keep = heap.newObject(heap.arrayClass, 2);
  storeSlot(keep, 0, target);
  oop dead = heap.newObject(heap.arrayClass, 3);
  oop deadLarge = allocLargeObject(heap.byteArrayClass, 4000, AllocBytes, 0);
  oop keepLarge = allocLargeObject(heap.byteArrayClass, 4000, AllocBytes, 0);
  uint32_t liveChunks = largeSpaceLiveChunks();
  // The marks stand for the result of a global collection: marked new objects are live, and the
  // two left unmarked are dead.
  for (oop o : {keep, keepLarge}) headerOf(o)->flags |= FlagIsMarked;
  oop moved = forward(target);
  newSpaceClearMarks();
  // A class word of zero is how a dead new object is left behind.
  EXPECT_EQ(headerOf(dead)->klass, 0u);
  EXPECT_EQ(headerOf(deadLarge)->klass, 0u);
  // Exactly one chunk is released, the body of deadLarge.
  EXPECT_EQ(largeSpaceLiveChunks(), liveChunks - 1);
  EXPECT_FALSE(headerOf(keep)->flags & FlagIsMarked);
  EXPECT_EQ(slotsOf(headerOf(keep))[0], moved);
  EXPECT_EQ(headerOf(keepLarge)->klass, heap.byteArrayClass);
}

}  // namespace

namespace {

TEST(OldRtIncremental, PacedScanDropsEntriesThatNoLongerReferToOldSpace) {
  TestHeap heap;
  oop permClass = heap.permObject(heap.arrayClass, 3);
  slotsOf(headerOf(permClass))[ClassFormatSlot] = smallIntegerOop(FormatPointers | FormatIndexable);
  oop target = heap.oldObject(heap.arrayClass, 1);
  std::vector<oop> keep, drop;
  for (int i = 0; i < 6; i++) {
    oop p = allocPermObject(permClass, 0, 4, AllocPointers, smallIntegerOop(0));
    storeSlot(p, 0, target);
    if (i % 2) {
      // Written directly, so p stays in the list with its flag set although its only old reference
      // is gone. Odd rounds produce these, even rounds the objects to keep.
      slotsOf(headerOf(p))[0] = smallIntegerOop(0);
      drop.push_back(p);
    } else {
      keep.push_back(p);
    }
  }
  oldRtIncGCStart();
  EXPECT_EQ(oldRtScanCursor, 0u);
  int done = 0, stop = 0, calls = 0;
  uint32_t count = 0;
  while (!done && calls++ < 100) oldRtIncGCScan(0, 2, -1, &done, &stop, &count);
  // The loop above gives up after 100 calls, so a scan that never finishes fails here instead of
  // hanging the test.
  EXPECT_TRUE(done);
  for (oop p : keep) EXPECT_TRUE(objectListContains(p, oldRt));
  for (oop p : drop) {
    EXPECT_FALSE(objectListContains(p, oldRt));
    EXPECT_FALSE(headerOf(p)->flags & FlagIsInOldRt);
  }
  // It stays because its own class word refers to the old arrayClass, whatever its slots hold.
  EXPECT_TRUE(objectListContains(permClass, oldRt));
  EXPECT_TRUE(verifyHeap());
}

}  // namespace
