// Routines the image load and the collectors call: tenure threshold,
// finalization queue, registry relocation, Rt rebasing and forwarding.
#include <gtest/gtest.h>
#include "testHeap.h"
#include "mmVerify.h"
#include "mmSysOop.h"
#include "mmScavenge.h"
#include "mmFinalization.h"
#include "mmRemember.h"
#include "mmObjectList.h"
#include "mmNewSpace.h"
#include "mmOld.h"

namespace {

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
  EXPECT_EQ(h->flags & 0xC0004000, 0x80004000u);
  for (uint32_t i = 0; i < 25; i++) EXPECT_EQ(slotsOf(h)[i], heap.nil);
  EXPECT_EQ(finalizationCursors.first, h->dataPtr);
  EXPECT_EQ(finalizationCursors.read, h->dataPtr);
  EXPECT_EQ(finalizationCursors.write, h->dataPtr);
  EXPECT_EQ(finalizationCursors.end, h->dataPtr + 100);

  // A loaded queue keeps its entries: write starts at the first nil slot.
  storeSlot(queue, 0, heap.trueObj);
  storeSlot(queue, 1, heap.falseObj);
  initFinalizationQueue();
  EXPECT_EQ(sysOops[SysOopFinalizationQueue], queue);
  EXPECT_EQ(finalizationCursors.write, h->dataPtr + 8);
  EXPECT_TRUE(verifyHeap());
}

// Compaction moved a header: its old slot is marked and names the new one.
oop forward(oop from) {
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
  storeSlot(a, 0, young);
  int32_t index = sysOopRegister(a);
  ASSERT_GE(index, 64);
  oop registry = sysOopRegistry;
  oop movedA = forward(a);
  oop movedRegistry = forward(registry);
  sysOopRelocate(1);
  EXPECT_EQ(sysOopRegistry, movedRegistry);
  EXPECT_EQ(sysOops[index], movedA);
  rtFollowForwarded();
  EXPECT_EQ(rtIndexOf(movedA), 1u);
  EXPECT_EQ(rtIndexOf(a), 0u);

  // The Rt's storage moves: rebase keeps the entries.
  uint32_t entries = rtCount();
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
  EXPECT_EQ(objectListNext(oldRt), moved) << "a one-segment ring points at itself";
  EXPECT_EQ(sysOops[SysOopOldRt], moved);
}

}  // namespace
