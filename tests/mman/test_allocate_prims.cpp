// Instantiation and copying primitives: answers and failure orders.
#include <gtest/gtest.h>
#include "testHeap.h"
#include "primHarness.h"
#include "mmVerify.h"
#include "mmSysOop.h"
#include "mmAllocate.h"
#include "mmNewSpace.h"
#include "mmSpaces.h"
#include "mmFixed.h"
#include "mmLarge.h"

namespace {

// Calls the allocation and copying primitives by number and checks either the index of the error
// or the header of the object answered. The test framework builds a new fixture for each test, so
// each starts with its own heap, and SetUp registers the primitives before the first call.
// Failures pass through failIndex, which turns an error object into its table index, while
// successful answers are read directly through headerOf. Each test ends by verifying the heap, so
// a call that gives the right answer but damages the heap still fails.
struct AllocatePrims : ::testing::Test {
  TestHeap heap;
  void SetUp() override { registerAllocationPrimitives(); }
  // Answers -1 for a call that succeeded, so a row that expects an error also fails when the
  // primitive wrongly goes through.
  int failIndex(const PrimOutcome &out) { return out.failed ? heap.primErrorIndex(out.error) : -1; }
};

TEST_F(AllocatePrims, FailureOrders) {
  // tooMany is one above the limit of 0x10000000 yet still a SmallInteger, so it is the range
  // check and not the type check that refuses it.
  oop negative = smallIntegerOop(-1), tooMany = smallIntegerOop(0x10000001), ok = smallIntegerOop(3);
  // The counterpart to the 1044 rows: a receiver whose body is in fixed space, which that
  // primitive must accept.
  oop fixedReceiver = allocFixedObject(heap.byteArrayClass, 4, AllocBytes, 0);
  // Some rows have two faults at once to pin down which is checked first: 71 on pointClass with a
  // negative count must report the receiver, and so must 1045 on arrayClass.
  struct { uint32_t prim; oop r; std::initializer_list<oop> args; int fail; const char *what; } cases[] = {
    {70, heap.arrayClass, {}, PrimErrBadReceiver, "70 indexable class"},
    {70, smallIntegerOop(1), {}, PrimErrBadReceiver, "70 receiver no class"},
    {71, heap.pointClass, {ok}, PrimErrBadReceiver, "71 class not indexable"},
    {71, heap.pointClass, {negative}, PrimErrBadReceiver, "71 receiver before the count"},
    {71, heap.arrayClass, {negative}, PrimErrBadArgument, "71 negative"},
    {71, heap.arrayClass, {tooMany}, PrimErrBadArgument, "71 above 0x10000000"},
    {71, heap.arrayClass, {heap.nil}, PrimErrBadArgument, "71 not a SmallInteger"},
    {320, heap.arrayClass, {}, PrimErrBadReceiver, "320 indexable class"},
    {321, heap.pointClass, {ok}, PrimErrBadReceiver, "321 class not indexable"},
    {321, heap.arrayClass, {negative}, PrimErrBadArgument, "321 negative"},
    {460, heap.arrayClass, {ok}, PrimErrBadReceiver, "460 not weak"},
    {460, heap.ephemeronClass, {ok}, PrimErrBadReceiver, "460 ephemeron"},
    {460, heap.weakArrayClass, {characterOop(2)}, PrimErrBadArgument, "460 bad count"},
    {1040, heap.arrayClass, {ok}, PrimErrBadReceiver, "1040 pointer class"},
    {1040, heap.pointClass, {ok}, PrimErrBadReceiver, "1040 not indexable"},
    {1040, heap.byteArrayClass, {negative}, PrimErrBadArgument, "1040 negative"},
    {1045, heap.arrayClass, {negative}, PrimErrBadReceiver, "1045 class first"},
    {1046, heap.arrayClass, {ok}, PrimErrBadReceiver, "1046 pointer class"},
    {1046, heap.byteStringClass, {tooMany}, PrimErrBadArgument, "1046 too many"},
    {1041, smallIntegerOop(0), {}, PrimErrBadReceiver, "1041 immediate"},
    {1044, characterOop(0), {}, PrimErrBadReceiver, "1044 immediate"},
    {1044, heap.newBytes(heap.byteArrayClass, 4), {}, PrimErrBadReceiver, "1044 body not fixed"},
  };
  for (auto &c : cases) EXPECT_EQ(failIndex(callPrimitiveNumber(c.prim, c.r, c.args)), c.fail) << c.what;
  EXPECT_FALSE(callPrimitiveNumber(1044, fixedReceiver).failed);
  EXPECT_TRUE(verifyHeap());
}

TEST_F(AllocatePrims, Answers) {
  PrimOutcome p = callPrimitiveNumber(70, heap.ephemeronClass);
  ASSERT_FALSE(p.failed);
  EXPECT_TRUE(isEphemeronHeader(headerOf(p.result)));
  // Primitive 70 takes no count, so the two slots come from the class alone.
  EXPECT_EQ(slotCount(headerOf(p.result)), 2u);

  p = callPrimitiveNumber(71, heap.byteArrayClass, {smallIntegerOop(2016)});
  ASSERT_FALSE(p.failed);
  EXPECT_EQ(byteSize(headerOf(p.result)), 2016u);
  p = callPrimitiveNumber(71, heap.byteStringClass, {smallIntegerOop(1025)});
  EXPECT_EQ(sizeCode(headerOf(p.result)), SizeLarge) << "a large body when there is room";

  p = callPrimitiveNumber(460, heap.weakArrayClass, {smallIntegerOop(4)});
  ASSERT_FALSE(p.failed);
  // The mask picks bits 31, 30 and 14; the first and last must be set and bit 30 clear.
  EXPECT_EQ(headerOf(p.result)->flags & 0xC0004000, 0x80004000u);

  p = callPrimitiveNumber(1040, heap.byteArrayClass, {smallIntegerOop(10)});
  ASSERT_FALSE(p.failed);
  EXPECT_EQ(sizeCode(headerOf(p.result)), SizeFixed);
  EXPECT_EQ(callPrimitiveNumber(1041, p.result).result, heap.trueObj);
  PrimOutcome address = callPrimitiveNumber(1044, p.result);
  ASSERT_FALSE(address.failed);
  uint32_t body = headerOf(p.result)->dataPtr;
  // An address below 2^29 fits a SmallInteger; a higher one comes back as a large positive integer
  // whose first four bytes hold it. Where the body lands decides which branch runs.
  if (body < (1u << 29)) {
    EXPECT_EQ(address.result, smallIntegerOop((int32_t)body));
  } else {
    EXPECT_EQ(headerOf(address.result)->klass, heap.largePositiveClass);
    EXPECT_EQ(*reinterpret_cast<uint32_t *>(bytesOf(headerOf(address.result))), body);
  }
  EXPECT_EQ(callPrimitiveNumber(1041, heap.newBytes(heap.byteArrayClass, 3)).result, heap.falseObj);

  // Immediates have no body to copy, so both copying primitives answer the receiver itself.
  EXPECT_EQ(callPrimitiveNumber(532, smallIntegerOop(9)).result, smallIntegerOop(9));
  EXPECT_EQ(callPrimitiveNumber(533, characterOop(9)).result, characterOop(9));
  oop ctx = heap.newObject(heap.methodContextClass, 6);
  // A SmallInteger in place of the class is what marks this context as married.
  headerOf(ctx)->klass = smallIntegerOop(SysOopMethodContextClass);
  p = callPrimitiveNumber(532, ctx);
  EXPECT_EQ(failIndex(p), PrimErrNoMemory) << "a married context cannot be copied";
  // Six slots of 4 bytes make the 24 reported.
  EXPECT_EQ(slotsOf(headerOf(p.error))[0], smallIntegerOop(24)) << "carries the byte size";
  EXPECT_TRUE(verifyHeap());
}

TEST_F(AllocatePrims, NoSpaceCarriesTheSize) {
  // The last column is the body size in bytes: 0x10000000 slots of 4 bytes give 0x40000000, while
  // byte classes need as many bytes as elements. All counts are within the accepted range, so the
  // calls get past the argument check and fail for want of space.
  struct { uint32_t prim; oop klass; int32_t n; uint32_t bytes; } cases[] = {
    {71, heap.arrayClass, 0x10000000, 0x40000000},
    {1040, heap.byteArrayClass, 0x10000000, 0x10000000},
    {1046, heap.byteArrayClass, 0x0FFFFFFF, 0x0FFFFFFF},
  };
  for (auto &c : cases) {
    PrimOutcome p = callPrimitiveNumber(c.prim, c.klass, {smallIntegerOop(c.n)});
    ASSERT_EQ(failIndex(p), PrimErrNoMemory) << c.prim;
    oop size = slotsOf(headerOf(p.error))[0];
    // The same 2^29 boundary as for addresses: 0x10000000 is carried as a SmallInteger, 0x40000000
    // as a large integer read from its bytes.
    if (c.bytes < (1u << 29)) {
      EXPECT_EQ(size, smallIntegerOop((int32_t)c.bytes)) << c.prim;
    } else {
      EXPECT_EQ(*reinterpret_cast<uint32_t *>(bytesOf(headerOf(size))), c.bytes) << c.prim;
    }
    // The size is written into slot 0 of the error, so each failure needs an object of its own.
    EXPECT_NE(p.error, primitiveError(PrimErrNoMemory)) << "a copy, not the shared element";
  }
  EXPECT_TRUE(verifyHeap());
}

}  // namespace
