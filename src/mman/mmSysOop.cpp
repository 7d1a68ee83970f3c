// The well-known-oop registry.
#include "mmSysOop.h"
#include "mmRemember.h"
#include "mmOld.h"
#include "mmForward.h"
#include "exError.h"

// Keeps the registry array and the copies derived from it: sysOops points straight at its body,
// and immediateClassTable repeats two of its slots. Whatever moves the body or replaces those
// classes must be followed by sysOopRefresh, or later reads use stale values. Slots from 64 up are
// handed out by sysOopRegister and given back by sysOopRelease.
oop sysOopRegistry;
oop *sysOops;
uint32_t sysOopCount;
oop immediateClassTable[4];

static const uint32_t SysOopGrowStep = 25;

void sysOopRefresh() {
  sysOops = slotsOf(headerOf(sysOopRegistry));
  immediateClassTable[OopTagCharacter] = sysOops[SysOopCharacterClass];
  immediateClassTable[OopTagSmallInteger] = sysOops[SysOopSmallIntegerClass];
}

void sysOopAtPut(oop value, uint32_t index) {
  sysOops[index] = value;
  storeCheck(sysOopRegistry, value);
}

int sysOopGrow(uint32_t n) {
  uint32_t want = n > SysOopGrowStep ? n : SysOopGrowStep;
  if (!growObject(sysOopRegistry, want, n)) return 0;
  sysOopRefresh();
  return 1;
}

int32_t sysOopAllocateIndex() {
  if (sysOopCount == sysOopSize() && !sysOopGrow(1)) return -1;
  return (int32_t)sysOopCount++;
}

int32_t sysOopRegister(oop value) {
  int32_t index = sysOopAllocateIndex();
  if (index < 0) return index;
  sysOopAtPut(value, (uint32_t)index);
  return index;
}

oop sysOopRelease(uint32_t index) {
  if (index < SysOopFixedCount || index >= sysOopCount) return 0;
  oop previous = sysOops[index];
  sysOopAtPut(nilObject(), index);
  // Only releasing the last slot lowers the count. With a count of 70, releasing 69 makes it 69,
  // while releasing 66 leaves a nil slot that sysOopAllocateIndex does not hand out again.
  if (index == sysOopCount - 1) sysOopCount--;
  return previous;
}

int32_t sysOopLastIndex() { return (int32_t)sysOopCount - 1; }

void sysOopInitialize(uint32_t knownCount) {
  sysOopRefresh();
  uint32_t n = sysOopSize();
  if (n < SysOopFixedCount && !sysOopGrow(SysOopFixedCount - n))
    reportError("Not enough space to initialize the well-known-oop registry", lastErrorCode | ErrorSeverityFatal, __FILE__, __LINE__);
  sysOopRefresh();
  sysOopCount = SysOopFixedCount;
  uint32_t k = knownCount < (uint32_t)SysOopFixedCount ? knownCount : (uint32_t)SysOopFixedCount;
  oop nil = nilObject();
  for (uint32_t i = k, size = sysOopSize(); i < size; i++) sysOopAtPut(nil, i);
}

void sysOopShrink() {
  uint32_t n = sysOopSize(), used = sysOopCount;
  // With 200 slots and 100 used, the 100 spare exceed both 50 and 25, so 75 are freed and 25 stay
  // for growth.
  if (n - used <= n / 4 || n - used <= SysOopGrowStep) return;
  freeObjectBodyTail(sysOopRegistry, n - used - SysOopGrowStep, 1);
  sysOopRefresh();
}

void sysOopRelocate(int followForwarding) {
  if (followForwarding) {
    followForwarded(&sysOopRegistry);
    // The registry's own header may have moved, so its body is found again before the slots are
    // walked.
    sysOops = slotsOf(headerOf(sysOopRegistry));
    for (uint32_t i = 0, n = sysOopSize(); i < n; i++) followForwarded(&sysOops[i]);
  }
  sysOopRefresh();
}
