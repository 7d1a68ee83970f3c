// New space: eden's bump tests and fall-backs, the walk, shrinking and copies.
#include <gtest/gtest.h>
#include <vector>
#include "testHeap.h"
#include "mmVerify.h"
#include "mmSysOop.h"
#include "mmNewSpace.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmSpaces.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmOld.h"
#include "vmInterrupt.h"

namespace {

// Reads one bit of the interrupt word, so other pending interrupts do not affect the answer.
// Reading leaves the bit set, so the tests zero vmInterruptWord right before the allocation they
// examine.
bool scavengePosted() { return (vmInterruptWord & (1u << InterruptScavenge)) != 0; }

// Allocates byte objects until exactly `left` bytes remain below limit.
void fillEdenTo(TestHeap &heap, uint32_t limit, uint32_t left) {
  // The arithmetic is unsigned, so edenAllocPtr must not already lie beyond limit - left; the gap
  // would wrap to a huge number instead of going negative.
  while (limit - edenAllocPtr - left > 0) {
    uint32_t gap = limit - edenAllocPtr - left;
    uint32_t need = gap > 1024 ? 1024 : gap;
    // An object costs 12 bytes of header plus its body, so a smaller gap cannot be filled exactly.
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_GE(need, 12u);
    // Keeps the remainder fillable. With a gap of 1032, taking 1024 would strand 8 bytes, so need
    // drops to 1012 and the 20 bytes left hold a header and an 8-byte body.
    if (gap - need > 0 && gap - need < 12) need -= 12;
    ASSERT_NE(allocNewObject(heap.byteArrayClass, 0, need - 12, AllocBytes, 0), 0u);
  }
}

// Fills the past space up to its end with byte objects.
void fillPast(TestHeap &heap) {
  // Ends once a header no longer fits, so a few bytes below 12 may stay unused; unlike fillEdenTo
  // there is no exact target.
  while (pastSpace.end - pastSpace.top >= 12) {
    uint32_t gap = pastSpace.end - pastSpace.top;
    // The mask applies to the last, smaller piece and rounds it down to whole words; 1024 is
    // already a multiple of four.
    uint32_t need = gap > 1024 ? 1024 : gap & ~3u;
    if (gap - need > 0 && gap - need < 12) need -= 12;
    ASSERT_NE(allocPastObject(heap.byteArrayClass, 0, need - 12, AllocBytes, 0), 0u);
  }
}

TEST(NewSpace, EdenSoftLimit) {
  // Landing on the soft limit is quiet, passing it posts. With 112 bytes left, 12 + 100 ends on
  // the limit and 12 + 101 goes beyond it. With 8 left the 12-byte header alone is too much.
  struct { uint32_t leftBeforeSoftLimit; uint32_t bytes; bool posts; const char *what; } cases[] = {
    {112, 100, false, "exactly up to the soft limit"},
    {112, 101, true, "one byte more"},
    {12, 0, false, "an empty object that reaches the limit"},
    {8, 0, true, "a header that passes it"},
    {0, 0, true, "the pointer already at the limit"},
  };
  for (auto &c : cases) {
    // A fresh heap for each case, because every case needs its own distance to the limit and the
    // fill only moves the pointer forward.
    TestHeap heap;
    fillEdenTo(heap, edenSoftLimit, c.leftBeforeSoftLimit);
    // Clears whatever is pending, so that a set bit can only come from the allocation below.
    vmInterruptWord = 0;
    oop o = allocNewObject(heap.byteArrayClass, 0, c.bytes, AllocBytes, 0);
    ASSERT_NE(o, 0u) << c.what;
    EXPECT_EQ(scavengePosted(), c.posts) << c.what;
    // Crossing the soft limit requests a scavenge but does not refuse the object, which still fits
    // between the soft limit and edenEnd.
    EXPECT_TRUE(o >= edenStart && o < edenEnd) << c.what << ": still placed in eden";
    EXPECT_TRUE(verifyHeap()) << c.what;
  }
}

TEST(NewSpace, PointerInTheReserveStillPosts) {
  TestHeap heap;
  fillEdenTo(heap, edenSoftLimit, 0);
  // Starting at the limit, 12 + 40 bytes push the pointer 52 bytes into the reserve. The
  // allocations that follow begin beyond the limit and must post again, not only the one that
  // crossed it.
  ASSERT_NE(allocNewObject(heap.byteArrayClass, 0, 40, AllocBytes, 0), 0u);
  ASSERT_GT(edenAllocPtr, edenSoftLimit);
  vmInterruptWord = 0;
  ASSERT_NE(allocNewObject(heap.byteArrayClass, 0, 0, AllocBytes, 0), 0u);
  EXPECT_TRUE(scavengePosted());
  // Without this the bit left by the previous allocation would satisfy the check on the bare
  // header.
  vmInterruptWord = 0;
  ASSERT_NE(newSpaceAllocHeader(), 0u);
  EXPECT_TRUE(scavengePosted()) << "headers of large and fixed bodies obey the same rule";
}

TEST(NewSpace, HugeSizesNeverWrap) {
  TestHeap heap;
  uint32_t eden = edenAllocPtr, past = pastSpace.top;
  // The sizes overflow in different ways. 0xFFFFFFFF + 12 wraps to 11 and would look tiny;
  // 0xFFFFFFF0 + 12 is 0xFFFFFFFC and wraps only when added to a pointer. The last value is eden's
  // remaining room, where the body alone would fit but its header overruns the end.
  for (uint32_t bytes : {0xFFFFFFFFu, 0xFFFFFFF0u, 0x80000000u, edenEnd - edenAllocPtr}) {
    EXPECT_EQ(allocNewObject(heap.byteArrayClass, 0, bytes, AllocBytes, FillNone), 0u) << bytes;
    // Both pointers are compared with values taken before the loop: a refused allocation must not
    // leave space claimed.
    EXPECT_EQ(edenAllocPtr, eden);
    EXPECT_EQ(pastSpace.top, past);
  }
  // 0xFFFFFFFC is a multiple of four, as a body of 4-byte slots requires. allocateObject has more
  // spaces to try than allocNewObject and must still answer 0.
  EXPECT_EQ(allocateObject(heap.arrayClass, 0, 0xFFFFFFFC, AllocPointers, FillNone), 0u);
  EXPECT_TRUE(verifyHeap());
}

// Exhausts the spaces one after another, so each step depends on the fill state left by the step
// before and the order of the blocks cannot change.
TEST(NewSpace, FallBacks) {
  TestHeap heap;
  // 20 bytes are a header and an 8-byte body: the first object fits exactly and the second finds
  // eden full.
  fillEdenTo(heap, edenEnd, 20);
  oop inEden = allocNewObject(heap.arrayClass, 0, 8, AllocPointers, heap.nil);
  EXPECT_TRUE(inEden >= edenStart && inEden < edenEnd);
  oop inPast = allocNewObject(heap.arrayClass, 0, 8, AllocPointers, heap.nil);
  EXPECT_TRUE(inPast >= pastSpace.start && inPast < pastSpace.end) << "eden full: past space";
  while (pastSpace.end - pastSpace.top >= 1036) ASSERT_NE(allocNewObject(heap.byteArrayClass, 0, 1024, AllocBytes, 0), 0u);
  // The loop above ends with fewer than 1036 bytes left, which is 12 of header plus 1024 of body,
  // so new space alone has to refuse this size.
  EXPECT_EQ(allocNewObject(heap.arrayClass, 0, 1024, AllocPointers, heap.nil), 0u);
  oop pointers = allocateObject(heap.arrayClass, 0, 1024, AllocPointers, heap.nil);
  EXPECT_TRUE(isOldAddress(pointers) && isOldAddress(headerOf(pointers)->dataPtr)) << "pointers go to old space";
  uint32_t headerRoom = pastSpace.end - pastSpace.top;
  // A large object still needs its 12-byte header in new space. With less room the next allocation
  // would take the old-space path that is tested further down.
  ASSERT_GE(headerRoom, 12u);
  oop bytes = allocateObject(heap.byteArrayClass, 0, 1024, AllocBytes, 0);
  EXPECT_EQ(sizeCode(headerOf(bytes)), SizeLarge) << "bytes go to large space";
  EXPECT_TRUE(isNewAddress(bytes));
  while (pastSpace.end - pastSpace.top >= 12) ASSERT_NE(newSpaceAllocHeader(), 0u);
  oop last = allocateObject(heap.byteArrayClass, 0, 1024, AllocBytes, 0);
  EXPECT_TRUE(isOldAddress(last) && sizeCode(headerOf(last)) == 1024) << "no room for a header: old space";
  EXPECT_TRUE(verifyHeap());
}

TEST(NewSpace, InstantiationPlacesBodies) {
  TestHeap heap;
  // Byte objects change to a large body just past 1024 bytes. Arrays stay out of large space at
  // these sizes: 503 slots are 2012 bytes, stored as the code itself, and 504 slots are 2016
  // bytes, which take the extended code.
  struct { oop klass; int32_t n; uint32_t code; bool large; } cases[] = {
    {heap.byteArrayClass, 2016, SizeLarge, true},
    {heap.byteArrayClass, 1025, SizeLarge, true},
    {heap.byteArrayClass, 1024, 1024, false},
    {heap.byteStringClass, 0, 0, false},
    {heap.arrayClass, 504, SizeExtended, false},
    {heap.arrayClass, 503, 2012, false},
  };
  for (auto &c : cases) {
    oop o = instantiateClassSize(c.klass, c.n);
    ASSERT_NE(o, 0u);
    EXPECT_EQ(sizeCode(headerOf(o)), c.code) << c.n;
    EXPECT_EQ(largeSpaceIncludes(headerOf(o)->dataPtr), c.large) << c.n;
    // Looks at the last element, where a fill that stopped short would show. The test of c.n keeps
    // the empty string from reading index -1.
    if (hasPointers(headerOf(o))) {
      EXPECT_EQ(slotsOf(headerOf(o))[c.n - 1], heap.nil);
    } else if (c.n) {
      EXPECT_EQ(bytesOf(headerOf(o))[c.n - 1], 0);
    }
  }
  EXPECT_EQ(instantiateClassSize(heap.arrayClass, -1), 0u);
  EXPECT_EQ(instantiateClassSize(heap.arrayClass, 0x10000001), 0u);
  oop e = instantiateClass(heap.ephemeronClass);
  EXPECT_TRUE(isEphemeronHeader(headerOf(e)));
  EXPECT_EQ(slotCount(headerOf(e)), 2u);
  oop w = instantiateClassSize(heap.weakArrayClass, 3);
  // Weak means FlagIsGCSpecial set and FlagEphemeronNotWeak clear, so both bits are masked out and
  // compared together.
  EXPECT_EQ(headerOf(w)->flags & (FlagIsGCSpecial | FlagEphemeronNotWeak), FlagIsGCSpecial);
  EXPECT_TRUE(verifyHeap());
}

TEST(NewSpace, WalkOverEveryBodyKind) {
  TestHeap heap;
  std::vector<oop> made;
  made.push_back(heap.newObject(heap.arrayClass, 3));
  made.push_back(heap.newBytes(heap.byteArrayClass, 2016));
  made.push_back(heap.newBytes(heap.byteArrayClass, 5));
  made.push_back(allocLargeObject(heap.byteArrayClass, 3000, AllocBytes, 0));
  made.push_back(heap.newObject(heap.arrayClass, 0));
  made.push_back(allocFixedObject(heap.byteArrayClass, 10, AllocBytes, 0));
  oop doomed = heap.newObject(heap.arrayClass, 7);
  // Stays in the expected list although it is freed below: its storage turns into a filler that
  // the walk still has to meet as one object.
  made.push_back(doomed);
  made.push_back(heap.newObject(heap.arrayClass, 504));
  made.push_back(allocFixedObject(heap.byteArrayClass, 0, AllocBytes, 0));
  freeObject(doomed);
  for (oop o : made) ASSERT_NE(o, 0u);
  newSpaceSetWalkMarkers();
  std::vector<oop> walked;
  // Inline bodies must be stepped over, while a header whose body lies elsewhere is followed
  // directly by the next one. Equality with made also shows that nothing else was allocated in
  // eden.
  for (uint32_t h = edenStart; h < edenAllocPtr; h = newSpaceNextObject(h)) walked.push_back(h);
  EXPECT_EQ(walked, made);
  EXPECT_EQ(headerOf(doomed)->klass, 0u) << "the freed object is a filler";
  EXPECT_TRUE(verifyHeap());
}

TEST(NewSpace, WalkSkipsACountedGap) {
  TestHeap heap;
  oop a = allocLargeObject(heap.byteArrayClass, 2000, AllocBytes, 0);
  // A gap after a header whose body lies elsewhere, announced by a SmallInteger word count.
  uint32_t gap = edenAllocPtr;
  // Moves the pointer by hand, so these 16 bytes belong to no object. The count of 4 written into
  // the first word stands for 4 words of 4 bytes.
  edenAllocPtr += 16;
  *reinterpret_cast<uint32_t *>((uintptr_t)gap) = smallIntegerOop(4);
  oop b = heap.newObject(heap.arrayClass, 1);
  EXPECT_EQ(gap, a + 12);
  newSpaceSetWalkMarkers();
  EXPECT_EQ(newSpaceNextObject(a), b);
}

TEST(NewSpace, Shrinking) {
  TestHeap heap;
  // Shrinking in place needs a freed tail that can hold a 12-byte filler header, or no change at
  // all. Going from 10 to 7 slots frees 12 bytes and works; 10 to 8 frees only 8, so a copy is
  // answered. 504 to 500 also leaves the extended code for the plain code 2000.
  struct { uint32_t slots, to; bool inPlace; uint32_t code; } cases[] = {
    {10, 7, true, 28},
    {10, 8, false, 32},
    {504, 500, true, 2000},
    {600, 520, true, SizeExtended},
    {10, 10, true, 40},
  };
  for (auto &c : cases) {
    oop o = heap.newObject(heap.arrayClass, c.slots);
    for (uint32_t i = 0; i < c.slots; i++) slotsOf(headerOf(o))[i] = smallIntegerOop((int32_t)i);
    // The neighbour marks where the filler must end; a filler of the wrong length would make the
    // walk below miss it.
    oop after = heap.newObject(heap.arrayClass, 1);
    oop s = shrinkObject(o, c.to);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(s == o, c.inPlace) << c.slots << " to " << c.to;
    EXPECT_EQ(sizeCode(headerOf(s)), c.code);
    EXPECT_EQ(slotCount(headerOf(s)), c.to);
    for (uint32_t i = 0; i < c.to; i++) EXPECT_EQ(slotsOf(headerOf(s))[i], smallIntegerOop((int32_t)i));
    if (!c.inPlace) {
      EXPECT_EQ(slotCount(headerOf(o)), c.slots) << "the source keeps its size";
    }
    if (c.inPlace && c.slots != c.to) {
      newSpaceSetWalkMarkers();
      uint32_t filler = newSpaceNextObject(o);
      EXPECT_EQ(headerOf(filler)->klass, 0u);
      EXPECT_EQ(newSpaceNextObject(filler), after);
    }
    EXPECT_TRUE(verifyHeap());
  }
  oop o = heap.newObject(heap.arrayClass, 3);
  EXPECT_EQ(shrinkObject(o, 4), 0u) << "cannot grow";
  oop old = heap.oldObject(heap.arrayClass, 20);
  EXPECT_EQ(shrinkObject(old, 5), old);
  EXPECT_EQ(slotCount(headerOf(old)), 5u);
  EXPECT_TRUE(verifyHeap());
}

TEST(NewSpace, ShallowCopies) {
  TestHeap heap;
  oop young = heap.newObject(heap.arrayClass, 1);
  oop o = heap.oldObject(heap.arrayClass, 3);
  // The store is made before the immutable flag is set. The young object matters again at the end,
  // where copies outside new space inherit the reference.
  storeSlot(o, 1, young);
  headerOf(o)->flags |= FlagIsImmutable;
  assignIdentityHash(headerOf(o));
  oop c = shallowCopyInNewSpace(o);
  ASSERT_NE(c, 0u);
  EXPECT_TRUE(isNewAddress(c));
  EXPECT_EQ(headerOf(c)->flags & FlagHashMask, 0u) << "no hash";
  EXPECT_FALSE(isImmutableHeader(headerOf(c)));
  // The copy shares the referenced object and does not clone it.
  EXPECT_EQ(slotsOf(headerOf(c))[1], young);
  EXPECT_EQ(headerOf(c)->klass, heap.arrayClass);

  oop s = heap.newBytes(heap.byteStringClass, 7);
  memcpy(bytesOf(headerOf(s)), "abcdefg", 7);
  oop sc = shallowCopyInNewSpace(s);
  EXPECT_EQ(memcmp(bytesOf(headerOf(sc)), "abcdefg", 7), 0);
  EXPECT_EQ(byteSize(headerOf(sc)), 7u);

  oop ctx = heap.newObject(heap.methodContextClass, 6);
  // With a SmallInteger in the class field instead of a class, the context is refused and the copy
  // answers 0.
  headerOf(ctx)->klass = smallIntegerOop(SysOopMethodContextClass);
  EXPECT_EQ(shallowCopyInNewSpace(ctx), 0u);

  // With new space full the copy lands in old space and is remembered.
  fillEdenTo(heap, edenEnd, 0);
  fillPast(heap);
  oop oc = shallowCopyInNewSpace(o);
  ASSERT_NE(oc, 0u);
  EXPECT_TRUE(isOldAddress(oc));
  // The copy has the young object in slot 1, so it must be in the Rt; otherwise a scavenge would
  // not learn of a reference from old space.
  EXPECT_TRUE(headerOf(oc)->flags & FlagInRt);
  oop pc = shallowCopyInPermSpace(o);
  ASSERT_NE(pc, 0u);
  EXPECT_TRUE(isPermAddress(pc));
  EXPECT_TRUE(headerOf(pc)->flags & FlagInRt);
  EXPECT_TRUE(verifyHeap());
}

}  // namespace

namespace {

TEST(NewSpace, WalkOverForwardedHeaders) {
  TestHeap heap;
  // Braced initialisers are evaluated left to right, so array order is address order in eden and
  // the successor of each object is the next element.
  oop objects[] = {
    heap.newBytes(heap.byteArrayClass, 5),
    heap.newBytes(heap.byteArrayClass, 2017),
    allocLargeObject(heap.byteArrayClass, 3000, AllocBytes, 0),
    heap.newObject(heap.arrayClass, 0),
    allocFixedObject(heap.byteArrayClass, 1, AllocBytes, 0),
    heap.newObject(heap.arrayClass, 2),
  };
  oop end = edenAllocPtr;
  // A scavenge overwrote every first word with a forwarding address.
  for (oop o : objects) headerOf(o)->dataPtr = 0x40000000 | OopTagForwarded;
  size_t n = sizeof objects / sizeof objects[0];
  // With the data pointer overwritten, the step has to come from what else is stored for the
  // object. The last one must lead to the allocation pointer saved before.
  for (size_t i = 0; i < n; i++)
    EXPECT_EQ(newSpaceNextObjectForwarded(objects[i]), i + 1 < n ? objects[i + 1] : end) << i;
}

}  // namespace
