/*
 * Builds a test heap with the arithmetic primitives registered, and moves test values in and out
 * of it as hexadecimal text or C floating-point values. Integers enter through integer() and come
 * back through describe(), so a value written in lower case without leading zeros returns as the
 * same text. The constructor also sets global state, such as sysOops and the primitive table, so a
 * new instance replaces what an earlier one set up.
 */
#include "primTestHeap.h"
#include "exOption.h"
#include "mmNewSpace.h"
#include "mmSysOop.h"
#include "prArithmetic.h"
#include "prFloat.h"
#include "prLargeInt.h"
#include "tPrim.h"
#include "vmInterrupt.h"
#include <cstring>

static TestHeapSizes primHeapSizes() {
  TestHeapSizes s;
  s.edenWords = 262144;
  s.edenReserveWords = 1024;
  return s;
}

PrimTestHeap::PrimTestHeap() : heap(primHeapSizes()) {
  floatClass = heap.makeClass(heap.objectClass, FormatIndexable);
  doubleClass = heap.makeClass(heap.objectClass, FormatIndexable);
  sysOops[SysOopFloatClass] = floatClass;
  sysOops[SysOopDoubleClass] = doubleClass;
  IEEEFloatingPointPrimitives = false;
  tPrimTableInit();
  registerFloatPrimitives();
  registerDoublePrimitives();
  registerLargeIntegerPrimitives();
  registerArithmeticPrimitives();
}

// Only the pointer moves back, so an oop into eden kept from before the call will soon name
// whatever is allocated next.
void PrimTestHeap::resetEden() {
  edenAllocPtr = edenStart;
  vmInterruptWord = 0;
}

static int hexDigit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

oop PrimTestHeap::largeObject(bool negative, const std::string &bytes) {
  oop o = heap.newBytes(negative ? heap.largeNegativeClass : heap.largePositiveClass, (uint32_t)bytes.size());
  if (!bytes.empty()) memcpy(bytesOf(headerOf(o)), bytes.data(), bytes.size());
  headerOf(o)->flags |= FlagIsImmutable;
  return o;
}

oop PrimTestHeap::integer(const std::string &hex) {
  bool negative = hex[0] == '-';
  std::string digits = hex.substr(negative ? 3 : 2), bytes;
  // Digit pairs are taken from the low end, which makes the bytes little-endian: 0x123 gives 23
  // and then 01, the odd top digit standing alone.
  for (int i = (int)digits.size(); i > 0; i -= 2)
    bytes.push_back((char)((i >= 2 ? hexDigit(digits[i - 2]) * 16 : 0) + hexDigit(digits[i - 1])));
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  if (bytes.size() <= 4) {
    // A four-byte magnitude can exceed int32_t, so it is assembled and negated in 64 bits before
    // the range test.
    int64_t m = 0;
    for (size_t i = 0; i < bytes.size(); i++) m |= (int64_t)(uint8_t)bytes[i] << (8 * i);
    int64_t v = negative ? -m : m;
    if (fitsSmallInteger(v)) return smallIntegerOop((int32_t)v);
  }
  return largeObject(negative, bytes);
}

std::string PrimTestHeap::describe(oop o) const {
  static const char digits[] = "0123456789abcdef";
  if (o == heap.trueObj) return "T";
  if (o == heap.falseObj) return "F";
  if (isSmallInteger(o)) {
    int64_t v = smallIntegerValue(o);
    std::string s;
    uint64_t m = v < 0 ? -v : v;
    do {
      s.insert(s.begin(), digits[m & 15]);
      m >>= 4;
    } while (m);
    return std::string(v < 0 ? "-0x" : "0x").append(s);
  }
  if (!isPointerOop(o)) return "?";
  oop k = classOf(o);
  if (k != heap.largePositiveClass && k != heap.largeNegativeClass) return "?";
  const ObjectHeader *h = headerOf(o);
  uint32_t n = byteSize(h);
  const uint8_t *b = bytesOf(h);
  std::string s;
  for (uint32_t i = n; i-- > 0;) {
    if (s.empty() && b[i] == 0) continue;
    // The top byte drops a zero high digit while later bytes keep theirs: the body 05 01 prints as
    // 105.
    if (!s.empty() || b[i] >= 16) s.push_back(digits[b[i] >> 4]);
    s.push_back(digits[b[i] & 15]);
  }
  if (s.empty()) s = "0";
  return std::string(k == heap.largeNegativeClass ? "-0x" : "0x").append(s);
}

bool PrimTestHeap::inNormalForm(oop o) const {
  if (isSmallInteger(o)) return true;
  const ObjectHeader *h = headerOf(o);
  uint32_t n = byteSize(h);
  if (hasPointers(h) || !(h->flags & FlagIsImmutable) || n < 4 || bytesOf(h)[n - 1] == 0) return false;
  if (n > 4) return true;
  uint32_t m;
  memcpy(&m, bytesOf(h), 4);
  // SmallIntegers run from -2^29 to 2^29-1, so the magnitude 0x20000000 needs an object when
  // positive but not when negative.
  return classOf(o) == heap.largeNegativeClass ? m > 0x20000000u : m >= 0x20000000u;
}

oop PrimTestHeap::newFloat(float f) {
  oop o = heap.newBytes(floatClass, 4);
  memcpy(bytesOf(headerOf(o)), &f, 4);
  headerOf(o)->flags |= FlagIsImmutable;
  return o;
}

oop PrimTestHeap::newDouble(double d) {
  oop o = heap.newBytes(doubleClass, 8);
  memcpy(bytesOf(headerOf(o)), &d, 8);
  headerOf(o)->flags |= FlagIsImmutable;
  return o;
}
