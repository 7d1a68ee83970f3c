// Object format: size codes, identity hashes, class of an oop, freeing in
// every space.
#include <gtest/gtest.h>
#include "testHeap.h"
#include "mmVerify.h"
#include "mmSysOop.h"
#include "mmNewSpace.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmSpaces.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmOld.h"

namespace {

enum Space { InEden, InOld, InPerm };

// Fills with nil when FlagHasPtrs is set, so that slots hold valid oops for the verifier, and with
// zero otherwise. The caller must pass a class that suits the flags, as nothing here checks it.
// The last return covers a value outside the enum.
oop makeIn(TestHeap &heap, Space space, oop klass, uint32_t bytes, uint32_t flags) {
  oop fill = flags & FlagHasPtrs ? heap.nil : 0;
  switch (space) {
  case InEden: return allocNewObject(klass, 0, bytes, flags, fill);
  case InOld: return allocOldObject(klass, bytes, flags, fill, true);
  case InPerm: return allocPermObject(klass, 0, bytes, flags, fill);
  }
  return 0;
}

TEST(ObjectFormat, SizeCodesAtTheInlineLimit) {
  TestHeap heap;
  // 2015 bytes are the largest size held by the code alone. From 2016 on the count stands in a
  // word just before the body, read below as slot -1. For slots the step lies between 503, which
  // is 2012 bytes, and 504, which is 2016.
  struct { uint32_t bytes; uint32_t flags; uint32_t code; bool sizeWord; } cases[] = {
    {2015, AllocBytes, 2015, false},
    {2016, AllocBytes, 2016, true},
    {503 * 4, AllocPointers, 2012, false},
    {504 * 4, AllocPointers, 2016, true},
    {0, AllocBytes, 0, false},
    {1, AllocBytes, 1, false},
  };
  for (Space space : {InEden, InOld, InPerm}) {
    for (auto &c : cases) {
      // Depends on AllocBytes being 0: a non-zero flags value is taken to mean a pointer object.
      oop klass = c.flags ? heap.arrayClass : heap.byteArrayClass;
      oop o = makeIn(heap, space, klass, c.bytes, c.flags);
      ASSERT_NE(o, 0u);
      const ObjectHeader *h = headerOf(o);
      EXPECT_EQ(sizeCode(h), c.code) << "space " << space << " bytes " << c.bytes;
      EXPECT_EQ(byteSize(h), c.bytes);
      EXPECT_EQ(hasSizeWord(h), c.sizeWord);
      if (c.sizeWord) {
        EXPECT_EQ(slotsOf(h)[-1], c.bytes);
      }
      EXPECT_TRUE(verifyHeap());
    }
  }
}

// Reference values from gen_hash_sequence.py.
TEST(ObjectFormat, IdentityHashSequence) {
  // Each value is the one before plus 10125, modulo 16384: seed 1 gives 10126, then 20251 - 16384
  // = 3867. Seed 6259 would reach 0 first, but the list goes straight on to 10125, because a zero
  // hash field means that no hash was assigned.
  struct { uint32_t seed; uint32_t draws[5]; } cases[] = {
    {1, {10126, 3867, 13992, 7733, 1474}},
    {6259, {10125, 3866, 13991, 7732, 1473}},
    {16383, {10124, 3865, 13990, 7731, 1472}},
    {10125, {3866, 13991, 7732, 1473, 11598}},
  };
  TestHeap heap;
  for (auto &c : cases) {
    identityHashSeed = c.seed;
    for (uint32_t expected : c.draws) {
      // An object keeps its first hash, so each draw needs a new object.
      oop o = heap.newObject(heap.arrayClass, 1);
      uint32_t before = headerOf(o)->flags;
      EXPECT_EQ(assignIdentityHash(headerOf(o)), expected) << "seed " << c.seed;
      // The hash shares the flags word with other bits, which must come through unchanged.
      EXPECT_EQ(headerOf(o)->flags & ~FlagHashMask, before & ~FlagHashMask);
      EXPECT_EQ(assignIdentityHash(headerOf(o)), expected) << "a second ask draws nothing";
    }
  }
}

TEST(ObjectFormat, ClassOfEveryKindOfOop) {
  TestHeap heap;
  oop arr = heap.newObject(heap.arrayClass, 2);
  oop ctx = heap.newObject(heap.methodContextClass, 6);
  // The class field now holds a SmallInteger index instead of a class oop, and classOf has to turn
  // it into the class. The block context below does the same in old space.
  headerOf(ctx)->klass = smallIntegerOop(SysOopMethodContextClass);
  oop blk = heap.oldObject(heap.blockContextClass, 6);
  headerOf(blk)->klass = smallIntegerOop(SysOopBlockContextClass);
  struct { oop o; oop klass; } cases[] = {
    {smallIntegerOop(-3), heap.smallIntegerClass},
    {characterOop(65), heap.characterClass},
    {arr, heap.arrayClass},
    {ctx, heap.methodContextClass},
    {blk, heap.blockContextClass},
    {heap.nil, headerOf(heap.nil)->klass},
  };
  for (auto &c : cases) EXPECT_EQ(classOf(c.o), c.klass) << std::hex << c.o;
}

TEST(ObjectFormat, FreeingInEverySpace) {
  TestHeap heap;
  // New space: the object becomes a filler reaching the next header.
  oop a = heap.newObject(heap.arrayClass, 4);
  oop b = heap.newObject(heap.arrayClass, 1);
  freeObject(a);
  EXPECT_EQ(headerOf(a)->klass, 0u);
  EXPECT_EQ(newSpaceNextObject(a), b);
  EXPECT_TRUE(verifyHeap());

  // A large body in new space is released with its header.
  uint32_t largeFree = largeSpace.freeWords;
  oop big = allocLargeObject(heap.byteArrayClass, 3000, AllocBytes, 0);
  ASSERT_NE(big, 0u);
  EXPECT_LT(largeSpace.freeWords, largeFree);
  freeObject(big);
  EXPECT_EQ(largeSpaceLiveChunks(), 0u);
  // Not a full round trip: the body's words come back, but a descriptor remains, so the count ends
  // slightly below where it began.
  EXPECT_EQ(largeSpace.freeWords, largeFree - ChunkDescriptorWords) << "the split took one descriptor";
  EXPECT_TRUE(verifyHeap());

  // Old space: header to the free-header list, body to the free lists.
  uint32_t headers = freeHeaderCount, words = oldFreeWords;
  // The counters were read before this allocation. Growth by a full header and 10 words therefore
  // also shows that the object came from fresh storage and not from the free lists.
  oop o = heap.oldObject(heap.arrayClass, 10);
  freeObject(o);
  EXPECT_EQ(freeHeaderCount, headers + 1);
  EXPECT_EQ(oldFreeWords, words + 10);
  EXPECT_TRUE(verifyHeap());

  // Extended old body: the size word goes back with the body.
  words = oldFreeWords;
  oop e = heap.oldBytes(heap.byteArrayClass, 2016);
  freeObject(e);
  // 2016 bytes are 504 words, and the size word in front adds one.
  EXPECT_EQ(oldFreeWords, words + 504 + 1);
  EXPECT_TRUE(verifyHeap());

  // An old object still in the Rt becomes an empty ByteArray, not a free header.
  oop r = heap.oldObject(heap.arrayClass, 2);
  oop young = heap.newObject(heap.arrayClass, 1);
  // Storing a young object into an old one enters r in the Rt. Its header cannot be reused while
  // that entry exists, or the entry would come to name another object.
  storeSlot(r, 0, young);
  ASSERT_TRUE(headerOf(r)->flags & FlagInRt);
  headers = freeHeaderCount;
  freeObject(r);
  EXPECT_EQ(freeHeaderCount, headers);
  EXPECT_EQ(headerOf(r)->klass, heap.byteArrayClass);
  EXPECT_EQ(headerOf(r)->dataPtr, 0u);
  EXPECT_EQ(sizeCode(headerOf(r)), 0u);
  EXPECT_TRUE(verifyHeap());

  // Perm: the header stays in the table as an empty ByteArray, still marked.
  oop p = heap.permObject(heap.arrayClass, 3);
  uint32_t chain = permFreeChain;
  freePermObject(p);
  EXPECT_EQ(headerOf(p)->klass, heap.byteArrayClass);
  EXPECT_TRUE(headerOf(p)->flags & FlagIsMarked);
  EXPECT_EQ(sizeCode(headerOf(p)), 0u);
  EXPECT_NE(permFreeChain, chain);
  // The chain now starts at the freed body, whose second word holds its length in words, here the
  // 3 slots.
  EXPECT_EQ(reinterpret_cast<uint32_t *>((uintptr_t)permFreeChain)[1], 3u);
  EXPECT_TRUE(verifyHeap());
}

}  // namespace
