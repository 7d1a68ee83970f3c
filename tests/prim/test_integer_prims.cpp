// SmallInteger and LargeInteger primitives against Python integers
// (integerCases.inc, written by genIntegerCases.py).
#include <gtest/gtest.h>
#include "primHarness.h"
#include "primTestHeap.h"
#include "mmSysOop.h"
#include "prIntegerConversion.h"
#include "vmInterrupt.h"
#include "mmNewSpace.h"
#include "mmSpaces.h"
#include "mmVerify.h"

namespace {

// Operands are signed hexadecimal for PrimTestHeap::integer(). The expected text is what
// outcomeText() gives, optionally after a mark: '~' leaves the sign open, and "L:" demands a
// LargeInteger object.
struct IntegerCase {
  uint32_t prim;
  const char *receiver, *argument, *expected;
};

const IntegerCase integerCases[] = {
#include "integerCases.inc"
};

// A failure becomes '!' and its error index, such as !3. No text from describe() starts with '!',
// so a failure cannot be taken for a value.
std::string outcomeText(PrimTestHeap &h, const PrimOutcome &o) {
  if (o.failed) return "!" + std::to_string(h.heap.primErrorIndex(o.error));
  return h.describe(o.result);
}

TEST(IntegerPrimitives, AgreeWithPythonIntegers) {
  PrimTestHeap h;
  for (const IntegerCase &c : integerCases) {
    h.resetEden();
    oop r = h.integer(c.receiver), a = h.integer(c.argument);
    PrimOutcome o = callPrimitiveNumber(c.prim, r, {a});
    std::string got = outcomeText(h, o), want = c.expected;
    std::string where = std::to_string(c.prim) + " " + c.receiver + " " + c.argument;
    if (want[0] == '~') {
      // Sign left open: magnitudes must agree.
      want = want.substr(1);
      // The table gives no sign after '~', so a minus in the answer is removed before comparing.
      if (!got.empty() && got[0] == '-') got = got.substr(1);
    } else if (want.compare(0, 2, "L:") == 0) {
      want = want.substr(2);
      // The answer must be an object even if its value would fit a SmallInteger, so the normal
      // form test is left out for these rows.
      EXPECT_FALSE(o.failed || isSmallInteger(o.result)) << where;
    } else if (!o.failed && (isSmallInteger(o.result) || isPointerOop(o.result))) {
      // Without a mark, an Integer answer must be in normal form; comparisons answer one of the
      // two booleans instead.
      EXPECT_TRUE(h.inNormalForm(o.result) || o.result == h.heap.trueObj || o.result == h.heap.falseObj) << where;
    }
    EXPECT_EQ(got, want) << where;
    // Operands are never written.
    EXPECT_EQ(h.describe(r), c.receiver) << where;
    // The operands are compared as text, so the table must write them as describe() does, in lower
    // case and without leading zeros.
    EXPECT_EQ(h.describe(a), c.argument) << where;
  }
}

// Cases worked out by hand from the definitions of the operations.
TEST(IntegerPrimitives, WorkedExamples) {
  PrimTestHeap h;
  // The signs separate the kinds of division: for -7 and 2, primitive 12 rounds down to -4 with
  // remainder 1 from 11, while 13 cuts off to -3. Primitive 10 accepts exact quotients only, so 7
  // by 2 fails. Dividing -2^29 by -1 gives 2^29, one past the largest SmallInteger, and fails in
  // 10, 12 and 13. Shifting 1 by 29 fails in 17 but gives a LargeInteger in 58. For 38, 3 * 2^40
  // and 9 * 2^35 share the divisor 3 * 2^35.
  struct { uint32_t prim; const char *receiver, *argument, *want; } cases[] = {
    {1, "0x1fffffff", "0x1", "!0"},          {55, "0x1fffffff", "0x1", "0x20000000"},
    {56, "0x3", "0xa", "0x7"},               {11, "-0x7", "0x2", "0x1"},
    {11, "0x7", "-0x2", "-0x1"},             {11, "-0x6", "0x2", "0x0"},
    {12, "-0x7", "0x2", "-0x4"},             {12, "0x7", "-0x2", "-0x4"},
    {12, "0x0", "-0x3", "0x0"},              {13, "-0x7", "0x2", "-0x3"},
    {10, "-0x20000000", "-0x1", "!0"},       {12, "-0x20000000", "-0x1", "!0"},
    {13, "-0x20000000", "-0x1", "!0"},       {10, "0x7", "0x2", "!0"},
    {17, "0x1", "0x1c", "0x10000000"},       {17, "0x1", "0x1d", "!3"},
    {58, "0x1", "0x1d", "0x20000000"},       {17, "0x0", "0x64", "0x0"},
    {58, "0x0", "0x64", "0x0"},              {17, "-0x1", "-0x28", "-0x1"},
    {17, "0x5", "-0x28", "0x0"},             {17, "-0x10000000", "0x1", "-0x20000000"},
    {58, "-0x10000000", "0x1", "-0x20000000"},
    {22, "0x20000000", "0x1", "0x1fffffff"}, {21, "-0x20000001", "0x1", "-0x20000000"},
    {29, "0x10000000000", "0x0", "0x0"},     {29, "0x100000000", "0x100000000", "0x10000000000000000"},
    {30, "0x10000000000", "0x3", "!0"},      {30, "0x30000000000", "0x3", "0x10000000000"},
    {30, "0x10000000000", "0x0", "!0"},      {31, "-0x10000000000", "0x3", "!0"},
    {32, "0x10000000000", "-0x3", "!0"},     {31, "-0x10000000000", "-0x3", "-0x1"},
    {33, "-0x10000000000", "0x3", "-0x5555555555"},
    {34, "-0x10000000000", "-0x1", "-0x10000000000"}, {35, "0x10000000000", "-0x1", "-0x1"},
    {36, "0x10000000000", "0x10000000000", "0x0"},   {37, "0x10000000000", "-0x29", "0x0"},
    {37, "-0x10000000000", "-0x1", "!0"},
    {38, "0x30000000000", "0x4800000000", "0x1800000000"}, {38, "0x30000000000", "0x0", "0x30000000000"},
    {39, "0x0", "0x0", "0x0"},               {39, "-0xc", "0x12", "0x6"},
  };
  for (const auto &c : cases) {
    h.resetEden();
    PrimOutcome o = callPrimitiveNumber(c.prim, h.integer(c.receiver), {h.integer(c.argument)});
    EXPECT_EQ(outcomeText(h, o), c.want) << c.prim << " " << c.receiver << " " << c.argument;
  }
  // Under 58 the product of k + n > 29 bits is an object even when it is -2^29.
  PrimOutcome o = callPrimitiveNumber(58, smallIntegerOop(-(1 << 28)), {smallIntegerOop(1)});
  ASSERT_FALSE(o.failed);
  // The form of this answer is checked directly because inNormalForm() would reject it: the value
  // -2^29 fits a SmallInteger.
  EXPECT_TRUE(isPointerOop(o.result));
  EXPECT_EQ(byteSize(headerOf(o.result)), 4u);
  // 2^32 * 2^32 takes nine bytes, the top one 1.
  o = callPrimitiveNumber(29, h.integer("0x100000000"), {h.integer("0x100000000")});
  ASSERT_TRUE(isPointerOop(o.result));
  EXPECT_EQ(byteSize(headerOf(o.result)), 9u);
  EXPECT_EQ(bytesOf(headerOf(o.result))[8], 1);
}

// Takes every byte left in a new-space area with one byte object.
void fillArea(PrimTestHeap &h, uint32_t top, uint32_t end) {
  // The 16 bytes held back are what the object takes besides its body. With fewer than 16 left,
  // the unsigned subtraction would wrap to a huge size, so such a remainder stays unfilled.
  if (end - top >= 16) h.heap.newBytes(h.heap.byteArrayClass, end - top - 16);
}

// Results made in eden, in the past space and in old space, shrunk in place
// or copied when they lose their top bytes, leave a heap that verifies.
TEST(IntegerPrimitives, ResultsInEverySpaceStayWellFormed) {
  // Two digits make a byte, so ones2015 fills 2015 bytes. The powers have that many zero bytes
  // below a top byte of 1: power2015 takes 2016 bytes and becomes ones2015 when 1 is subtracted,
  // losing its top byte.
  std::string ones2015 = "0x" + std::string(4030, 'f'), ones2016 = "0x" + std::string(4032, 'f');
  std::string power2015 = "0x1" + std::string(4030, '0'), power2016 = "0x1" + std::string(4032, '0');
  for (int placement = 0; placement < 3; placement++) {
    PrimTestHeap h;
    // The operands are made before any area is filled, so the placement decides only where the
    // results go.
    oop a = h.integer(power2016), b = h.integer(power2015), c = h.integer(ones2016);
    // The filling adds up: placement 0 leaves eden open, 1 closes eden so that results go to the
    // past space, and 2 closes both so that they go to old space.
    if (placement >= 1) fillArea(h, edenAllocPtr, edenEnd);
    if (placement >= 2) fillArea(h, pastSpace.top, pastSpace.end);
    struct { uint32_t prim; oop receiver, argument; std::string want; } cases[] = {
      {22, a, smallIntegerOop(1), ones2016},   // shrunk in place past 2015 bytes
      {22, b, smallIntegerOop(1), ones2015},   // copied: the size moves into the header
      {21, c, smallIntegerOop(1), power2016},
      {22, c, c, "0x0"},
      {37, b, smallIntegerOop(-8), "0x1" + std::string(4028, '0')},
      {33, c, c, "0x1"},
    };
    for (const auto &k : cases) {
      PrimOutcome o = callPrimitiveNumber(k.prim, k.receiver, {k.argument});
      ASSERT_FALSE(o.failed) << placement << " " << k.prim;
      EXPECT_EQ(h.describe(o.result), k.want) << placement << " " << k.prim;
      EXPECT_TRUE(h.inNormalForm(o.result)) << placement << " " << k.prim;
      // The answers 0 and 1 are SmallIntegers with no address, so only pointer results are tested
      // for their space.
      if (placement == 2 && isPointerOop(o.result)) {
        EXPECT_FALSE(isNewAddress(o.result)) << k.prim;
      }
    }
    EXPECT_TRUE(verifyHeap()) << placement;
  }
}

// Arguments that are no Integer, in each primitive's own failure code.
TEST(IntegerPrimitives, RefuseOtherArguments) {
  PrimTestHeap h;
  oop big = h.integer("0x10000000000"), other = h.integer("-0x10000000000");
  oop string = h.heap.newBytes(h.heap.byteStringClass, 3);
  oop character = characterOop(65);
  // The expected index depends on the primitive and not just on the argument: division by zero
  // gives 3 in primitive 10 but 0 in 30. A LargeInteger counts as a wrong argument where a
  // SmallInteger is required, as in 9, 58 and the shift count of 37.
  struct { uint32_t prim; oop receiver, argument; int error; } cases[] = {
    {1, smallIntegerOop(1), h.heap.nil, 3},   {3, smallIntegerOop(1), string, 3},
    {9, smallIntegerOop(1), big, 3},          {10, smallIntegerOop(1), smallIntegerOop(0), 3},
    {17, smallIntegerOop(1), character, 3},   {55, smallIntegerOop(1), h.heap.nil, 3},
    {58, smallIntegerOop(1), big, 3},         {21, big, h.heap.nil, 3},
    {23, big, string, 3},                     {29, big, character, 3},
    {33, big, h.heap.nil, 3},                 {36, big, string, 3},
    {37, big, big, 0},                        {37, big, h.heap.nil, 0},
    {38, big, other, 0},                      {38, big, h.heap.nil, 0},
    {39, smallIntegerOop(4), big, 0},         {30, big, smallIntegerOop(0), 0},
  };
  for (const auto &c : cases) {
    PrimOutcome o = callPrimitiveNumber(c.prim, c.receiver, {c.argument});
    EXPECT_TRUE(o.failed) << c.prim;
    EXPECT_EQ(h.heap.primErrorIndex(o.error), c.error) << c.prim;
  }
}

TEST(IntegerPrimitives, MakePointFromAnyTwoObjects) {
  PrimTestHeap h;
  PrimOutcome o = callPrimitiveNumber(18, smallIntegerOop(3), {h.heap.nil});
  ASSERT_FALSE(o.failed);
  EXPECT_EQ(classOf(o.result), h.heap.pointClass);
  // Two slots of four bytes: the receiver goes first and the argument second, and nil shows that
  // the argument need not be a number.
  ASSERT_EQ(byteSize(headerOf(o.result)), 8u);
  EXPECT_EQ(slotsOf(headerOf(o.result))[0], smallIntegerOop(3));
  EXPECT_EQ(slotsOf(headerOf(o.result))[1], h.heap.nil);
}

// A shift too large to allocate fails with the byte count it needed.
TEST(IntegerPrimitives, HugeShiftReportsNeededBytes) {
  PrimTestHeap h;
  PrimOutcome o = callPrimitiveNumber(58, smallIntegerOop(1), {smallIntegerOop(1 << 28)});
  ASSERT_TRUE(o.failed);
  EXPECT_EQ(h.heap.primErrorIndex(o.error), 1);
  // Shifting 1 left by 2^28 needs 2^28 + 1 bits. Adding 7 before dividing by 8 rounds up to
  // 33554433 bytes, which the error object carries in its first slot.
  EXPECT_EQ(slotsOf(headerOf(o.error))[0], smallIntegerOop(((1 << 28) + 1 + 7) / 8));
  // The count here is the largest SmallInteger, and 37 refuses it with the general index 0 where
  // 58 gave index 1.
  o = callPrimitiveNumber(37, h.integer("0x10000000000"), {smallIntegerOop((1 << 29) - 1)});
  ASSERT_TRUE(o.failed);
  EXPECT_EQ(h.heap.primErrorIndex(o.error), 0);
}

// Shortcuts answer the receiver itself.
TEST(IntegerPrimitives, ShiftByZeroAnswersTheReceiver) {
  PrimTestHeap h;
  oop big = h.integer("0x10000000000");
  // Comparing the oops, not their values, shows that no copy was made.
  EXPECT_EQ(callPrimitiveNumber(37, big, {smallIntegerOop(0)}).result, big);
}

// Operands that are not in normal form (zero bytes on top, an empty body)
// are read by their value.
TEST(IntegerPrimitives, ReadPaddedOperandsByValue) {
  PrimTestHeap h;
  // The length is given because the literal contains zero bytes, where a plain C string would end.
  // The low byte comes first, so these nine bytes have the value 5.
  oop padded = h.largeObject(false, std::string("\x05\x00\x00\x00\x00\x00\x00\x00\x00", 9));
  oop empty = h.largeObject(true, "");
  oop twoWords = h.integer("0x100000000000000000001");
  // The padded 5 must give 6 when 1 is added and 0x19, or 25, when multiplied by itself. Seven
  // zero bytes count as a zero divisor and fail, and the empty negative body equals 0.
  struct { uint32_t prim; oop receiver, argument; const char *want; } cases[] = {
    {21, padded, smallIntegerOop(1), "0x6"},
    {29, padded, padded, "0x19"},
    {33, twoWords, padded, "0x33333333333333333333"},
    {31, twoWords, h.largeObject(false, std::string("\x00\x00\x00\x00\x00\x00\x00", 7)), "!0"},
    {21, empty, smallIntegerOop(-7), "-0x7"},
    {27, empty, smallIntegerOop(0), "T"},
    {35, empty, smallIntegerOop(-2), "-0x2"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(outcomeText(h, callPrimitiveNumber(c.prim, c.receiver, {c.argument})), c.want) << c.prim;
  }
}

// int64ToInteger and uint64ToInteger at the SmallInteger and word limits;
// oopToCInteger of the forms it takes and refuses.
TEST(IntegerConversions, LimitsAndForms) {
  PrimTestHeap h;
  // The values sit on both sides of each SmallInteger limit and at the ends of the 64-bit range.
  // With isUnsigned set, -1 stands for 2^64 - 1.
  struct { int64_t v; bool isUnsigned; const char *want; } toInteger[] = {
    {(1 << 29) - 1, true, "0x1fffffff"},   {1 << 29, true, "0x20000000"},
    {-(1 << 29), false, "-0x20000000"},    {-(1 << 29) - 1, false, "-0x20000001"},
    {INT64_MIN, false, "-0x8000000000000000"}, {-1, true, "0xffffffffffffffff"},
    {0x123456789aLL, false, "0x123456789a"},
  };
  for (const auto &c : toInteger) {
    // The conversions take the value as two 32-bit words, the low one first.
    oop o = c.isUnsigned ? uint64ToInteger((uint32_t)c.v, (uint32_t)((uint64_t)c.v >> 32))
                         : int64ToInteger((uint32_t)c.v, (uint32_t)((uint64_t)c.v >> 32));
    EXPECT_EQ(h.describe(o), c.want);
    EXPECT_TRUE(h.inNormalForm(o)) << c.want;
  }
  // The high word of all ones extends the sign; the low word 0xE0000000 alone would be a positive
  // value too large for a SmallInteger.
  EXPECT_TRUE(isSmallInteger(int64ToInteger((uint32_t)-(1 << 29), 0xFFFFFFFF)));

  // Width is the size in bytes of the C integer. Negative values arrive in two's complement:
  // magnitude 0x80000001 at width 4 gives 0x7FFFFFFF, and -2 at width 2 gives 0xFFFE. A three-byte
  // LargeInteger is refused at width 4, as is a nine-byte one at width 8. A Character is taken by
  // its code.
  struct { oop value; uint32_t width; int ok; uint64_t want; } fromInteger[] = {
    {smallIntegerOop(-1), 8, 1, 0xFFFFFFFFull},
    {smallIntegerOop(-1), 4, 1, 0xFFFFFFFFull},
    {smallIntegerOop(-2), 2, 1, 0xFFFEull},
    {characterOop(200), 1, 1, 200},
    {h.largeObject(false, "\x01\x02\x03"), 4, 0, 0},
    {h.largeObject(true, std::string("\x01\x00\x00\x80", 4)), 4, 1, 0x7FFFFFFFull},
    {h.largeObject(true, "\x01\x02\x03\x04\x05"), 8, 1, 0ull - 0x0504030201ull},
    {h.largeObject(false, "\x01\x02\x03\x04\x05\x06\x07\x08\x09"), 8, 0, 0},
    {h.integer("0x1000000"), 3, 0, 0},
    {h.heap.nil, 4, 0, 0},
  };
  for (const auto &c : fromInteger) {
    // Clearing out first makes the bytes above a narrow width read as zero in the 64-bit
    // comparison.
    uint64_t out = 0;
    EXPECT_EQ(oopToCInteger(&out, c.value, 0, c.width), c.ok) << c.width;
    // After a refusal nothing is expected of out, so it is not compared.
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.width;
    }
  }
}

}  // namespace
