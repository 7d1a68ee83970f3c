// Block copies (replaceFrom:to:with:startingAt:, with and without a byte
// map) and the replacement of one slot value by another.
#include "mmIndexed.h"
#include "mmSysOop.h"
#include "mmSpaces.h"
#include "mmRemember.h"
#include "mmIncGC.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include <cstring>

// A copy range checked against the sizes (bytes or indexed slots) of the
// receiver and the source: 0 when it may be copied, else the error index.
struct CopyRange {
  int32_t start, stop, from;
  uint32_t count;
};
static int copyRange(oop start, oop stop, oop from, uint64_t receiverSize, uint64_t sourceSize, CopyRange *out) {
  if (!isSmallInteger(start) || !isSmallInteger(stop) || !isSmallInteger(from)) return PrimErrBadArgument;
  int64_t a = smallIntegerValue(start), z = smallIntegerValue(stop), r = smallIntegerValue(from);
  int64_t count = z - a + 1;
  if (count < 0 || a < 1 || r < 1) return PrimErrIndex;
  if (r - 1 + (count > 1 ? count : 1) > (int64_t)sourceSize || z > (int64_t)receiverSize) return PrimErrIndex;
  *out = {(int32_t)a, (int32_t)z, (int32_t)r, (uint32_t)count};
  return 0;
}

// 105 and 559: byte copies; 105 asks the source to share the receiver's class.
static uint32_t replaceBytes(oop r, oop start, oop stop, oop source, oop from, bool sameClass) {
  if (!isByteObject(r) || !isByteObject(source)) return indexedFail(PrimErrGeneric, 4);
  if (sameClass && headerOf(source)->klass != headerOf(r)->klass) return indexedFail(PrimErrGeneric, 4);
  CopyRange c;
  if (copyRange(start, stop, from, byteSize(headerOf(r)), byteSize(headerOf(source)), &c)) return indexedFail(PrimErrGeneric, 4);
  if (c.count == 0) return r;
  if (isImmutableHeader(headerOf(r))) return indexedFail(PrimErrGeneric, 4);
  memmove(bytesOf(headerOf(r)) + c.start - 1, bytesOf(headerOf(source)) + c.from - 1, c.count);
  return r;
}

static uint32_t primReplaceBytesSameClass(oop r, oop start, oop stop, oop source, oop from) {
  return replaceBytes(r, start, stop, source, from, true);
}
static uint32_t primReplaceBytes(oop r, oop start, oop stop, oop source, oop from) {
  return replaceBytes(r, start, stop, source, from, false);
}

// The store check of a block copy, applied once to the receiver as a whole.
static void rememberWhole(oop r) {
  ObjectHeader *h = headerOf(r);
  if (incGCState == IncGCMarking && (h->flags & FlagIsMarked)) incMarkObject(r);
  if (!(h->flags & FlagInRt) && !rememberInRT(r)) storeCheckFailed(__FILE__, __LINE__);
  if (isPermAddress(r) && !(h->flags & FlagIsInOldRt) && !rememberInOldRt(r)) storeCheckFailed(__FILE__, __LINE__);
}

// 450: indexed slots from a source with the same class word.
static uint32_t primReplaceSlots(oop r, oop start, oop stop, oop source, oop from) {
  if (!isPointerObject(r)) return indexedFail(PrimErrBadReceiver, 4);
  if ((source & 1) || headerOf(source)->klass != headerOf(r)->klass || !hasPointers(headerOf(source)))
    return indexedFail(PrimErrBadArgument, 4);
  CopyRange c;
  if (int error = copyRange(start, stop, from, indexedSlotCount(r), indexedSlotCount(source), &c))
    return indexedFail(error, 4);
  if (c.count == 0) return r;
  if (isImmutableHeader(headerOf(r))) return indexedFail(PrimErrImmutable, 4);
  oop *to = slotsOf(headerOf(r)) + namedSlotCount(r) + c.start - 1;
  const oop *src = slotsOf(headerOf(source)) + namedSlotCount(source) + c.from - 1;
  memmove(to, src, 4 * (size_t)c.count);
  if (r != source && !isNewAddress(r)) rememberWhole(r);
  return r;
}

// 558: bytes through a map of 256 16-bit entries; an entry above 255 fails,
// the bytes copied before it staying.
static uint32_t primReplaceBytesMapped(oop r, oop start, oop stop, oop source, oop from, oop map) {
  if (!isByteObject(r) || !isByteObject(source)) return indexedFail(PrimErrGeneric, 5);
  if (!isByteObject(map) || byteSize(headerOf(map)) != 512) return indexedFail(PrimErrGeneric, 5);
  CopyRange c;
  if (copyRange(start, stop, from, byteSize(headerOf(r)), byteSize(headerOf(source)), &c)) return indexedFail(PrimErrGeneric, 5);
  if (c.count == 0) return primSetResultAndPoll(r);
  if (isImmutableHeader(headerOf(r))) return indexedFail(PrimErrGeneric, 5);
  uint8_t *to = bytesOf(headerOf(r)) + c.start - 1;
  const uint8_t *src = bytesOf(headerOf(source)) + c.from - 1;
  bool backwards = to > src && to < src + c.count;
  for (uint32_t k = 0; k < c.count; k++) {
    uint32_t i = backwards ? c.count - 1 - k : k;
    uint32_t entry = twoByteAt(map, src[i]);
    if (entry > 255) return indexedFail(PrimErrGeneric, 5);
    to[i] = (uint8_t)entry;
  }
  return primSetResultAndPoll(r);
}

// 422: the first indexed slot from start to stop (backwards when start >
// stop) that holds old is set to new; its index, or 0.
static uint32_t primReplaceIdentity(oop r, oop oldValue, oop newValue, oop start, oop stop) {
  if (!isPointerObject(r)) return indexedFail(PrimErrBadReceiver, 4);
  if (!isSmallInteger(start) || !isSmallInteger(stop)) return indexedFail(PrimErrBadArgument, 4);
  int32_t a = smallIntegerValue(start), z = smallIntegerValue(stop);
  uint32_t n = indexedSlotCount(r);
  if (n == 0 && a == 1 && z == 0) return smallIntegerOop(0);
  if (!indexInRange(a, n) || !indexInRange(z, n)) return indexedFail(PrimErrIndex, 4);
  if (isImmutableHeader(headerOf(r))) return indexedFail(PrimErrImmutable, 4);
  uint32_t named = namedSlotCount(r);
  int32_t step = a <= z ? 1 : -1;
  for (int32_t i = a;; i += step) {
    uint32_t slot = named + (uint32_t)i - 1;
    if (slotsOf(headerOf(r))[slot] == oldValue) {
      if (oldValue != newValue) storeSlot(r, slot, newValue);
      return smallIntegerOop(i);
    }
    if (i == z) return smallIntegerOop(0);
  }
}

void registerIndexedCopyPrimitives() {
  tPrimDefine(105, (const void *)primReplaceBytesSameClass, 4);
  tPrimDefine(422, (const void *)primReplaceIdentity, 4);
  tPrimDefine(450, (const void *)primReplaceSlots, 4);
  tPrimDefine(558, (const void *)primReplaceBytesMapped, 5);
  tPrimDefine(559, (const void *)primReplaceBytes, 4);
}
