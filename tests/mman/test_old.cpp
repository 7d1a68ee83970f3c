// Old space: the free lists, the bitmap and the size tree against worked
// cases, a randomised run against a model of live bodies, object
// allocation, growing and cutting bodies, segments, perm join and split,
// the saved free-list heads and the old-space primitives.
#include <gtest/gtest.h>
#include "testHeap.h"
#include "primHarness.h"
#include "mmFixed.h"
#include "mmLarge.h"
#include "mmOld.h"
#include "hostMemory.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmScavenge.h"
#include "mmSpaces.h"
#include "mmSysOop.h"
#include "mmVerify.h"
#include "vmInterrupt.h"
#include <cstring>
#include <map>
#include <random>
#include <sys/mman.h>
#include <vector>

namespace {

uint32_t *wordsAt(uint32_t a) { return reinterpret_cast<uint32_t *>((uintptr_t)a); }

// A free block of k words carved from the top of the current segment.
uint32_t freeBlock(uint32_t k) {
  uint32_t b = currentOldSegment->dataTop;
  currentOldSegment->dataTop += 4 * k;
  addFreeBlock(b, k);
  return b;
}

struct OldHeap : ::testing::Test {
  TestHeap heap;
  void SetUp() override { registerOldSpacePrimitives(); }
  void TearDown() override {
    vmInterruptWord = 0;
    EXPECT_TRUE(verifyHeap());
  }
  oop lpi(std::vector<uint8_t> bytes) {
    oop h = allocOldObject(heap.largePositiveClass, (uint32_t)bytes.size(), AllocBytes, 0, true);
    for (size_t i = 0; i < bytes.size(); i++) bytesOf(headerOf(h))[i] = bytes[i];
    return h;
  }
};

// Where a remainder is expected: an exact list, the tree, or nowhere.
enum RestKind { NoRest, RestOnList, RestInTree };

struct DataCase {
  const char *name;
  std::vector<uint32_t> chunks;   // free blocks added in this order
  std::vector<uint32_t> stale;    // lists whose bitmap bit is set while empty
  uint32_t request;
  int takes;                      // index into chunks, -1: bumped from the segment
  RestKind rest;
  std::vector<uint32_t> bitsClearAfter;
};

// Worked by hand from the probing rules: lists n, 2n, 3n ... below 65, then
// n+1 ... 64, each run stopping when the bitmap is below 1 << (k-1); then
// the tree search, which takes the exact node or else the last node of the
// path when it is big enough.
const DataCase dataCases[] = {
    {"3 words from list 9, 6 back to list 6", {9}, {}, 3, 0, RestOnList, {}},
    {"stale bit cleared by the probe", {}, {3}, 3, -1, NoRest, {3}},
    {"stale bit of a multiple cleared", {}, {6}, 3, -1, NoRest, {6}},
    {"exact list is last in, first out", {5, 5}, {}, 5, 1, NoRest, {}},
    {"multiples before n+1", {8, 7}, {}, 4, 0, RestOnList, {}},
    {"n+1 run after the multiples stop", {7}, {}, 4, 0, RestOnList, {}},
    {"lists below n are never probed", {2}, {}, 3, -1, NoRest, {}},
    {"tree exact node", {100, 80, 120}, {}, 80, 1, NoRest, {}},
    {"tree path ends smaller: nothing", {100, 80}, {}, 90, -1, NoRest, {}},
    {"tree path ends larger: split", {100, 120}, {}, 110, 1, RestOnList, {}},
    {"tree chain taken before the node", {100, 100}, {}, 100, 1, NoRest, {}},
    {"small request falls to the tree", {70}, {}, 3, 0, RestInTree, {}},
    {"big request, remainder to the tree", {200}, {}, 65, 0, RestInTree, {}},
    {"remainder of 64 goes to list 64", {130}, {}, 66, 0, RestOnList, {}},
};

TEST(OldSpace, AllocOldDataCases) {
  for (const DataCase &k : dataCases) {
    SCOPED_TRACE(k.name);
    TestHeap local;
    std::vector<uint32_t> blocks;
    for (uint32_t c : k.chunks) blocks.push_back(freeBlock(c));
    for (uint32_t s : k.stale) freeListBitmap |= 1ull << (s - 1);
    uint32_t top = currentOldSegment->dataTop, freeWords = oldFreeWords, chunks = freeChunkCount;
    uint32_t got = allocOldData(k.request, true);
    ASSERT_NE(got, 0u);
    if (k.takes < 0) {
      EXPECT_EQ(got, top) << "bumped";
      EXPECT_EQ(oldFreeWords, freeWords);
      EXPECT_EQ(freeChunkCount, chunks);
    } else {
      EXPECT_EQ(got, blocks[(size_t)k.takes]);
      EXPECT_EQ(oldFreeWords, freeWords - k.request);
      uint32_t taken = k.chunks[(size_t)k.takes];
      EXPECT_EQ(freeChunkCount, chunks - (taken == k.request ? 1 : 0));
      uint32_t rest = got + 4 * k.request, restWords = taken - k.request;
      if (k.rest == RestOnList) {
        EXPECT_EQ(freeLists[restWords], rest);
        EXPECT_TRUE(freeListBitmap & (1ull << (restWords - 1)));
      } else if (k.rest == RestInTree) {
        EXPECT_EQ(wordsAt(rest)[0], restWords * 4 + 3) << "tree chunks carry a tagged size";
      } else {
        EXPECT_EQ(taken, k.request);
      }
    }
    for (uint32_t b : k.bitsClearAfter) EXPECT_FALSE(freeListBitmap & (1ull << (b - 1))) << "bit of list " << b;
    // The body is in use now: make it a body so the data still tiles.
    oop owner = allocOldObject(local.byteArrayClass, 0, AllocBytes, 0, true);
    headerOf(owner)->dataPtr = got;
    setSizeCode(headerOf(owner), 4 * k.request <= SizeInlineMax ? 4 * k.request : 0);
    if (4 * k.request > SizeInlineMax) {
      addFreeBlock(got, k.request);
      headerOf(owner)->dataPtr = 0;
    }
    EXPECT_TRUE(verifyHeap());
  }
}

TEST_F(OldHeap, TreeNodeWithTwoSubtreesIsReplacedBySuccessor) {
  // 100 at the root; 80 smaller; 150 larger with 120 (itself with 130) below it.
  uint32_t b[6];
  const uint32_t sizes[6] = {100, 80, 150, 120, 200, 130};
  for (int i = 0; i < 6; i++) b[i] = freeBlock(sizes[i]);
  ASSERT_EQ(freeTree(), b[0]);
  ASSERT_EQ(allocOldData(100, true), b[0]);
  EXPECT_EQ(freeTree(), b[3]) << "120, the smallest of the larger subtree";
  EXPECT_EQ(wordsAt(b[3])[2], b[1]);
  EXPECT_EQ(wordsAt(b[3])[3], b[2]);
  EXPECT_EQ(wordsAt(b[2])[2], b[5]) << "130 moves up to 120's place";
  EXPECT_EQ(wordsAt(b[5])[4], b[2]);
  EXPECT_EQ(wordsAt(b[3])[4], 0u);
  oop h = allocOldObject(heap.byteArrayClass, 0, AllocBytes, 0, true);
  headerOf(h)->dataPtr = b[0];
  setSizeCode(headerOf(h), 400);
  EXPECT_TRUE(verifyOldSpace());
}

TEST_F(OldHeap, ObjectSizes) {
  struct Case {
    uint32_t bytes;
    uint32_t flags;
    uint32_t code;
    bool sizeWord;
  };
  const Case cases[] = {
      {2015, AllocBytes, 2015, false}, {2016, AllocBytes, SizeExtended, true},
      {4 * 503, AllocPointers, 2012, false}, {4 * 504, AllocPointers, SizeExtended, true},
      {0, AllocBytes, 0, false}, {1, AllocBytes, 1, false}, {100000, AllocBytes, SizeExtended, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.bytes);
    uint32_t top = currentOldSegment->dataTop;
    oop h = allocOldObject(heap.arrayClass, k.bytes, k.flags, k.flags ? heap.nil : 0, false);
    ASSERT_NE(h, 0u);
    const ObjectHeader *hd = headerOf(h);
    EXPECT_EQ(sizeCode(hd), k.code);
    EXPECT_EQ(byteSize(hd), k.bytes);
    if (k.bytes == 0) {
      EXPECT_EQ(hd->dataPtr, 0u);
    } else {
      EXPECT_EQ(hd->dataPtr, top + (k.sizeWord ? 4 : 0));
      EXPECT_EQ(currentOldSegment->dataTop, top + 4 * ((k.bytes + 3) / 4 + (k.sizeWord ? 1 : 0)));
    }
  }
}

TEST_F(OldHeap, HeadersAreRecycledAndBornMarkedBehindTheSweep) {
  oop a = allocOldObject(heap.arrayClass, 8, AllocPointers, heap.nil, false);
  uint32_t count = freeHeaderCount;
  freeObject(a);
  EXPECT_EQ(freeHeaderCount, count + 1);
  oop b = allocOldObject(heap.arrayClass, 8, AllocPointers, heap.nil, false);
  EXPECT_EQ(b, a) << "a freed header is used before the table grows";
  EXPECT_FALSE(headerOf(b)->flags & FlagIsMarked);
  sweepCursor = 0;
  oop c = allocOldObject(heap.arrayClass, 8, AllocPointers, heap.nil, false);
  EXPECT_TRUE(headerOf(c)->flags & FlagIsMarked);
  sweepCursor = 0xFFFFFFFF;
  headerOf(c)->flags &= ~FlagIsMarked;
}

TEST_F(OldHeap, FailedBodyGivesTheHeaderBack) {
  struct Case {
    const char *name;
    bool marked;
  };
  for (const Case &k : {Case{"unmarked header returns to the free list", false}, Case{"marked header becomes an empty ByteArray", true}}) {
    SCOPED_TRACE(k.name);
    oop spare = allocOldObject(heap.arrayClass, 4, AllocPointers, heap.nil, false);
    freeObject(spare);
    // A header at or above the sweep cursor is born marked.
    if (k.marked) sweepCursor = 0;
    uint32_t headers = freeHeaderCount, low = currentOldSegment->tableLow;
    oldSpaceReserve = oldSegmentRoom(currentOldSegment);
    EXPECT_EQ(allocOldObject(heap.arrayClass, 4000, AllocPointers, heap.nil, false), 0u);
    oldSpaceReserve = 0;
    sweepCursor = 0xFFFFFFFF;
    EXPECT_EQ(currentOldSegment->tableLow, low);
    const ObjectHeader *h = headerOf(spare);
    if (k.marked) {
      EXPECT_EQ(freeHeaderCount, headers - 1);
      EXPECT_EQ(h->klass, heap.byteArrayClass);
      EXPECT_EQ(h->dataPtr, 0u);
      EXPECT_EQ(sizeCode(h), 0u);
      headerOf(spare)->flags &= ~FlagIsMarked;
    } else {
      EXPECT_EQ(freeHeaderCount, headers);
      EXPECT_EQ(freeHeaderList, spare);
    }
    EXPECT_TRUE(verifyOldSpace());
  }
}

TEST_F(OldHeap, RandomRunAgainstAModel) {
  std::mt19937 rng(12345);
  struct Live {
    uint32_t bytes;
    uint32_t pattern;
  };
  std::map<oop, Live> live;
  auto check = [&](oop o) {
    const ObjectHeader *h = headerOf(o);
    ASSERT_EQ(byteSize(h), live[o].bytes);
    for (uint32_t i = 0; i < live[o].bytes / 4; i++) ASSERT_EQ(slotsOf(h)[i], live[o].pattern) << "object 0x" << std::hex << o;
  };
  for (int step = 0; step < 3000; step++) {
    uint32_t op = rng() % 10;
    if (op < 5 || live.empty()) {
      static const uint32_t sizes[] = {4, 8, 12, 40, 100, 256, 260, 1000, 2012, 2016, 2020, 4000, 9000};
      uint32_t bytes = sizes[rng() % 13] + 4 * (rng() % 3);
      uint32_t pattern = (rng() & ~3u) | 1;
      oop o = allocOldObject(heap.byteArrayClass, bytes, AllocBytes, pattern, true);
      if (!o) continue;
      live[o] = {bytes, pattern};
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      oop o = it->first;
      check(o);
      if (op < 8) {
        freeObject(o);
        live.erase(it);
      } else if (op == 8) {
        uint32_t slots = it->second.bytes / 4, cut = 1 + rng() % (slots + 1);
        uint32_t done = freeObjectBodyTail(o, cut, 0);
        ASSERT_EQ(done, cut > slots ? slots : cut);
        it->second.bytes = (slots - done) * 4;
      } else {
        uint32_t added = growObject(o, 1 + rng() % 80, 1);
        if (added) {
          uint32_t old = it->second.bytes / 4;
          it->second.bytes = (old + added) * 4;
          for (uint32_t i = old; i < old + added; i++) ASSERT_EQ(slotsOf(headerOf(o))[i], 0u) << "byte bodies grow with zeros";
          for (uint32_t i = old; i < old + added; i++) slotsOf(headerOf(o))[i] = it->second.pattern;
        }
      }
    }
    if (step % 25 == 0) {
      ASSERT_TRUE(verifyOldSpace()) << "step " << step;
      for (auto &e : live) check(e.first);
    }
  }
  ASSERT_TRUE(verifyOldSpace());
  EXPECT_GT(freeChunkCount, 0u);
}

TEST_F(OldHeap, GrowObject) {
  // A perm Array grows into old space and enters the OldRt.
  oop p = heap.permObject(heap.arrayClass, 10);
  slotsOf(headerOf(p))[9] = smallIntegerOop(9);
  uint32_t permBody = headerOf(p)->dataPtr;
  EXPECT_EQ(growObject(p, 20, 5), 20u);
  const ObjectHeader *h = headerOf(p);
  EXPECT_TRUE(isOldAddress(h->dataPtr));
  EXPECT_EQ(byteSize(h), 120u);
  EXPECT_EQ(slotsOf(h)[9], smallIntegerOop(9));
  EXPECT_EQ(slotsOf(h)[29], heap.nil);
  EXPECT_TRUE(h->flags & FlagIsInOldRt);
  EXPECT_TRUE(oldRtIncludes(p));
  EXPECT_EQ(permFreeChain, permBody) << "the perm body goes to the perm free chain";

  // Growing past 2015 bytes makes the size extended.
  oop a = heap.oldObject(heap.arrayClass, 500);
  EXPECT_EQ(growObject(a, 10, 10), 10u);
  EXPECT_EQ(sizeCode(headerOf(a)), (uint32_t)SizeExtended);
  EXPECT_EQ(byteSize(headerOf(a)), 2040u);

  // New, large and fixed bodies do not grow.
  EXPECT_EQ(growObject(heap.newObject(heap.arrayClass, 3), 5, 1), 0u);
  EXPECT_EQ(growObject(heap.newObject(heap.arrayClass, 0), 5, 1), 0u) << "not even with an empty body";
  EXPECT_EQ(growObject(allocLargeObject(heap.byteArrayClass, 3000, AllocBytes, 0), 5, 1), 0u);
  EXPECT_EQ(growObject(allocFixedObject(heap.byteArrayClass, 30, AllocBytes, 0), 5, 1), 0u);
  // An old object with an empty body grows.
  oop e = heap.oldObject(heap.arrayClass, 0);
  EXPECT_EQ(growObject(e, 3, 3), 3u);
  EXPECT_EQ(slotsOf(headerOf(e))[2], heap.nil);

  // The ladder of tries: want, then smaller by max((want - min) / 20, 25)
  // while not below min, then min.
  oop b = heap.oldObject(heap.arrayClass, 10);
  uint32_t room = oldSegmentRoom(currentOldSegment);
  // Leave exactly 600 words of room: allocate the rest as one body.
  // (a header of 3 words, a body with its size word)
  oop filler = allocOldObject(heap.byteArrayClass, 4 * (room - 600 - 3 - 1), AllocBytes, 0, true);
  ASSERT_NE(filler, 0u);
  ASSERT_EQ(oldSegmentRoom(currentOldSegment), 600u);
  // step = (1000 - 1) / 20 = 49; tries 1000, 951, 902 ... 1000 - 49k;
  // 10 + add <= 600 first holds for k = 9: add = 559.
  EXPECT_EQ(growObject(b, 1000, 1), 559u);
  // Nothing fits: min itself is too big.
  EXPECT_EQ(growObject(b, 5000, 4000), 0u);
}

TEST_F(OldHeap, FreeObjectBodyTail) {
  struct Case {
    const char *name;
    uint32_t bytes, cut, min;
    uint32_t answer;
    uint32_t bytesAfter;
    uint32_t chunksAdded, wordsAdded;   // the one-word size-word chunk is counted
  };
  const Case cases[] = {
      {"2020 to 2012 frees the size word", 2020, 2, 0, 2, 2012, 2, 3},
      {"extended stays extended", 4000, 10, 0, 10, 3960, 1, 10},
      {"cut everything", 40, 100, 0, 10, 0, 1, 10},
      {"below the minimum", 40, 5, 11, 0, 40, 0, 0},
      {"cut nothing", 40, 0, 0, 0, 40, 0, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    oop o = allocOldObject(heap.byteArrayClass, k.bytes, AllocBytes, 0, true);
    uint32_t chunks = freeChunkCount, words = oldFreeWords;
    EXPECT_EQ(freeObjectBodyTail(o, k.cut, k.min), k.answer);
    EXPECT_EQ(byteSize(headerOf(o)), k.bytesAfter);
    EXPECT_EQ(sizeCode(headerOf(o)), k.bytesAfter > SizeInlineMax ? (uint32_t)SizeExtended : k.bytesAfter);
    if (k.bytesAfter == 0) { EXPECT_EQ(headerOf(o)->dataPtr, 0u); }
    EXPECT_EQ(freeChunkCount - chunks, k.chunksAdded);
    EXPECT_EQ(oldFreeWords - words, k.wordsAdded);
    EXPECT_TRUE(verifyOldSpace());
  }
  oop lb = allocLargeObject(heap.byteArrayClass, 4000, AllocBytes, 0);
  EXPECT_EQ(freeObjectBodyTail(lb, 10, 0), 0u) << "large bodies are not cut";
}

TEST_F(OldHeap, SegmentsGrowAndRelease) {
  OldSegment *boot = firstOldSegment;
  EXPECT_EQ(addOldSegment(0), 1);
  EXPECT_EQ(oldSegmentCount(), 1u);
  ASSERT_EQ(addOldSegment(150000), 1);
  ASSERT_EQ(addOldSegment(120000), 1);
  ASSERT_EQ(oldSegmentCount(), 3u);
  EXPECT_TRUE(verifyOldSpace());
  OldSegment *s150 = nullptr, *s120 = nullptr;
  for (OldSegment *s = firstOldSegment->next; s; s = s->next) {
    EXPECT_GE(oldSegmentRoom(s), 120000u);
    (oldSegmentRoom(s) >= 150000 ? s150 : s120) = s;
  }
  ASSERT_TRUE(s150 && s120);
  // A body that does not fit the current segment takes the smallest room above it.
  oop big = allocOldObject(heap.byteArrayClass, 4 * 100000, AllocBytes, 0, false);
  ASSERT_NE(big, 0u);
  EXPECT_EQ(oldSegmentForAddress(headerOf(big)->dataPtr), s120);
  EXPECT_EQ(currentOldSegment, s120);
  EXPECT_TRUE(verifyOldSpace());
  ASSERT_EQ(addOldSegment(300000), 1);

  // Of the segments with room for 100000 words, the empty 150000 one has
  // the least room and is the keeper; the 300000 one can go; s120 is used
  // and its room is below the threshold anyway.
  struct Case {
    const char *name;
    uint64_t wanted;
    uint32_t segmentsLeft;
    bool releases;
  };
  const Case cases[] = {
      {"nothing wanted", 0, 4, false},
      {"the empty big segment goes", 1, 3, true},
      {"the keeper, the used and the boot segment stay", 1u << 30, 3, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    uint64_t released = releaseEmptyOldSegments(k.wanted);
    EXPECT_EQ(released > 0, k.releases);
    if (k.releases) { EXPECT_GE(released, 300000u); }
    EXPECT_EQ(oldSegmentCount(), k.segmentsLeft);
    EXPECT_EQ(currentOldSegment, boot);
    EXPECT_TRUE(verifyOldSpace());
  }
  EXPECT_EQ(boot->next == s150 || boot->next == s120, true);
  // A failed region request answers 0.
  hostMemoryFailCommits(0);
  EXPECT_EQ(addOldSegment(1000), 0);
  hostMemoryFailCommits(-1);
}

TEST_F(OldHeap, ReleaseKeepsOneBigSegment) {
  // Two empty segments of at least 100000 words and nothing else big: the
  // one with the least room is the keeper.
  ASSERT_EQ(addOldSegment(200000), 1);
  ASSERT_EQ(addOldSegment(150000), 1);
  OldSegment *keep = oldSegmentRoom(firstOldSegment->next) < oldSegmentRoom(lastOldSegment) ? firstOldSegment->next : lastOldSegment;
  uint64_t released = releaseEmptyOldSegments(1u << 30);
  EXPECT_GE(released, 200000u);
  ASSERT_EQ(oldSegmentCount(), 2u);
  EXPECT_EQ(lastOldSegment, keep);
}

TEST_F(OldHeap, PermJoinSplitRoundTrip) {
  oop p = heap.permObject(heap.arrayClass, 4);
  uint32_t dataStart = permDataStart, dataEnd = permDataEnd, low = permTableLow, high = permTableHigh, end = permSpaceEnd;
  OldSegment *first = firstOldSegment;
  joinPermToOldSpace();
  EXPECT_EQ(permJoined, 1u);
  EXPECT_EQ(permSpaceEnd, dataStart);
  EXPECT_TRUE(isOldAddress(p));
  ASSERT_NE(firstOldSegment, first);
  EXPECT_EQ(firstOldSegment->next, first);
  EXPECT_EQ(firstOldSegment->dataStart, dataStart);
  EXPECT_EQ(firstOldSegment->dataTop, dataEnd);
  EXPECT_EQ(firstOldSegment->tableLow, low);
  EXPECT_EQ(firstOldSegment->region, 0u);
  EXPECT_EQ(permTableLow, permTableHigh) << "perm space is left empty";
  EXPECT_TRUE(verifyOldSpace());
  // Allocation never chooses the joined perm segment.
  oldSpaceReserve = 0;
  EXPECT_EQ(oldSegmentChoose(oldSegmentRoom(first) + 1, true), 0);
  splitPermFromOldSpace();
  EXPECT_EQ(permJoined, 0u);
  EXPECT_EQ(firstOldSegment, first);
  EXPECT_EQ(permDataStart, dataStart);
  EXPECT_EQ(permDataEnd, dataEnd);
  EXPECT_EQ(permTableLow, low);
  EXPECT_EQ(permTableHigh, high);
  EXPECT_EQ(permSpaceEnd, end);
  EXPECT_TRUE(isPermAddress(p));
}

TEST_F(OldHeap, FreeListHeadsSaveAndRestore) {
  for (uint32_t k : {1u, 3u, 3u, 64u, 65u, 90u, 90u, 120u, 75u}) freeBlock(k);
  uint32_t saved[OldFreeListCount + 1];
  memcpy(saved, freeLists, sizeof saved);
  uint64_t bitmap = freeListBitmap;
  uint32_t chunk = saveFreeListHeads();
  ASSERT_NE(chunk, 0u);
  EXPECT_GE(wordsAt(chunk)[0] >> 2, 70u);
  EXPECT_EQ(wordsAt(chunk)[0] >> 2, 90u) << "the root (75) is too small; 90 is the first big one on the larger side";
  EXPECT_EQ(memcmp(wordsAt(chunk) + 5, saved, sizeof saved), 0);
  memset(freeLists, 0, sizeof freeLists);
  freeListBitmap = 0;
  restoreFreeListHeads(chunk, nullptr);
  EXPECT_EQ(memcmp(freeLists, saved, sizeof saved), 0);
  EXPECT_EQ(freeListBitmap, bitmap);
  EXPECT_TRUE(verifyOldSpace());
}

TEST_F(OldHeap, FreeListHeadsInAFreshChunk) {
  // No tree chunk of 70 words: a fresh one is allocated and stays free.
  freeBlock(66);
  uint32_t words = oldFreeWords;
  uint32_t fresh = saveFreeListHeads();
  ASSERT_NE(fresh, 0u);
  EXPECT_EQ(wordsAt(fresh)[0], 70u * 4 + 3);
  EXPECT_EQ(oldFreeWords, words + 70);
  EXPECT_TRUE(verifyOldSpace());
}

TEST_F(OldHeap, FreeListHeadsRelocate) {
  for (uint32_t k : {2u, 2u, 7u, 100u, 80u, 120u, 100u, 110u, 130u, 90u}) freeBlock(k);
  uint32_t chunk = saveFreeListHeads();
  ASSERT_NE(chunk, 0u);
  // Copy the whole segment elsewhere, as an image load would place it.
  OldSegment *seg = currentOldSegment;
  uint32_t bytes = seg->tableHigh + 12 - (uint32_t)(uintptr_t)seg;
  void *copy = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(copy, MAP_FAILED);
  memcpy(copy, seg, bytes);
  static int32_t delta;
  delta = (int32_t)((uint32_t)(uintptr_t)copy - (uint32_t)(uintptr_t)seg);
  uint32_t original[OldFreeListCount + 1];
  memcpy(original, freeLists, sizeof original);
  restoreFreeListHeads(chunk + delta, [](uint32_t a) { return a + delta; });
  for (uint32_t k = 0; k <= OldFreeListCount; k++) EXPECT_EQ(freeLists[k], original[k] ? original[k] + delta : 0) << k;
  // Every link of the copy points into the copy, in the same shape.
  for (uint32_t k = 1; k <= OldFreeListCount; k++)
    for (uint32_t c = original[k]; c; c = wordsAt(c)[0]) {
      uint32_t next = wordsAt(c)[0];
      EXPECT_EQ(wordsAt(c + delta)[0], next ? next + delta : 0u);
    }
  std::vector<uint32_t> stack = {original[0]};
  while (!stack.empty()) {
    uint32_t n = stack.back();
    stack.pop_back();
    if (!n) continue;
    for (int w = 1; w <= 4; w++) EXPECT_EQ(wordsAt(n + delta)[w], wordsAt(n)[w] ? wordsAt(n)[w] + delta : 0u) << "node word " << w;
    for (uint32_t c = wordsAt(n)[1]; c; c = wordsAt(c)[1]) EXPECT_EQ(wordsAt(c + delta)[1], wordsAt(c)[1] ? wordsAt(c)[1] + delta : 0u);
    stack.push_back(wordsAt(n)[2]);
    stack.push_back(wordsAt(n)[3]);
  }
  memcpy(freeLists, original, sizeof original);
  munmap(copy, bytes);
}

TEST_F(OldHeap, LowSpaceInterrupt) {
  struct Case {
    const char *name;
    uint32_t limitBytes;
    bool scavenging;
    bool posted;
  };
  uint32_t room = oldSegmentRoom(currentOldSegment);
  const Case cases[] = {
      {"no limit", 0, false, false},
      {"plenty of room", 4 * (room / 2), false, false},
      {"below the limit", 4 * (room + 1000), false, true},
      {"not during a scavenge", 4 * (room + 1000), true, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    lowSpaceLimit = k.limitBytes;
    scavengeInProgress = k.scavenging;
    vmInterruptWord = 0;
    EXPECT_NE(allocOldData(4, true), 0u);
    EXPECT_EQ((bool)(vmInterruptWord & (1u << InterruptLowSpace)), k.posted);
    addFreeBlock(currentOldSegment->dataTop - 16, 4);
  }
  lowSpaceLimit = 0;
  scavengeInProgress = 0;
}

TEST_F(OldHeap, Primitives) {
  auto T = [](const TestHeap &h) { return h.trueObj; };
  auto F = [](const TestHeap &h) { return h.falseObj; };
  auto Zero = [](const TestHeap &) { return smallIntegerOop(0); };
  auto Nil = [](const TestHeap &h) { return h.nil; };
  struct Case {
    const char *name;
    uint32_t prim;
    std::vector<uint8_t> lpiBytes;
    int32_t small;
    int failsWith;
    oop (*answer)(const TestHeap &);
  };
  // (bytes + 3) / 4 words and (n + 9) x 4 + 8 region bytes in 64 bits:
  // 0xFFFFFFFF bytes would wrap to 0 words in 32 bits and be answered true.
  const Case cases[] = {
      {"323 adds a segment", 323, {}, 40000, -1, T},
      {"323 with 0 bytes", 323, {}, 0, -1, T},
      {"323 with 2^32 - 1 bytes", 323, {0xFF, 0xFF, 0xFF, 0xFF}, 0, -1, F},
      {"323 with 2^32 - 4 bytes", 323, {0xFC, 0xFF, 0xFF, 0xFF}, 0, -1, F},
      {"323 with a 5-byte integer", 323, {1, 0, 0, 0, 1}, 0, 3, nullptr},
      {"323 with a negative count", 323, {}, -1, 3, nullptr},
      {"329 with 0 releases nothing", 329, {}, 0, -1, Zero},
      {"329 with a 5-byte integer", 329, {0, 0, 0, 0, 1}, 0, 3, nullptr},
      {"328 with a negative count", 328, {}, -8, 3, nullptr},
      {"328 with a LargePositiveInteger", 328, {0, 0, 0, 0x40}, 0, 3, nullptr},
      {"409 with a negative count", 409, {}, -8, 3, nullptr},
      {"409 sets the reserve", 409, {}, 4000, -1, Nil},
      {"328 beyond the room", 328, {}, 0x1FFFFFF0, -1, F},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    oop arg = k.lpiBytes.empty() ? smallIntegerOop(k.small) : lpi(k.lpiBytes);
    PrimOutcome out = callPrimitiveNumber(k.prim, heap.nil, {arg});
    ASSERT_EQ(out.failed, k.failsWith >= 0);
    if (out.failed) { EXPECT_EQ(heap.primErrorIndex(out.error), k.failsWith); }
    else EXPECT_EQ(out.result, k.answer(heap));
  }
  EXPECT_EQ(oldSpaceReserve, 1000u);
  oldSpaceReserve = 0;
  // 328 carves a block from the segment top and puts it on the free lists.
  uint32_t top = currentOldSegment->dataTop, words = oldFreeWords;
  oldAllocStats.probes = 7;
  EXPECT_EQ(callPrimitiveNumber(328, heap.nil, {smallIntegerOop(1003)}).result, heap.trueObj);
  EXPECT_EQ(currentOldSegment->dataTop, top + 1000);
  EXPECT_EQ(oldFreeWords, words + 250);
  EXPECT_EQ(oldAllocStats.probes, 0u);
  // 329 answers the bytes released.
  ASSERT_EQ(addOldSegment(1000), 1);
  OldSegment *added = lastOldSegment;
  uint32_t regionBytes = segmentRegionBytes(added->region);
  // The keeper must be another segment of 100000 words or more.
  ASSERT_EQ(addOldSegment(100000), 1);
  OldSegment *big = oldSegmentRoom(firstOldSegment->next) >= 100000 ? firstOldSegment->next : lastOldSegment;
  // Data in the big one makes it the keeper.
  big->dataTop += 4;
  addFreeBlock(big->dataTop - 4, 1);
  PrimOutcome rel = callPrimitiveNumber(329, heap.nil, {smallIntegerOop(1 << 20)});
  ASSERT_FALSE(rel.failed);
  EXPECT_GE(smallIntegerValue(rel.result), (int32_t)regionBytes);
}

TEST(OldSpaceDeath, AllocOldDataOfZeroIsFatal) {
  TestHeap heap;
  EXPECT_DEATH(allocOldData(0, true), "allocOldData slots == 0");
}

}  // namespace
