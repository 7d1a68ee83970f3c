// Old-space compaction: the light compactor slides bodies without moving
// headers; the full one (run by the global collector) also packs the
// tables, and every kind of reference follows the moved headers.
#include "test_globalgc_fixture.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmObjectList.h"
#include <vector>

using namespace globalgctest;

namespace {

using Compact = GlobalGCFixture;

struct LightCase {
  const char *name;
  std::vector<uint32_t> slots;   // sizes of the objects made in order
  std::vector<bool> freed;       // which of them are freed before compacting
};

const LightCase lightCases[] = {
  {"nothing free", {2, 5, 9}, {false, false, false}},
  {"first freed", {3, 4, 5}, {true, false, false}},
  {"middle run freed", {2, 7, 1, 600, 3}, {false, true, true, false, false}},
  {"extended body freed", {2, 600, 4, 3}, {false, true, false, false}},
  {"extended body slides", {3, 2, 700, 5}, {false, true, false, false}},
  {"last freed", {2, 3, 80}, {false, false, true}},
  {"every other freed", {1, 2, 3, 4, 5, 6, 70, 8}, {true, false, true, false, true, false, true, false}},
};

TEST_F(Compact, LightCompactorSlidesBodiesAndKeepsEveryOop) {
  for (const LightCase &c : lightCases) {
    SCOPED_TRACE(c.name);
    rebuild(TestHeapSizes());
    std::vector<oop> objs;
    for (size_t i = 0; i < c.slots.size(); i++) {
      oop o = oldTagged((int32_t)i + 100, c.slots[i]);
      if (c.slots[i] > 1) slotsOf(headerOf(o))[c.slots[i] - 1] = smallIntegerOop((int32_t)(1000 + i));
      objs.push_back(o);
    }
    uint32_t freedWords = oldFreeWords;
    for (size_t i = 0; i < objs.size(); i++)
      if (c.freed[i]) {
        freedWords += (uint32_t)(bodyAllocationSize(4ull * c.slots[i]) / 4);
        freeObject(objs[i]);
      }
    uint32_t roomBefore = oldSpaceRoomWords(), freeBefore = oldFreeWords;
    EXPECT_EQ(freeBefore, freedWords);
    uint64_t count = compactionCount;
    compactOldSpaceOnly();
    EXPECT_TRUE(verifyHeap());
    EXPECT_EQ(compactionCount, count + 1);
    EXPECT_EQ(oldFreeWords, 0u);
    EXPECT_EQ(freeChunkCount, 0u);
    EXPECT_EQ(freeListBitmap, 0u);
    EXPECT_EQ(oldSpaceRoomWords(), roomBefore + freeBefore);
    for (size_t i = 0; i < objs.size(); i++) {
      if (c.freed[i]) continue;
      ObjectHeader *h = headerOf(objs[i]);
      EXPECT_EQ(h->klass, heap->arrayClass);
      ASSERT_EQ(slotCount(h), c.slots[i]);
      EXPECT_EQ(idOf(objs[i]), (int32_t)i + 100);
      if (c.slots[i] > 1) { EXPECT_EQ(slot(objs[i], c.slots[i] - 1), smallIntegerOop((int32_t)(1000 + i))); }
    }
  }
}

TEST_F(Compact, LightCompactorLeavesASegmentWithoutFreeChunksInPlace) {
  compactOldSpaceOnly();
  oop a = oldTagged(1, 4), b = oldTagged(2, 600);
  uint32_t bodyA = headerOf(a)->dataPtr, bodyB = headerOf(b)->dataPtr, top = firstOldSegment->dataTop;
  compactOldSpaceOnly();
  EXPECT_TRUE(verifyHeap());
  EXPECT_EQ(headerOf(a)->dataPtr, bodyA);
  EXPECT_EQ(headerOf(b)->dataPtr, bodyB);
  EXPECT_EQ(firstOldSegment->dataTop, top);
  EXPECT_EQ(byteSize(headerOf(b)), 2400u);
}

// A perm object whose grown body lies in old space is threaded through the
// OldRt and follows its body.
TEST_F(Compact, LightCompactorMovesAPermObjectsOldBody) {
  oop p = heap->permObject(heap->arrayClass, 2);
  oop gap = oldTagged(9, 10);
  ASSERT_GT(growObject(p, 30, 30), 0u);
  ASSERT_TRUE(isOldAddress(headerOf(p)->dataPtr));
  slotsOf(headerOf(p))[31] = smallIntegerOop(77);
  freeObject(gap);
  uint32_t before = headerOf(p)->dataPtr;
  compactOldSpaceOnly();
  EXPECT_TRUE(verifyHeap());
  EXPECT_LT(headerOf(p)->dataPtr, before);
  EXPECT_EQ(slot(p, 31), smallIntegerOop(77));
}

// The fixture's registrations grew the registry, freeing its first body
// below the Rt's storage: both bodies slide, and their caches follow.
TEST_F(Compact, LightCompactorMovesTheRegistryAndTheRtStorage) {
  oop young = newTagged(5);
  oop holder = oldTagged(6);
  put(holder, 1, young);
  int32_t r = root(holder);
  uint32_t rtBody = headerOf(rtArray)->dataPtr;
  uint32_t entries = rtCount();
  compactOldSpaceOnly();
  EXPECT_TRUE(verifyHeap());
  EXPECT_LT(headerOf(rtArray)->dataPtr, rtBody);
  EXPECT_EQ(rtStart, headerOf(rtArray)->dataPtr);
  EXPECT_EQ(rtCount(), entries);
  EXPECT_NE(rtIndexOf(holder), 0u);
  EXPECT_EQ(sysOops, slotsOf(headerOf(sysOopRegistry)));
  EXPECT_EQ(at(r), holder);
  EXPECT_EQ(slot(at(r), 1), young);
  EXPECT_EQ(at(SysOopArrayClass), heap->arrayClass);
}

// Every kind of reference to a header that the full compaction moves holds
// the new oop afterwards.
TEST_F(Compact, FullCompactionForwardsEveryReferenceKind) {
  oldGarbage(40);
  oop target = oldTagged(1);                         // referred to from everywhere below
  oop instanceClass = heap->makeClass(heap->objectClass, FormatPointers | 2);
  oop instance = heap->oldObject(instanceClass, 2);  // class word refers to a moving class
  oop referrer = oldTagged(2);
  put(referrer, 1, target);
  oop young = newTagged(3);
  put(young, 1, target);                             // a new object's slot
  oop rtEntry = oldTagged(4);
  oop perm = heap->permObject(heap->arrayClass, 2);
  put(perm, 1, target);                              // an OldRt entry's slot
  oop bytes = heap->oldBytes(heap->byteArrayClass, 3);
  oop large = allocLargeObject(heap->byteArrayClass, 9000, AllocBytes, 0);
  ASSERT_NE(large, 0u);
  oop fixed = allocFixedObject(heap->byteArrayClass, 40, AllocBytes, 0);
  ASSERT_NE(fixed, 0u);
  int32_t rTarget = root(target), rInstance = root(instance), rReferrer = root(referrer), rYoung = root(young),
          rRt = root(rtEntry), rPerm = root(perm), rBytes = root(bytes), rLarge = root(large), rFixed = root(fixed),
          rTenured = root(newTagged(6));
  // Tenured now, so the large and fixed chunks have old owners made after the garbage.
  ASSERT_TRUE(mmScavengeTenuringAll());
  ASSERT_TRUE(isOldAddress(at(rLarge)));
  put(at(rRt), 1, newTagged(5));   // an Rt entry that moves
  oop largeOwner = at(rLarge), fixedOwner = at(rFixed), tenured = at(rTenured);
  PrimOutcome out = gc138();
  ASSERT_FALSE(out.failed);
  EXPECT_NE(at(rTarget), target) << "the target's header should have moved";
  oop t = at(rTarget);
  EXPECT_EQ(idOf(t), 1);
  EXPECT_EQ(slot(at(rReferrer), 1), t);
  EXPECT_EQ(slot(at(rYoung), 1), t);
  EXPECT_EQ(slot(at(rPerm), 1), t);
  EXPECT_TRUE(oldRtIncludes(at(rPerm)));
  EXPECT_NE(headerOf(at(rInstance))->klass, instanceClass);
  EXPECT_EQ(classFormatOf(classOf(at(rInstance))), FormatPointers | 2u);
  EXPECT_EQ(idOf(at(rRt)), 4);
  EXPECT_EQ(idOf(slot(at(rRt), 1)), 5);
  EXPECT_TRUE(isNewAddress(slot(at(rRt), 1)));
  EXPECT_NE(rtIndexOf(at(rRt)), 0u);
  EXPECT_NE(at(rRt), rtEntry);
  EXPECT_EQ(classOf(at(rBytes)), heap->byteArrayClass);
  EXPECT_NE(at(rLarge), largeOwner);
  EXPECT_NE(at(rFixed), fixedOwner);
  EXPECT_NE(at(rTenured), tenured);
  EXPECT_EQ(byteSize(headerOf(at(rLarge))), 9000u);
  EXPECT_EQ(chunkForBody(&largeSpace, headerOf(at(rLarge))->dataPtr)->owner, at(rLarge));
  EXPECT_EQ(byteSize(headerOf(at(rFixed))), 40u);
  EXPECT_EQ(fixedSpaceIncludes(headerOf(at(rFixed))->dataPtr), true);
  EXPECT_EQ(idOf(at(rTenured)), 6);
  EXPECT_EQ(oldFreeWords, 0u);
  EXPECT_EQ(freeHeaderCount, 0u);
}

// Headers are packed from each table's top; the slots the dead left above
// the live ones are filled from below and the table shrinks by the dead.
TEST_F(Compact, FullCompactionPacksTheTable) {
  struct Row { uint32_t dead, live; };
  const Row rows[] = {{0, 5}, {5, 0}, {1, 1}, {10, 3}, {3, 10}};
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << row.dead << " dead, " << row.live << " live");
    rebuild(TestHeapSizes());
    uint32_t entries = oldSpaceOTEntries();
    std::vector<int32_t> roots;
    for (uint32_t i = 0; i < row.dead + row.live; i++) {
      oop o = oldTagged((int32_t)i, 2 + i % 5);
      if (i % 2 == 1 || i >= 2 * row.dead) {
        if (roots.size() < row.live) roots.push_back(root(o));
      }
    }
    uint32_t live = (uint32_t)roots.size();
    ASSERT_FALSE(gc138().failed);
    EXPECT_EQ(oldSpaceOTEntries(), entries + live);
    OldSegment *s = firstOldSegment;
    for (uint32_t a = s->tableLow + 12; a <= s->tableHigh; a += 12) {
      EXPECT_NE(headerOf(a)->klass, 0u);
      EXPECT_EQ(headerOf(a)->flags & FlagIsMarked, 0u);
    }
    for (int32_t r : roots) EXPECT_GE(idOf(at(r)), 0);
  }
}

// Later segments empty into earlier ones.
TEST_F(Compact, FullCompactionEvacuatesLaterSegments) {
  oldGarbage(200, 20);
  ASSERT_TRUE(addOldSegment(4000));
  OldSegment *second = lastOldSegment;
  ASSERT_NE(second, firstOldSegment);
  currentOldSegment = second;
  std::vector<int32_t> roots;
  for (int32_t i = 0; i < 20; i++) roots.push_back(root(oldTagged(500 + i, 8)));
  EXPECT_GT(second->dataTop, second->dataStart);
  ASSERT_FALSE(gc138().failed);
  EXPECT_EQ(second->dataTop, second->dataStart);
  EXPECT_EQ(second->tableLow, second->tableHigh);
  for (int32_t i = 0; i < 20; i++) {
    oop o = at(roots[i]);
    EXPECT_EQ(idOf(o), 500 + i);
    EXPECT_EQ(oldSegmentForOTE(o), firstOldSegment);
    EXPECT_EQ(oldSegmentForAddress(headerOf(o)->dataPtr), firstOldSegment);
  }
}

}  // namespace

namespace {

// A tenure that finds no room compacts old space while the scavenger is
// rewriting the slots of a remembered object whose body then moves.
TEST_F(Compact, ATenureThatCompactsOldSpaceUpdatesTheMovedRememberedBody) {
  compactOldSpaceOnly();   // the bodies below come in order
  oop g1 = oldTagged(1, 3000);
  oop r = oldTagged(2, 4);
  oop g2 = oldTagged(3, 3000);
  int32_t rr = root(r);
  uint32_t room = oldSegmentRoom(firstOldSegment);
  ASSERT_GT(room, 200u);
  ASSERT_NE(oldTagged(4, room - 110), 0u);   // leaves about 100 words of room
  freeObject(g1);
  freeObject(g2);
  oop young = heap->newObject(heap->arrayClass, 5000);
  ASSERT_NE(young, 0u);
  slotsOf(headerOf(young))[0] = smallIntegerOop(9);
  put(r, 1, young);
  put(r, 3, newTagged(8));
  uint32_t body = headerOf(r)->dataPtr;
  uint64_t count = compactionCount;
  // Too big for a survivor space, so it is tenured.
  ASSERT_TRUE(mmScavengeInterrupt());
  EXPECT_TRUE(verifyHeap());
  EXPECT_EQ(compactionCount, count + 1);
  EXPECT_EQ(at(rr), r);
  EXPECT_NE(headerOf(r)->dataPtr, body);
  EXPECT_TRUE(isOldAddress(slot(r, 1)));
  EXPECT_EQ(idOf(slot(r, 1)), 9);
  EXPECT_EQ(idOf(slot(r, 3)), 8);
  EXPECT_EQ(idOf(r), 2);
}

}  // namespace

namespace {

// A body too big for the first segment's room stays in its own segment;
// the walk goes on and later small bodies still move.
TEST_F(Compact, FullCompactionLeavesABodyThatDoesNotFit) {
  compactOldSpaceOnly();
  uint32_t room = oldSegmentRoom(firstOldSegment);
  oop filler = oldTagged(1, room - 5000);   // about 5000 words of room stay free
  int32_t rf = root(filler);
  ASSERT_TRUE(addOldSegment(20000));
  OldSegment *second = lastOldSegment;
  currentOldSegment = second;
  int32_t big = root(oldTagged(2, 8000));
  int32_t small = root(oldTagged(3, 10));
  ASSERT_EQ(oldSegmentForAddress(headerOf(at(big))->dataPtr), second);
  ASSERT_FALSE(gc138().failed);
  EXPECT_EQ(oldSegmentForAddress(headerOf(at(big))->dataPtr), second);
  EXPECT_EQ(oldSegmentForAddress(headerOf(at(small))->dataPtr), firstOldSegment);
  EXPECT_EQ(idOf(at(big)), 2);
  EXPECT_EQ(idOf(at(small)), 3);
  EXPECT_EQ(idOf(at(rf)), 1);
  EXPECT_EQ(second->dataTop - second->dataStart, 4u * (8000 + 1));
}

}  // namespace
