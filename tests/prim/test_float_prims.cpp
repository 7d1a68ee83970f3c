// Float and Double primitives against Python floats (floatCases.inc,
// written by genFloatCases.py), with and without IEEEFloatingPointPrimitives.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "primHarness.h"
#include "primTestHeap.h"
#include "exOption.h"
#include "mmSysOop.h"
#include "prFloat.h"

namespace {

struct FloatCase {
  uint32_t prim;
  char receiverKind;
  uint64_t receiverBits;
  char argumentKind;
  uint64_t argumentBits;
  int ieee;
  char expectedKind;
  uint64_t expectedBits;
  int ulps;
};

const FloatCase floatCases[] = {
#include "floatCases.inc"
};

// Floating-point operands are built from their bit patterns, so NaNs, infinities and signed zeros
// arrive exactly as the table gives them. A kind not listed here becomes nil.
oop makeOperand(PrimTestHeap &h, char kind, uint64_t bits) {
  switch (kind) {
  case 'F': {
    uint32_t b = (uint32_t)bits;
    float f;
    memcpy(&f, &b, 4);
    return h.newFloat(f);
  }
  case 'D': {
    double d;
    memcpy(&d, &bits, 8);
    return h.newDouble(d);
  }
  case 'I': return smallIntegerOop((int32_t)bits);
  case 'C': return h.doubleClass;
  default: return h.heap.nil;
  }
}

// The class a new result must have.
oop expectedClass(PrimTestHeap &h, const FloatCase &c, oop receiver) {
  // For these four primitives the number alone fixes the result class; the others answer an
  // instance of the receiver's class.
  if (c.prim == 560 || c.prim == 589) return h.doubleClass;
  if (c.prim == 40 || c.prim == 588) return h.floatClass;
  return classOf(receiver);
}

std::string where(const FloatCase &c) {
  char text[160];
  snprintf(text, sizeof text, "prim %u receiver %c %llx argument %c %llx ieee %d", c.prim, c.receiverKind,
           (unsigned long long)c.receiverBits, c.argumentKind, (unsigned long long)c.argumentBits, c.ieee);
  return text;
}

TEST(FloatPrimitives, AgreeWithPythonFloats) {
  PrimTestHeap h;
  for (const FloatCase &c : floatCases) {
    // Each row makes its own operands, so nothing from the previous row is needed once eden is
    // rewound.
    h.resetEden();
    IEEEFloatingPointPrimitives = c.ieee != 0;
    oop r = makeOperand(h, c.receiverKind, c.receiverBits);
    PrimOutcome o = c.argumentKind == '-' ? callPrimitiveNumber(c.prim, r)
                                          : callPrimitiveNumber(c.prim, r, {makeOperand(h, c.argumentKind, c.argumentBits)});
    std::string at = where(c);
    if (c.expectedKind == 'X') {
      EXPECT_TRUE(o.failed) << at;
      // The error is read only after a real failure, because a successful outcome has none to look
      // up.
      if (o.failed) {
        EXPECT_EQ(h.heap.primErrorIndex(o.error), 0) << at;
      }
      continue;
    }
    ASSERT_FALSE(o.failed) << at;
    switch (c.expectedKind) {
    case 'I':
      EXPECT_EQ(o.result, smallIntegerOop((int32_t)c.expectedBits)) << at;
      break;
    case 'B':
      EXPECT_EQ(o.result, c.expectedBits ? h.heap.trueObj : h.heap.falseObj) << at;
      break;
    case 'R':
      EXPECT_EQ(o.result, r) << at;
      break;
    default: {
      bool single = c.expectedKind == 'F' || c.expectedKind == 'M';
      ASSERT_TRUE(isPointerOop(o.result)) << at;
      const ObjectHeader *rh = headerOf(o.result);
      EXPECT_EQ(classOf(o.result), expectedClass(h, c, r)) << at;
      EXPECT_TRUE(rh->flags & FlagIsImmutable) << at;
      EXPECT_FALSE(hasPointers(rh)) << at;
      ASSERT_EQ(byteSize(rh), single ? 4u : 8u) << at;
      // Starting from zero leaves the upper half clear when only four bytes are copied, so a Float
      // can be compared with its 32-bit pattern as a 64-bit number.
      uint64_t got = 0;
      memcpy(&got, bytesOf(rh), single ? 4 : 8);
      if (c.expectedKind == 'M' || c.expectedKind == 'N') {
        double d;
        float f;
        memcpy(&d, &got, 8);
        memcpy(&f, &got, 4);
        // A NaN is accepted whatever its sign and payload, so expectedBits plays no part here.
        EXPECT_TRUE(single ? std::isnan(f) : std::isnan(d)) << at;
      } else {
        // Same sign and within the tolerance, in units in the last place.
        uint64_t want = c.expectedBits;
        // Neighbouring values of one sign have bit patterns that differ by one: 0x3F800000 and
        // 0x3F800001 give a gap of 1. Subtracting the smaller from the larger keeps the unsigned
        // difference from wrapping.
        uint64_t gap = got > want ? got - want : want - got;
        EXPECT_LE(gap, (uint64_t)c.ulps) << at << " got " << std::hex << got << " want " << want;
      }
    }
    }
  }
  // The option is a global, so it is put back for the tests that run after this one.
  IEEEFloatingPointPrimitives = false;
}

TEST(FloatPrimitives, SharedHelpers) {
  PrimTestHeap h;
  struct { double d; int finite; } doubles[] = {{0.0, 1}, {-1e308, 1}, {5e-324, 1}, {INFINITY, 0}, {-INFINITY, 0}, {NAN, 0}};
  for (const auto &c : doubles) EXPECT_EQ(isFiniteDouble(c.d), c.finite) << c.d;
  struct { float f; int finite; } floats[] = {{0.0f, 1}, {3.4e38f, 1}, {1e-45f, 1}, {INFINITY, 0}, {NAN, 0}};
  for (const auto &c : floats) EXPECT_EQ(isFiniteFloat(c.f), c.finite) << c.f;
  oop d = h.newDouble(0.0);
  storeDouble(-2.75, d);
  EXPECT_EQ(fetchDouble(d), -2.75);
  // The value goes to an offset of 4 in a byte array, an address that need not be aligned for a
  // double. The guard of comparison is the little-endian pattern of 1.0.
  uint8_t bytes[12] = {};
  storeCDouble(1.0, reinterpret_cast<double *>(bytes + 4));
  const uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_EQ(memcmp(bytes + 4, one, 8), 0);
}

// Bodies too short to hold a value, and receivers that are not objects,
// fail instead of being read.
TEST(FloatPrimitives, ShortBodiesAreRefused) {
  PrimTestHeap h;
  // A Float body needs four bytes and a Double body eight; these have half of that, under the
  // right class, so only a size check can refuse them.
  oop shortFloat = h.heap.newBytes(h.floatClass, 2), shortDouble = h.heap.newBytes(h.doubleClass, 4);
  oop aFloat = h.newFloat(1.0f), aDouble = h.newDouble(1.0);
  struct { uint32_t prim; oop receiver, argument; } cases[] = {
    {41, shortFloat, smallIntegerOop(1)}, {41, aFloat, shortFloat},   {51, shortFloat, 0},
    {561, shortDouble, smallIntegerOop(1)}, {561, aDouble, shortDouble}, {563, aDouble, shortDouble},
    {571, shortDouble, 0},                {41, smallIntegerOop(3), aFloat}, {560, h.heap.nil, smallIntegerOop(1)},
    {603, smallIntegerOop(4), 0},
  };
  for (const auto &c : cases) {
    // An argument of 0 in the table marks a primitive called with the receiver alone.
    PrimOutcome o = c.argument ? callPrimitiveNumber(c.prim, c.receiver, {c.argument}) : callPrimitiveNumber(c.prim, c.receiver);
    EXPECT_TRUE(o.failed) << c.prim;
  }
}

}  // namespace
