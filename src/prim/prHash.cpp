// Hash primitives.  The content hashes run h = (h + unit) * 1664525 modulo
// 2^32 from h = the unit count, and answer the low 28 bits.
#include "prHash.h"
#include "mmSysOop.h"
#include "tPrim.h"
#include "vmPrimitive.h"

// Three handlers check that the receiver has a body, answer 0 for an empty one, and otherwise fold
// its units into a running hash seeded with their count. They differ only in how a unit is read:
// one byte, a byte mapped through a table, or a byte pair. A fourth hashes the oop itself and
// never looks at a body. The registration function binds them to their primitive numbers.
static const uint32_t HashMask = 0x0FFFFFFF;
static const uint32_t MappingTableBytes = 512;

static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

// An immediate has no body to hash.
static uint32_t primByteHash(oop receiver) {
  if (!isPointerOop(receiver)) return fail(PrimErrBadValue, 0);
  const ObjectHeader *h = headerOf(receiver);
  uint32_t n = byteSize(h);
  if (n == 0) return smallIntegerOop(0);
  const uint8_t *b = bytesOf(h);
  uint32_t hash = n;
  // Unsigned arithmetic supplies the modulo. A single byte 1 gives (1 + 1) * 1664525 = 3329050.
  for (uint32_t i = 0; i < n; i++) hash = (hash + b[i]) * ContentHashMultiplier;
  return smallIntegerOop((int32_t)(hash & HashMask));
}

// The bytes go through a table of 256 little-endian 16-bit entries.
static uint32_t primMappedByteHash(oop receiver, oop table) {
  // The table size is checked exactly because any byte value from 0 to 255 may index it below.
  if (!isPointerOop(table) || hasPointers(headerOf(table)) || byteSize(headerOf(table)) != MappingTableBytes)
    return fail(PrimErrBadArgument, 1);
  if (!isPointerOop(receiver)) return fail(PrimErrBadValue, 1);
  const ObjectHeader *h = headerOf(receiver);
  uint32_t n = byteSize(h);
  if (n == 0) return smallIntegerOop(0);
  const uint8_t *b = bytesOf(h), *t = bytesOf(headerOf(table));
  uint32_t hash = n;
  // Byte 65 selects table bytes 130 and 131, low byte first.
  for (uint32_t i = 0; i < n; i++) hash = (hash + (t[2 * b[i]] | (uint32_t)t[2 * b[i] + 1] << 8)) * ContentHashMultiplier;
  return smallIntegerOop((int32_t)(hash & HashMask));
}

static uint32_t primTwoByteHash(oop receiver) {
  if (!isPointerOop(receiver)) return fail(PrimErrBadValue, 0);
  const ObjectHeader *h = headerOf(receiver);
  uint32_t n = byteSize(h);
  if (n == 0) return smallIntegerOop(0);
  // The loop reads b[i + 1], so an odd size would run past the body.
  if (n & 1) return fail(PrimErrBadArgument, 0);
  const uint8_t *b = bytesOf(h);
  uint32_t hash = n / 2;
  for (uint32_t i = 0; i < n; i += 2) hash = (hash + (b[i] | (uint32_t)b[i + 1] << 8)) * ContentHashMultiplier;
  return smallIntegerOop((int32_t)(hash & HashMask));
}

static uint32_t primOopHash(oop receiver) { return scrambledOopHash(receiver); }

void registerHashPrimitives() {
  tPrimDefine(1700, (const void *)primByteHash, 0);
  tPrimDefine(1701, (const void *)primMappedByteHash, 1);
  tPrimDefine(1702, (const void *)primTwoByteHash, 0);
  tPrimDefine(1747, (const void *)primOopHash, 0);
}
