// The conversions and error objects of other layers that the memory
// manager's primitives rely on.
#include <gtest/gtest.h>
#include "testHeap.h"
#include "exPrimUtil.h"
#include "prIntegerConversion.h"
#include "mmSysOop.h"

namespace {

// A LargeNegativeInteger of magnitude 0x01020304.
oop largeNegative(TestHeap &heap) {
  // The body holds the magnitude least significant byte first, so {4, 3, 2, 1} reads as 1 * 2^24 +
  // 2 * 2^16 + 3 * 2^8 + 4 = 0x01020304.
  oop o = heap.newBytes(heap.largeNegativeClass, 4);
  const uint8_t magnitude[4] = {4, 3, 2, 1};
  for (uint32_t i = 0; i < 4; i++) bytesOf(headerOf(o))[i] = magnitude[i];
  return o;
}

TEST(ForeignHelpers, Uint64ToInteger) {
  TestHeap heap;
  // A count of 0 bytes means the value still fits a SmallInteger, the largest being 2^29 - 1.
  // Above that the body is only as long as the value needs: 2^32 takes 5 bytes and 2^48 takes 7.
  struct { uint64_t v; int bytes; } cases[] = {
    {0, 0}, {(1u << 29) - 1, 0}, {1u << 29, 4}, {0xFFFFFFFFull, 4}, {1ull << 32, 5},
    {0x123456789AULL, 5}, {1ull << 48, 7}, {0xFFFFFFFFFFFFFFFFull, 8},
  };
  for (auto &c : cases) {
    oop o = uint64ToInteger((uint32_t)c.v, (uint32_t)(c.v >> 32));
    if (c.bytes == 0) {
      EXPECT_EQ(o, smallIntegerOop((int32_t)c.v));
      continue;
    }
    ASSERT_TRUE(isPointerOop(o));
    EXPECT_EQ(headerOf(o)->klass, heap.largePositiveClass);
    EXPECT_EQ(byteSize(headerOf(o)), (uint32_t)c.bytes) << c.v;
    uint64_t back = 0;
    EXPECT_EQ(oopToCInteger(&back, o, 1, 8), 1);
    EXPECT_EQ(back, c.v);
  }
}

TEST(ForeignHelpers, OopToCInteger) {
  TestHeap heap;
  oop four = uint64ToInteger(0x80000000u, 0);
  oop five = uint64ToInteger(0, 1);
  oop negative = largeNegative(heap);
  // A SmallInteger gives 32 bits even at width 8, so -1 reads back as 0xFFFFFFFF, whereas a large
  // negative is extended to all 64 bits. Width 1 keeps the low byte: 300 becomes 44. Refused are
  // 2^32 at width 4, nil, and the width 3.
  struct { oop v; uint32_t width; int ok; uint64_t value; } cases[] = {
    {smallIntegerOop(-1), 8, 1, 0xFFFFFFFFull},
    {smallIntegerOop(-1), 4, 1, 0xFFFFFFFFull},
    {smallIntegerOop(300), 1, 1, 300 & 0xFF},
    {characterOop(0x263A), 2, 1, 0x263A},
    {four, 4, 1, 0x80000000u},
    {five, 4, 0, 0},
    {five, 8, 1, 1ull << 32},
    {negative, 8, 1, (uint64_t)-(int64_t)0x01020304},
    {heap.nil, 4, 0, 0},
    {smallIntegerOop(1), 3, 0, 0},
  };
  for (auto &c : cases) {
    uint64_t out = 0;
    EXPECT_EQ(oopToCInteger(&out, c.v, 1, c.width), c.ok) << std::hex << c.v << " width " << c.width;
    if (c.ok) {
      EXPECT_EQ(out, c.value) << std::hex << c.v;
    }
  }
}

TEST(ForeignHelpers, ErrorWithArgument) {
  TestHeap heap;
  oop element = primitiveError(PrimErrNoMemory);
  EXPECT_EQ(errorWithArgument(element, 0), element) << "no argument: the shared element";
  // An element that is not a pointer object cannot be copied, so it comes back as it is and the
  // argument is dropped.
  EXPECT_EQ(errorWithArgument(smallIntegerOop(2), smallIntegerOop(5)), smallIntegerOop(2));
  oop copy = errorWithArgument(element, smallIntegerOop(77));
  EXPECT_NE(copy, element);
  EXPECT_EQ(slotsOf(headerOf(copy))[0], smallIntegerOop(77));
  // The copy must still be recognised as the same error, although its first slot now differs from
  // the shared element's.
  EXPECT_EQ(heap.primErrorIndex(copy), PrimErrNoMemory);
  EXPECT_EQ(slotsOf(headerOf(element))[0], heap.nil) << "the template is unchanged";
}

}  // namespace
