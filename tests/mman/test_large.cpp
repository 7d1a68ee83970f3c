// Large space: the take rules at their boundaries, allocation with its
// header in new space, and the passes of the collectors.
#include <gtest/gtest.h>
#include "testHeap.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmNewSpace.h"
#include "mmOld.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmVerify.h"
#include "vmInterrupt.h"
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

bool interruptPosted(int bit) { return (vmInterruptWord >> bit) & 1; }

// A chunk layout: chunks before the last (size in words, free or owned),
// then the last chunk's size.  Built with plain takes, no rules applied.
struct Layout {
  std::vector<std::pair<uint32_t, bool>> chunks;   // (words, free)
  uint32_t lastWords;
};

struct TakeCase {
  const char *name;
  Layout layout;
  uint32_t request;
  int largeTakes;   // index of the chunk taken, -1 for a refusal
  int fixedTakes;
};

// The boundaries, worked out by hand from the two sets of rules: large
// space needs the last chunk to keep at least 5 words (n + 5 when taking the
// last chunk itself); fixed space needs more than 5 (more than n + 5), and
// falls back to a free chunk of exactly n words that is not the last.
const TakeCase takeCases[] = {
    {"last chunk, n + 5 words exactly", {{}, 100}, 95, 0, -1},
    {"last chunk, n + 6 words", {{}, 100}, 94, 0, 0},
    {"last chunk, n + 4 words", {{}, 100}, 96, -1, -1},
    {"last chunk, exact fit", {{}, 100}, 100, -1, -1},
    {"exact fit not last, empty last chunk", {{{10, true}, {20, false}}, 0}, 10, 0, 0},
    {"split not last, last has 4", {{{10, true}, {20, false}}, 4}, 9, -1, -1},
    {"split not last, last has 5", {{{10, true}, {20, false}}, 5}, 9, 0, -1},
    {"split not last, last has 6", {{{10, true}, {20, false}}, 6}, 9, 0, 0},
    {"fixed falls back to an exact chunk", {{{10, true}, {20, false}, {9, true}, {5, false}}, 5}, 9, 0, 2},
    {"exact fallback never takes the last chunk", {{{10, true}, {20, false}}, 3}, 3, -1, -1},
    {"no chunk large enough", {{{10, true}, {20, false}}, 30}, 40, -1, -1},
};

// Each chunk costs its body plus one descriptor, the last chunk included, so an area of this size
// leaves the last chunk exactly lastWords.
uint32_t layoutWords(const Layout &l) {
  uint32_t w = l.lastWords + ChunkDescriptorWords * (uint32_t)(l.chunks.size() + 1);
  for (auto &c : l.chunks) w += c.first;
  return w;
}

// Slots from 0 up serve the chunks of a layout; slot 63 is kept for the chunk taken by the test
// itself.
std::vector<ObjectHeader> fakeOwners(64);

// Builds the least that makes a chunk look owned: a header whose dataPtr skips the chunk's first
// word, and the byte length in that word. A chunk of 10 words gets a length of 32 bytes. The words
// must be at least 2, or the length would wrap. Addresses are narrowed to 32 bits throughout.
uint32_t fakeOwner(size_t i, uint32_t chunk, uint32_t words, uint32_t code) {
  ObjectHeader *h = &fakeOwners[i];
  h->dataPtr = chunk + 4;
  h->klass = 0x1000;
  h->flags = code << FlagSizeShift;
  *reinterpret_cast<uint32_t *>((uintptr_t)chunk) = 4 * (words - 2);
  return (uint32_t)(uintptr_t)h;
}

// All chunks are taken first, each from the last chunk, and the free ones are released in a second
// pass. Releasing at once would let a later take see a different table. The second loop pairs
// descriptors with layout entries by position, so a layout should not put two free chunks side by
// side or a free one next to the last chunk.
void buildLayout(ChunkTable *t, const Layout &l, uint32_t code) {
  size_t i = 0;
  for (auto &c : l.chunks) {
    uint32_t chunk = chunkTake(t, t->last, c.first, ChunkProvisionalOwner);
    // A take from the last chunk leaves the new chunk just before it, so last->prev is the
    // descriptor that still has the provisional owner.
    t->last->prev->owner = fakeOwner(i++, chunk, c.first, code);
  }
  i = 0;
  for (ChunkDescriptor *c = t->first; c && i < l.chunks.size(); c = c->next, i++)
    if (l.chunks[i].second) chunkRelease(t, c);
}

// Answers -2 for a chunk that is not in the table, which cannot be confused with the -1 that marks
// a refusal in the cases.
int indexOfChunk(const ChunkTable *t, uint32_t chunk) {
  int i = 0;
  for (const ChunkDescriptor *c = t->first; c; c = c->next, i++)
    if (c->body == chunk) return i;
  return -2;
}

TEST(LargeSpace, TakeBoundaries) {
  for (const TakeCase &k : takeCases) {
    SCOPED_TRACE(k.name);
    // The area is rebuilt for each case, since a take changes the chunk table.
    std::vector<uint32_t> area(layoutWords(k.layout));
    uint32_t start = (uint32_t)(uintptr_t)area.data();
    largeSpaceInit(start, start + 4 * (uint32_t)area.size(), 5000);
    buildLayout(&largeSpace, k.layout, SizeLarge);
    ASSERT_EQ((uint32_t)largeSpace.last->size, k.layout.lastWords);
    ASSERT_TRUE(verifyLargeSpace());
    vmInterruptWord = 0;
    uint32_t chunk = largeSpaceTake(ChunkProvisionalOwner, k.request);
    if (k.largeTakes < 0) {
      EXPECT_EQ(chunk, 0u);
      EXPECT_TRUE(interruptPosted(InterruptLargeSpaceCompaction));
      // A refusal leaves the size for the compaction to provide: the request plus the 5 words the
      // last chunk must keep. A refused 96 is recorded as 101.
      EXPECT_EQ(pendingRequest, k.request + 5);
    } else {
      ASSERT_NE(chunk, 0u);
      EXPECT_EQ(indexOfChunk(&largeSpace, chunk), k.largeTakes);
      EXPECT_FALSE(interruptPosted(InterruptLargeSpaceCompaction));
      // The chunk was taken with the provisional owner, so it gets a header that points back at it
      // before the space is verified.
      for (ChunkDescriptor *c = largeSpace.first; c; c = c->next)
        if (c->body == chunk) c->owner = fakeOwner(63, chunk, (uint32_t)c->size, SizeLarge);
      EXPECT_TRUE(verifyLargeSpace());
    }
  }
  vmInterruptWord = 0;
}

TEST(FixedSpace, TakeBoundaries) {
  for (const TakeCase &k : takeCases) {
    SCOPED_TRACE(k.name);
    // The segment, with its table inside, lies at the start of the area, hence the 9 words beyond
    // the layout. The assertion on last->size below checks that exactly lastWords remain.
    std::vector<uint32_t> area(layoutWords(k.layout) + 9);
    FixedSegment *seg = reinterpret_cast<FixedSegment *>(area.data());
    fixedSpaceInit(seg, (uint32_t)(uintptr_t)(area.data() + area.size()));
    buildLayout(&seg->table, k.layout, SizeFixed);
    ASSERT_EQ((uint32_t)seg->table.last->size, k.layout.lastWords);
    vmInterruptWord = 0;
    uint32_t chunk = fixedSpaceTake(ChunkProvisionalOwner, k.request);
    EXPECT_EQ(vmInterruptWord, 0u) << "fixed space posts nothing";
    if (k.fixedTakes < 0) {
      EXPECT_EQ(chunk, 0u);
    } else {
      ASSERT_NE(chunk, 0u);
      EXPECT_EQ(indexOfChunk(&seg->table, chunk), k.fixedTakes);
    }
  }
  // The segments lived in vectors that are gone by now, so the globals must not go on pointing at
  // them.
  firstFixedSegment = lastFixedSegment = currentFixedSegment = nullptr;
}

// TearDown verifies the whole heap after each test. A test that forwards, frees or copies headers
// by hand must therefore put owners, sizes and allocation pointers back in order before it ends.
struct LargeHeap : ::testing::Test {
  TestHeap heap;
  void TearDown() override {
    vmInterruptWord = 0;
    EXPECT_TRUE(verifyHeap());
  }
  // Answers 0 when the allocation is refused, which callers that fill the space rely on.
  oop large(uint32_t bytes, uint32_t fill = 0) { return allocLargeObject(heap.byteArrayClass, bytes, AllocBytes, fill); }
  ChunkDescriptor *chunkOf(oop h) { return chunkForBody(&largeSpace, headerOf(h)->dataPtr); }
  // Moves a large body to an owner header in old (or perm) space.
  oop rehome(oop h, bool perm) {
    oop o = perm ? allocPermObject(heap.byteArrayClass, 0, 0, AllocBytes, 0) : allocOldObject(heap.byteArrayClass, 0, AllocBytes, 0, true);
    headerOf(o)->dataPtr = headerOf(h)->dataPtr;
    setSizeCode(headerOf(o), SizeLarge);
    // The chunk and its header name each other, so the owner changes together with the header. The
    // old header then becomes a filler and no longer lays claim to the body.
    largeSpaceReplaceOwner(h, o);
    initFillerHeader(h);
    headerOf(h)->flags = 0;
    return o;
  }
};

TEST_F(LargeHeap, ObjectLayout) {
  uint32_t at = edenAllocPtr;
  oop h = large(5000, 0x41414141);
  ASSERT_EQ(h, at) << "header at edenAllocPtr";
  // Only the 12 bytes of the header come out of eden; the body is in large space.
  EXPECT_EQ(edenAllocPtr, at + 12);
  const ObjectHeader *hd = headerOf(h);
  EXPECT_EQ(sizeCode(hd), (uint32_t)SizeLarge);
  EXPECT_EQ(byteSize(hd), 5000u);
  EXPECT_EQ(hd->klass, heap.byteArrayClass);
  // 5003 / 4 gives 1250 words for the body, and one more word holds the byte length.
  EXPECT_EQ((uint32_t)chunkOf(h)->size, 1251u) << "(5000 + 3) / 4 + 1 words";
  EXPECT_EQ(chunkOf(h)->owner, h);
  EXPECT_EQ(bytesOf(hd)[4999], 0x41);
  EXPECT_TRUE(largeSpaceIncludes(hd->dataPtr));
  uint32_t freeBefore = largeSpace.freeWords;
  EXPECT_EQ(allocLargeObject(heap.arrayClass, 400, AllocPointers, heap.nil), 0u) << "pointer objects are refused";
  // The refusal comes without any loss of free words.
  EXPECT_EQ(largeSpace.freeWords, freeBefore);
}

// Each case places edenAllocPtr at a chosen distance from a limit, allocates, and looks at where
// the 12-byte header went. Crossing the soft limit only asks for a scavenge; the header leaves
// eden when the end of eden itself is too near.
TEST_F(LargeHeap, HeaderFollowsTheEdenRules) {
  struct Case {
    const char *name;
    int edenRoom;        // bytes from edenAllocPtr to the soft limit (negative: past it)
    bool toEnd;          // measure from edenEnd instead
    bool pastFull;
    bool interrupt5;
    int where;           // 0 eden, 1 past space, 2 refused
  };
  const Case cases[] = {
      {"header ends at the soft limit", 12, false, false, false, 0},
      {"header crosses the soft limit", 8, false, false, true, 0},
      {"pointer already past the soft limit", -40, false, false, true, 0},
      {"eden full: past space", 8, true, false, true, 1},
      {"eden and past space full", 8, true, true, true, 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    uint32_t savedEden = edenAllocPtr, savedPast = pastSpace.top;
    // Subtracting a negative room moves the pointer past the limit: -40 puts it 40 bytes beyond
    // edenSoftLimit.
    edenAllocPtr = (k.toEnd ? edenEnd : edenSoftLimit) - k.edenRoom;
    uint32_t edenAt = edenAllocPtr, pastAt = pastSpace.top;
    // Leaves 8 bytes in the past space, 4 short of a header.
    if (k.pastFull) pastSpace.top = pastSpace.end - 8;
    vmInterruptWord = 0;
    uint32_t freeBefore = largeSpace.freeWords;
    oop h = large(3000);
    EXPECT_EQ(interruptPosted(InterruptScavenge), k.interrupt5);
    if (k.where == 0) { EXPECT_EQ(h, edenAt); }
    if (k.where == 1) { EXPECT_EQ(h, pastAt); }
    if (k.where == 2) {
      EXPECT_EQ(h, 0u);
      EXPECT_EQ(largeSpace.freeWords, freeBefore) << "the chunk is given back";
      EXPECT_TRUE(verifyLargeSpace());
    }
    // The chunk has to lose its owner before the pointers are rewound, or it would name a header
    // outside the allocated part of new space.
    if (h) largeSpaceReplaceOwner(h, 0);
    edenAllocPtr = savedEden;
    pastSpace.top = savedPast;
  }
}

TEST_F(LargeHeap, AfterScavengeAllDead) {
  for (uint32_t bytes : {1000u, 3000u, 50u, 7000u}) ASSERT_NE(large(bytes), 0u);
  // None of the four headers is forwarded, so every owner counts as dead and the freed chunks
  // merge back into a single one.
  largeSpaceAfterScavenge();
  EXPECT_TRUE(verifyLargeSpace());
  EXPECT_EQ(largeSpace.first, largeSpace.last);
  EXPECT_EQ((uint32_t)largeSpace.first->size, largeSpace.freeWords);
  EXPECT_EQ(largeSpace.freeWords, heap.sizes.largeWords - 5);
  // Reset the eden pointer: the headers above are garbage now.
  edenAllocPtr = edenStart;
}

TEST_F(LargeHeap, AfterScavengeForwardsSurvivors) {
  oop a = large(1000), b = large(2000, 0x07070707), c = large(3000);
  ASSERT_TRUE(a && b && c);
  // b was copied by the scavenger: its copy lies in the future space.
  ObjectHeader *copy = headerOf(futureSpace.top);
  // The copy is made by hand, so the 12 bytes of its header are claimed here.
  futureSpace.top += 12;
  *copy = *headerOf(b);
  // From here on b's dataPtr is a tagged forwarding word, and the body address can be had only
  // from the copy.
  headerOf(b)->dataPtr = (uint32_t)(uintptr_t)copy | OopTagForwarded;
  uint32_t body = copy->dataPtr;
  largeSpaceAfterScavenge();
  ASSERT_TRUE(verifyLargeSpace());
  ChunkDescriptor *d = chunkForBody(&largeSpace, body);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->owner, (uint32_t)(uintptr_t)copy);
  // The owners a and c were not forwarded, so their chunks are freed and b's alone is left.
  EXPECT_EQ(largeSpaceLiveChunks(), 1u);
  // Compaction slides b's body to the bottom and updates the copy.
  largeSpaceCompact();
  ASSERT_TRUE(verifyLargeSpace());
  // The body starts 4 bytes into the area because the chunk's first word is the byte length.
  EXPECT_EQ(copy->dataPtr, largeSpaceStart + 4);
  EXPECT_EQ(byteSize(copy), 2000u);
  EXPECT_EQ(bytesOf(copy)[1999], 7);
  EXPECT_EQ(largeSpace.first->next, largeSpace.last);
  edenAllocPtr = edenStart;
  futureSpace.top = futureSpace.start;
}

TEST_F(LargeHeap, CompactThroughForwardedHeader) {
  oop a = large(4000), b = large(4000, 0x01020304);
  ASSERT_TRUE(a && b);
  // Freeing a opens the gap that b's body slides into.
  largeSpaceReplaceOwner(a, 0);
  initFillerHeader(a);
  headerOf(a)->flags = 0;
  // b forwarded by a scavenge in progress: compaction must update the copy.
  ObjectHeader *copy = headerOf(futureSpace.top);
  futureSpace.top += 12;
  *copy = *headerOf(b);
  headerOf(b)->dataPtr = (uint32_t)(uintptr_t)copy | OopTagForwarded;
  largeSpaceCompact();
  EXPECT_EQ(copy->dataPtr, largeSpaceStart + 4);
  EXPECT_EQ(slotsOf(copy)[999], 0x01020304u);
  EXPECT_EQ(headerOf(b)->dataPtr & ~3u, (uint32_t)(uintptr_t)copy) << "the forwarding word is left alone";
  // Undoes the forwarding: the chunk names b again and b takes the header contents back, including
  // the body's new address. This must come before futureSpace.top is reset, which gives up the
  // copy.
  chunkForBody(&largeSpace, copy->dataPtr)->owner = b;
  *headerOf(b) = *copy;
  futureSpace.top = futureSpace.start;
}

TEST_F(LargeHeap, FreeDeadOwnersAfterMark) {
  // One owner each in new, old and perm space, so that each pass shows which spaces it looks at.
  oop n = large(100), o = rehome(large(200), false), p = rehome(large(300), true);
  ASSERT_TRUE(n && o && p);
  // Nothing is marked: old owners die in both passes, the perm owner only in the first.
  headerOf(p)->flags &= ~FlagIsMarked;
  // This pass frees only the chunk of the old owner; the perm owner keeps its chunk although it is
  // unmarked.
  largeSpaceFreeDeadOld();
  EXPECT_EQ(largeSpaceLiveChunks(), 2u);
  EXPECT_EQ(chunkForBody(&largeSpace, headerOf(p)->dataPtr)->owner, p);
  // Now the unmarked perm owner loses its chunk too. The new-space owner is not judged by its mark
  // and stays.
  largeSpaceFreeDeadNonNew();
  EXPECT_EQ(largeSpaceLiveChunks(), 1u);
  EXPECT_EQ(chunkForBody(&largeSpace, headerOf(n)->dataPtr)->owner, n);
  EXPECT_TRUE(verifyLargeSpace());
  // The bodies are gone, so the dead headers are made empty; otherwise they would still point into
  // freed chunks.
  for (oop h : {o, p}) {
    headerOf(h)->dataPtr = 0;
    setSizeCode(headerOf(h), 0);
  }
  // Puts back the mark bit cleared before the passes.
  headerOf(p)->flags |= FlagIsMarked;
}

TEST_F(LargeHeap, CoalesceFollowsCompactedOwners) {
  oop gap = large(800);
  oop o = rehome(large(1200, 0x55555555), false);
  ASSERT_TRUE(gap && o);
  largeSpaceReplaceOwner(gap, 0);
  initFillerHeader(gap);
  headerOf(gap)->flags = 0;
  // Old-space compaction moved o's header to n; o's slot is marked and
  // holds the new address.
  oop moved = allocOldObject(heap.byteArrayClass, 0, AllocBytes, 0, true);
  *headerOf(moved) = *headerOf(o);
  headerOf(o)->flags |= FlagIsMarked;
  // The mark together with the low bit in dataPtr makes the old slot a forwarding one. The chunk
  // still names o, so the coalesce has to follow the slot to find the real header.
  headerOf(o)->dataPtr = moved | 1;
  largeSpaceCoalesce();
  ASSERT_TRUE(verifyLargeSpace());
  EXPECT_EQ(largeSpace.first->owner, moved);
  EXPECT_EQ(headerOf(moved)->dataPtr, largeSpaceStart + 4);
  // Slot 299 is the last word of 1200 bytes, so the whole body was moved.
  EXPECT_EQ(slotsOf(headerOf(moved))[299], 0x55555555u);
  *headerOf(o) = *headerOf(moved);
  // o takes the header back with the body's new address, loses its mark and owns the chunk again,
  // while the second header is left empty.
  headerOf(o)->flags &= ~FlagIsMarked;
  chunkForBody(&largeSpace, headerOf(o)->dataPtr)->owner = o;
  headerOf(moved)->dataPtr = 0;
  setSizeCode(headerOf(moved), 0);
}

TEST_F(LargeHeap, CompactIfNeeded) {
  // Fill the area with alternating new and old owners, then free the new ones.
  std::vector<oop> news, olds;
  // Allocates until the space refuses. The first body stays with its new-space header, the next
  // goes to an old one, and so on; every second rehomed body gets a perm header instead.
  while (true) {
    oop h = large(2000, 0x11111111);
    if (!h) break;
    if (news.size() == olds.size()) news.push_back(h);
    else olds.push_back(rehome(h, olds.size() % 2 == 1));
  }
  // The refusal that ended the loop posted an interrupt and a pending request, which would disturb
  // the cases.
  vmInterruptWord = 0;
  pendingRequest = 0;
  // Freeing the new owners leaves holes of one body each, 2003 / 4 + 1 = 501 words, between chunks
  // that stay.
  for (oop h : news) freeObject(h);
  uint32_t freeWords = largeSpace.freeWords;
  ASSERT_GT(freeWords, 1000u);

  struct Case {
    const char *name;
    uint32_t request;     // words
    bool evicts;          // bodies of old owners move to old space
    bool oneFreeChunk;    // everything free ends in the last chunk
  };
  // The cases run in turn on the same heap. The first fits the free words once they are joined,
  // the second exceeds the whole area, and the third asks for 1500 words more than were free, so
  // several 501-word bodies must leave.
  const Case cases[] = {
      {"fragmented only", freeWords - 100, false, true},
      {"too big for the area", heap.sizes.largeWords + 10, false, true},
      {"needs evictions", freeWords + 1500, true, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    pendingRequest = k.request;
    uint32_t liveBefore = largeSpaceLiveChunks();
    largeSpaceCompactIfNeeded();
    // The request is used up in every case, even when it cannot be met.
    EXPECT_EQ(pendingRequest, 0u);
    ASSERT_TRUE(verifyLargeSpace());
    if (k.evicts) {
      EXPECT_LT(largeSpaceLiveChunks(), liveBefore);
      EXPECT_GE(largeSpace.freeWords, k.request);
    } else if (k.request > heap.sizes.largeWords) {
      EXPECT_EQ(largeSpaceLiveChunks(), liveBefore) << "only pendingRequest is cleared";
    }
    if (k.oneFreeChunk && k.request < heap.sizes.largeWords) { EXPECT_EQ((uint32_t)largeSpace.last->size, largeSpace.freeWords); }
  }
  for (size_t i = 0; i < olds.size(); i++) {
    const ObjectHeader *h = headerOf(olds[i]);
    EXPECT_EQ(byteSize(h), 2000u);
    EXPECT_EQ(slotsOf(h)[499], 0x11111111u);
    // An evicted body has its plain byte count as the size code instead of SizeLarge. When its
    // header is in perm space, the header now refers to old space and so must be listed in the old
    // Rt.
    if (sizeCode(h) != SizeLarge) {
      EXPECT_EQ(sizeCode(h), 2000u) << "an evicted body is inline";
      if (isPermAddress(olds[i])) { EXPECT_TRUE(oldRtIncludes(olds[i])); }
    }
  }
  EXPECT_TRUE(verifyOldSpace());
}

}  // namespace

namespace {

TEST_F(LargeHeap, RandomRunWithCompactions) {
  // The fixed seed gives the same run each time, so a reported step can be reached again.
  std::mt19937 rng(99);
  // Headers can serve as keys because compaction moves the bodies and updates the headers in
  // place.
  std::map<oop, uint32_t> live;   // header -> fill pattern
  for (int step = 0; step < 1500; step++) {
    // Of ten draws, five allocate, three free, one compacts and one serves a pending request. A
    // free with nothing live falls through to the last branch.
    uint32_t op = rng() % 10;
    if (op < 5) {
      uint32_t bytes = 1 + rng() % 6000, pattern = rng() | 0x01010101;
      oop h = large(bytes, pattern);
      if (h) live[h] = pattern;
    } else if (op < 8 && !live.empty()) {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      freeObject(it->first);
      live.erase(it);
    } else if (op == 8) {
      largeSpaceCompact();
    } else {
      // A refused allocation may have left a request; one is made up only when there is none.
      if (!pendingRequest) pendingRequest = 1 + rng() % 3000;
      largeSpaceCompactIfNeeded();
    }
    ASSERT_TRUE(verifyLargeSpace()) << "step " << step;
    // Eden is never scavenged here, so the run must rewind it itself. Live objects are freed
    // first, since new headers will overwrite the old ones.
    if (edenAllocPtr > edenSoftLimit - 4096) {
      // Eden fills with headers: free everything and start over.
      for (auto &e : live) freeObject(e.first);
      live.clear();
      largeSpaceAfterScavenge();
      edenAllocPtr = edenStart;
      ASSERT_TRUE(verifyLargeSpace());
      ASSERT_EQ(largeSpace.first, largeSpace.last);
    }
    if (step % 50 == 0)
      for (auto &e : live) {
        const ObjectHeader *h = headerOf(e.first);
        uint32_t bytes = byteSize(h);
        ASSERT_EQ(slotsOf(h)[0], e.second);
        // The fill covers whole words, so the last one can be compared even when the length is not
        // a multiple of 4: for 5 bytes it is slot 1.
        ASSERT_EQ(slotsOf(h)[(bytes - 1) / 4], e.second);
      }
  }
  vmInterruptWord = 0;
}

}  // namespace
