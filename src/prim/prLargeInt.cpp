// LargeInteger primitives 21 to 39: arithmetic, comparison, bitwise
// operations, shifts and greatest common divisors on magnitudes read and
// written as little-endian 32-bit words.
#include "prLargeInt.h"
#include "prIntegerConversion.h"
#include "mmAllocate.h"
#include "mmSysOop.h"
#include "tPrim.h"
#include "vmInterrupt.h"
#include "vmPrimitive.h"
#include <cstdio>
#include <cstring>

// Handlers load both operands into records of sign, byte count and body pointer, compute on 32-bit
// words into a freshly allocated result, then normalize it to the smallest form before answering.
// SmallIntegers are spread into two static scratch buffers so that the same word loops serve both
// kinds of Integer. Loaded records point at live bodies or scratch, so they last only for the
// current primitive. Polling for interrupts comes last, when no record is needed any more.
// Registration must run first, since it sets the limit that normalization compares with.
uint32_t smallIntegerLimitBytes;

// SmallInteger operands spread into magnitudes (a receiver too: a method may
// name these primitives in any Integer class).
static uint32_t largeIntScratch[2];
// Kept apart from the argument's buffer because both operands can be SmallIntegers in use at the
// same time.
static uint32_t receiverScratch[2];

// Largest result body the shifts try to allocate.
static const uint64_t MaxResultBytes = MaxInstanceElements;

// The 1 is the argument count, the same for every primitive registered here.
static uint32_t fail(int error) { return primFailCode(primitiveError(error), 1); }

// Rounds up, so 5 bytes take 2 words.
static uint32_t wordCount(uint32_t bytes) { return (bytes + 3) / 4; }
static uint32_t *wordsOf(const LargeIntegerOperand *x) { return reinterpret_cast<uint32_t *>(x->bytes); }

// Word i of the magnitude; 0 past its end, and the top word holds only the
// magnitude's own bytes.
static uint32_t digitAt(const LargeIntegerOperand *x, uint32_t i) {
  uint32_t n = wordCount(x->byteCount);
  if (i >= n) return 0;
  uint32_t w = wordsOf(x)[i];
  uint32_t partial = x->byteCount & 3;
  // With 5 bytes, word 1 is masked by 0xFF, so the three padding bytes above the magnitude never
  // enter the arithmetic.
  if (i == n - 1 && partial) w &= (1u << (8 * partial)) - 1;
  return w;
}

static uint32_t trimmedCount(const uint8_t *b, uint32_t n) {
  while (n && b[n - 1] == 0) n--;
  return n;
}

// The test for zero is needed because __builtin_clz is undefined for 0.
static uint32_t significantBits(uint32_t w) { return w ? 32 - __builtin_clz(w) : 0; }

// Relies on a trimmed operand, whose top byte is not zero: 5 bytes with top byte 0x20 give 32 + 6
// = 38 bits.
static uint32_t bitLength(const LargeIntegerOperand *x) {
  if (!x->byteCount) return 0;
  return 8 * (x->byteCount - 1) + significantBits(x->bytes[x->byteCount - 1]);
}

// Zero bytes on top of a stored magnitude are not counted, and zero is never
// negative, so that a malformed operand cannot mislead the word loops.
static void loadObject(LargeIntegerOperand *x, oop o, bool negative) {
  ObjectHeader *h = headerOf(o);
  // The record shares the object's body instead of copying it, so code that works on an operand
  // must not write through this pointer.
  x->bytes = bytesOf(h);
  x->byteCount = trimmedCount(x->bytes, byteSize(h));
  x->negative = negative && x->byteCount != 0;
  x->object = o;
}

static void loadSmallInteger(LargeIntegerOperand *x, uint32_t *scratch, oop o) {
  int32_t v = smallIntegerValue(o);
  // The negation is done unsigned, so it cannot overflow.
  uint32_t m = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
  scratch[0] = m;
  scratch[1] = 0;
  x->bytes = reinterpret_cast<uint8_t *>(scratch);
  x->negative = v < 0;
  // Counts only significant bytes, as loading an object does, because magnitudes are compared by
  // byte count first. The value -300 has magnitude 300 and takes 2 bytes; 0 takes none.
  x->byteCount = m == 0 ? 0 : m < 0x100 ? 1 : m < 0x10000 ? 2 : m < 0x1000000 ? 3 : 4;
  x->object = o;
}

static bool isLargeIntegerClass(oop k) {
  return k == sysOops[SysOopLargePositiveIntegerClass] || k == sysOops[SysOopLargeNegativeIntegerClass];
}

// Answers false for anything but a SmallInteger or an instance of the two LargeInteger classes,
// leaving the record unfilled.
static bool loadArgument(LargeIntegerOperand *x, oop arg) {
  if (isSmallInteger(arg)) {
    loadSmallInteger(x, largeIntScratch, arg);
    return true;
  }
  if (!isPointerOop(arg) || !isLargeIntegerClass(classOf(arg))) return false;
  loadObject(x, arg, classOf(arg) == sysOops[SysOopLargeNegativeIntegerClass]);
  return true;
}

// A pointer receiver's class only decides the sign: anything but a LargeNegativeInteger loads as
// non-negative.
static bool loadReceiver(LargeIntegerOperand *x, oop receiver) {
  if (isSmallInteger(receiver)) {
    loadSmallInteger(x, receiverScratch, receiver);
    return true;
  }
  if (!isPointerOop(receiver)) return false;
  loadObject(x, receiver, classOf(receiver) == sysOops[SysOopLargeNegativeIntegerClass]);
  return true;
}

// The byte count recorded is the room asked for, not the significant length, so a result has to be
// normalized before it is answered. On failure the record holds object 0 and a null body pointer.
int newLargeIntegerResult(bool negative, uint32_t byteCount, LargeIntegerOperand *record) {
  oop h = newLargeIntegerObject(negative, byteCount);
  record->object = h;
  record->negative = negative;
  record->byteCount = byteCount;
  record->bytes = h ? bytesOf(headerOf(h)) : nullptr;
  return h != 0;
}

// Turns a result into its canonical form in one of three ways: a SmallInteger if the value fits,
// the same object with a smaller recorded size, or a shorter copy. Callers must read r->object
// afterwards, since it may have changed, and treat 0 there as a failed allocation.
void normalizeLargeInteger(LargeIntegerOperand *r) {
  uint32_t length = trimmedCount(r->bytes, r->byteCount);
  uint32_t low = 0;
  for (uint32_t i = 0; i < length && i < 4; i++) low |= (uint32_t)r->bytes[i] << (8 * i);
  // -2^29 is the one four-byte magnitude that a SmallInteger holds.
  if (length <= 3 || (length == 4 && r->bytes[3] < 0x20) ||
      (r->negative && length == 4 && low == smallIntegerLimitBytes)) {
    // Magnitudes below 2^29 arrive here with either sign. A top byte under 0x20 in a four-byte
    // magnitude is that same bound.
    r->object = smallIntegerOop(r->negative ? (int32_t)(0u - low) : (int32_t)low);
    r->byteCount = length;
    return;
  }
  if (length == r->byteCount) return;
  ObjectHeader *h = headerOf(r->object);
  // The size sits in the header code up to SizeInlineMax and in a separate word above it, so an
  // in-place change must not cross that limit. Going from 12 to 9 bytes keeps 3 body words; going
  // from 12 to 8 does not, and needs the copy.
  if (wordCount(length) == wordCount(r->byteCount) && (length > SizeInlineMax) == (r->byteCount > SizeInlineMax)) {
    // Same body words: only the recorded size changes.
    if (hasSizeWord(h)) slotsOf(h)[-1] = length;
    else setSizeCode(h, length);
    r->byteCount = length;
    return;
  }
  oop copy = newLargeIntegerObject(r->negative, length);
  if (!copy) {
    r->object = 0;
    return;
  }
  // Whole words are copied. The bytes above the new length in the last word were found to be zero,
  // so nothing extra comes along.
  memcpy(bytesOf(headerOf(copy)), r->bytes, 4 * wordCount(length));
  r->object = copy;
  r->bytes = bytesOf(headerOf(copy));
  r->byteCount = length;
}

// Results that may have allocated much let pending interrupts (a scavenge
// asked for by the allocation) be served at once.
static uint32_t answerPolled(oop result) { return vmInterruptsPending() ? primSetResultAndPoll(result) : result; }

static uint32_t answerNormalized(LargeIntegerOperand *r) {
  // Normalizing may itself allocate, so failure has to be checked again here.
  normalizeLargeInteger(r);
  if (!r->object) return fail(PrimErrGeneric);
  return answerPolled(r->object);
}

static int compareMagnitudes(const LargeIntegerOperand *a, const LargeIntegerOperand *b) {
  // A longer magnitude is larger only because loading dropped the zero bytes on top.
  if (a->byteCount != b->byteCount) return a->byteCount < b->byteCount ? -1 : 1;
  for (uint32_t i = wordCount(a->byteCount); i-- > 0;) {
    uint32_t x = digitAt(a, i), y = digitAt(b, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

static int compareIntegers(const LargeIntegerOperand *a, const LargeIntegerOperand *b) {
  // Zero is loaded as non-negative, so differing signs settle the order without looking at the
  // magnitudes.
  if (a->negative != b->negative) return a->negative ? -1 : 1;
  int c = compareMagnitudes(a, b);
  // Among negatives the larger magnitude is the smaller number, hence the flipped result.
  return a->negative ? -c : c;
}

// Sum (subtract false) or difference of receiver and argument.
static uint32_t addOrSubtract(oop receiver, oop arg, bool subtract) {
  LargeIntegerOperand a, b, r;
  if (!loadArgument(&b, arg)) return fail(PrimErrBadArgument);
  if (!loadReceiver(&a, receiver)) return fail(PrimErrBadReceiver);
  // Subtracting is adding the argument with its sign flipped: 5 - (-3) has equal effective signs
  // and so adds the magnitudes.
  bool argNegative = b.negative != subtract;
  if (argNegative == a.negative) {
    // One spare byte takes the last carry: 0xFF + 1 is 0x100 and needs two bytes.
    uint32_t n = (a.byteCount > b.byteCount ? a.byteCount : b.byteCount) + 1;
    if (!newLargeIntegerResult(a.negative, n, &r)) return fail(PrimErrGeneric);
    uint32_t *w = wordsOf(&r);
    uint64_t carry = 0;
    for (uint32_t i = 0, words = wordCount(n); i < words; i++) {
      uint64_t s = (uint64_t)digitAt(&a, i) + digitAt(&b, i) + carry;
      w[i] = (uint32_t)s;
      carry = s >> 32;
    }
  } else {
    int c = compareMagnitudes(&a, &b);
    // The smaller magnitude is taken from the larger, so no borrow is left after the top word.
    const LargeIntegerOperand *big = c >= 0 ? &a : &b, *small = c >= 0 ? &b : &a;
    uint32_t words = wordCount(big->byteCount);
    // The larger operand gives the sign. For 3 - 10 the argument is larger, so the result takes
    // the sign opposite to the receiver's and is -7.
    if (!newLargeIntegerResult(c >= 0 ? a.negative : !a.negative, 4 * words, &r)) return fail(PrimErrGeneric);
    uint32_t *w = wordsOf(&r);
    uint64_t borrow = 0;
    for (uint32_t i = 0; i < words; i++) {
      uint64_t d = (uint64_t)digitAt(big, i) - digitAt(small, i) - borrow;
      w[i] = (uint32_t)d;
      // A negative difference wraps around in 64 bits and sets bit 32, which is the borrow for the
      // next word.
      borrow = (d >> 32) & 1;
    }
  }
  return answerNormalized(&r);
}

static uint32_t primAdd(oop receiver, oop arg) { return addOrSubtract(receiver, arg, false); }
static uint32_t primSubtract(oop receiver, oop arg) { return addOrSubtract(receiver, arg, true); }

// Comparison of receiver and argument into *c (-1, 0, 1); false when the argument is no Integer.
static bool compareArguments(oop receiver, oop arg, int *c) {
  LargeIntegerOperand a, b;
  if (!loadArgument(&b, arg) || !loadReceiver(&a, receiver)) return false;
  *c = compareIntegers(&a, &b);
  return true;
}

static uint32_t primLess(oop receiver, oop arg) {
  int c;
  return compareArguments(receiver, arg, &c) ? booleanObject(c < 0) : fail(PrimErrBadArgument);
}
static uint32_t primGreater(oop receiver, oop arg) {
  int c;
  return compareArguments(receiver, arg, &c) ? booleanObject(c > 0) : fail(PrimErrBadArgument);
}
static uint32_t primLessOrEqual(oop receiver, oop arg) {
  int c;
  return compareArguments(receiver, arg, &c) ? booleanObject(c <= 0) : fail(PrimErrBadArgument);
}
static uint32_t primGreaterOrEqual(oop receiver, oop arg) {
  int c;
  return compareArguments(receiver, arg, &c) ? booleanObject(c >= 0) : fail(PrimErrBadArgument);
}
static uint32_t primEqual(oop receiver, oop arg) {
  int c;
  return compareArguments(receiver, arg, &c) ? booleanObject(c == 0) : fail(PrimErrBadArgument);
}
static uint32_t primNotEqual(oop receiver, oop arg) {
  int c;
  return compareArguments(receiver, arg, &c) ? booleanObject(c != 0) : fail(PrimErrBadArgument);
}

static uint32_t primMultiply(oop receiver, oop arg) {
  LargeIntegerOperand a, b, r;
  if (!loadArgument(&b, arg)) return fail(PrimErrBadArgument);
  if (!loadReceiver(&a, receiver)) return fail(PrimErrBadReceiver);
  // Leaving early for zero also protects the reads of the top bytes below, which need a byte count
  // of at least 1.
  if (b.byteCount == 0 || a.byteCount == 0) return smallIntegerOop(0);
  uint32_t n = a.byteCount + b.byteCount;
  // A product may need one byte less than the two lengths together. Top bytes 5 and 7 give 6 * 8 =
  // 48, under 256, so no carry can reach the last byte and it is not allocated.
  if ((a.bytes[a.byteCount - 1] + 1u) * (b.bytes[b.byteCount - 1] + 1u) < 256) n--;
  if (!newLargeIntegerResult(a.negative != b.negative, n, &r)) return fail(PrimErrGeneric);
  uint32_t *w = wordsOf(&r);
  uint32_t wr = wordCount(n), wa = wordCount(a.byteCount), wb = wordCount(b.byteCount);
  // Schoolbook multiplication: every receiver word adds its row of partial products into w, which
  // works because a new body starts out zeroed.
  for (uint32_t i = 0; i < wa; i++) {
    uint32_t x = digitAt(&a, i);
    if (!x) continue;
    uint64_t carry = 0;
    uint32_t k = i;
    // Partial products at or above the result's length are zero.
    for (uint32_t j = 0; j < wb && k < wr; j++, k++) {
      // The largest case, (2^32 - 1)^2 + 2 * (2^32 - 1), is exactly 2^64 - 1, so the sum cannot
      // overflow.
      uint64_t t = (uint64_t)x * digitAt(&b, j) + w[k] + carry;
      w[k] = (uint32_t)t;
      carry = t >> 32;
    }
    for (; carry && k < wr; k++) {
      uint64_t t = (uint64_t)w[k] + carry;
      w[k] = (uint32_t)t;
      carry = t >> 32;
    }
  }
  return answerNormalized(&r);
}

// Quotient and remainder of u by v (v not zero).  With wantQuotient, q is a
// result record (not yet normalized); with wantRemainder, *remainder is the
// normalized remainder, of u's sign.  False when an allocation failed.
static bool divideIntegers(const LargeIntegerOperand *u, const LargeIntegerOperand *v, bool wantQuotient,
                           LargeIntegerOperand *q, bool wantRemainder, oop *remainder) {
  // A shorter dividend means quotient 0 with the dividend itself as remainder. The null body
  // pointer tells the caller that q already holds a finished answer and must not be normalized.
  if (u->byteCount < v->byteCount) {
    if (wantQuotient) {
      q->object = smallIntegerOop(0);
      q->byteCount = 0;
      q->bytes = nullptr;
      q->negative = false;
    }
    *remainder = u->object;
    return true;
  }
  // The quotient never needs more than this: a 2-byte dividend over a 1-byte divisor gives at most
  // 2 bytes, as 0xFFFF / 1 shows.
  uint32_t qBytes = u->byteCount - v->byteCount + 1, wq = wordCount(qBytes);
  if (wantQuotient && !newLargeIntegerResult(u->negative != v->negative, qBytes, q)) return false;
  uint32_t *qw = wantQuotient ? wordsOf(q) : nullptr;
  uint32_t wu = wordCount(u->byteCount);
  if (v->byteCount <= 4) {
    // With a one-word divisor the running remainder stays below d, so cur fits in 64 bits and each
    // quotient digit in 32.
    uint64_t d = digitAt(v, 0), r = 0;
    for (uint32_t i = wu; i-- > 0;) {
      uint64_t cur = (r << 32) | digitAt(u, i);
      // Digits at or above wq are zero and have no room in the result, but the remainder still has
      // to pass through them.
      if (qw && i < wq) qw[i] = (uint32_t)(cur / d);
      r = cur % d;
    }
    if (wantRemainder) {
      // The remainder follows the dividend's sign, so -7 by -2 leaves -1. It is below 2^32, which
      // makes the signed negation exact.
      int64_t value = u->negative ? -(int64_t)r : (int64_t)r;
      *remainder = int64ToInteger((uint32_t)value, (uint32_t)((uint64_t)value >> 32));
      if (!*remainder) return false;
    }
    return true;
  }
  // Long division on 32-bit digits, both operands shifted so that the
  // divisor's top digit has its top bit set.
  uint32_t n = wordCount(v->byteCount), m = wu - n;
  LargeIntegerOperand rem, vCopy;
  // The dividend is copied because the division overwrites it, with one more word for bits shifted
  // out at the top. The copy ends up as the remainder, hence the sign.
  if (!newLargeIntegerResult(u->negative, 4 * (wu + 1), &rem)) return false;
  if (!newLargeIntegerResult(false, 4 * n, &vCopy)) return false;
  uint32_t *un = wordsOf(&rem), *vn = wordsOf(&vCopy);
  // The top digit of a trimmed divisor is not zero, as __builtin_clz requires.
  uint32_t s = __builtin_clz(digitAt(v, n - 1));
  // A shift count of 0 is handled apart because shifting a 32-bit word by 32 is undefined.
  for (uint32_t i = n; i-- > 0;)
    vn[i] = s ? (digitAt(v, i) << s) | (i ? digitAt(v, i - 1) >> (32 - s) : 0) : digitAt(v, i);
  un[wu] = s ? digitAt(u, wu - 1) >> (32 - s) : 0;
  for (uint32_t i = wu; i-- > 0;)
    un[i] = s ? (digitAt(u, i) << s) | (i ? digitAt(u, i - 1) >> (32 - s) : 0) : digitAt(u, i);
  const uint64_t base = 1ull << 32;
  // Quotient digits are found from the top down. Each round estimates one from the leading digits
  // and subtracts that multiple of the divisor from un at offset j.
  for (uint32_t j = m + 1; j-- > 0;) {
    uint64_t top = ((uint64_t)un[j + n] << 32) | un[j + n - 1];
    uint64_t qhat, rhat;
    // With equal leading digits the plain division would give a digit of 2^32 or more, so the
    // estimate starts at the largest digit instead.
    if (un[j + n] == vn[n - 1]) {
      qhat = base - 1;
      rhat = top - qhat * vn[n - 1];
    } else {
      qhat = top / vn[n - 1];
      rhat = top % vn[n - 1];
    }
    // The divisor's second digit corrects the estimate, leaving it at most one too large. Once
    // rhat reaches 2^32 the test can no longer hold, and the shift would lose bits, so rhat is
    // checked first.
    while (rhat < base && qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
      qhat--;
      rhat += vn[n - 1];
    }
    int64_t borrow = 0, t;
    for (uint32_t i = 0; i < n; i++) {
      uint64_t p = qhat * vn[i];
      t = (int64_t)un[i + j] - borrow - (int64_t)(p & 0xFFFFFFFF);
      un[i + j] = (uint32_t)t;
      // The borrow joins the high half of the product with the underflow of this word; t >> 32 is
      // negative after an underflow, so subtracting it raises the borrow.
      borrow = (int64_t)(p >> 32) - (t >> 32);
    }
    t = (int64_t)un[j + n] - borrow;
    un[j + n] = (uint32_t)t;
    // A negative top word means the digit was still one too large. Adding the divisor back once
    // repairs un, and the last carry cancels the borrow in the top word.
    if (t < 0) {
      qhat--;
      uint64_t carry = 0;
      for (uint32_t i = 0; i < n; i++) {
        uint64_t sum = (uint64_t)un[i + j] + vn[i] + carry;
        un[i + j] = (uint32_t)sum;
        carry = sum >> 32;
      }
      un[j + n] += (uint32_t)carry;
    }
    // The top digit can lie outside the result: 9 bytes over 8 give a 2-byte quotient in one word,
    // while j starts at 1. Such a digit is zero.
    if (qw && j < wq) qw[j] = (uint32_t)qhat;
  }
  if (!wantRemainder) return true;
  // Undoes the scaling shift. The word at n is still read here, so the words above the remainder
  // can be cleared only afterwards.
  for (uint32_t i = 0; i < n; i++) un[i] = s ? (un[i] >> s) | (un[i + 1] << (32 - s)) : un[i];
  for (uint32_t i = n; i <= wu; i++) un[i] = 0;
  normalizeLargeInteger(&rem);
  *remainder = rem.object;
  return rem.object != 0;
}

// Selects which checks apply and which parts of the division are computed; the floored kinds
// accept only operands of equal sign.
enum DivisionKind { ExactQuotient, FlooredRemainder, FlooredQuotient, TruncatedQuotient };

static uint32_t division(oop receiver, oop arg, DivisionKind kind) {
  LargeIntegerOperand u, v, q;
  if (!loadArgument(&v, arg)) return fail(PrimErrBadArgument);
  if (!loadReceiver(&u, receiver)) return fail(PrimErrBadReceiver);
  // Truncated division matches floored division only for equal signs: -7 by 2 truncates to -3 but
  // floors to -4. Zero counts as non-negative, so 0 with a negative divisor fails here too.
  if ((kind == FlooredRemainder || kind == FlooredQuotient) && u.negative != v.negative) return fail(PrimErrGeneric);
  if (v.byteCount == 0) return fail(PrimErrGeneric);
  bool wantQuotient = kind != FlooredRemainder, wantRemainder = kind == ExactQuotient || kind == FlooredRemainder;
  oop remainder = 0;
  if (!divideIntegers(&u, &v, wantQuotient, &q, wantRemainder, &remainder)) return fail(PrimErrGeneric);
  if (kind == FlooredRemainder) return answerPolled(remainder);
  // An exact quotient exists only without a remainder: 6 by 2 answers 3, while 7 by 2 fails.
  if (kind == ExactQuotient && remainder != smallIntegerOop(0)) return fail(PrimErrGeneric);
  if (q.bytes == nullptr) return answerPolled(q.object);
  return answerNormalized(&q);
}

static uint32_t primExactQuotient(oop receiver, oop arg) { return division(receiver, arg, ExactQuotient); }
static uint32_t primRemainder(oop receiver, oop arg) { return division(receiver, arg, FlooredRemainder); }
static uint32_t primQuotient(oop receiver, oop arg) { return division(receiver, arg, FlooredQuotient); }
static uint32_t primTruncatedQuotient(oop receiver, oop arg) { return division(receiver, arg, TruncatedQuotient); }

// Reads a magnitude word by word as an infinitely sign-extended two's-complement number.
struct TwosComplementReader {
  const LargeIntegerOperand *x;
  bool beforeFirstNonZero;
};

// Must be called with i running 0, 1, 2 and so on, because the reader remembers whether a non-zero
// word has been passed. Negation leaves low zero words alone, negates the first non-zero one and
// complements the rest: -2^32, stored as words 0 and 1, reads as 0, then 0xFFFFFFFF. Past the end
// the complement of 0 supplies the sign extension.
static uint32_t nextTwosWord(TwosComplementReader *t, uint32_t i) {
  uint32_t w = digitAt(t->x, i);
  if (!t->x->negative) return w;
  if (t->beforeFirstNonZero) {
    if (w == 0) return 0;
    t->beforeFirstNonZero = false;
    return 0u - w;
  }
  return ~w;
}

enum BitwiseKind { BitAnd, BitOr, BitXor };

static uint32_t bitwise(oop receiver, oop arg, BitwiseKind kind) {
  LargeIntegerOperand a, b, r;
  if (!loadArgument(&b, arg)) return fail(PrimErrBadArgument);
  if (!loadReceiver(&a, receiver)) return fail(PrimErrBadReceiver);
  // The result cannot exceed the argument, so it is a SmallInteger and only the low word matters:
  // 2^40 + 5 with 7 gives 5, without allocating.
  if (kind == BitAnd && !a.negative && isSmallInteger(arg) && smallIntegerValue(arg) >= 0)
    return smallIntegerOop((int32_t)(digitAt(&a, 0) & (uint32_t)smallIntegerValue(arg)));
  bool negative = kind == BitAnd ? a.negative && b.negative
                  : kind == BitOr ? a.negative || b.negative
                                  : a.negative != b.negative;
  // A negative result may need one byte more than its operands: -255 and -2 fit one byte each, but
  // their bitAnd is -256.
  uint32_t n = (a.byteCount > b.byteCount ? a.byteCount : b.byteCount) + 1;
  if (!newLargeIntegerResult(negative, n, &r)) return fail(PrimErrGeneric);
  uint32_t *w = wordsOf(&r);
  TwosComplementReader ta = {&a, true}, tb = {&b, true};
  uint32_t words = wordCount(n);
  for (uint32_t i = 0; i < words; i++) {
    uint32_t x = nextTwosWord(&ta, i), y = nextTwosWord(&tb, i);
    w[i] = kind == BitAnd ? x & y : kind == BitOr ? x | y : x ^ y;
  }
  // Converts the two's-complement words back to a magnitude by the same rule the reader uses,
  // since negating twice restores the number.
  if (negative) {
    bool beforeFirstNonZero = true;
    for (uint32_t i = 0; i < words; i++) {
      if (beforeFirstNonZero) {
        if (w[i] == 0) continue;
        beforeFirstNonZero = false;
        w[i] = 0u - w[i];
      } else {
        w[i] = ~w[i];
      }
    }
  }
  return answerNormalized(&r);
}

static uint32_t primBitAnd(oop receiver, oop arg) { return bitwise(receiver, arg, BitAnd); }
static uint32_t primBitOr(oop receiver, oop arg) { return bitwise(receiver, arg, BitOr); }
static uint32_t primBitXor(oop receiver, oop arg) { return bitwise(receiver, arg, BitXor); }

// words[0 .. count) := the magnitude of a shifted left by n bits.
static void shiftLeftInto(uint32_t *w, uint32_t count, const LargeIntegerOperand *a, uint64_t n) {
  uint32_t wordShift = (uint32_t)(n / 32), bitShift = (uint32_t)(n % 32);
  for (uint32_t i = wordShift; i < count; i++) {
    uint32_t k = i - wordShift;
    uint32_t hi = digitAt(a, k) << bitShift;
    uint32_t lo = bitShift && k ? digitAt(a, k - 1) >> (32 - bitShift) : 0;
    w[i] = hi | lo;
  }
}

static uint32_t primShift(oop receiver, oop arg) {
  if (!isSmallInteger(arg)) return fail(PrimErrGeneric);
  int32_t n = smallIntegerValue(arg);
  if (n == 0) return receiver;
  LargeIntegerOperand a, r;
  if (!loadReceiver(&a, receiver)) return fail(PrimErrBadReceiver);
  uint32_t bits = bitLength(&a);
  if (n > 0) {
    if (bits == 0) return answerPolled(smallIntegerOop(0));
    // The exact bit length is rounded up to bytes, in 64 bits so that a large shift cannot wrap: 5
    // shifted by 33 has 36 bits and takes 5 bytes.
    uint64_t bytes = ((uint64_t)bits + (uint32_t)n + 7) / 8;
    if (bytes > MaxResultBytes) return fail(PrimErrGeneric);
    if (!newLargeIntegerResult(a.negative, (uint32_t)bytes, &r)) return fail(PrimErrGeneric);
    shiftLeftInto(wordsOf(&r), wordCount((uint32_t)bytes), &a, (uint32_t)n);
    return answerNormalized(&r);
  }
  // Shifting a magnitude right rounds toward zero, which differs from a two's-complement shift: -5
  // by one place would give -2 instead of -3.
  if (a.negative) return fail(PrimErrGeneric);
  uint32_t right = 0u - (uint32_t)n;
  // All significant bits are shifted out, and bits - right below would otherwise reach zero or
  // wrap.
  if (right >= bits) return answerPolled(smallIntegerOop(0));
  uint32_t bytes = (bits - right + 7) / 8;
  if (!newLargeIntegerResult(false, bytes, &r)) return fail(PrimErrGeneric);
  uint32_t *w = wordsOf(&r);
  uint32_t wordShift = right / 32, bitShift = right % 32;
  for (uint32_t i = 0, words = wordCount(bytes); i < words; i++) {
    uint32_t lo = digitAt(&a, i + wordShift) >> bitShift;
    // Reading one word past the top is fine because digitAt answers 0 there.
    uint32_t hi = bitShift ? digitAt(&a, i + wordShift + 1) << (32 - bitShift) : 0;
    w[i] = lo | hi;
  }
  return answerNormalized(&r);
}

// A working copy of the gcd: used words (the top one non-zero) and a sign.
struct GcdWork {
  uint32_t *w;
  uint32_t n;
  bool negative;
};

static void gcdTrim(GcdWork *x) {
  while (x->n && x->w[x->n - 1] == 0) x->n--;
}

static uint32_t gcdBitLength(const GcdWork *x) { return x->n ? 32 * (x->n - 1) + significantBits(x->w[x->n - 1]) : 0; }

// Trailing zero bits; a zero magnitude counts as having more than any other.
static uint32_t gcdTrailingZeros(const GcdWork *x) {
  // The all-ones answer for zero lets a minimum of two counts pick the operand that is not zero.
  for (uint32_t i = 0; i < x->n; i++)
    if (x->w[i]) return 32 * i + __builtin_ctz(x->w[i]);
  return 0xFFFFFFFF;
}

static void gcdShiftRight(GcdWork *x, uint32_t count) {
  if (!x->n || !count) return;
  uint32_t ws = count / 32, bs = count % 32;
  // Works in place because going upwards reads each source word before it is overwritten.
  for (uint32_t i = 0; i < x->n; i++) {
    uint32_t lo = i + ws < x->n ? x->w[i + ws] >> bs : 0;
    uint32_t hi = bs && i + ws + 1 < x->n ? x->w[i + ws + 1] << (32 - bs) : 0;
    x->w[i] = lo | hi;
  }
  gcdTrim(x);
}

static uint32_t gcdRemoveTrailingZeros(GcdWork *x) {
  uint32_t z = gcdTrailingZeros(x);
  if (z != 0xFFFFFFFF) gcdShiftRight(x, z);
  return z;
}

static int gcdCompare(const GcdWork *a, const GcdWork *b) {
  if (a->n != b->n) return a->n < b->n ? -1 : 1;
  for (uint32_t i = a->n; i-- > 0;)
    if (a->w[i] != b->w[i]) return a->w[i] < b->w[i] ? -1 : 1;
  return 0;
}

// Swaps the records, not the words, so the cost does not depend on length and a sign stays with
// its magnitude.
static void gcdOrder(GcdWork *f, GcdWork *s) {
  if (gcdCompare(f, s) < 0) {
    GcdWork t = *f;
    *f = *s;
    *s = t;
  }
}

// f := f - s, for f >= s.
static void gcdSubtract(GcdWork *f, const GcdWork *s) {
  uint64_t borrow = 0;
  for (uint32_t i = 0; i < f->n; i++) {
    uint64_t d = (uint64_t)f->w[i] - (i < s->n ? s->w[i] : 0) - borrow;
    f->w[i] = (uint32_t)d;
    borrow = (d >> 32) & 1;
  }
  gcdTrim(f);
}

// The top 32 bits of x after a right shift by count.
static uint32_t gcdTopBits(const GcdWork *x, uint32_t count) {
  uint32_t ws = count / 32, bs = count % 32;
  uint32_t lo = ws < x->n ? x->w[ws] >> bs : 0;
  uint32_t hi = bs && ws + 1 < x->n ? x->w[ws + 1] << (32 - bs) : 0;
  return lo | hi;
}

// f, s := a*f + b*s, c*f + d*s with 64-bit accumulators carrying between words.
static void lehmerStep(GcdWork *f, GcdWork *s, int32_t a, int32_t b, int32_t c, int32_t d) {
  int64_t cf = 0, cs = 0;
  // The original length of s is kept for the whole pass. f may grow to n words, which requires
  // both bodies to have the same room.
  uint32_t n = f->n > s->n ? f->n : s->n, sn = s->n;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t fw = i < f->n ? f->w[i] : 0, sw = i < sn ? s->w[i] : 0;
    int64_t tf = (int64_t)a * fw + (int64_t)b * sw + cf;
    int64_t ts = (int64_t)c * fw + (int64_t)d * sw + cs;
    cf = tf >> 32;
    cs = ts >> 32;
    f->w[i] = (uint32_t)tf;
    if (i < sn) s->w[i] = (uint32_t)ts;
    else if ((uint32_t)ts != 0) fputs("overflow\n", stdout);
  }
  f->n = n;
  gcdTrim(f);
  gcdTrim(s);
}

// Reduces the pair until s is zero or f fits one word, expecting f >= s on entry. A round first
// tries Lehmer's method, running Euclid on the leading 30 bits and applying the collected steps to
// the full numbers at once, and falls back to binary subtraction when the leading bits decide
// nothing.
static void gcdLoop(GcdWork *f, GcdWork *s) {
  while (s->n && f->n > 1) {
    uint32_t lf = gcdBitLength(f), ls = gcdBitLength(s);
    uint32_t shift = (lf > ls ? lf : ls) > 30 ? (lf > ls ? lf : ls) - 30 : 0;
    int32_t x = (int32_t)gcdTopBits(f, shift), y = (int32_t)gcdTopBits(s, shift);
    // The identity matrix: a, b, c and d record how the simulated pair is formed from the original
    // f and s.
    int32_t a = 1, b = 0, c = 0, d = 1;
    while (y + c != 0 && y + d != 0) {
      // The two quotients bound the true one, since the dropped low bits are unknown; a step
      // counts only if they agree. From x = 10 and y = 4, 11 / 4 and 10 / 5 both give 2. From 7
      // and 3, 8 / 3 and 7 / 4 differ, so the loop stops.
      int32_t q = (x + a) / (y + c), q2 = (x + b) / (y + d);
      if (q != q2) break;
      int32_t t = a - q * c;
      a = c;
      c = t;
      t = b - q * d;
      b = d;
      d = t;
      t = x - q * y;
      x = y;
      y = t;
    }
    // If no quotient was agreed on, b is still 0 and a matrix step would make no progress.
    if (b != 0) {
      lehmerStep(f, s, a, b, c, d);
      continue;
    }
    do {
      // Factors of two may be dropped freely because the gcd primitive has already set the common
      // ones aside. Both numbers are odd afterwards, so their difference is even and shrinks
      // further.
      uint32_t zf = gcdRemoveTrailingZeros(f), zs = gcdRemoveTrailingZeros(s);
      // Only when f loses more bits than s can it fall below s, and the subtraction needs f >= s.
      if (zf > zs) gcdOrder(f, s);
      gcdSubtract(f, s);
      gcdRemoveTrailingZeros(f);
      // If the difference was zero, the swap leaves the gcd in f and zero in s, which ends both
      // loops.
      gcdOrder(f, s);
    } while (s->n && gcdBitLength(f) - gcdBitLength(s) > 10);
  }
}

static uint32_t primGcd(oop receiver, oop arg) {
  LargeIntegerOperand a, b, r;
  if (!loadReceiver(&a, receiver)) return fail(PrimErrBadReceiver);
  if (isSmallInteger(arg)) loadSmallInteger(&b, largeIntScratch, arg);
  else if (isPointerOop(arg) && !isSmallInteger(receiver) && classOf(arg) == classOf(receiver) &&
           isLargeIntegerClass(classOf(arg)))
    loadObject(&b, arg, classOf(arg) == sysOops[SysOopLargeNegativeIntegerClass]);
  else
    return fail(PrimErrGeneric);
  // Both copies get the larger size because swaps exchange their roles and a Lehmer step may write
  // up to the longer length.
  uint32_t wa = wordCount(a.byteCount), wb = wordCount(b.byteCount), room = wa > wb ? wa : wb;
  LargeIntegerOperand fCopy, sCopy;
  if (!newLargeIntegerResult(false, 4 * room, &fCopy) || !newLargeIntegerResult(false, 4 * room, &sCopy))
    return fail(PrimErrNoMemory);
  GcdWork f = {wordsOf(&fCopy), wa, a.negative}, s = {wordsOf(&sCopy), wb, b.negative};
  for (uint32_t i = 0; i < wa; i++) f.w[i] = digitAt(&a, i);
  for (uint32_t i = 0; i < wb; i++) s.w[i] = digitAt(&b, i);
  gcdTrim(&f);
  gcdTrim(&s);
  uint32_t k = 0;
  if (f.n > 1 || s.n > 1) {
    uint32_t zf = gcdTrailingZeros(&f), zs = gcdTrailingZeros(&s);
    // The common power of two is the smaller count, put back at the end: with 2 and 3 trailing
    // zeros k is 2.
    k = zf < zs ? zf : zs;
    if (zf != 0xFFFFFFFF) gcdShiftRight(&f, zf);
    if (zs != 0xFFFFFFFF) gcdShiftRight(&s, zs);
    gcdOrder(&f, &s);
  }
  gcdLoop(&f, &s);
  // If s is already zero, f is the gcd. Otherwise single words remain, and plain remainders finish
  // the job.
  if (s.n) {
    uint32_t x = f.n ? f.w[0] : 0, y = s.w[0];
    while (y) {
      uint32_t t = x % y;
      x = y;
      y = t;
    }
    f.w[0] = x;
    f.n = x ? 1 : 0;
  }
  if (!f.n) return answerPolled(smallIntegerOop(0));
  // Wraps f's words as an operand so that the shift can read them; the object field is not used
  // there.
  LargeIntegerOperand g = {reinterpret_cast<uint8_t *>(f.w), f.negative, 4 * f.n, 0};
  uint64_t bytes = ((uint64_t)gcdBitLength(&f) + k + 7) / 8;
  if (!newLargeIntegerResult(f.negative, (uint32_t)bytes, &r)) return fail(PrimErrGeneric);
  shiftLeftInto(wordsOf(&r), wordCount((uint32_t)bytes), &g, k);
  return answerNormalized(&r);
}

static uint32_t primSmallGcd(oop receiver, oop arg) {
  if (!isSmallInteger(arg)) return fail(PrimErrGeneric);
  int32_t rv = smallIntegerValue(receiver), av = smallIntegerValue(arg);
  // Magnitudes are taken unsigned. An x smaller than y needs no special case, since the first
  // remainder swaps them: 12 and 18 go to 18 and 12, then 12 and 6, then 6 and 0.
  uint32_t x = rv < 0 ? 0u - (uint32_t)rv : (uint32_t)rv, y = av < 0 ? 0u - (uint32_t)av : (uint32_t)av;
  while (y) {
    uint32_t t = x % y;
    x = y;
    y = t;
  }
  // gcd(-2^29, -2^29) is 2^29, which only a LargeInteger holds.
  oop g = uint64ToInteger(x, 0);
  return g ? answerPolled(g) : fail(PrimErrGeneric);
}

void registerLargeIntegerPrimitives() {
  // This is 2^29, the magnitude that normalization keeps as a SmallInteger only when the sign is
  // negative.
  smallIntegerLimitBytes = 0x20000000;
  static const struct {
    uint32_t number;
    uint32_t (*handler)(oop, oop);
  } table[] = {
    {21, primAdd},           {22, primSubtract},      {23, primLess},         {24, primGreater},
    {25, primLessOrEqual},   {26, primGreaterOrEqual}, {27, primEqual},       {28, primNotEqual},
    {29, primMultiply},      {30, primExactQuotient}, {31, primRemainder},    {32, primQuotient},
    {33, primTruncatedQuotient}, {34, primBitAnd},    {35, primBitOr},        {36, primBitXor},
    {37, primShift},         {38, primGcd},           {39, primSmallGcd},
  };
  for (const auto &e : table) tPrimDefine(e.number, (const void *)e.handler, 1);
}
