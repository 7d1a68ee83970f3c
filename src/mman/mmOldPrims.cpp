// Old-space primitives, and the fixed-space segment primitives that take
// the same arguments.
#include "mmOld.h"
#include "mmFixed.h"
#include "prIntegerConversion.h"
#include "mmSysOop.h"
#include "tPrim.h"
#include "vmInterrupt.h"
#include "vmPrimitive.h"

// Decodes a byte-count argument, converts it to words and passes it to the old-space or
// fixed-space segment code. Each primitive checks its argument first and fails with
// PrimErrBadArgument before any space is changed. Adding and releasing accept large integers and
// round up to whole words; the free-block and reserve requests take only small integers and round
// down. Answers are a boolean, a byte count or the receiver.
static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

// Segment primitives answer through the polling path when interrupts are pending.
static uint32_t answerPolling(oop result) { return vmInterruptsPending() ? primSetResultAndPoll(result) : result; }

bool byteCountArgument(oop arg, uint64_t *out) {
  if (isSmallInteger(arg)) {
    if (smallIntegerValue(arg) < 0) return false;
    *out = (uint32_t)smallIntegerValue(arg);
    return true;
  }
  // A large integer counts only with a raw body of 1 to 4 bytes, so values stay below 2^32 and the
  // callers' (bytes + 3) / 4 cannot overflow.
  if (!isPointerOop(arg) || headerOf(arg)->klass != sysOops[SysOopLargePositiveIntegerClass]) return false;
  const ObjectHeader *h = headerOf(arg);
  uint32_t n = byteSize(h);
  if (hasPointers(h) || n == 0 || n > 4) return false;
  uint64_t v = 0;
  // The lowest byte comes first: a body of 00 00 00 80 gives 0x80000000.
  for (uint32_t i = 0; i < n; i++) v |= (uint64_t)bytesOf(h)[i] << (8 * i);
  *out = v;
  return true;
}

static bool smallByteCount(oop arg, uint32_t *out) {
  if (!isSmallInteger(arg) || smallIntegerValue(arg) < 0) return false;
  *out = (uint32_t)smallIntegerValue(arg);
  return true;
}

static oop releasedAnswer(uint64_t words) {
  uint64_t bytes = 4 * words;
  oop answer = uint64ToInteger((uint32_t)bytes, (uint32_t)(bytes >> 32));
  // When no integer object is made, the largest small integer stands in, so a release that has
  // already happened is not reported as a failure.
  return answer ? answer : smallIntegerOop(SmallIntegerMax);
}

static uint32_t primAddOldSegment(oop receiver, oop arg) {
  uint64_t bytes;
  if (!byteCountArgument(arg, &bytes)) return fail(PrimErrBadArgument, 1);
  return answerPolling(booleanObject(addOldSegment((bytes + 3) / 4)));
}

static uint32_t primOldSpaceFreeBlock(oop receiver, oop arg) {
  uint32_t bytes;
  if (!smallByteCount(arg, &bytes)) return fail(PrimErrBadArgument, 1);
  uint32_t n = bytes / 4;
  // The chunk must leave the reserve untouched in the current segment. The sum is 64-bit, so a
  // large reserve cannot wrap it.
  uint64_t need = (uint64_t)n + oldSpaceReserve;
  if (need > oldSegmentRoom(currentOldSegment) && !oldSegmentChoose(n, false)) return falseObject();
  uint32_t block = currentOldSegment->dataTop;
  // The data top is raised over the chunk because verifyOldSpace expects free chunks to lie below
  // it.
  currentOldSegment->dataTop += 4 * n;
  addFreeBlock(block, n);
  oldResetAllocStats();
  return trueObject();
}

static uint32_t primReleaseOldSegments(oop receiver, oop arg) {
  uint64_t bytes;
  if (!byteCountArgument(arg, &bytes)) return fail(PrimErrBadArgument, 1);
  return answerPolling(releasedAnswer(releaseEmptyOldSegments((bytes + 3) / 4)));
}

static uint32_t primSetOldSpaceReserve(oop receiver, oop arg) {
  uint32_t bytes;
  if (!smallByteCount(arg, &bytes)) return fail(PrimErrBadArgument, 1);
  oldSpaceReserve = bytes / 4;
  return receiver;
}

static uint32_t primAddFixedSegment(oop receiver, oop arg) {
  uint64_t bytes;
  if (!byteCountArgument(arg, &bytes)) return fail(PrimErrBadArgument, 1);
  return answerPolling(booleanObject(fixedSpaceAddSegment((bytes + 3) / 4)));
}

static uint32_t primReleaseFixedSegments(oop receiver, oop arg) {
  uint64_t bytes;
  if (!byteCountArgument(arg, &bytes)) return fail(PrimErrBadArgument, 1);
  return answerPolling(releasedAnswer(fixedSpaceReleaseEmptySegments((bytes + 3) / 4)));
}

void registerOldSpacePrimitives() {
  tPrimDefine(323, (const void *)primAddOldSegment, 1);
  tPrimDefine(328, (const void *)primOldSpaceFreeBlock, 1);
  tPrimDefine(329, (const void *)primReleaseOldSegments, 1);
  tPrimDefine(409, (const void *)primSetOldSpaceReserve, 1);
  tPrimDefine(1042, (const void *)primAddFixedSegment, 1);
  tPrimDefine(1043, (const void *)primReleaseFixedSegments, 1);
}
