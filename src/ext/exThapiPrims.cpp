// The image's controls of the threaded call-out pool: answering a
// callback (1051), the callback Process of foreign threads (1052, 1053),
// tying threads to Processes (1054), the statistics (1055) and the
// limits (1056).
#include "exThapi.h"
#include "exMessage.h"
#include "exPrimUtil.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmScheduler.h"
#include "mmSysOop.h"
#include "tPrim.h"
#include "vmInterrupt.h"
#include "vmPrimitive.h"

static uint32_t fail(int index, uint32_t nArgs) { return primFailCode(primitiveError(index), nArgs); }

static uint32_t failWithCode(int32_t code, uint32_t nArgs) {
  return primFailCode(errorWithArgument(primitiveError(PrimErrCallThread), (oop)code), nArgs);
}

// The image passes the answer before the Process, while thapiReturnFromCallback takes the Process
// first. A nonzero code becomes the argument of the call-thread error.
static uint32_t primReturnFromCallback(oop receiver, oop answer, oop process) {
  int32_t code = thapiReturnFromCallback(process, answer);
  return code ? failWithCode(code, 2) : receiver;
}

// An index of 0 or below means that no slot has been taken yet, and nil stands for the missing
// Process.
static oop callbackProcess() { return callbackProcessIndex > 0 ? sysOops[callbackProcessIndex] : nilObject(); }

static uint32_t primCallbackProcess(oop receiver) {
  (void)receiver;
  return callbackProcess();
}

static uint32_t primSetCallbackProcess(oop receiver, oop process) {
  (void)receiver;
  // The first call takes a slot and later calls reuse it. After a failed allocation the index goes
  // back to -1, so the next call tries again.
  if (callbackProcessIndex < 0) callbackProcessIndex = sysOopAllocateIndex();
  if (callbackProcessIndex <= 0) {
    callbackProcessIndex = -1;
    return fail(PrimErrGeneric, 1);
  }
  oop previous = callbackProcess();
  sysOopAtPut(process, (uint32_t)callbackProcessIndex);
  // Posted after the slot is filled, so the service that follows finds the new Process there.
  vmInterruptSet(InterruptThreadedCallout);
  return previous;
}

// Nil asks whether the Process is tied and answers a Boolean; true ties it, false unties it, and
// both answer the receiver. Other arguments fail before the pool is touched.
static uint32_t primTieThread(oop receiver, oop what) {
  if (!hasPointerSlots(receiver, ProcSlots)) return fail(PrimErrBadReceiver, 1);
  if (what == nilObject()) return booleanObject(thapiProcessIsTied(receiver));
  if (what != trueObject() && what != falseObject()) return fail(PrimErrBadArgument, 1);
  int32_t code = what == trueObject() ? thapiTieProcess(receiver) : thapiUntieProcess(receiver);
  return code ? failWithCode(code, 1) : receiver;
}

static uint32_t primStatistics(oop receiver) {
  (void)receiver;
  ThapiStatistics s = thapiStatistics();
  // The first four values are answered one higher than the pool keeps them, and primSetLimits
  // takes the one off again: a thread limit of 10 reads as 11, and setting 11 stores 10.
  int32_t values[7] = {s.threadLimit + 1, s.retainedLimit + 1, s.busyThreads + 1, s.threads + 1,
                       s.foreignThreads, s.created, s.killed};
  oop array = instantiateClassSize(sysOops[SysOopArrayClass], 8);
  if (!array) return fail(PrimErrNoMemory, 0);
  for (int i = 0; i < 7; i++) slotsOf(headerOf(array))[i] = smallIntegerOop(values[i]);
  // The eighth slot is nil when the processor count is below 1.
  slotsOf(headerOf(array))[7] = s.processors >= 1 ? smallIntegerOop(s.processors) : nilObject();
  return array;
}

static uint32_t primSetLimits(oop receiver, oop limit, oop retained) {
  // Zero is refused before the subtraction, since it would become -1, which thapiSetLimits takes
  // as "keep the current limit". An argument of -1 becomes -2 and does keep it; 1 sets a limit of
  // 0.
  if (!isSmallInteger(limit) || !isSmallInteger(retained) || limit == smallIntegerOop(0) ||
      retained == smallIntegerOop(0) ||
      !thapiSetLimits(smallIntegerValue(limit) - 1, smallIntegerValue(retained) - 1))
    return fail(PrimErrBadArgument, 2);
  return receiver;
}

void registerThreadPoolPrimitives() {
  tPrimDefine(1051, (const void *)primReturnFromCallback, 2);
  tPrimDefine(1052, (const void *)primCallbackProcess, 0);
  tPrimDefine(1053, (const void *)primSetCallbackProcess, 1);
  tPrimDefine(1054, (const void *)primTieThread, 1);
  tPrimDefine(1055, (const void *)primStatistics, 0);
  tPrimDefine(1056, (const void *)primSetLimits, 2);
}
