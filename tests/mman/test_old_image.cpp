// Old, large and fixed space around an image: the first segment from the
// header, free chains, the snapshot writers and the statistics printers.
#include <gtest/gtest.h>
#include "testHeap.h"
#include "mmFixed.h"
#include "mmLarge.h"
#include "mmOld.h"
#include "mmOldSnapshot.h"
#include "mmPerm.h"
#include "mmSpaces.h"
#include "mmVerify.h"
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds free blocks, segments and objects in a test heap, then checks what the free-chain,
// segment set-up, snapshot and statistics routines leave in the space globals or write out.
// Addresses are 32-bit values, so wordsAt turns one into a pointer for reading raw words. Buffer
// is the context behind a snapshot sink and collects the words written, while printed turns a FILE
// printer into a string. OldImage gives each of its tests a heap and verifies it at teardown, so a
// test that moves a global such as currentOldSegment puts it back first.
uint32_t *wordsAt(uint32_t a) { return reinterpret_cast<uint32_t *>((uintptr_t)a); }

// Takes k words off the top of the current segment and gives them to the free lists. dataTop is a
// byte address, hence 4 * k; the segment must still have that much room.
uint32_t carve(uint32_t k) {
  uint32_t b = currentOldSegment->dataTop;
  currentOldSegment->dataTop += 4 * k;
  addFreeBlock(b, k);
  return b;
}

struct Buffer {
  std::vector<uint32_t> words;
  uint32_t failAfter = 0xFFFFFFFF;
  static int write(void *context, const void *data, uint32_t n) {
    auto *b = static_cast<Buffer *>(context);
    // The counter is tested before it drops: failAfter = 2 lets two writes through and fails the
    // third.
    if (b->failAfter-- == 0) return -1;
    const uint32_t *p = static_cast<const uint32_t *>(data);
    b->words.insert(b->words.end(), p, p + n / 4);
    return 0;
  }
};

std::string printed(void (*print)(FILE *)) {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  print(f);
  // fclose flushes the stream and settles text and size, so the string can only be built after it.
  // The buffer then belongs to the caller, who frees it.
  fclose(f);
  std::string s(text, size);
  free(text);
  return s;
}

struct OldImage : ::testing::Test {
  TestHeap heap;
  void TearDown() override { EXPECT_TRUE(verifyHeap()); }
};

TEST_F(OldImage, FreeChainRoundTrip) {
  for (uint32_t k : {1u, 1u, 2u, 64u, 65u, 100u, 100u, 80u, 300u, 90u, 7u}) carve(k);
  uint32_t words = oldFreeWords, chunks = freeChunkCount;
  uint32_t chain = freeListsToChain();
  EXPECT_EQ(oldFreeWords, 0u);
  EXPECT_EQ(freeChunkCount, 0u);
  EXPECT_EQ(freeTree(), 0u);
  uint32_t n = 0, w = 0;
  // Bit 0 of a block's first word is a tag and the rest is the next block's address. A tagged
  // block is one word long and has no room for a size; otherwise word 1 holds the size in words.
  // Zero ends the chain.
  for (uint32_t c = chain; c; c = wordsAt(c)[0] & ~1u) {
    n++;
    w += (wordsAt(c)[0] & 1) ? 1 : wordsAt(c)[1];
  }
  EXPECT_EQ(n, chunks);
  EXPECT_EQ(w, words);
  freeChainToFreeLists(chain);
  EXPECT_EQ(oldFreeWords, words);
  EXPECT_EQ(freeChunkCount, chunks);
  EXPECT_TRUE(verifyOldSpace());
}

TEST_F(OldImage, PermFreeChainJoinsOldSpace) {
  oop a = heap.permObject(heap.arrayClass, 5), b = heap.permObject(heap.arrayClass, 70);
  (void)a;
  freePermObject(b);
  ASSERT_NE(permFreeChain, 0u);
  uint32_t words = oldFreeWords;
  joinPermToOldSpace();
  // The 70-slot body freed above is 70 words. They are added to oldFreeWords here, and the 70-word
  // allocation below takes them out again.
  permFreeChainToFreeLists();
  EXPECT_EQ(permFreeChain, 0u);
  EXPECT_EQ(oldFreeWords, words + 70);
  EXPECT_TRUE(verifyOldSpace());
  // The joined segment's free block is reused by old allocation.
  EXPECT_NE(allocOldData(70, true), 0u);
  EXPECT_EQ(oldFreeWords, words);
  splitPermFromOldSpace();
}

TEST(OldSpaceImage, FirstSegmentFromTheHeader) {
  TestHeap heap;
  std::vector<uint32_t> block(1000);
  uint32_t region = (uint32_t)(uintptr_t)block.data();
  initFirstOldSegment(region, 100, 7, 1000, 0x1234, 3, 0x5678, 11, 222, 4444);
  OldSegment *s = firstOldSegment;
  EXPECT_EQ((uint32_t)(uintptr_t)s, region);
  EXPECT_EQ(s, lastOldSegment);
  EXPECT_EQ(s, currentOldSegment);
  // The region is 4000 bytes. Data starts 36 bytes in, and 100 words put dataTop at 436. The table
  // ends 20 bytes before the region does, at 3980, and seven 12-byte entries bring its low end to
  // 3896.
  EXPECT_EQ(s->dataStart, region + 36);
  EXPECT_EQ(s->dataTop, region + 36 + 400);
  EXPECT_EQ(s->tableHigh, region + 4000 - 20);
  EXPECT_EQ(s->tableLow, region + 4000 - 20 - 7 * 12);
  EXPECT_EQ(s->region, 0u) << "the image's segment is never released";
  EXPECT_EQ(freeHeaderList, 0x1234u);
  EXPECT_EQ(freeHeaderCount, 3u);
  EXPECT_EQ(freeTree(), 0x5678u);
  EXPECT_EQ(freeChunkCount, 11u);
  EXPECT_EQ(oldFreeWords, 222u);
  EXPECT_EQ(oldSpaceReserve, 4444u);
  EXPECT_EQ(sweepCursor, 0xFFFFFFFFu);
}

TEST_F(OldImage, OldSpaceSnapshot) {
  // One segment: data, then table; no rows.
  Buffer one;
  SnapshotSink sink{&one, Buffer::write};
  uint64_t bytes = 0;
  ASSERT_EQ(oldSpaceWriteSnapshot(&sink, &bytes), 0);
  OldSegment *s = firstOldSegment;
  uint32_t data = s->dataTop - s->dataStart, table = s->tableHigh - s->tableLow;
  EXPECT_EQ(bytes, (uint64_t)data + table);
  // tableLow lies one 12-byte entry below the lowest entry in use, hence the + 12.
  EXPECT_EQ(one.words[data / 4], wordsAt(s->tableLow + 12)[0]) << "the lowest entry follows the data";
  // Two segments: rows between data and tables.
  ASSERT_EQ(addOldSegment(1000), 1);
  OldSegment *t = lastOldSegment;
  // Makes the new segment current so that the object's body lands there and the second row
  // describes real data.
  currentOldSegment = t;
  oop o = allocOldObject(heap.arrayClass, 40, AllocPointers, heap.nil, true);
  ASSERT_TRUE(isPointerOop(o));
  Buffer two;
  sink.context = &two;
  bytes = 0;
  ASSERT_EQ(oldSpaceWriteSnapshot(&sink, &bytes), 0);
  uint32_t data2 = t->dataTop - t->dataStart, table2 = t->tableHigh - t->tableLow;
  // The 32 bytes are two rows of four words, one row for each segment: data start, data bytes,
  // lowest entry, table bytes.
  EXPECT_EQ(bytes, (uint64_t)data + data2 + 32 + table + table2);
  const uint32_t *row = &two.words[(data + data2) / 4];
  const uint32_t expect[8] = {s->dataStart, data, s->tableLow + 12, table, t->dataStart, data2, t->tableLow + 12, table2};
  for (int i = 0; i < 8; i++) EXPECT_EQ(row[i], expect[i]) << "row word " << i;
  Buffer shortWrite;
  shortWrite.failAfter = 2;
  sink.context = &shortWrite;
  EXPECT_EQ(oldSpaceWriteSnapshot(&sink, &bytes), -1);
  freeObject(o);
  currentOldSegment = firstOldSegment;
}

TEST_F(OldImage, LargeSpaceSnapshotAndStatistics) {
  oop a = allocLargeObject(heap.byteArrayClass, 3000, AllocBytes, 0);
  oop b = allocLargeObject(heap.byteArrayClass, 500, AllocBytes, 0);
  ASSERT_TRUE(a && b);
  std::string stats = printed(largeSpacePrintStatistics);
  EXPECT_NE(stats.find("slots used: 877, free: "), std::string::npos) << stats;   // 751 + 126 words
  EXPECT_NE(stats.find("table entries: 3 used: 2 (n:2 o:0), free: 1\n"), std::string::npos) << stats;
  Buffer buf;
  SnapshotSink sink{&buf, Buffer::write};
  uint64_t bytes = 0;
  ASSERT_EQ(largeSpaceWriteSnapshot(&sink, &bytes), 0);
  // The free table entry is written too: 877 words are 3508 bytes and three 20-byte entries are
  // 60, 3568 in all.
  EXPECT_EQ(bytes, 4ull * 877 + 3 * 20);
  EXPECT_EQ(buf.words[0], 3000u) << "the first chunk starts with its size word";
  freeObject(a);
  freeObject(b);
}

TEST_F(OldImage, Printers) {
  std::string old = printed(oldSpacePrintSegments);
  char head[96];
  snprintf(head, sizeof head, "current 0x%x first 0x%x last 0x%x\nseg 0x%x prev 0x0 next 0x0\n\tbyte size: ",
           (uint32_t)(uintptr_t)currentOldSegment, (uint32_t)(uintptr_t)firstOldSegment, (uint32_t)(uintptr_t)lastOldSegment,
           (uint32_t)(uintptr_t)firstOldSegment);
  // A reverse search from position 0 can match only there, so this is a prefix test.
  EXPECT_EQ(old.rfind(head, 0), 0u) << old;
  EXPECT_EQ(std::count(old.begin(), old.end(), '\n'), 3);
  oop f = allocFixedObject(heap.byteArrayClass, 10, AllocBytes, 0);   // (10 + 5) / 4 + 1 = 4 words
  std::string fixed = printed(fixedSpacePrintStatistics);
  EXPECT_NE(fixed.find("slots used: 4, free: "), std::string::npos) << fixed;
  EXPECT_NE(fixed.find("table entries: 2 used: 1 (n:1 o:0), free: 1\n"), std::string::npos) << fixed;
  freeObject(f);
}

}  // namespace
