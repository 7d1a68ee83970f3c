// Stream steps on ByteStrings: next, nextPut: and atEnd.  The stream keeps
// its collection in slot 0, its position in slot 1, its read limit in slot 2
// and its write limit in slot 3; each step reads or writes one element.
#include "mmIndexed.h"
#include "mmSysOop.h"
#include "tPrim.h"
#include "vmPrimitive.h"

enum { StreamCollection = 0, StreamPosition = 1, StreamReadLimit = 2, StreamWriteLimit = 3 };

// A stream with slots up to limitSlot whose position and limit are
// SmallIntegers; 0 when it is one, else the error index.
static int streamState(oop s, uint32_t limitSlot, int32_t *position, int32_t *limit) {
  if (!isPointerObject(s) || slotCount(headerOf(s)) <= limitSlot) return PrimErrBadReceiver;
  const oop *slots = slotsOf(headerOf(s));
  if (!isSmallInteger(slots[StreamPosition]) || !isSmallInteger(slots[limitSlot])) return PrimErrBadValue;
  *position = smallIntegerValue(slots[StreamPosition]);
  *limit = smallIntegerValue(slots[limitSlot]);
  return -1;
}

// The collection when it is a ByteString holding position (0-based); else
// 0 with *error set.
static oop streamCollection(oop s, int32_t position, int *error) {
  oop c = slotsOf(headerOf(s))[StreamCollection];
  if (!isByteObject(c) || headerOf(c)->klass != sysOops[SysOopByteStringClass]) {
    *error = PrimErrGeneric;
    return 0;
  }
  if (position < 0 || (uint32_t)position >= byteSize(headerOf(c))) {
    *error = PrimErrIndex;
    return 0;
  }
  return c;
}

static uint32_t primStreamNext(oop s) {
  int32_t position, limit;
  int error = streamState(s, StreamReadLimit, &position, &limit);
  if (error >= 0) return indexedFail(error, 0);
  if (position >= limit) return indexedFail(PrimErrIndex, 0);
  oop c = streamCollection(s, position, &error);
  if (!c) return indexedFail(error, 0);
  slotsOf(headerOf(s))[StreamPosition] = smallIntegerOop(position + 1);
  return characterOop(bytesOf(headerOf(c))[position]);
}

static uint32_t primStreamNextPut(oop s, oop value) {
  int32_t position, limit;
  int error = streamState(s, StreamWriteLimit, &position, &limit);
  if (error >= 0) return indexedFail(error, 1);
  if (position >= limit) return indexedFail(PrimErrIndex, 1);
  oop c = streamCollection(s, position, &error);
  if (!c) return indexedFail(error, 1);
  if (!isCharacter(value) || characterValue(value) > 255) return indexedFail(PrimErrBadArgument, 1);
  if (isImmutableHeader(headerOf(c)) || isImmutableHeader(headerOf(s))) return indexedFail(PrimErrImmutable, 1);
  bytesOf(headerOf(c))[position] = (uint8_t)characterValue(value);
  slotsOf(headerOf(s))[StreamPosition] = smallIntegerOop(position + 1);
  return value;
}

static uint32_t primStreamAtEnd(oop s) {
  int32_t position, limit;
  int error = streamState(s, StreamReadLimit, &position, &limit);
  if (error >= 0) return indexedFail(error, 0);
  return booleanObject(position >= limit);
}

void registerIndexedStreamPrimitives() {
  tPrimDefine(65, (const void *)primStreamNext, 0);
  tPrimDefine(66, (const void *)primStreamNextPut, 1);
  tPrimDefine(67, (const void *)primStreamAtEnd, 0);
}
