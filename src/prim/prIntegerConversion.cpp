// Conversions between C integers and Integer objects.
#include "prIntegerConversion.h"
#include "mmAllocate.h"
#include "mmSysOop.h"
#include <cstring>

// Builds Integer objects from 64-bit C values and stores Integer objects back into C memory.
// Values in SmallInteger range are answered without allocating; others become a sign, carried by
// the class, and a little-endian magnitude body. The reverse direction rebuilds a two's-complement
// value and stores its low bytes.
oop newLargeIntegerObject(bool negative, uint32_t n) {
  oop klass = sysOops[negative ? SysOopLargeNegativeIntegerClass : SysOopLargePositiveIntegerClass];
  return allocateObject(klass, 0, n, FlagIsImmutable, 0);
}

// The magnitude in the fewest bytes, never fewer than 4.
static oop magnitudeObject(bool negative, uint64_t m) {
  uint32_t n = 4;
  while (n < 8 && (m >> (8 * n)) != 0) n++;
  // The byte count is settled first because it fixes the object's size: 2^32 needs 5 bytes, 2^31
  // stays at 4.
  oop h = newLargeIntegerObject(negative, n);
  if (!h) return 0;
  uint8_t *b = bytesOf(headerOf(h));
  for (uint32_t i = 0; i < n; i++) b[i] = (uint8_t)(m >> (8 * i));
  return h;
}

oop int64ToInteger(uint32_t low, uint32_t high) {
  int64_t v = (int64_t)(((uint64_t)high << 32) | low);
  if (fitsSmallInteger(v)) return smallIntegerOop((int32_t)v);
  // Negating as unsigned keeps the most negative value defined: -2^63 gives the magnitude 2^63.
  return v < 0 ? magnitudeObject(true, 0 - (uint64_t)v) : magnitudeObject(false, (uint64_t)v);
}

oop uint64ToInteger(uint32_t low, uint32_t high) {
  uint64_t v = ((uint64_t)high << 32) | low;
  if (v <= (uint64_t)SmallIntegerMax) return smallIntegerOop((int32_t)v);
  return magnitudeObject(false, v);
}

int oopToCInteger(void *out, oop value, int isUnsigned, uint32_t width) {
  if (width != 1 && width != 2 && width != 4 && width != 8) return 0;
  uint64_t v;
  if (isSmallInteger(value)) {
    // Eight bytes take the 32-bit value with a zero high word.
    v = (uint32_t)smallIntegerValue(value);
  } else if (isCharacter(value)) {
    v = characterValue(value);
  } else if (isPointerOop(value)) {
    oop k = classOf(value);
    bool negative = k == sysOops[SysOopLargeNegativeIntegerClass];
    if (!negative && k != sysOops[SysOopLargePositiveIntegerClass]) return 0;
    const ObjectHeader *h = headerOf(value);
    uint32_t n = byteSize(h);
    if (hasPointers(h) || (width == 8 ? n > 8 : n != 4)) return 0;
    v = 0;
    for (uint32_t i = 0; i < n; i++) v |= (uint64_t)bytesOf(h)[i] << (8 * i);
    // Magnitude 1 becomes all ones, so the low bytes stored below are -1 at any width.
    if (negative) v = 0 - v;
  } else {
    return 0;
  }
  // Narrow widths keep the low bits without a range check: 65537 stored in two bytes leaves 1.
  switch (width) {
  case 1: *(uint8_t *)out = (uint8_t)v; break;
  case 2: *(uint16_t *)out = (uint16_t)v; break;
  case 4: *(uint32_t *)out = (uint32_t)v; break;
  default: memcpy(out, &v, 8); break;
  }
  return 1;
}
