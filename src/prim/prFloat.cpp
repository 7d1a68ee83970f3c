// Float and Double primitives.  Values are computed in double precision (the
// unit runs with all exceptions masked, rounding to nearest); Float results
// are rounded to single before they are tested and stored.  Unless
// IEEEFloatingPointPrimitives is set, an infinite or NaN result fails.
#include "prFloat.h"
#include "exOption.h"
#include "mmAllocate.h"
#include "mmSysOop.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include <cmath>
#include <cstring>

// Numbers are read out of byte objects, computed on as doubles and put into newly allocated
// objects, or answered as SmallIntegers and booleans. A handler first checks the receiver's body,
// then converts the argument, and hands its result to answerFloat or answerDouble, where overflow
// and invalid operations are caught by a single finiteness test. Templates produce one handler for
// each operator or function. The decimal logarithm also uses exact integer arithmetic to correct
// the library's result. The two register functions bind the handlers to their numbers.
int isFiniteDouble(double d) {
  uint64_t bits;
  memcpy(&bits, &d, 8);
  return ((bits >> 52) & 0x7FF) != 0x7FF;
}

int isFiniteFloat(float f) {
  // An exponent field of all ones marks an infinity or a NaN; copying the bits out avoids reading
  // a float through an integer pointer.
  uint32_t bits;
  memcpy(&bits, &f, 4);
  return ((bits >> 23) & 0xFF) != 0xFF;
}

double fetchDouble(oop d) {
  double v;
  // memcpy asks for no alignment of the body. The caller must have checked that it holds 8 bytes.
  memcpy(&v, bytesOf(headerOf(d)), 8);
  return v;
}

void storeDouble(double value, oop d) { memcpy(bytesOf(headerOf(d)), &value, 8); }

void storeCDouble(double value, double *address) { memcpy(address, &value, 8); }

static float fetchFloat(oop f) {
  float v;
  memcpy(&v, bytesOf(headerOf(f)), 4);
  return v;
}

// Unbiased exponents from the raw fields.
static int32_t floatExponent(float f) {
  uint32_t bits;
  memcpy(&bits, &f, 4);
  // Zeros and denormals have a zero field and come out as -127, infinities and NaNs as 128. The
  // callers' range tests count on both extremes. In doubleExponent these are -1023 and 1024.
  return (int32_t)((bits >> 23) & 0xFF) - 127;
}

static int32_t doubleExponent(double d) {
  uint64_t bits;
  memcpy(&bits, &d, 8);
  return (int32_t)((bits >> 52) & 0x7FF) - 1023;
}

// nArgs must equal the argument count with which the failing handler is registered.
static uint32_t failWith(uint32_t nArgs) { return primFailCode(primitiveError(PrimErrGeneric), nArgs); }

static oop floatClass() { return sysOops[SysOopFloatClass]; }
static oop doubleClass() { return sysOops[SysOopDoubleClass]; }

// A byte object with a body of at least n bytes: a short or pointer body is
// never read as a value.
static bool hasValueBytes(oop o, uint32_t n) {
  return isPointerOop(o) && !hasPointers(headerOf(o)) && byteSize(headerOf(o)) >= n;
}

static oop newFloatObject(oop klass, float value) {
  // The body is not filled by the allocation, so the value is written at once. A failed allocation
  // answers 0, which the callers turn into a primitive failure.
  oop h = allocateObject(klass, 0, 4, FlagIsImmutable, FillNone);
  if (h) memcpy(bytesOf(headerOf(h)), &value, 4);
  return h;
}

// The result can be 0 when no memory is left; the caller has to test it.
oop newFloat(float value) { return newFloatObject(floatClass(), value); }

static oop newDoubleObject(oop klass, double value) {
  oop h = allocateObject(klass, 0, 8, FlagIsImmutable, FillNone);
  if (h) storeDouble(value, h);
  return h;
}

static uint32_t answerFloat(oop klass, float value, uint32_t nArgs) {
  // Tested after the rounding to single: a product near 1e60 is finite as a double but infinite as
  // a float, and so fails here.
  if (!IEEEFloatingPointPrimitives && !isFiniteFloat(value)) return failWith(nArgs);
  oop h = newFloatObject(klass, value);
  return h ? h : failWith(nArgs);
}

static uint32_t answerDouble(oop klass, double value, uint32_t nArgs) {
  if (!IEEEFloatingPointPrimitives && !isFiniteDouble(value)) return failWith(nArgs);
  oop h = newDoubleObject(klass, value);
  return h ? h : failWith(nArgs);
}

// Only the body is checked, not the class; arithmetic results are made in the receiver's own
// class.
static bool isFloatReceiver(oop r) { return hasValueBytes(r, 4); }
static bool isDoubleReceiver(oop r) { return hasValueBytes(r, 8); }

// Float arguments: an object of the receiver's class, or a SmallInteger.
static bool floatArgument(oop receiver, oop arg, double *v) {
  // A SmallInteger has at most 30 significant bits and so is exact as a double. Comparing the
  // Float 16777216 with the integer 16777217 therefore answers unequal, although single precision
  // could not tell them apart.
  if (isSmallInteger(arg)) {
    *v = smallIntegerValue(arg);
    return true;
  }
  // The classes must be identical, so a Double argument makes a Float primitive fail rather than
  // lose precision.
  if (!isPointerOop(arg) || classOf(arg) != classOf(receiver) || !hasValueBytes(arg, 4)) return false;
  *v = fetchFloat(arg);
  return true;
}

// Double arguments: a SmallInteger, a Float widened, or an object of the
// given class (the receiver's for arithmetic, Double for comparisons).
static bool doubleArgument(oop klass, oop arg, double *v) {
  if (isSmallInteger(arg)) {
    *v = smallIntegerValue(arg);
    return true;
  }
  if (!isPointerOop(arg)) return false;
  oop k = classOf(arg);
  if (k == klass && hasValueBytes(arg, 8)) {
    *v = fetchDouble(arg);
    return true;
  }
  if (k == floatClass() && hasValueBytes(arg, 4)) {
    *v = fetchFloat(arg);
    return true;
  }
  return false;
}

// The last enumerator of both lists is handled by a default branch, so a new one needs its own
// case or it would act as a division or as ~=.
enum ArithmeticOp { OpAdd, OpSubtract, OpMultiply, OpDivide };
enum CompareOp { CmpLess, CmpGreater, CmpLessOrEqual, CmpGreaterOrEqual, CmpEqual, CmpNotEqual };

static double arithmetic(int op, double a, double b) {
  switch (op) {
  case OpAdd: return a + b;
  case OpSubtract: return a - b;
  case OpMultiply: return a * b;
  // A zero divisor is not tested: it gives an infinity or a NaN, which answerFloat and
  // answerDouble then judge.
  default: return a / b;
  }
}

// IEEE comparisons: a NaN makes every relation false but ~=.
static bool compare(int op, double a, double b) {
  switch (op) {
  case CmpLess: return a < b;
  case CmpGreater: return a > b;
  case CmpLessOrEqual: return a <= b;
  case CmpGreaterOrEqual: return a >= b;
  case CmpEqual: return a == b;
  default: return a != b;
  }
}

template <int Op> static uint32_t floatArithmetic(oop receiver, oop arg) {
  double b;
  if (!isFloatReceiver(receiver) || !floatArgument(receiver, arg, &b)) return failWith(1);
  // The operation runs in double and is rounded once more to single. For two Float operands this
  // equals a direct single-precision operation, since a double has more than twice the digits.
  return answerFloat(classOf(receiver), (float)arithmetic(Op, fetchFloat(receiver), b), 1);
}

template <int Op> static uint32_t doubleArithmetic(oop receiver, oop arg) {
  double b;
  if (!isDoubleReceiver(receiver) || !doubleArgument(classOf(receiver), arg, &b)) return failWith(1);
  return answerDouble(classOf(receiver), arithmetic(Op, fetchDouble(receiver), b), 1);
}

template <int Op> static uint32_t floatCompare(oop receiver, oop arg) {
  double b;
  if (!isFloatReceiver(receiver) || !floatArgument(receiver, arg, &b)) return failWith(1);
  return booleanObject(compare(Op, fetchFloat(receiver), b));
}

template <int Op> static uint32_t doubleCompare(oop receiver, oop arg) {
  double b;
  // The argument's class is matched with Double and not with the receiver's class, unlike in
  // doubleArithmetic.
  if (!isDoubleReceiver(receiver) || !doubleArgument(doubleClass(), arg, &b)) return failWith(1);
  return booleanObject(compare(Op, fetchDouble(receiver), b));
}

static uint32_t primSmallIntegerAsFloat(oop receiver) {
  if (!isSmallInteger(receiver)) return failWith(0);
  // Integers above 2^24 may be rounded, as 16777217 becomes 16777216. The result is finite for
  // every SmallInteger, so answerFloat's test is not needed.
  oop h = newFloatObject(floatClass(), (float)smallIntegerValue(receiver));
  return h ? h : failWith(0);
}

static uint32_t primSmallIntegerAsDouble(oop receiver) {
  if (!isSmallInteger(receiver)) return failWith(0);
  oop h = newDoubleObject(doubleClass(), smallIntegerValue(receiver));
  return h ? h : failWith(0);
}

// The receiver is a class; the argument's value becomes an 8-byte instance of it.
static uint32_t primDoubleFrom(oop receiver, oop arg) {
  double v;
  if (isSmallInteger(arg)) v = smallIntegerValue(arg);
  else if (isPointerOop(arg) && classOf(arg) == floatClass() && hasValueBytes(arg, 4)) v = fetchFloat(arg);
  else return failWith(1);
  // Checked before the allocation, because the receiver becomes the class of the new object.
  if (!classKind(receiver)) return failWith(1);
  oop h = newDoubleObject(receiver, v);
  return h ? h : failWith(1);
}

static uint32_t primDoubleAsFloat(oop receiver) {
  if (!isDoubleReceiver(receiver)) return failWith(0);
  // Narrowing can overflow: 1e300 becomes infinite as a single and fails unless the IEEE switch is
  // on.
  return answerFloat(floatClass(), (float)fetchDouble(receiver), 0);
}

// Truncation toward zero; exponents of 29 and above (also -2^29, infinities
// and NaNs) do not fit a SmallInteger.
static uint32_t truncated(double v, int32_t e) {
  // A negative exponent means a magnitude below 1, zeros and denormals included. The test for 29
  // below keeps the conversion to int32_t within its range; -2.75 has exponent 1 and gives -2.
  if (e < 0) return smallIntegerOop(0);
  if (e >= 29) return failWith(0);
  return smallIntegerOop((int32_t)v);
}

static uint32_t primFloatTruncated(oop receiver) {
  if (!isFloatReceiver(receiver)) return failWith(0);
  float v = fetchFloat(receiver);
  return truncated(v, floatExponent(v));
}

static uint32_t primDoubleTruncated(oop receiver) {
  if (!isDoubleReceiver(receiver)) return failWith(0);
  double v = fetchDouble(receiver);
  return truncated(v, doubleExponent(v));
}

static uint32_t primFloatFractionPart(oop receiver) {
  if (!isFloatReceiver(receiver)) return failWith(0);
  float v = fetchFloat(receiver);
  int32_t e = floatExponent(v);
  // With a magnitude below 1 the receiver is its own fraction, so no object is allocated.
  if (e < 0) return receiver;
  // The fraction keeps the sign, so -2.75 gives -0.75. A finite Float of 2^29 or more has no
  // fraction bits left, as its significand has 24 bits.
  float f = e < 29 ? (float)((double)v - std::trunc((double)v)) : 0.0f;
  oop h = newFloatObject(classOf(receiver), f);
  return h ? h : failWith(0);
}

// Between 2^29 and 2^53 a Double has a fraction the SmallInteger truncation
// cannot take away: it fails there.
static uint32_t primDoubleFractionPart(oop receiver) {
  if (!isDoubleReceiver(receiver)) return failWith(0);
  double v = fetchDouble(receiver);
  int32_t e = doubleExponent(v);
  if (e < 0) return receiver;
  // 536870912.5 falls in this gap. From exponent 53 upward a finite Double is whole, and the
  // fraction below is 0.0.
  if (e >= 29 && e < 53) return failWith(0);
  oop h = newDoubleObject(classOf(receiver), e < 29 ? v - std::trunc(v) : 0.0);
  return h ? h : failWith(0);
}

static uint32_t primFloatExponent(oop receiver) {
  if (!isFloatReceiver(receiver)) return failWith(0);
  float v = fetchFloat(receiver);
  // Zero is singled out because its raw field would give -127. 8.0 answers 3 and 0.1 answers -4.
  return smallIntegerOop(v == 0.0f ? 0 : floatExponent(v));
}

static uint32_t primDoubleExponent(oop receiver) {
  if (!isDoubleReceiver(receiver)) return failWith(0);
  double v = fetchDouble(receiver);
  return smallIntegerOop(v == 0.0 ? 0 : doubleExponent(v));
}

static uint32_t primFloatTimesTwoPower(oop receiver, oop arg) {
  if (!isFloatReceiver(receiver) || !isSmallInteger(arg)) return failWith(1);
  // ldexp changes only the exponent, so 1.5 with 3 gives 12. Too large a power gives an infinity:
  // 1.0 with 128 does not fit a single and fails unless the switch is on.
  return answerFloat(classOf(receiver), (float)std::ldexp((double)fetchFloat(receiver), smallIntegerValue(arg)), 1);
}

static uint32_t primDoubleTimesTwoPower(oop receiver, oop arg) {
  if (!isDoubleReceiver(receiver) || !isSmallInteger(arg)) return failWith(1);
  return answerDouble(classOf(receiver), std::ldexp(fetchDouble(receiver), smallIntegerValue(arg)), 1);
}

// The nearest integer, halves away from zero: round() is exact for every
// value, so no sum is rounded on the way.  Magnitudes of 2^29 or more,
// infinities and NaNs fail.
static uint32_t rounded(double v) {
  double r = std::round(v);
  // Written as a negated comparison so that a NaN, for which < is false, fails too. 2.5 gives 3
  // and -2.5 gives -3; 0.49999999999999994 gives 0, where adding 0.5 first would have rounded up
  // to 1.
  if (!(std::fabs(r) < 536870912.0)) return failWith(0);
  return smallIntegerOop((int32_t)r);
}

static uint32_t primFloatRounded(oop receiver) {
  if (!isFloatReceiver(receiver)) return failWith(0);
  return rounded(fetchFloat(receiver));
}

static uint32_t primDoubleRounded(oop receiver) {
  if (!isDoubleReceiver(receiver)) return failWith(0);
  return rounded(fetchDouble(receiver));
}

// These wrappers have one plain signature, so they can serve as template arguments where the
// overloaded library names would be awkward. Angles are in radians. Arguments outside a function's
// domain give a NaN or an infinity, such as the root of -1 or the logarithm of 0.
static double fnSin(double x) { return std::sin(x); }
static double fnCos(double x) { return std::cos(x); }
static double fnTan(double x) { return std::tan(x); }
static double fnArcSin(double x) { return std::asin(x); }
static double fnArcCos(double x) { return std::acos(x); }
static double fnArcTan(double x) { return std::atan(x); }
static double fnSqrt(double x) { return std::sqrt(x); }
static double fnLn(double x) { return std::log(x); }
static double fnExp(double x) { return std::exp(x); }

template <double (*F)(double)> static uint32_t floatFunction(oop receiver) {
  if (!isFloatReceiver(receiver)) return failWith(0);
  return answerFloat(classOf(receiver), (float)F(fetchFloat(receiver)), 0);
}

template <double (*F)(double)> static uint32_t doubleFunction(oop receiver) {
  if (!isDoubleReceiver(receiver)) return failWith(0);
  return answerDouble(classOf(receiver), F(fetchDouble(receiver)), 0);
}

// A negative Float raised to any finite power fails, even to an integral one.
static uint32_t primFloatRaisedTo(oop receiver, oop arg) {
  double b;
  if (!isFloatReceiver(receiver) || !floatArgument(receiver, arg, &b)) return failWith(1);
  // The exponent is narrowed to single before use, so the integer 16777217 acts as 16777216.
  float a = fetchFloat(receiver), e = (float)b;
  if (a < 0 && isFiniteFloat(e)) return failWith(1);
  return answerFloat(classOf(receiver), (float)std::pow((double)a, (double)e), 1);
}

static uint32_t primDoubleRaisedTo(oop receiver, oop arg) {
  double b;
  if (!isDoubleReceiver(receiver) || !doubleArgument(classOf(receiver), arg, &b)) return failWith(1);
  // Here the sign of the base is not tested: -2.0 raised to 3 gives -8, while -2.0 raised to 0.5
  // gives a NaN and fails unless the switch is on.
  return answerDouble(classOf(receiver), std::pow(fetchDouble(receiver), b), 1);
}

// Non-negative integers of up to 72 32-bit limbs, least significant first:
// enough for m * 5^325 shifted by 1400 bits, the most the comparison with a
// power of ten needs.
namespace {
// n counts the limbs in use, and the top ones may be zero. Limbs from n upward are not initialised
// and must not be read.
struct BigNatural {
  uint32_t limb[72];
  uint32_t n;
};
}

static void bigSet(BigNatural *b, uint64_t v) {
  b->limb[0] = (uint32_t)v;
  b->limb[1] = (uint32_t)(v >> 32);
  b->n = 2;
}

static void bigMultiply(BigNatural *b, uint32_t factor) {
  uint64_t carry = 0;
  for (uint32_t i = 0; i < b->n; i++) {
    // The largest product plus the largest carry still fits 64 bits, so nothing is lost between
    // limbs. A last carry adds a limb.
    uint64_t t = (uint64_t)b->limb[i] * factor + carry;
    b->limb[i] = (uint32_t)t;
    carry = t >> 32;
  }
  if (carry) b->limb[b->n++] = (uint32_t)carry;
}

static void bigTimesPowerOfFive(BigNatural *b, int32_t k) {
  // 5^13 is the largest power of five that fits 32 bits, so the work is done in steps of 13: k =
  // 30 takes two such steps and then multiplies by 5^4 = 625.
  for (; k >= 13; k -= 13) bigMultiply(b, 1220703125u);   // 5^13
  uint32_t rest = 1;
  while (k-- > 0) rest *= 5;
  bigMultiply(b, rest);
}

static void bigShiftLeft(BigNatural *b, int32_t bits) {
  uint32_t words = (uint32_t)bits / 32, r = (uint32_t)bits % 32;
  // One cleared limb on top receives the bits pushed out of the highest one.
  b->limb[b->n] = 0;
  // Working in place, the loop runs from the top down so that limbs are read before they are
  // overwritten. The r test avoids a shift by 32, which is undefined. A shift by 40 moves one limb
  // and 8 bits.
  for (int32_t i = (int32_t)b->n; i >= 0; i--) {
    uint32_t high = b->limb[i] << r, low = r && i > 0 ? b->limb[i - 1] >> (32 - r) : 0;
    b->limb[i + words] = high | low;
  }
  for (uint32_t i = 0; i < words; i++) b->limb[i] = 0;
  b->n += words + 1;
}

static int bigCompare(const BigNatural *a, const BigNatural *b) {
  uint32_t n = a->n > b->n ? a->n : b->n;
  for (int32_t i = (int32_t)n - 1; i >= 0; i--) {
    // Limbs beyond a number's length count as zero, so numbers with different n or with zero top
    // limbs compare correctly.
    uint32_t x = (uint32_t)i < a->n ? a->limb[i] : 0, y = (uint32_t)i < b->n ? b->limb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Whether the positive finite v is at least 10^k, exactly: with v = m * 2^q
// and 10^k = 5^k * 2^k, m * 5^-k * 2^(q-k) is compared with 5^k (k >= 0) or
// with 1 (k < 0), the power of two moved to whichever side keeps it positive.
static bool atLeastPowerOfTen(double v, int32_t k) {
  uint64_t bits;
  memcpy(&bits, &v, 8);
  int32_t field = (int32_t)((bits >> 52) & 0x7FF);
  uint64_t m = bits & 0xFFFFFFFFFFFFFull;
  // 1075 is the exponent bias 1023 plus the 52 fraction bits. A zero field is a denormal, with the
  // fixed exponent -1074 and no implicit leading bit.
  int32_t q = field ? field - 1075 : -1074;
  if (field) m |= 1ull << 52;
  BigNatural x, y;
  bigSet(&x, m);
  bigSet(&y, 1);
  if (k < 0) bigTimesPowerOfFive(&x, -k);
  else bigTimesPowerOfFive(&y, k);
  // For v = 1000 and k = 3, m is 125 * 2^46 and q is -43, so shift is -46. y = 125 is shifted left
  // by 46, the two sides are equal, and the answer is true.
  int32_t shift = q - k;
  if (shift >= 0) bigShiftLeft(&x, shift);
  else bigShiftLeft(&y, -shift);
  return bigCompare(&x, &y) >= 0;
}

// The floor of the decimal logarithm of a positive finite v, exactly: the
// library logarithm's floor, off by at most one, corrected against the
// power of ten.
static int32_t floorLog10(double v) {
  // If the library gave slightly less than 3 for 1000, k would be 2 and the test of k + 1 would
  // raise it to 3. If it gave 3 for a value just below 1000, the test of k would lower it to 2.
  int32_t k = (int32_t)std::floor(std::log10(v));
  if (!atLeastPowerOfTen(v, k)) return k - 1;
  if (atLeastPowerOfTen(v, k + 1)) return k + 1;
  return k;
}

// A zero or negative receiver has no finite logarithm: it fails, or with
// the switch on answers the logarithm itself (minus infinity or a NaN).
static uint32_t primFloatFloorLog10(oop receiver) {
  if (!isFloatReceiver(receiver)) return failWith(0);
  float v = fetchFloat(receiver);
  if (!isFiniteFloat(v)) return IEEEFloatingPointPrimitives ? receiver : failWith(0);
  // NaNs have been dealt with above, so this catches just zeros and negative values. floorLog10
  // must not be given them.
  if (!(v > 0)) return answerFloat(classOf(receiver), (float)std::log10((double)v), 0);
  return smallIntegerOop(floorLog10(v));
}

static uint32_t primDoubleFloorLog10(oop receiver) {
  if (!isDoubleReceiver(receiver)) return failWith(0);
  double v = fetchDouble(receiver);
  if (!isFiniteDouble(v)) return IEEEFloatingPointPrimitives ? receiver : failWith(0);
  if (!(v > 0)) return answerDouble(classOf(receiver), std::log10(v), 0);
  return smallIntegerOop(floorLog10(v));
}

// The handler's type is lost in the pointer, so the compiler cannot check nArgs: it must be 0 for
// a handler taking only the receiver and 1 for one with an argument.
struct FloatPrimitive {
  uint32_t number;
  const void *handler;
  uint32_t nArgs;
};

// The count is passed along because an array handed over as a pointer no longer knows its size.
static void definePrimitives(const FloatPrimitive *table, size_t count) {
  for (size_t i = 0; i < count; i++) tPrimDefine(table[i].number, table[i].handler, table[i].nArgs);
}

void registerFloatPrimitives() {
  static const FloatPrimitive table[] = {
    {40, (const void *)primSmallIntegerAsFloat, 0},
    {41, (const void *)floatArithmetic<OpAdd>, 1},
    {42, (const void *)floatArithmetic<OpSubtract>, 1},
    {43, (const void *)floatCompare<CmpLess>, 1},
    {44, (const void *)floatCompare<CmpGreater>, 1},
    {45, (const void *)floatCompare<CmpLessOrEqual>, 1},
    {46, (const void *)floatCompare<CmpGreaterOrEqual>, 1},
    {47, (const void *)floatCompare<CmpEqual>, 1},
    {48, (const void *)floatCompare<CmpNotEqual>, 1},
    {49, (const void *)floatArithmetic<OpMultiply>, 1},
    {50, (const void *)floatArithmetic<OpDivide>, 1},
    {51, (const void *)primFloatTruncated, 0},
    {52, (const void *)primFloatFractionPart, 0},
    {53, (const void *)primFloatExponent, 0},
    {54, (const void *)primFloatTimesTwoPower, 1},
    {590, (const void *)primFloatRounded, 0},
    {600, (const void *)floatFunction<fnSin>, 0},
    {591, (const void *)floatFunction<fnCos>, 0},
    {601, (const void *)floatFunction<fnTan>, 0},
    {592, (const void *)floatFunction<fnArcSin>, 0},
    {593, (const void *)floatFunction<fnArcCos>, 0},
    {602, (const void *)floatFunction<fnArcTan>, 0},
    {603, (const void *)floatFunction<fnSqrt>, 0},
    {604, (const void *)floatFunction<fnLn>, 0},
    {605, (const void *)floatFunction<fnExp>, 0},
    {606, (const void *)primFloatRaisedTo, 1},
    {609, (const void *)primFloatFloorLog10, 0},
  };
  definePrimitives(table, sizeof table / sizeof *table);
}

// The conversions that answer a Double are registered here even where the receiver is a
// SmallInteger or a class.
void registerDoublePrimitives() {
  static const FloatPrimitive table[] = {
    {589, (const void *)primSmallIntegerAsDouble, 0},
    {560, (const void *)primDoubleFrom, 1},
    {588, (const void *)primDoubleAsFloat, 0},
    {561, (const void *)doubleArithmetic<OpAdd>, 1},
    {562, (const void *)doubleArithmetic<OpSubtract>, 1},
    {563, (const void *)doubleCompare<CmpLess>, 1},
    {564, (const void *)doubleCompare<CmpGreater>, 1},
    {565, (const void *)doubleCompare<CmpLessOrEqual>, 1},
    {566, (const void *)doubleCompare<CmpGreaterOrEqual>, 1},
    {567, (const void *)doubleCompare<CmpEqual>, 1},
    {568, (const void *)doubleCompare<CmpNotEqual>, 1},
    {569, (const void *)doubleArithmetic<OpMultiply>, 1},
    {570, (const void *)doubleArithmetic<OpDivide>, 1},
    {571, (const void *)primDoubleTruncated, 0},
    {572, (const void *)primDoubleFractionPart, 0},
    {573, (const void *)primDoubleExponent, 0},
    {574, (const void *)primDoubleTimesTwoPower, 1},
    {575, (const void *)primDoubleRounded, 0},
    {576, (const void *)doubleFunction<fnSin>, 0},
    {577, (const void *)doubleFunction<fnCos>, 0},
    {578, (const void *)doubleFunction<fnTan>, 0},
    {579, (const void *)doubleFunction<fnArcSin>, 0},
    {580, (const void *)doubleFunction<fnArcCos>, 0},
    {581, (const void *)doubleFunction<fnArcTan>, 0},
    {582, (const void *)doubleFunction<fnSqrt>, 0},
    {583, (const void *)doubleFunction<fnLn>, 0},
    {584, (const void *)doubleFunction<fnExp>, 0},
    {585, (const void *)primDoubleRaisedTo, 1},
    {587, (const void *)primDoubleFloorLog10, 0},
  };
  definePrimitives(table, sizeof table / sizeof *table);
}
