// Incremental collector primitives: a budgeted step answering whether it
// completed a cycle (324) or how long it took (449), and abandoning marking (327).
#include "mmIncGC.h"
#include "nttime.h"
#include "mmOld.h"
#include "mmSysOop.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "vmPrimitive.h"

static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

// nil (unlimited), a non-negative SmallInteger or an Integer of at most 32 bits.
static bool budgetArgument(oop v, uint32_t *out) {
  if (v == nilObject()) {
    *out = IncGCUnlimited;
    return true;
  }
  uint64_t n;
  if (!byteCountArgument(v, &n)) return false;
  *out = (uint32_t)n;
  return true;
}

// Decodes the arguments and runs one step; false when an argument is bad.
static bool step(oop check, oop objects, oop bytes, int *completed) {
  uint32_t objectBudget, byteBudget;
  if ((check != trueObject() && check != falseObject()) || !budgetArgument(objects, &objectBudget) ||
      !budgetArgument(bytes, &byteBudget))
    return false;
  uint8_t before = incGCState;
  *completed = incMarkSweep(byteBudget, objectBudget, check == trueObject());
  if (before != IncGCAbandoning && incGCState == IncGCAbandoning) incGCOverflowCount++;
  return true;
}

static uint32_t primIncGCStep(oop receiver, oop check, oop objects, oop bytes) {
  int completed;
  if (!step(check, objects, bytes, &completed)) return fail(PrimErrBadArgument, 3);
  return primSetResultAndPoll(booleanObject(completed != 0));
}

static uint32_t primIncGCTimedStep(oop receiver, oop check, oop objects, oop bytes) {
  int completed;
  uint64_t start = ntMicrosecondClock();
  if (!step(check, objects, bytes, &completed)) return fail(PrimErrBadArgument, 3);
  uint64_t took = ntMicrosecondClock() - start;
  oop answer = uint64ToInteger((uint32_t)took, (uint32_t)(took >> 32));
  if (!answer) return fail(PrimErrNoMemory, 3);
  return primSetResultAndPoll(answer);
}

static uint32_t primIncGCAbandon(oop receiver) {
  if (incGCState != IncGCMarking) return fail(PrimErrGeneric, 0);
  undoIncMark(0, 0, 0);
  incGCAbortCount++;
  return receiver;
}

void registerIncGCPrimitives() {
  tPrimDefine(324, (const void *)primIncGCStep, 3);
  tPrimDefine(327, (const void *)primIncGCAbandon, 0);
  tPrimDefine(449, (const void *)primIncGCTimedStep, 3);
}
