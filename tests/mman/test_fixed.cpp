// Fixed space: object layout, segments, the collector passes and the
// fixed-space primitives with their argument arithmetic.
#include <gtest/gtest.h>
#include "testHeap.h"
#include "primHarness.h"
#include "mmFixed.h"
#include "mmNewSpace.h"
#include "mmOld.h"
#include "hostMemory.h"
#include "mmSysOop.h"
#include "mmVerify.h"
#include "vmInterrupt.h"
#include <vector>

namespace {

struct FixedHeap : ::testing::Test {
  TestHeap heap;
  void SetUp() override {
    registerOldSpacePrimitives();
    registerFixedSpacePrimitives();
  }
  void TearDown() override {
    vmInterruptWord = 0;
    EXPECT_TRUE(verifyHeap());
  }
  oop fixed(uint32_t bytes, uint32_t fill = 0) { return allocFixedObject(heap.byteArrayClass, bytes, AllocBytes, fill); }
  ChunkDescriptor *chunkOf(oop h) {
    FixedSegment *s = fixedSegmentForAddress(headerOf(h)->dataPtr);
    return s ? chunkForBody(&s->table, headerOf(h)->dataPtr) : nullptr;
  }
  oop lpi(std::vector<uint8_t> bytes) {
    oop h = allocOldObject(heap.largePositiveClass, (uint32_t)bytes.size(), AllocBytes, 0, true);
    for (size_t i = 0; i < bytes.size(); i++) bytesOf(headerOf(h))[i] = bytes[i];
    return h;
  }
};

TEST_F(FixedHeap, ObjectLayout) {
  struct Case {
    uint32_t bytes;
    uint32_t chunkWords;   // (bytes + 5) / 4 + 1
  };
  const Case cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {6, 3}, {7, 4}, {2015, 506}, {2016, 506}, {5000, 1252}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.bytes);
    uint32_t at = edenAllocPtr;
    oop h = fixed(k.bytes, 0x5A5A5A5A);
    ASSERT_EQ(h, at);
    const ObjectHeader *hd = headerOf(h);
    EXPECT_EQ(sizeCode(hd), (uint32_t)SizeFixed);
    EXPECT_EQ(byteSize(hd), k.bytes);
    ASSERT_NE(chunkOf(h), nullptr);
    EXPECT_EQ((uint32_t)chunkOf(h)->size, k.chunkWords);
    EXPECT_EQ(bytesOf(hd)[k.bytes], 0);
    EXPECT_EQ(bytesOf(hd)[k.bytes + 1], 0);
    if (k.bytes) { EXPECT_EQ(bytesOf(hd)[k.bytes - 1], 0x5A); }
    EXPECT_TRUE(fixedSpaceIncludes(hd->dataPtr));
  }
  EXPECT_EQ(allocFixedObject(heap.arrayClass, 40, AllocPointers, heap.nil), 0u);
  EXPECT_EQ(vmInterruptWord & (1u << InterruptLargeSpaceCompaction), 0u);
}

TEST_F(FixedHeap, BodiesStayPutAcrossScavenges) {
  oop keep = fixed(100, 0x33333333);
  std::vector<oop> dead;
  for (int i = 0; i < 5; i++) dead.push_back(fixed(200));
  uint32_t body = headerOf(keep)->dataPtr;
  for (int round = 0; round < 3; round++) {
    ObjectHeader *copy = headerOf(futureSpace.top);
    futureSpace.top += 12;
    *copy = *headerOf(keep);
    headerOf(keep)->dataPtr = (uint32_t)(uintptr_t)copy | OopTagForwarded;
    fixedSpaceAfterScavenge();
    ASSERT_TRUE(verifyFixedSpace());
    EXPECT_EQ(copy->dataPtr, body);
    EXPECT_EQ(chunkOf((uint32_t)(uintptr_t)copy)->owner, (uint32_t)(uintptr_t)copy);
    *headerOf(keep) = *copy;
    chunkOf(keep)->owner = keep;
    futureSpace.top = futureSpace.start;
  }
  // The dead bodies merged with the free rest: two chunks are left.
  FixedSegment *s = fixedSegmentForAddress(body);
  EXPECT_EQ(chunkTableDescriptors(&s->table), 2u);
  EXPECT_EQ(slotsOf(headerOf(keep))[24], 0x33333333u);
  for (oop h : dead) {
    initFillerHeader(h);
    headerOf(h)->flags = 0;
  }
  freeObject(keep);
  edenAllocPtr = edenStart;
}

TEST_F(FixedHeap, SegmentsAddChooseAndRelease) {
  ASSERT_EQ(fixedSegmentCount(), 1u);
  FixedSegment *first = firstFixedSegment;
  ASSERT_EQ(fixedSpaceAddSegment(2000), 1);
  ASSERT_EQ(fixedSpaceAddSegment(3000), 1);
  EXPECT_EQ(fixedSegmentCount(), 3u);
  EXPECT_TRUE(verifyFixedSpace());
  EXPECT_EQ(firstFixedSegment, first) << "segments above perm space follow the boot segment";

  // A body too big for the boot segment lands in another one, which becomes current.
  oop big = fixed(4 * 2500);
  ASSERT_NE(big, 0u);
  EXPECT_NE(fixedSegmentForAddress(headerOf(big)->dataPtr), first);
  EXPECT_EQ(currentFixedSegment, fixedSegmentForAddress(headerOf(big)->dataPtr));
  // A failed search leaves the current segment as it was.
  FixedSegment *was = currentFixedSegment;
  EXPECT_EQ(fixed(4 * 100000), 0u);
  EXPECT_EQ(currentFixedSegment, was);
  EXPECT_FALSE(fixedSpaceHasRoomFor(100000));
  EXPECT_EQ(currentFixedSegment, was);

  struct Case {
    const char *name;
    uint64_t wanted;
    uint32_t segmentsLeft;
  };
  const Case cases[] = {
      {"nothing wanted", 0, 3},
      {"the empty one goes, the used one stays", 1, 2},
      {"the boot segment is never released", 1u << 30, 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    fixedSpaceReleaseEmptySegments(k.wanted);
    EXPECT_EQ(fixedSegmentCount(), k.segmentsLeft);
    EXPECT_TRUE(verifyFixedSpace());
  }
  // A freed chunk counts as empty once the collector has merged it.
  freeObject(big);
  EXPECT_EQ(fixedSpaceReleaseEmptySegments(1), 0u);
  fixedSpaceCoalesce();
  EXPECT_GT(fixedSpaceReleaseEmptySegments(1), 0u);
  EXPECT_EQ(fixedSegmentCount(), 1u);
  EXPECT_EQ(currentFixedSegment, first);
  edenAllocPtr = edenStart;
}

TEST_F(FixedHeap, SegmentPrimitives) {
  struct Case {
    const char *name;
    uint32_t prim;
    std::vector<uint8_t> lpiBytes;   // argument as a LargePositiveInteger when not empty
    int32_t small;                   // else this SmallInteger
    int failsWith;                   // error index, -1 when it answers
    oop (*answer)(const TestHeap &);
    uint32_t segmentsAfter;
  };
  auto T = [](const TestHeap &h) { return h.trueObj; };
  auto F = [](const TestHeap &h) { return h.falseObj; };
  // Reference: (bytes + 3) / 4 words, region 4 x words + 36 bytes, both
  // in 64 bits.  0xFFFFFFFF bytes is 0x40000000 words, a region of
  // 0x100000024 bytes: refused.  Done in 32 bits it would wrap to a
  // 0-word request and be answered true.
  const Case cases[] = {
      {"add 8000 bytes", 1042, {}, 8000, -1, T, 2},
      {"add 0 bytes adds nothing", 1042, {}, 0, -1, T, 1},
      {"add 2^32 - 1 bytes is refused", 1042, {0xFF, 0xFF, 0xFF, 0xFF}, 0, -1, F, 1},
      {"add with a 5-byte integer", 1042, {0, 0, 0, 0, 1}, 0, 3, nullptr, 1},
      {"add with a negative count", 1042, {}, -4, 3, nullptr, 1},
      {"has room for 0 bytes", 1047, {}, 0, -1, T, 1},
      {"has room for 2^32 - 1 bytes", 1047, {0xFF, 0xFF, 0xFF, 0xFF}, 0, -1, F, 1},
      {"has room with a 5-byte integer", 1047, {0, 0, 0, 0, 1}, 0, 3, nullptr, 1},
      {"has room with a negative count", 1047, {}, -1, 3, nullptr, 1},
      {"release with a 5-byte integer", 1043, {0, 0, 0, 0, 1}, 0, 3, nullptr, 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    oop arg = k.lpiBytes.empty() ? smallIntegerOop(k.small) : lpi(k.lpiBytes);
    PrimOutcome out = callPrimitiveNumber(k.prim, heap.nil, {arg});
    ASSERT_EQ(out.failed, k.failsWith >= 0);
    if (out.failed) { EXPECT_EQ(heap.primErrorIndex(out.error), k.failsWith); }
    else EXPECT_EQ(out.result, k.answer(heap));
    EXPECT_EQ(fixedSegmentCount(), k.segmentsAfter);
    fixedSpaceReleaseEmptySegments(1u << 30);
  }
  // Character arguments are refused too.
  EXPECT_TRUE(callPrimitiveNumber(1047, heap.nil, {characterOop(65)}).failed);
}

TEST_F(FixedHeap, HasRoomBoundary) {
  // One free chunk of S words: a body needs (n + 5) / 4 + 1 words, and the
  // chunk must exceed that by more than 5.
  uint32_t s = (uint32_t)firstFixedSegment->table.last->size;
  uint64_t fitsBytes = 4ull * (s - 7) - 5;     // (b + 5) / 4 + 1 = s - 6
  EXPECT_EQ(fixedChunkWords(fitsBytes), s - 6);
  PrimOutcome yes = callPrimitiveNumber(1047, heap.nil, {smallIntegerOop((int32_t)fitsBytes)});
  PrimOutcome no = callPrimitiveNumber(1047, heap.nil, {smallIntegerOop((int32_t)fitsBytes + 4)});
  EXPECT_EQ(yes.result, heap.trueObj);
  EXPECT_EQ(no.result, heap.falseObj);
  // A failed region request answers false.
  hostMemoryFailCommits(0);
  EXPECT_EQ(callPrimitiveNumber(1042, heap.nil, {smallIntegerOop(4000)}).result, heap.falseObj);
  hostMemoryFailCommits(-1);
}

}  // namespace
