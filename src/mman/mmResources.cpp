// Free old space (112, 115), the low-space signal (116) and the size
// factors of the next start (305, 306).
#include "mmResources.h"
#include "exPrimUtil.h"
#include "mmAllocate.h"
#include "mmImage.h"
#include "mmOld.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmScheduler.h"
#include "mmSysOop.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include <cmath>
#include <cstring>

// Primitives that answer free old space, register the low-space Semaphore with its limit, and
// write or read seven size factors in the image header. Each is a function on oops that answers an
// oop, or a failure code built by fail from an error and the argument count. Registration and
// signalling share lowSpaceSemaphoreIndex and lowSpaceLimit: primitive 116 sets both, and the
// signal clears the limit but keeps the slot.
int32_t lowSpaceSemaphoreIndex = -1;

static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

void signalLowSpaceSemaphore() {
  lowSpaceLimit = 0;
  if (lowSpaceSemaphoreIndex < 0) return;
  oop s = sysOops[lowSpaceSemaphoreIndex];
  if (s != nilObject()) signalSemaphore(s);
}

// The value is passed as two 32-bit halves, low half first; a zero oop in return is reported as a
// lack of memory.
static uint32_t integerAnswer(uint64_t v, uint32_t nArgs) {
  oop o = uint64ToInteger((uint32_t)v, (uint32_t)(v >> 32));
  return o ? o : fail(PrimErrNoMemory, nArgs);
}

// The 4ull factor makes the product 64 bits wide, so 0x40000000 words give 4294967296 bytes and do
// not wrap to 0.
static uint32_t primOldSpaceAvailable(oop receiver) { return integerAnswer(4ull * oldSpaceFreeWords(), 0); }
static uint32_t primOldSpaceCautious(oop receiver) { return integerAnswer(oldSpaceFreeWordsCautious(), 0); }

static uint32_t primLowSpaceSignal(oop receiver, oop semaphore, oop n, oop threshold) {
  uint64_t limit;
  if (!isSmallInteger(n) || smallIntegerValue(n) < 0 || !byteCountArgument(threshold, &limit))
    return fail(PrimErrBadArgument, 3);
  if (semaphore != nilObject() &&
      (!isPointerOop(semaphore) || !isKindOf(semaphore, sysOops[SysOopSemaphoreClass])))
    return fail(PrimErrBadArgument, 3);
  // The slot is taken once, after all arguments have passed, and later registrations overwrite it,
  // nil included.
  if (lowSpaceSemaphoreIndex < 0) {
    int32_t slot = sysOopAllocateIndex();
    if (slot < 0) return fail(PrimErrNoMemory, 3);
    lowSpaceSemaphoreIndex = slot;
  }
  sysOopAtPut(semaphore, (uint32_t)lowSpaceSemaphoreIndex);
  lowSpaceLimit = semaphore == nilObject() ? 0 : (uint32_t)limit;
  return receiver;
}

// The seven factors in their order: eden, survivor, large, stack, code
// cache, headroom, fixed.
static uint32_t *factor(int i) {
  uint32_t *const f[7] = {&imageHeader.edenFactor,      &imageHeader.survivorFactor, &imageHeader.largeFactor,
                          &imageHeader.stackFactor,     &imageHeader.codeCacheFactor, &imageHeader.headroomFactor,
                          &imageHeader.fixedFactor};
  return f[i];
}

// Accepts a non-pointer Float with a body of exactly 4 bytes. NaN and negative values are refused,
// while infinity passes and is capped by storedFactor.
static bool floatValue(oop o, float *v) {
  if (!isPointerOop(o) || classOf(o) != sysOops[SysOopFloatClass] || hasPointers(headerOf(o)) ||
      byteSize(headerOf(o)) != 4)
    return false;
  memcpy(v, bytesOf(headerOf(o)), 4);
  return !std::isnan(*v) && *v >= 0;
}

// trunc(v x 10000), held at the largest header value (infinity too).
static uint32_t storedFactor(float v) {
  // 0.7f is slightly below 0.7, so it gives 6999, not 7000. The cap is tested before the cast,
  // since converting an out-of-range double is undefined.
  double f = std::trunc((double)v * 10000.0);
  return f >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)f;
}

static uint32_t primSetSizeFactors(oop receiver, oop array) {
  if (!isPointerOop(array) || classOf(array) != sysOops[SysOopArrayClass] || !hasPointers(headerOf(array)) ||
      slotCount(headerOf(array)) < 6)
    return fail(PrimErrBadArgument, 1);
  // With six elements the fixed factor keeps its value; elements past the seventh are ignored.
  uint32_t n = slotCount(headerOf(array)) < 7 ? 6 : 7;
  float values[7];
  bool given[7] = {};
  // Everything is checked before anything is stored, so one bad element leaves all factors
  // unchanged. A nil element skips its factor.
  for (uint32_t i = 0; i < n; i++) {
    oop e = slotsOf(headerOf(array))[i];
    if (e == nilObject()) continue;
    if (!floatValue(e, &values[i])) return fail(PrimErrBadArgument, 1);
    given[i] = true;
  }
  for (uint32_t i = 0; i < n; i++)
    if (given[i]) *factor((int)i) = storedFactor(values[i]);
  return receiver;
}

static uint32_t primSizeFactors(oop receiver) {
  oop answer = instantiateClassSize(sysOops[SysOopArrayClass], 7);
  if (!answer) return fail(PrimErrNoMemory, 0);
  for (int i = 0; i < 7; i++) {
    oop f = allocateObject(sysOops[SysOopFloatClass], 0, 4, FlagIsImmutable, FillNone);
    if (!f) return fail(PrimErrNoMemory, 0);
    // Undoes the scaling of storedFactor: 15000 reads back as 1.5.
    float v = (float)(*factor(i) / 10000.0);
    memcpy(bytesOf(headerOf(f)), &v, 4);
    storeSlot(answer, i, f);
  }
  return answer;
}

void registerResourcePrimitives() {
  // The last argument equals the number of parameters after the receiver and must agree with the
  // count each primitive gives to fail.
  tPrimDefine(112, (const void *)primOldSpaceAvailable, 0);
  tPrimDefine(115, (const void *)primOldSpaceCautious, 0);
  tPrimDefine(116, (const void *)primLowSpaceSignal, 3);
  tPrimDefine(305, (const void *)primSetSizeFactors, 1);
  tPrimDefine(306, (const void *)primSizeFactors, 0);
}
