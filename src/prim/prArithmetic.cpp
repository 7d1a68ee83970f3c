// SmallInteger primitives: arithmetic, comparison, bitwise operations,
// shifts, Point making, and the forms that answer Integers of any size.
#include "prArithmetic.h"
#include "prIntegerConversion.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "exPrimUtil.h"
#include "mmSysOop.h"
#include "tPrim.h"
#include "vmPrimitive.h"

// Each handler here takes tagged words and answers a tagged result or a failure code, and
// registerArithmeticPrimitives binds the handlers to their numbers. A SmallInteger v is held as 4v
// + 3, with v from -2^29 to 2^29 - 1. The arithmetic handlers check the argument's tag but not the
// receiver's, so they rely on being called with a SmallInteger receiver. Primitives 1 to 17 fail
// when a result does not fit, whereas 55 to 58 compute it wider and can answer a large integer.
static uint32_t fail(int error) { return primFailCode(primitiveError(error), 1); }

// Any valid oop with bit 1 set is a SmallInteger.
static bool argIsSmallInteger(oop arg) { return (arg & 2) != 0; }

// Adding 2^29 moves the valid range to 0 through 2^30 - 1, so one unsigned comparison tests both
// ends: -536870912 becomes 0 and passes, while 536870912 becomes 0x40000000 and fails. Sums and
// differences of two SmallIntegers fit 32 bits, so they can be tested after the operation.
static bool inRange(int32_t r) { return (uint32_t)r + 0x20000000u <= 0x3FFFFFFFu; }

static uint32_t primAdd(oop receiver, oop arg) {
  if (!argIsSmallInteger(arg)) return fail(PrimErrBadArgument);
  int32_t r = smallIntegerValue(receiver) + smallIntegerValue(arg);
  return inRange(r) ? smallIntegerOop(r) : fail(PrimErrGeneric);
}

static uint32_t primSubtract(oop receiver, oop arg) {
  if (!argIsSmallInteger(arg)) return fail(PrimErrBadArgument);
  int32_t r = smallIntegerValue(receiver) - smallIntegerValue(arg);
  return inRange(r) ? smallIntegerOop(r) : fail(PrimErrGeneric);
}

// Tagged SmallIntegers order as their values when compared as signed words.
static uint32_t primLess(oop receiver, oop arg) {
  return argIsSmallInteger(arg) ? booleanObject((int32_t)receiver < (int32_t)arg) : fail(PrimErrBadArgument);
}
static uint32_t primGreater(oop receiver, oop arg) {
  return argIsSmallInteger(arg) ? booleanObject((int32_t)receiver > (int32_t)arg) : fail(PrimErrBadArgument);
}
static uint32_t primLessOrEqual(oop receiver, oop arg) {
  return argIsSmallInteger(arg) ? booleanObject((int32_t)receiver <= (int32_t)arg) : fail(PrimErrBadArgument);
}
static uint32_t primGreaterOrEqual(oop receiver, oop arg) {
  return argIsSmallInteger(arg) ? booleanObject((int32_t)receiver >= (int32_t)arg) : fail(PrimErrBadArgument);
}
static uint32_t primEqual(oop receiver, oop arg) {
  return argIsSmallInteger(arg) ? booleanObject(receiver == arg) : fail(PrimErrBadArgument);
}
static uint32_t primNotEqual(oop receiver, oop arg) {
  return argIsSmallInteger(arg) ? booleanObject(receiver != arg) : fail(PrimErrBadArgument);
}

static uint32_t primMultiply(oop receiver, oop arg) {
  if (!argIsSmallInteger(arg)) return fail(PrimErrBadArgument);
  int32_t a = smallIntegerValue(receiver), b = smallIntegerValue(arg);
  // Two operands from 0 to 16383 have a product of at most 268402689, below 2^29, so no range test
  // is needed. A negative operand sets high bits in the OR and takes the 64-bit path.
  if (((uint32_t)a | (uint32_t)b) <= 0x3FFF) return smallIntegerOop(a * b);
  int64_t p = (int64_t)a * b;
  return (uint64_t)(p + 0x20000000) < 0x40000000u ? smallIntegerOop((int32_t)p) : fail(PrimErrGeneric);
}

// A SmallInteger argument other than zero, else the failure already answered in *answer.
static bool divisorOk(oop arg, uint32_t *answer) {
  if (argIsSmallInteger(arg) && smallIntegerValue(arg) != 0) return true;
  *answer = fail(PrimErrBadArgument);
  return false;
}

static uint32_t primExactDivide(oop receiver, oop arg) {
  uint32_t answer;
  if (!divisorOk(arg, &answer)) return answer;
  int32_t a = smallIntegerValue(receiver), b = smallIntegerValue(arg);
  if (a % b != 0) return fail(PrimErrGeneric);
  int32_t q = a / b;
  // Only -2^29 divided by -1 leaves the range, giving 2^29, so testing the upper end is enough.
  return q > SmallIntegerMax ? fail(PrimErrGeneric) : smallIntegerOop(q);
}

static uint32_t primFlooredRemainder(oop receiver, oop arg) {
  uint32_t answer;
  if (!divisorOk(arg, &answer)) return answer;
  int32_t a = smallIntegerValue(receiver), b = smallIntegerValue(arg);
  int32_t r = a % b;
  // C++ takes the sign of the dividend for %, so a nonzero remainder is moved to the divisor's
  // sign when the signs differ: -7 and 2 give -1, then 1; 7 and -2 give 1, then -1.
  return smallIntegerOop((a ^ b) < 0 && r != 0 ? r + b : r);
}

static uint32_t primFlooredQuotient(oop receiver, oop arg) {
  uint32_t answer;
  if (!divisorOk(arg, &answer)) return answer;
  int32_t a = smallIntegerValue(receiver), b = smallIntegerValue(arg);
  // With differing signs the dividend is moved away from zero by |b| - 1, so that truncation
  // yields the floor: -7 and 2 become -8 / 2 = -4. A zero dividend with a negative divisor still
  // gives 0.
  if ((a ^ b) < 0) a = a < 0 ? a - b + 1 : a - b - 1;
  int32_t q = a / b;
  return inRange(q) ? smallIntegerOop(q) : fail(PrimErrGeneric);
}

static uint32_t primTruncatedQuotient(oop receiver, oop arg) {
  uint32_t answer;
  if (!divisorOk(arg, &answer)) return answer;
  // Rounds toward zero, so -7 and 2 give -3 where primFlooredQuotient gives -4.
  int32_t q = smallIntegerValue(receiver) / smallIntegerValue(arg);
  return inRange(q) ? smallIntegerOop(q) : fail(PrimErrGeneric);
}

// AND and OR keep the tag bits; exclusive or sets them again.
static uint32_t primBitAnd(oop receiver, oop arg) {
  return argIsSmallInteger(arg) ? receiver & arg : fail(PrimErrBadArgument);
}
static uint32_t primBitOr(oop receiver, oop arg) {
  return argIsSmallInteger(arg) ? receiver | arg : fail(PrimErrBadArgument);
}
static uint32_t primBitXor(oop receiver, oop arg) {
  return argIsSmallInteger(arg) ? (receiver ^ arg) | 3 : fail(PrimErrBadArgument);
}

// Right shift by -n (n < 0): all bits gone below -29.
static oop shiftRight(int32_t a, int32_t n) {
  // The arithmetic shift rounds down: -5 shifted by -1 gives -3. Larger distances are answered
  // separately because a C++ shift by 32 or more is undefined.
  if (n >= -29) return smallIntegerOop(a >> -n);
  return smallIntegerOop(a < 0 ? -1 : 0);
}

static uint32_t primShift(oop receiver, oop arg) {
  if (!argIsSmallInteger(arg)) return fail(PrimErrBadArgument);
  int32_t a = smallIntegerValue(receiver), n = smallIntegerValue(arg);
  if (n < 0) return shiftRight(a, n);
  if (n >= 29) return a == 0 ? smallIntegerOop(0) : fail(PrimErrBadArgument);
  // Shifts the value with its tag removed, that is 4a, and shifts back to detect lost bits. For a
  // = 3 and n = 27, 12 << 27 survives; for n = 28 the way back gives -4 instead of 12, and the
  // primitive fails.
  int32_t w = (int32_t)(receiver - 3);
  int32_t shifted = (int32_t)((uint32_t)w << n);
  if ((shifted >> n) != w) return fail(PrimErrBadArgument);
  return (uint32_t)shifted + 3;
}

// Neither operand's type is checked, so the two slots can hold any objects. Both are stored before
// the Point is answered, as it is allocated without a fill.
static uint32_t primMakePoint(oop receiver, oop arg) {
  oop p = allocateObject(sysOops[SysOopPointClass], 2, 8, AllocPointers, FillNone);
  if (!p) return fail(PrimErrNoMemory);
  storeSlot(p, 0, receiver);
  storeSlot(p, 1, arg);
  return p;
}

static uint32_t answerInteger(int64_t v) {
  // The value is passed as its low and high 32-bit halves. Products reach at most 2^58, so the
  // 64-bit computation cannot overflow.
  oop r = int64ToInteger((uint32_t)v, (uint32_t)((uint64_t)v >> 32));
  return r ? r : fail(PrimErrNoMemory);
}

static uint32_t primAddAnySize(oop receiver, oop arg) {
  if (!argIsSmallInteger(arg)) return fail(PrimErrBadArgument);
  return answerInteger((int64_t)smallIntegerValue(receiver) + smallIntegerValue(arg));
}

// The reverse of primitive 2: argument minus receiver.
static uint32_t primReverseSubtractAnySize(oop receiver, oop arg) {
  if (!argIsSmallInteger(arg)) return fail(PrimErrBadArgument);
  return answerInteger((int64_t)smallIntegerValue(arg) - smallIntegerValue(receiver));
}

static uint32_t primMultiplyAnySize(oop receiver, oop arg) {
  if (!argIsSmallInteger(arg)) return fail(PrimErrBadArgument);
  return answerInteger((int64_t)smallIntegerValue(receiver) * smallIntegerValue(arg));
}

static uint32_t primShiftAnySize(oop receiver, oop arg) {
  if (!argIsSmallInteger(arg)) return fail(PrimErrBadArgument);
  int32_t a = smallIntegerValue(receiver), n = smallIntegerValue(arg);
  // Zero is answered here because __builtin_clz is undefined for 0.
  if (a == 0) return receiver;
  if (n < 0) return shiftRight(a, n);
  uint32_t m = a < 0 ? 0u - (uint32_t)a : (uint32_t)a;
  uint32_t k = 32 - __builtin_clz(m);
  // k is the bit length of the magnitude: 3 shifted by 27 needs 2 + 27 = 29 bits and stays a
  // SmallInteger.
  if (k + (uint32_t)n <= 29) return smallIntegerOop(a << n);
  // m << n in a zeroed body: its bits go into at most five bytes from byte n / 8.
  uint32_t bytes = (uint32_t)(((uint64_t)k + (uint32_t)n + 7) / 8);
  oop r = newLargeIntegerObject(a < 0, bytes);
  if (!r) return primFailCode(errorWithArgument(primitiveError(PrimErrNoMemory), smallIntegerOop((int32_t)bytes)), 1);
  uint8_t *b = bytesOf(headerOf(r));
  // For 3 shifted by 30, bytes is 39 / 8 = 4 and bits is 3 << 6 = 192, written to b[3]; the bytes
  // below it stay zero. The magnitude is stored least significant byte first, the sign being given
  // at allocation.
  uint64_t bits = (uint64_t)m << (n % 8);
  for (uint32_t i = (uint32_t)n / 8; bits; i++, bits >>= 8) b[i] = (uint8_t)bits;
  return r;
}

void registerArithmeticPrimitives() {
  static const struct {
    uint32_t number;
    uint32_t (*handler)(oop, oop);
  } table[] = {
    {1, primAdd},          {2, primSubtract},         {3, primLess},          {4, primGreater},
    {5, primLessOrEqual},  {6, primGreaterOrEqual},   {7, primEqual},         {8, primNotEqual},
    {9, primMultiply},     {10, primExactDivide},     {11, primFlooredRemainder}, {12, primFlooredQuotient},
    {13, primTruncatedQuotient}, {14, primBitAnd},    {15, primBitOr},        {16, primBitXor},
    {17, primShift},       {18, primMakePoint},       {55, primAddAnySize},   {56, primReverseSubtractAnySize},
    {57, primMultiplyAnySize}, {58, primShiftAnySize},
  };
  // The handlers all take one argument besides the receiver, which is the count registered here.
  for (const auto &e : table) tPrimDefine(e.number, (const void *)e.handler, 1);
}
