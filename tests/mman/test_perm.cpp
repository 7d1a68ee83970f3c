// Perm space: room boundaries, remembered entries at birth, freeing, snapshot.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "testHeap.h"
#include "primHarness.h"
#include "mmVerify.h"
#include "mmSysOop.h"
#include "mmPerm.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmSpaces.h"
#include "mmOldSnapshot.h"

namespace {

// Checks perm allocation at the edge of its room, the remembered flags of a newborn object,
// failure without perm space, the free chain and the snapshot. Bodies grow upward to permDataEnd
// while 12-byte table entries grow downward, and permRoomWords measures the gap between them in
// words. Each test builds its own heap and reads or sets the perm globals directly. The snapshot
// test writes through two sinks, appendTo collecting the bytes and refuse failing at once.
uint32_t permRoomWords() { return (permTableLow + 12 - permDataEnd) / 4; }

TEST(PermSpace, RoomBoundaries) {
  // w body words need w + 3 words of room (the header's table entry).
  struct { uint32_t bytes; uint32_t words; } sizes[] = {{0, 0}, {1, 1}, {40, 10}, {2015, 504}, {2016, 505}, {2017, 506}};
  // Bodies round up to whole words, and from 2016 bytes on one more word is needed: 2015 gives
  // 504, 2016 gives 504 + 1 and 2017 gives 505 + 1.
  for (auto &s : sizes) {
    for (int extra : {0, 1}) {
      TestHeapSizes layout;
      layout.permWords = 600;
      TestHeap heap(layout);
      // Leave room for exactly w + 3 words (or one word less).
      uint32_t target = s.words + 3 - extra;
      while (permRoomWords() > target + 3 + 100) ASSERT_NE(allocPermObject(heap.byteArrayClass, 0, 400, AllocBytes, 0), 0u);
      // The filler costs its own body plus 3 words for its entry, so both come off the room. For
      // 40 bytes with extra 0 the target is 13; with 100 words left, pad is 84 and 100 - 84 - 3
      // leaves 13.
      uint32_t pad = permRoomWords() - target - 3;
      ASSERT_NE(allocPermObject(heap.byteArrayClass, 0, 4 * pad, AllocBytes, 0), 0u);
      ASSERT_EQ(permRoomWords(), target);
      oop o = allocPermObject(heap.byteArrayClass, 0, s.bytes, AllocBytes, 0);
      // Allocation succeeds when the room fits exactly and returns 0 when it is one word short.
      EXPECT_EQ(o != 0, extra == 0) << s.bytes << " bytes, room " << target;
      if (o) {
        EXPECT_EQ(permRoomWords(), 0u);
        EXPECT_EQ(byteSize(headerOf(o)), s.bytes);
        EXPECT_TRUE(headerOf(o)->flags & FlagIsMarked);
        if (s.bytes == 0) {
          EXPECT_EQ(headerOf(o)->dataPtr, 0u);
        }
      }
      EXPECT_TRUE(verifyHeap());
    }
  }
}

TEST(PermSpace, BirthEntersTheRememberedTables) {
  TestHeap heap;
  oop young = heap.newObject(heap.arrayClass, 1);
  oop oldObj = heap.oldObject(heap.arrayClass, 1);
  struct { oop klass, fill; bool inRt, inOldRt; const char *what; } cases[] = {
    {heap.arrayClass, smallIntegerOop(0), false, true, "an old class"},
    {heap.arrayClass, young, true, true, "a new fill value"},
    {heap.arrayClass, oldObj, false, true, "an old fill value"},
  };
  // A reference to a new object sets FlagInRt and one to an old object puts the newborn in the old
  // table. The class counts as a reference, so an old class alone is enough even with an immediate
  // fill.
  for (auto &c : cases) {
    oop p = allocPermObject(c.klass, 0, 8, AllocPointers, c.fill);
    ASSERT_NE(p, 0u);
    EXPECT_EQ((headerOf(p)->flags & FlagInRt) != 0, c.inRt) << c.what;
    EXPECT_EQ(oldRtIncludes(p) && (headerOf(p)->flags & FlagIsInOldRt), c.inOldRt) << c.what;
  }
  oop permClass = heap.permObject(heap.arrayClass, 3);
  // The class is a plain three-slot array, so it needs a format before it can serve as a class.
  // With class and fill both outside old and new space, neither flag may be set.
  slotsOf(headerOf(permClass))[ClassFormatSlot] = smallIntegerOop(FormatPointers | FormatIndexable);
  oop p = allocPermObject(permClass, 0, 8, AllocPointers, smallIntegerOop(1));
  EXPECT_FALSE(headerOf(p)->flags & (FlagInRt | FlagIsInOldRt)) << "perm class, immediate fill";
  EXPECT_TRUE(verifyHeap());
}

TEST(PermSpace, AbsentPermFailsEveryPermPrimitive) {
  TestHeap heap;
  registerAllocationPrimitives();
  oop arr = heap.newObject(heap.arrayClass, 2);
  permPresent = 0;
  EXPECT_EQ(allocPermObject(heap.arrayClass, 0, 0, AllocPointers, heap.nil), 0u);
  struct { uint32_t prim; oop r; std::initializer_list<oop> args; } cases[] = {
    {320, heap.pointClass, {}},
    {321, heap.arrayClass, {smallIntegerOop(3)}},
    {533, arr, {}},
  };
  for (auto &c : cases) {
    PrimOutcome out = callPrimitiveNumber(c.prim, c.r, c.args);
    EXPECT_TRUE(out.failed) << c.prim;
    EXPECT_EQ(heap.primErrorIndex(out.error), PrimErrNoMemory) << c.prim;
  }
  // The primitive that failed above now succeeds with the same arguments, which ties the failure
  // to permPresent.
  permPresent = 1;
  PrimOutcome out = callPrimitiveNumber(321, heap.arrayClass, {smallIntegerOop(3)});
  ASSERT_FALSE(out.failed);
  EXPECT_TRUE(isPermAddress(out.result));
  EXPECT_EQ(slotCount(headerOf(out.result)), 3u);
  EXPECT_TRUE(verifyHeap());
}

TEST(PermSpace, FreedBodiesGoToThePermChainOrOldSpace) {
  TestHeap heap;
  oop a = heap.permObject(heap.arrayClass, 1);
  freePermObject(a);
  EXPECT_EQ(permFreeChain & 1, 0u);
  uint32_t oneWord = permFreeChain;
  oop b = heap.permObject(heap.arrayClass, 4);
  freePermObject(b);
  const uint32_t *block = reinterpret_cast<const uint32_t *>((uintptr_t)permFreeChain);
  // Freed blocks are pushed at the head of the chain, so the four-word block links to the one-word
  // block freed before it.
  EXPECT_EQ(block[0], oneWord);
  EXPECT_EQ(block[1], 4u);
  EXPECT_EQ(reinterpret_cast<const uint32_t *>((uintptr_t)oneWord)[0] & 1, 1u) << "a one-word block is tagged";
  // The freed header is still readable, but its body address has been moved to the start of perm
  // data.
  EXPECT_EQ(headerOf(b)->dataPtr, permDataStart);
  EXPECT_TRUE(verifyHeap());
}

}  // namespace

namespace {

int appendTo(void *context, const void *data, uint32_t bytes) {
  static_cast<std::string *>(context)->append(static_cast<const char *>(data), bytes);
  return 0;
}
int refuse(void *, const void *, uint32_t) { return -1; }

TEST(PermSpace, SnapshotWritesDataThenTable) {
  TestHeap heap;
  oop a = heap.permObject(heap.arrayClass, 2);
  oop b = allocPermObject(heap.byteArrayClass, 0, 5, AllocBytes, 0x61616161);
  std::string out;
  SnapshotSink sink{&out, appendTo};
  // Starting from 7 shows that the writer adds to the count instead of setting it.
  uint64_t bytes = 7;
  ASSERT_EQ(permSpaceWriteSnapshot(&sink, &bytes), 0);
  uint32_t data = permDataEnd - permDataStart;
  // Two slots take 8 bytes, and 5 bytes round up to 8. The 24 further bytes expected below are two
  // 12-byte table entries.
  EXPECT_EQ(data, 8u + 8u);
  EXPECT_EQ(bytes, 7u + data + 24u);
  ASSERT_EQ(out.size(), data + 24u);
  // Lowest table entry first: b was allocated after a, below it.
  EXPECT_EQ(memcmp(out.data() + data, headerOf(b), 12), 0);
  EXPECT_EQ(memcmp(out.data() + data + 12, headerOf(a), 12), 0);
  // The second body starts after the first one's 8 bytes. Its fill word is four times 0x61, the
  // letter a, and covers all five bytes.
  EXPECT_EQ(out.substr(8, 5), "aaaaa");
  SnapshotSink bad{nullptr, refuse};
  EXPECT_EQ(permSpaceWriteSnapshot(&bad, &bytes), -1);
}

}  // namespace
