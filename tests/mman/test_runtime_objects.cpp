// Objects the run-time makes for frames (contexts and stack Arrays) and its
// stores into suspended activations, checked against the memory manager's
// rules: each object lands where allocation places it, the heap verifies,
// and an old object that receives a new reference is remembered.
#include <gtest/gtest.h>
#include "testHeap.h"
#include "mmVerify.h"
#include "mmSysOop.h"
#include "mmNewSpace.h"
#include "mmSpaces.h"
#include "mmRemember.h"
#include "vmFrame.h"
#include "vmInterrupt.h"
#include "vmObjAlloc.h"
#include "vmPrimitive.h"

namespace {

// Allocates byte objects until exactly `left` bytes remain below limit.
void fillEdenTo(TestHeap &heap, uint32_t limit, uint32_t left) {
  // The loop must land on zero exactly, because the difference is unsigned and would wrap around
  // if an object overshot the mark.
  while (limit - edenAllocPtr - left > 0) {
    uint32_t gap = limit - edenAllocPtr - left;
    uint32_t need = gap > 1024 ? 1024 : gap;
    ASSERT_GE(need, 12u);
    // An object needs at least its 12-byte header, so a smaller remainder could never be filled.
    // With a gap of 1032, taking 1024 would leave 8; taking 1012 leaves 20, which the next round
    // uses up.
    if (gap - need > 0 && gap - need < 12) need -= 12;
    ASSERT_NE(allocNewObject(heap.byteArrayClass, 0, need - 12, AllocBytes, 0), 0u);
  }
}

// Fills the past space in the same way but need not hit the end exactly: it stops when fewer than
// 12 bytes remain, too few for any object. The size of the last piece is rounded down to whole
// words.
void fillPast(TestHeap &heap) {
  while (pastSpace.end - pastSpace.top >= 12) {
    uint32_t gap = pastSpace.end - pastSpace.top;
    uint32_t need = gap > 1024 ? 1024 : gap & ~3u;
    if (gap - need > 0 && gap - need < 12) need -= 12;
    ASSERT_NE(allocPastObject(heap.byteArrayClass, 0, need - 12, AllocBytes, 0), 0u);
  }
}

enum Where { InEden, InEdenReserve, InPast, InOld };

// Goes by the header's address alone. The ranges include their start and exclude their end, and an
// address outside all three counts as old without being tested further.
Where placeOf(oop o) {
  if (o >= edenStart && o < edenSoftLimit) return InEden;
  if (o >= edenSoftLimit && o < edenEnd) return InEdenReserve;
  if (o >= pastSpace.start && o < pastSpace.end) return InPast;
  return InOld;
}

TEST(RuntimeObjects, ContextsAndStackArraysWhereverAllocationPlacesThem) {
  // The order matters: the test fills eden for every value from EdenFull upwards, and that
  // includes NewSpaceFull.
  enum Fill { Roomy, SoftLimitLeft, EdenFull, NewSpaceFull };
  // The 36 and 32 byte rows bracket the soft limit. A context that ends exactly on it posts
  // nothing; with four bytes less room it runs across, still starts below the limit and so counts
  // as InEden, but posts the scavenge.
  struct {
    Fill fill;
    uint32_t left;      // bytes left below the soft limit (SoftLimitLeft)
    int slots;          // -1: a context
    Where where;
    bool posts;
    const char *what;
  } cases[] = {
    {Roomy, 0, -1, InEden, false, "a context bumped into eden"},
    {Roomy, 0, 12, InEden, false, "a stack Array of 12 slots"},
    {Roomy, 0, 503, InEden, false, "503 slots: the largest inline body"},
    {Roomy, 0, 504, InEden, false, "504 slots: an extended body"},
    {SoftLimitLeft, 36, -1, InEden, false, "a context that reaches the soft limit exactly"},
    {SoftLimitLeft, 32, -1, InEden, true, "a context that passes it posts the scavenge"},
    {SoftLimitLeft, 0, 12, InEdenReserve, true, "an Array with eden at its soft limit"},
    {EdenFull, 0, -1, InPast, true, "eden full: the past space"},
    {NewSpaceFull, 0, -1, InOld, true, "new space full: old space"},
    {NewSpaceFull, 0, 600, InOld, true, "a big stack Array in old space"},
  };
  for (auto &c : cases) {
    TestHeap heap;
    if (c.fill == SoftLimitLeft) fillEdenTo(heap, edenSoftLimit, c.left);
    if (c.fill >= EdenFull) fillEdenTo(heap, edenEnd, 0);
    if (c.fill == NewSpaceFull) fillPast(heap);
    // The filling can itself run past the soft limit and post a scavenge. Clearing here means that
    // only the allocation under test is judged.
    clearInterrupts();
    oop o = c.slots < 0 ? vmAllocContext(heap.methodContextClass) : vmAllocArray((uint32_t)c.slots);
    ASSERT_NE(o, 0u) << c.what;
    ObjectHeader *h = headerOf(o);
    EXPECT_EQ(placeOf(o), c.where) << c.what;
    EXPECT_EQ(vmInterruptTest(InterruptScavenge), c.posts) << c.what;
    EXPECT_EQ(h->klass, c.slots < 0 ? heap.methodContextClass : heap.arrayClass) << c.what;
    uint32_t slots = c.slots < 0 ? (uint32_t)CtxSlots : (uint32_t)c.slots;
    EXPECT_TRUE(hasPointers(h)) << c.what;
    ASSERT_EQ(slotCount(h), slots) << c.what;
    // Every slot has to hold nil from the start, since the verifier and the collector read all of
    // them as references.
    for (uint32_t i = 0; i < slots; i++) ASSERT_EQ(slotsOf(h)[i], heap.nil) << c.what << ": slot " << i;
    EXPECT_TRUE(verifyHeap()) << c.what;
  }
}

TEST(RuntimeObjects, StoresIntoSuspendedContextsAreRemembered) {
  enum Kind { NewObject, OldObject, Immediate };
  struct {
    bool stackOld;
    Kind value;
    bool remembered;
    const char *what;
  } cases[] = {
    {true, NewObject, true, "old stack Array, new value"},
    {true, OldObject, false, "old stack Array, old value"},
    {true, Immediate, false, "old stack Array, SmallInteger"},
    {false, NewObject, false, "new stack Array, new value"},
  };
  for (auto &c : cases) {
    TestHeap heap;
    oop stack = c.stackOld ? heap.oldObject(heap.arrayClass, 12) : heap.newObject(heap.arrayClass, 12);
    // The context is old in every case and only its stack Array changes space, so the outcome
    // depends on the Array that receives the value.
    oop context = heap.oldObject(heap.methodContextClass, CtxSlots);
    oop *s = slotsOf(headerOf(context));
    s[CtxStack] = stack;
    s[CtxStackp] = smallIntegerOop(3);
    s[CtxPc] = smallIntegerOop(9);
    // The slots above were written directly. Only the stack reference needs the check, because the
    // other two values are SmallIntegers.
    storeCheck(context, stack);
    oop value = c.value == NewObject   ? heap.newObject(heap.arrayClass, 1)
                : c.value == OldObject ? heap.oldObject(heap.arrayClass, 1)
                                       : smallIntegerOop(7);
    ctxStoreStackSlot(context, value, 1);
    // With stackp at 3, the top of the stack is the third slot, index 2. The same call moves the
    // saved pc from 9 back to 5.
    EXPECT_EQ(slotsOf(headerOf(stack))[2], value) << c.what;
    EXPECT_EQ(ctxFetchStackTop(context), value) << c.what;
    EXPECT_EQ(s[CtxPc], smallIntegerOop(5)) << c.what << ": a failed primitive resumes after its call";
    // The entry must be for the stack Array, the object that now holds the reference, and not
    // merely for the context that leads to it.
    EXPECT_EQ((headerOf(stack)->flags & FlagInRt) != 0, c.remembered) << c.what;
    EXPECT_TRUE(verifyHeap()) << c.what;
  }
}

}  // namespace
