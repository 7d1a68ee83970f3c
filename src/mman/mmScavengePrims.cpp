// Scavenger primitives: the new-space fractions (308, 309) and scavenges on
// demand (322, 448).
#include "mmScavenge.h"
#include "mmNewSpace.h"
#include "mmLarge.h"
#include "mmSysOop.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "vmFrame.h"
#include "vmResume.h"
#include "tPrim.h"
#include "tNative.h"
#include "vmPrimitive.h"
#include <cmath>
#include <cstring>

// Backs four primitives that tune new space and start scavenges. The setter checks a three-element
// Array completely before it changes any setting, then turns each given fraction into a limit in
// words or an address and also keeps it times 10000 in a global. The getter works out the default
// fractions from the present sizes of the spaces and answers them in the same order: eden, tenure,
// large. The other two run a scavenge and answer a Boolean for whether it took place.
static const uint32_t EdenDefaultReserveWords = 1024;
static const uint32_t DefaultTenureWords = 10240;
static const uint32_t DefaultLargeLimitWords = 5000;

static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

static uint32_t edenWords() { return (edenEnd - edenStart) / 4; }
static uint32_t pastWords() { return (pastSpace.end - pastSpace.start) / 4; }
static uint32_t largeWords() {
  return ((uint32_t)(uintptr_t)largeSpace.tableTop + sizeof(ChunkDescriptor) - largeSpaceStart) / 4;
}
static uint32_t edenDefaultSoftLimit() {
  // With 5000 words of eden the limit lies 3976 words in. An eden of 1024 words or fewer cannot
  // hold the reserve, so the limit is its start instead of an address below it.
  return edenWords() > EdenDefaultReserveWords ? edenEnd - 4 * EdenDefaultReserveWords : edenStart;
}

// A Float argument: nil (no change) or a single not above 1.0.
static bool fractionArgument(oop v, bool *given, float *f) {
  *given = false;
  if (v == nilObject()) return true;
  if (!isPointerOop(v) || classOf(v) != sysOops[SysOopFloatClass] || hasPointers(headerOf(v)) ||
      byteSize(headerOf(v)) != 4)
    return false;
  memcpy(f, bytesOf(headerOf(v)), 4);
  // A NaN needs its own test because it compares false with everything and would pass the upper
  // bound. Negative values are accepted and select the default in the caller.
  if (std::isnan(*f) || *f > 1.0f) return false;
  *given = true;
  return true;
}

static uint32_t storedFraction(float f) { return f < 0 ? 0 : (uint32_t)std::lround((double)f * 10000.0); }
static uint32_t wordsTimes(uint32_t words, double f) { return (uint32_t)((double)words * f); }

static uint32_t primSetNewSpaceFractions(oop receiver, oop array) {
  if (!isPointerOop(array) || classOf(array) != sysOops[SysOopArrayClass] || !hasPointers(headerOf(array)) ||
      slotCount(headerOf(array)) < 3)
    return fail(PrimErrBadArgument, 1);
  bool given[3];
  float f[3];
  for (int i = 0; i < 3; i++)
    if (!fractionArgument(slotsOf(headerOf(array))[i], &given[i], &f[i])) return fail(PrimErrBadArgument, 1);
  if (given[0]) {
    // With 10000 words of eden, 0.5 puts the limit 20000 bytes past edenStart.
    uint32_t limit = f[0] < 0 ? edenDefaultSoftLimit() : edenStart + 4 * wordsTimes(edenWords(), f[0]);
    if (limit != edenSoftLimit) {
      // The answer waits in the method's frame while every frame becomes a
      // context; then the active context runs again.
      primSetResult(receiver);
      // Fetched before the flush, then resumed whether or not the flush succeeded, so both the
      // failure and the normal answer go back through a live frame. A failed flush leaves all
      // three settings as they were.
      oop active = activeContext();
      bool flushed = stackFlushAll();
      resumeContext(active);
      if (!flushed) return fail(PrimErrNoMemory, 1);
      edenSoftLimit = limit;
      txPatchEdenLimit();
    }
    edenFraction = storedFraction(f[0]);
  }
  if (given[1]) {
    tenureThreshold = f[1] < 0 ? DefaultTenureWords : wordsTimes(pastWords(), f[1]);
    tenureFraction = storedFraction(f[1]);
  }
  if (given[2]) {
    // The limit is the remainder, not the fraction itself: 0.75 of 100000 words gives 25000.
    largeSoftLimit = f[2] < 0 ? DefaultLargeLimitWords : wordsTimes(largeWords(), 1.0 - (double)f[2]);
    largeFraction = storedFraction(f[2]);
  }
  return primSetResultAndPoll(receiver);
}

static oop newFloat(double value) {
  oop o = allocateObject(sysOops[SysOopFloatClass], 0, 4, FlagIsImmutable, FillNone);
  if (!o) return 0;
  float f = (float)value;
  memcpy(bytesOf(headerOf(o)), &f, 4);
  return o;
}

static uint32_t primDefaultNewSpaceFractions(oop receiver) {
  double eden = edenWords(), past = pastWords(), large = largeWords();
  // An eden of 4096 words gives (4096 - 1024) / 4096 = 0.75. An empty space answers 0 instead of
  // dividing by zero.
  double values[3] = {
    eden ? (eden - EdenDefaultReserveWords) / eden : 0,
    past ? DefaultTenureWords / past : 0,
    large ? (large - DefaultLargeLimitWords) / large : 0,
  };
  oop answer = instantiateClassSize(sysOops[SysOopArrayClass], 3);
  if (!answer) return fail(PrimErrNoMemory, 0);
  for (int i = 0; i < 3; i++) {
    oop f = newFloat(values[i]);
    if (!f) return fail(PrimErrNoMemory, 0);
    storeSlot(answer, i, f);
  }
  return answer;
}

static uint32_t primScavengeTenuringAll(oop receiver) { return primSetResultAndPoll(booleanObject(mmScavengeTenuringAll())); }
static uint32_t primScavenge(oop receiver) { return primSetResultAndPoll(booleanObject(mmScavengeInterrupt())); }

void registerScavengerPrimitives() {
  tPrimDefine(308, (const void *)primSetNewSpaceFractions, 1);
  tPrimDefine(309, (const void *)primDefaultNewSpaceFractions, 0);
  tPrimDefine(322, (const void *)primScavengeTenuringAll, 0);
  tPrimDefine(448, (const void *)primScavenge, 0);
}
