// Little-endian integers and floats at a 1-based byte index inside a byte
// object: 16, 32 and 64 bits, signed and unsigned, float32 and float64.
#include "mmIndexed.h"
#include "mmSysOop.h"
#include "mmAllocate.h"
#include "prIntegerConversion.h"
#include "exOption.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include <cstring>
#include <cmath>

// Reads and writes fixed-width little-endian numbers at a byte position inside a byte object. A
// read locates the field, assembles its bits and turns them into a SmallInteger, a larger integer
// or a new float object. A write locates the field, converts the value to bits or a double, checks
// immutability and then stores the bytes. The kind passed in by each wrapper selects width, range
// and conversion throughout, and failures leave the receiver unchanged.
enum FieldKind { FieldU16, FieldS16, FieldU32, FieldS32, FieldU64, FieldS64, FieldF32, FieldF64 };
// Indexed by FieldKind, so the order must match the enum.
static const uint32_t fieldWidths[] = {2, 2, 4, 4, 8, 8, 4, 8};

// The field's bytes, or null with the error index in *error.
static uint8_t *fieldAt(oop r, oop index, FieldKind kind, int *error) {
  if (!isByteObject(r)) {
    *error = PrimErrBadReceiver;
    return nullptr;
  }
  if (!isSmallInteger(index)) {
    *error = PrimErrBadArgument;
    return nullptr;
  }
  int64_t i = smallIntegerValue(index);
  // The last byte of the field must also lie inside the object. For a 32-bit field in 8 bytes,
  // index 5 ends at 8 and passes, while 6 ends at 9 and fails. The 64-bit sum cannot overflow for
  // a large index.
  if (i < 1 || i + fieldWidths[kind] - 1 > (int64_t)byteSize(headerOf(r))) {
    *error = PrimErrIndex;
    return nullptr;
  }
  // The index need not be a multiple of the width, so the address may be unaligned; callers
  // therefore go through single bytes or memcpy.
  return bytesOf(headerOf(r)) + i - 1;
}

// The magnitude of a LargePositiveInteger or LargeNegativeInteger whose
// significant bytes fit 8; *bytes receives its stored byte count.
static bool largeIntegerValue(oop v, bool *negative, uint64_t *magnitude, uint32_t *bytes) {
  if (!isByteObject(v)) return false;
  oop k = headerOf(v)->klass;
  if (k != sysOops[SysOopLargePositiveIntegerClass] && k != sysOops[SysOopLargeNegativeIntegerClass]) return false;
  *negative = k == sysOops[SysOopLargeNegativeIntegerClass];
  uint32_t n = byteSize(headerOf(v));
  const uint8_t *b = bytesOf(headerOf(v));
  // High zero bytes do not count towards the limit of 8, but the stored count still includes them.
  // Bytes 00 00 00 80 00 give a magnitude of 0x80000000 with 4 significant bytes and a stored
  // count of 5.
  uint32_t significant = n;
  while (significant > 0 && b[significant - 1] == 0) significant--;
  // Also keeps the shifts below at 56 or less; shifting a 64-bit value by 64 would be undefined.
  if (significant > 8) return false;
  uint64_t m = 0;
  for (uint32_t i = 0; i < significant; i++) m |= (uint64_t)b[i] << (8 * i);
  *magnitude = m;
  *bytes = n;
  return true;
}

// The integer a store accepts for kind, into *out; false when the value is
// of the wrong kind or out of range.
static bool integerArgument(oop v, FieldKind kind, uint64_t *out) {
  if (isSmallInteger(v)) {
    int64_t x = smallIntegerValue(v);
    // A SmallInteger fits in 32 bits, so the unsigned 32 and 64-bit kinds need just a sign test
    // and the signed ones none.
    switch (kind) {
    case FieldU16: if (x < 0 || x > 65535) return false; break;
    case FieldS16: if (x < -32768 || x > 32767) return false; break;
    case FieldU32: case FieldU64: if (x < 0) return false; break;
    default: break;
    }
    *out = (uint64_t)x;
    return true;
  }
  bool negative;
  uint64_t m;
  uint32_t bytes;
  // A large integer is refused for the 16-bit kinds without being decoded.
  if (kind == FieldU16 || kind == FieldS16 || !largeIntegerValue(v, &negative, &m, &bytes)) return false;
  switch (kind) {
  // The stored length must be exactly 4, so a 5-byte object is refused even if its top byte is
  // zero.
  case FieldU32: if (negative || bytes != 4) return false; break;
  // The negative side reaches one further: a magnitude of 0x80000000 is accepted as -2147483648
  // but refused as a positive number.
  case FieldS32: if (bytes != 4 || (negative ? m > 0x80000000ull : m >= 0x80000000ull)) return false; break;
  case FieldU64: if (negative) return false; break;
  case FieldS64: if (negative ? m > 0x8000000000000000ull : m >= 0x8000000000000000ull) return false; break;
  default: return false;
  }
  *out = negative ? 0 - m : m;
  // The unsigned negation yields two's complement: magnitude 0x80000000 becomes
  // 0xFFFFFFFF80000000, whose low four bytes are the 32-bit pattern.
  return true;
}

static uint64_t loadLittle(const uint8_t *p, uint32_t width) {
  uint64_t v = 0;
  // Widening before the shift matters, since a byte would otherwise promote to int and could not
  // be shifted by 32 or more. Working by bytes also makes the result independent of the host's
  // byte order.
  for (uint32_t i = 0; i < width; i++) v |= (uint64_t)p[i] << (8 * i);
  return v;
}

// Drops the bits above the width, which is right for sign-extended negatives: -2 stored in 2 bytes
// becomes FE FF.
static void storeLittle(uint8_t *p, uint32_t width, uint64_t v) {
  for (uint32_t i = 0; i < width; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// A new immutable Float or Double holding the bytes; 0 when there is no room.
static oop newFloatObject(int slot, const void *bytes, uint32_t width) {
  oop f = allocateObject(sysOops[slot], 0, width, AllocBytes, FillNone);
  if (!f) return 0;
  memcpy(bytesOf(headerOf(f)), bytes, width);
  // Set directly in the header once the contents are in place; from then on the immutability
  // checks of the store primitives refuse the object.
  headerOf(f)->flags |= FlagIsImmutable;
  return f;
}

static uint32_t fieldRead(oop r, oop index, FieldKind kind) {
  int error;
  const uint8_t *p = fieldAt(r, index, kind, &error);
  if (!p) return indexedFail(error, 1);
  uint64_t v = loadLittle(p, fieldWidths[kind]);
  oop answer;
  switch (kind) {
  case FieldU16: return smallIntegerOop((int32_t)v);
  // The narrowing cast restores the sign: bytes FE FF load as 65534 and answer -2.
  case FieldS16: return smallIntegerOop((int16_t)v);
  // The two unsigned kinds can share this because loadLittle leaves the upper half zero for a
  // 4-byte field.
  case FieldU32: case FieldU64: answer = uint64ToInteger((uint32_t)v, (uint32_t)(v >> 32)); break;
  case FieldS32: {
    // Sign-extends before splitting into halves, so FF FF FF FF gives -1 with both halves
    // 0xFFFFFFFF, not 4294967295.
    int64_t s = (int32_t)v;
    answer = int64ToInteger((uint32_t)s, (uint32_t)((uint64_t)s >> 32));
    break;
  }
  case FieldS64: answer = int64ToInteger((uint32_t)v, (uint32_t)(v >> 32)); break;
  case FieldF32: {
    float f;
    memcpy(&f, p, 4);
    // With the IEEE option off, infinities and NaNs fail instead of becoming float objects. The
    // local f serves this test alone; the object is filled from the field's own bytes.
    if (!IEEEFloatingPointPrimitives && !std::isfinite(f)) return indexedFail(PrimErrGeneric, 1);
    answer = newFloatObject(SysOopFloatClass, p, 4);
    break;
  }
  case FieldF64: {
    double d;
    memcpy(&d, p, 8);
    if (!IEEEFloatingPointPrimitives && !std::isfinite(d)) return indexedFail(PrimErrGeneric, 1);
    answer = newFloatObject(SysOopDoubleClass, p, 8);
    break;
  }
  }
  // The conversions above share 0 as their sign of failure, reported here as lack of memory. The
  // 16-bit kinds have returned already, as they allocate nothing.
  if (!answer) return indexedFail(PrimErrNoMemory, 1);
  return answer;
}

// A float argument: a SmallInteger, a Float (4 bytes) or, for float64, a Double (8 bytes).
static bool floatArgument(oop v, bool wide, double *out) {
  // A SmallInteger converts exactly, since a double holds each 32-bit integer without rounding.
  if (isSmallInteger(v)) {
    *out = smallIntegerValue(v);
    return true;
  }
  if (!isByteObject(v)) return false;
  oop k = headerOf(v)->klass;
  uint32_t n = byteSize(headerOf(v));
  // The size is checked along with the class, so the copy cannot run past a shorter object.
  if (k == sysOops[SysOopFloatClass] && n == 4) {
    float f;
    memcpy(&f, bytesOf(headerOf(v)), 4);
    *out = f;
    return true;
  }
  // A Double is refused for a float32 field, so a store never silently narrows one.
  if (wide && k == sysOops[SysOopDoubleClass] && n == 8) {
    memcpy(out, bytesOf(headerOf(v)), 8);
    return true;
  }
  return false;
}

static uint32_t fieldWrite(oop r, oop index, oop value, FieldKind kind) {
  int error;
  uint8_t *p = fieldAt(r, index, kind, &error);
  if (!p) return indexedFail(error, 2);
  uint64_t bits;
  if (kind == FieldF32 || kind == FieldF64) {
    double d;
    if (!floatArgument(value, kind == FieldF64, &d)) return indexedFail(PrimErrBadArgument, 2);
    if (isImmutableHeader(headerOf(r))) return indexedFail(PrimErrImmutable, 2);
    // floatArgument has already established that such a value has 4 bytes. Copying them avoids a
    // round trip through double, which may alter a NaN.
    if (kind == FieldF32 && isByteObject(value) && headerOf(value)->klass == sysOops[SysOopFloatClass]) {
      memcpy(p, bytesOf(headerOf(value)), 4);   // a Float's own bits, NaN payloads included
      return value;
    }
    if (kind == FieldF32) {
      // Only a SmallInteger gets here, and large ones may round: 16777217 is stored as 16777216.
      float f = (float)d;
      memcpy(p, &f, 4);
    } else {
      memcpy(p, &d, 8);
    }
    return value;
  }
  // The range check precedes the immutability check, so an unsuitable value on an immutable
  // receiver reports a bad argument.
  if (!integerArgument(value, kind, &bits)) return indexedFail(PrimErrBadArgument, 2);
  if (isImmutableHeader(headerOf(r))) return indexedFail(PrimErrImmutable, 2);
  storeLittle(p, fieldWidths[kind], bits);
  return value;
}

static uint32_t primU16At(oop r, oop i) { return fieldRead(r, i, FieldU16); }
static uint32_t primU16AtPut(oop r, oop i, oop v) { return fieldWrite(r, i, v, FieldU16); }
static uint32_t primS16At(oop r, oop i) { return fieldRead(r, i, FieldS16); }
static uint32_t primS16AtPut(oop r, oop i, oop v) { return fieldWrite(r, i, v, FieldS16); }
static uint32_t primU32At(oop r, oop i) { return fieldRead(r, i, FieldU32); }
static uint32_t primU32AtPut(oop r, oop i, oop v) { return fieldWrite(r, i, v, FieldU32); }
static uint32_t primS32At(oop r, oop i) { return fieldRead(r, i, FieldS32); }
static uint32_t primS32AtPut(oop r, oop i, oop v) { return fieldWrite(r, i, v, FieldS32); }
static uint32_t primF32At(oop r, oop i) { return fieldRead(r, i, FieldF32); }
static uint32_t primF32AtPut(oop r, oop i, oop v) { return fieldWrite(r, i, v, FieldF32); }
static uint32_t primF64At(oop r, oop i) { return fieldRead(r, i, FieldF64); }
static uint32_t primF64AtPut(oop r, oop i, oop v) { return fieldWrite(r, i, v, FieldF64); }
static uint32_t primU64At(oop r, oop i) { return fieldRead(r, i, FieldU64); }
static uint32_t primU64AtPut(oop r, oop i, oop v) { return fieldWrite(r, i, v, FieldU64); }
static uint32_t primS64At(oop r, oop i) { return fieldRead(r, i, FieldS64); }
static uint32_t primS64AtPut(oop r, oop i, oop v) { return fieldWrite(r, i, v, FieldS64); }

// Even numbers read with 1 argument and the odd number after each writes with 2. The float kinds
// come before the 64-bit integers here, unlike in FieldKind, so a number cannot be computed from
// the kind.
void registerIndexedFieldPrimitives() {
  tPrimDefine(540, (const void *)primU16At, 1);
  tPrimDefine(541, (const void *)primU16AtPut, 2);
  tPrimDefine(542, (const void *)primS16At, 1);
  tPrimDefine(543, (const void *)primS16AtPut, 2);
  tPrimDefine(544, (const void *)primU32At, 1);
  tPrimDefine(545, (const void *)primU32AtPut, 2);
  tPrimDefine(546, (const void *)primS32At, 1);
  tPrimDefine(547, (const void *)primS32AtPut, 2);
  tPrimDefine(548, (const void *)primF32At, 1);
  tPrimDefine(549, (const void *)primF32AtPut, 2);
  tPrimDefine(550, (const void *)primF64At, 1);
  tPrimDefine(551, (const void *)primF64AtPut, 2);
  tPrimDefine(552, (const void *)primU64At, 1);
  tPrimDefine(553, (const void *)primU64AtPut, 2);
  tPrimDefine(554, (const void *)primS64At, 1);
  tPrimDefine(555, (const void *)primS64AtPut, 2);
}
