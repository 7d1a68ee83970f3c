// Routines the image load and the collectors call: tenure threshold,
// finalization queue, registry relocation, Rt rebasing and forwarding.
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include "testHeap.h"
#include "mmVerify.h"
#include "mmSysOop.h"
#include "mmScavenge.h"
#include "mmFinalization.h"
#include "mmRemember.h"
#include "mmObjectList.h"
#include "mmNewSpace.h"
#include "mmOld.h"
#include "mmPerm.h"

namespace {

// The cap is the past space less 250 words: 4096 - 250 = 3846 words, or 15384 bytes. Below the cap
// the byte count is rounded down to whole words, so 403 becomes 400.
TEST(LoadSupport, TenureThresholdIsCappedByThePastSpace) {
  TestHeapSizes layout;
  layout.survivorWords = 4096;
  TestHeap heap(layout);
  struct { uint32_t bytes, answer; } cases[] = {
    {40960, 4 * 3846},         // the default exceeds this past space
    {0, 0},
    {8192, 8192},
    {4 * 3846, 4 * 3846},
    {4 * 3847, 4 * 3846},      // capacity 4096 words less 250
    {0xFFFFFFFF, 4 * 3846},
    {4 * 100 + 3, 4 * 100},
  };
  for (auto &c : cases) {
    EXPECT_EQ(scavengeSetTenureThreshold(c.bytes), c.answer) << c.bytes;
    EXPECT_EQ(scavengeTenureThreshold(), c.answer);
    // The setter takes and answers bytes, while the global holds words.
    EXPECT_EQ(tenureThreshold, c.answer / 4);
  }
}

TEST(LoadSupport, FinalizationQueueCreatedWhenAbsent) {
  TestHeap heap;
  oop queue = sysOops[SysOopFinalizationQueue];
  ASSERT_NE(queue, heap.nil);
  const ObjectHeader *h = headerOf(queue);
  EXPECT_EQ(h->klass, heap.finalizationQueueClass);
  EXPECT_EQ(byteSize(h), 100u);
  // Of the three bits in the mask, 31 and 14 must be set and 30 clear.
  EXPECT_EQ(h->flags & 0xC0004000, 0x80004000u);
  for (uint32_t i = 0; i < 25; i++) EXPECT_EQ(slotsOf(h)[i], heap.nil);
  // The cursors are raw addresses into the body. In an empty queue the first three coincide, and
  // end lies 25 slots of 4 bytes further on.
  EXPECT_EQ(finalizationCursors.first, h->dataPtr);
  EXPECT_EQ(finalizationCursors.read, h->dataPtr);
  EXPECT_EQ(finalizationCursors.write, h->dataPtr);
  EXPECT_EQ(finalizationCursors.end, h->dataPtr + 100);

  // A loaded queue keeps its entries: write starts at the first nil slot.
  storeSlot(queue, 0, heap.trueObj);
  storeSlot(queue, 1, heap.falseObj);
  // With a queue already present nothing is created; only the cursors are set again. Two entries
  // put write 8 bytes into the body.
  initFinalizationQueue();
  EXPECT_EQ(sysOops[SysOopFinalizationQueue], queue);
  EXPECT_EQ(finalizationCursors.write, h->dataPtr + 8);
  EXPECT_TRUE(verifyHeap());
}

// Compaction moved a header: its old slot is marked and names the new one.
oop forward(oop from) {
  // The header is copied before the old slot is overwritten, because forwarding replaces its
  // dataPtr.
  oop to = allocOldObject(0, 0, AllocBytes, 0, true);
  *headerOf(to) = *headerOf(from);
  headerOf(from)->flags |= FlagIsMarked;
  headerOf(from)->dataPtr = to;
  return to;
}

TEST(LoadSupport, RegistryAndRtFollowForwarding) {
  TestHeap heap;
  oop young = heap.newObject(heap.arrayClass, 1);
  oop a = heap.oldObject(heap.arrayClass, 1);
  // Storing a new object into an old one is what enters a in the Rt.
  storeSlot(a, 0, young);
  int32_t index = sysOopRegister(a);
  ASSERT_GE(index, 64);
  oop registry = sysOopRegistry;
  oop movedA = forward(a);
  oop movedRegistry = forward(registry);
  // Both the registry's own header and an object listed in it have moved, so the global and the
  // entry must each be updated. The index handed out earlier stays valid.
  sysOopRelocate(1);
  EXPECT_EQ(sysOopRegistry, movedRegistry);
  EXPECT_EQ(sysOops[index], movedA);
  rtFollowForwarded();
  // Positions count from 1, and 0 means not listed, so the old address must be gone.
  EXPECT_EQ(rtIndexOf(movedA), 1u);
  EXPECT_EQ(rtIndexOf(a), 0u);

  // The Rt's storage moves: rebase keeps the entries.
  uint32_t entries = rtCount();
  // Growing can give the array another body, so rtStart and rtEnd are stale until the rebase takes
  // them from the header again.
  ASSERT_TRUE(growObject(rtArray, 10, 10));
  rtRebase(1);
  EXPECT_EQ(rtStart, headerOf(rtArray)->dataPtr);
  EXPECT_EQ(rtCount(), entries);
  EXPECT_EQ(rtEnd, rtStart + 4 * slotCount(headerOf(rtArray)));
}

TEST(LoadSupport, OldRtFollowsForwardingOfItsSegments) {
  TestHeap heap;
  oop p = heap.permObject(heap.arrayClass, 1);
  ASSERT_TRUE(objectListContains(p, oldRt));
  oop segment = oldRt;
  oop moved = forward(segment);
  oldRtFollowForwarded(1);
  EXPECT_EQ(oldRt, moved);
  // The segment's link named its old header, so the link has to be followed as well as oldRt and
  // the sysOops entry.
  EXPECT_EQ(objectListNext(oldRt), moved) << "a one-segment ring points at itself";
  EXPECT_EQ(sysOops[SysOopOldRt], moved);
}

}  // namespace

namespace {

// The pretend image stores each address 0x1000 too low, and the relocation adds it back.
const uint32_t StoredDelta = 0x1000;
uint32_t relocateStored(uint32_t stored) { return stored + StoredDelta; }
// Shared by the tests that pass recordReferences, so a test that counts visits clears it first.
std::vector<oop> relocatedObjects;
void recordReferences(oop o) { relocatedObjects.push_back(o); }
const ImageRelocation testRelocation = {relocateStored, recordReferences};

TEST(LoadSupport, RtLoadSwapsAndRelocatesEntries) {
  struct { uint32_t slots, entries; int swap; bool relocate; } cases[] = {
    {16, 5, 0, false}, {16, 5, 1, false}, {16, 16, 1, false}, {16, 0, 0, false}, {16, 7, 1, true},
  };
  for (auto &c : cases) {
    TestHeapSizes layout;
    layout.rtSlots = c.slots;
    TestHeap heap(layout);
    std::vector<oop> listed;
    uint32_t *body = slotsOf(headerOf(rtArray));
    for (uint32_t i = 0; i < c.entries; i++) {
      oop o = heap.oldObject(heap.arrayClass, 1);
      // The entries are written straight into the array, so the flag that goes with being listed
      // is set by hand.
      headerOf(o)->flags |= FlagInRt;
      listed.push_back(o);
      // The address is shifted first and swapped afterwards, so the load must undo the swap before
      // it relocates; adding the delta to a swapped word would give a wrong address.
      uint32_t stored = c.relocate ? o - StoredDelta : o;
      body[i] = c.swap ? __builtin_bswap32(stored) : stored;
    }
    // With the pointers zeroed, the load has to work them out from the array. The case with 16
    // entries in 16 slots has no empty slot to mark where the entries end.
    rtTop = rtEnd = rtStart = 0;
    rtLoad(c.swap, 0, c.relocate ? &testRelocation : nullptr);
    EXPECT_EQ(rtCount(), c.entries) << "a full body loads with rtTop at rtEnd";
    for (uint32_t i = 0; i < c.entries; i++) EXPECT_EQ(body[i], listed[i]);
    EXPECT_EQ(rtEnd, rtStart + 4 * c.slots);
    EXPECT_TRUE(verifyHeap());
  }
}

TEST(LoadSupport, LoadsRelocatePermEntriesOnce) {
  TestHeap heap;
  oop young = heap.newObject(heap.arrayClass, 1);
  oop oldObj = heap.oldObject(heap.arrayClass, 1);
  oop both = heap.permObject(heap.arrayClass, 2);
  // The new object lists this perm object in the Rt and the old one calls for the old Rt, so both
  // loads come across it.
  storeSlot(both, 0, young);
  storeSlot(both, 1, oldObj);
  // Its class argument is itself a perm object and its slots start as small integers, so nothing
  // in it refers to old space. The store of a new object then lists it in the Rt alone.
  oop rtOnly = allocPermObject(heap.permObject(heap.arrayClass, 3), 0, 4, AllocPointers, smallIntegerOop(0));
  storeSlot(rtOnly, 0, young);
  ASSERT_FALSE(headerOf(rtOnly)->flags & FlagIsInOldRt);
  relocatedObjects.clear();
  // Addresses stay as they are; only the visits matter here.
  const ImageRelocation identity = {[](uint32_t a) { return a; }, recordReferences};
  oldRtLoad(0, 1, &identity);
  rtLoad(0, 1, &identity);
  auto times = [](oop o) { return std::count(relocatedObjects.begin(), relocatedObjects.end(), o); };
  EXPECT_EQ(times(both), 1) << "listed in both tables, relocated once";
  EXPECT_EQ(times(rtOnly), 1);
  EXPECT_EQ(times(oldObj), 0) << "old objects are relocated by the old-table pass";
  EXPECT_EQ(times(sysOopRegistry), 0);
  EXPECT_TRUE(verifyHeap());
}

TEST(LoadSupport, OldRtLoadSwapsCountLinksAndEntries) {
  TestHeap heap;
  std::vector<oop> perms;
  for (int i = 0; i < 1100; i++) perms.push_back(heap.permObject(heap.arrayClass, 1));
  oldRtRegister();   // as the snapshot writer does
  std::vector<oop> before;
  oop seg = oldRt;
  do {
    uint32_t *w = objectListWords(seg);
    // A segment is 3 leading words, the first being the entry count, followed by that many
    // entries.
    for (uint32_t i = 0; i < 3 + w[0]; i++) before.push_back(w[i]);
    seg = objectListNext(seg);
  } while (seg != oldRt);
  // Store every segment's words in the foreign order, as a byte object's body would come back.
  seg = oldRt;
  // The ring is walked to the end before anything is swapped, because the link to the next segment
  // is among the words that become unreadable.
  std::vector<oop> segments;
  do {
    segments.push_back(seg);
    seg = objectListNext(seg);
  } while (seg != oldRt);
  for (oop s : segments) {
    uint32_t *w = objectListWords(s);
    // The count is read before the loop swaps the word that holds it.
    uint32_t n = 3 + w[0];
    for (uint32_t i = 0; i < n; i++) w[i] = __builtin_bswap32(w[i]);
  }
  oop list = oldRt;
  // The load must find the list again without this pointer, which is why the list was registered
  // above.
  oldRt = 0;
  oldRtLoad(1, 0, nullptr);
  EXPECT_EQ(oldRt, list);
  std::vector<oop> after;
  seg = oldRt;
  do {
    uint32_t *w = objectListWords(seg);
    for (uint32_t i = 0; i < 3 + w[0]; i++) after.push_back(w[i]);
    seg = objectListNext(seg);
  } while (seg != oldRt);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(verifyHeap());
}

}  // namespace
