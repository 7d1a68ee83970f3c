// Primitive 326, memory statistics: refusals, the named figures against
// values worked out by hand from the test heap's layout, Integer results,
// the indexed per-segment rows and the named-slot boundaries 62, 63 and 70.
#include "test_globalgc_fixture.h"
#include "mmStats.h"
#include "nmReclaim.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmIncGC.h"

using namespace globalgctest;

namespace {

struct Stats : GlobalGCFixture {
  void SetUp() override {
    GlobalGCFixture::SetUp();
    registerMemoryStatisticsPrimitives();
    tenureThreshold = 10240;
  }
  oop statsClass(uint32_t named) {
    oop c = heap->makeClass(heap->objectClass, FormatPointers | FormatIndexable | named);
    root(c);
    return c;
  }
  oop stats(oop cls, bool reset = false) {
    PrimOutcome out = callPrimitiveNumber(326, cls, {reset ? heap->trueObj : heap->falseObj});
    EXPECT_FALSE(out.failed);
    return out.failed ? 0 : out.result;
  }
  static int64_t value(oop answer, uint32_t i) {
    oop v = slot(answer, i);
    if (isSmallInteger(v)) return smallIntegerValue(v);
    return -1;
  }
};

TEST_F(Stats, RefusalsInOrder) {
  struct Row { const char *name; int receiverKind; oop (*arg)(TestHeap &); int error; };
  const Row rows[] = {
    {"receiver not a class", 0, [](TestHeap &h) { return h.trueObj; }, PrimErrBadReceiver},
    {"non-indexable class", 1, [](TestHeap &h) { return h.trueObj; }, PrimErrBadReceiver},
    {"byte class", 2, [](TestHeap &h) { return h.trueObj; }, PrimErrBadReceiver},
    {"61 named slots", 3, [](TestHeap &h) { return h.trueObj; }, PrimErrBadReceiver},
    {"bad receiver before bad argument", 3, [](TestHeap &h) { return h.nil; }, PrimErrBadReceiver},
    {"argument nil", 4, [](TestHeap &h) { return h.nil; }, PrimErrBadArgument},
    {"argument a SmallInteger", 4, [](TestHeap &h) { return smallIntegerOop(1); }, PrimErrBadArgument},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    oop receivers[] = {
      oldTagged(1),
      heap->makeClass(heap->objectClass, FormatPointers | 62),
      heap->makeClass(heap->objectClass, FormatIndexable | 62),
      heap->makeClass(heap->objectClass, FormatPointers | FormatIndexable | 61),
      heap->makeClass(heap->objectClass, FormatPointers | FormatIndexable | 62),
    };
    PrimOutcome out = callPrimitiveNumber(326, receivers[r.receiverKind], {r.arg(*heap)});
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(heap->primErrorIndex(out.error), r.error);
  }
}

// Sizes of the default test heap: eden 16384 words with a 1024-word
// reserve, survivors 4096, perm 8192, large 16384 (soft limit 5000), fixed
// 8192 words, old space one 65536-word segment.
TEST_F(Stats, NamedFiguresAgainstTheHeapLayout) {
  oop cls = statsClass(70);
  compactOldSpaceOnly();                               // no free chunks, statistics zeroed
  freeObject(oldTagged(1, 10));                        // one 10-word chunk and one free header
  newTagged(2);                                        // 2 x 20 bytes in eden
  newTagged(3);
  heap->permObject(heap->arrayClass, 3);               // perm: 2 entries, 24 data bytes
  heap->permObject(heap->arrayClass, 3);
  ASSERT_NE(allocLargeObject(heap->byteArrayClass, 6000, AllocBytes, 0), 0u);   // 1501 words
  ASSERT_NE(allocFixedObject(heap->byteArrayClass, 100, AllocBytes, 0), 0u);    // 27 words
  scavengeCount = 3;
  incGCCycleCount = 4;
  gcCount = 5;
  compactionCount = 6;
  ggcCount = 7;
  heapEnumerationRate = 1234;
  pageStealCount = 8;
  markStackOverflowCount = 9;
  weakListOverflowCount = 10;
  nmFlushCount = 11;
  incGCAbortCount = 12;
  incGCOverflowCount = 13;
  spaceSizes.stack = 40960;
  spaceSizes.codeCache = 163840;
  uint32_t edenUsed = edenAllocPtr - edenStart;
  ASSERT_EQ(edenUsed, 40u + 24u) << "two arrays and the large and fixed headers";
  oop s = stats(cls);
  ASSERT_NE(s, 0u);
  struct Row { uint32_t slot; int64_t expected; };
  const Row rows[] = {
    {0, 12}, {1, 4}, {2, 4},
    {3, 64}, {4, 0},
    {5, 65536}, {6, 64}, {7, 61440},
    {8, 16384}, {9, 0},
    {10, 40960},
    {11, 65536}, {12, 4 * 1501 + 20 + 20}, {13, 20000}, {14, 1},
    {15, 20},
    {16, 1}, {17, 1}, {18, 40},
    {40, 262108}, {43, 1},
    {44, 3}, {45, 4}, {46, 5}, {47, 6},
    {48, 163840}, {49, 655360},
    {50, 32768}, {51, 2}, {52, 24},
    {55, 7},
    {56, 1}, {57, 32768}, {58, 4 * 27 + 20 + 20}, {59, 2},
    {60, 20}, {61, 1234},
    {63, 8}, {64, 9}, {65, 10}, {66, 11}, {67, 12}, {68, 13},
  };
  for (const Row &r : rows) EXPECT_EQ(value(s, r.slot), r.expected) << "slot " << r.slot;
  EXPECT_EQ(slot(s, 23), characterOop('r'));
  EXPECT_EQ(slot(s, 69), heap->nil);
  // The largest free block is the segment's room, far above the 10-word chunk.
  EXPECT_EQ(value(s, 62), 4 * (int64_t)oldSegmentRoom(firstOldSegment));
  EXPECT_EQ(value(s, 36), 4 * (int64_t)oldSegmentRoom(firstOldSegment));
  // Indexed rows: one old segment, one fixed segment of four figures.
  ASSERT_EQ(slotCount(headerOf(s)), 70u + 3 + 4);
  EXPECT_EQ(value(s, 70), 262108);
  EXPECT_EQ(value(s, 71), value(s, 41));
  EXPECT_EQ(value(s, 72), value(s, 42));
  EXPECT_EQ(value(s, 73), 32768);
  EXPECT_EQ(value(s, 74), 2);
  EXPECT_EQ(value(s, 75), 108);
  EXPECT_EQ(value(s, 76), 4 * (int64_t)fixedSegmentLargestFree(firstFixedSegment));
}

TEST_F(Stats, NamedSlotCountDecidesWhatIsReported) {
  struct Row { uint32_t named; uint32_t fixedRow; };
  const Row rows[] = {{62, 3}, {63, 4}, {66, 4}, {70, 4}};
  ASSERT_TRUE(addOldSegment(2000));
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.named << " named slots");
    oop s = stats(statsClass(r.named));
    ASSERT_NE(s, 0u);
    ASSERT_EQ(slotCount(headerOf(s)), r.named + 2 * 3 + r.fixedRow);
    // The first indexed slot is the first old segment's size, not a named figure.
    EXPECT_EQ(value(s, r.named), 262108);
    EXPECT_EQ(value(s, r.named + 3), (int64_t)(lastOldSegment->tableHigh + 12 - lastOldSegment->dataStart));
  }
}

// 2^29 - 1 is the largest SmallInteger; 2^29 and 2^40 become
// LargePositiveIntegers, magnitude bytes least significant first.
TEST_F(Stats, FiguresBeyondSmallIntegersAreLargePositiveIntegers) {
  struct Row { uint64_t count; std::vector<uint8_t> bytes; };
  const Row rows[] = {
    {536870911, {}},
    {536870912, {0x00, 0x00, 0x00, 0x20}},
    {1ull << 40, {0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
    {0xFFFFFFFFFFFFFFFFull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.count);
    scavengeCount = r.count;
    oop s = stats(statsClass(62));
    ASSERT_NE(s, 0u);
    oop v = slot(s, 44);
    if (r.bytes.empty()) {
      EXPECT_EQ(v, smallIntegerOop((int32_t)r.count));
      continue;
    }
    ASSERT_TRUE(isPointerOop(v));
    EXPECT_EQ(classOf(v), heap->largePositiveClass);
    ASSERT_EQ(byteSize(headerOf(v)), r.bytes.size());
    for (size_t i = 0; i < r.bytes.size(); i++) EXPECT_EQ(bytesOf(headerOf(v))[i], r.bytes[i]);
  }
  EXPECT_TRUE(verifyHeap());
}

TEST_F(Stats, TrueResetsTheFourAllocationStatisticsAfterReadingThem) {
  freeObject(oldTagged(1, 10));
  oldTagged(2, 4);                 // splits the 10-word chunk
  oldTagged(3, 6);                 // takes the rest exactly
  oop cls = statsClass(62);
  oop first = stats(cls, true);
  ASSERT_NE(first, 0u);
  EXPECT_GT(value(first, 20) + value(first, 21) + value(first, 22), 0);
  oop second = stats(cls, false);
  for (uint32_t i = 19; i <= 22; i++) EXPECT_EQ(value(second, i), 0) << "slot " << i;
}

}  // namespace
