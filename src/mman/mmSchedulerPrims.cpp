// The scheduler's primitives: signal and wait (85, 86), resume, suspend,
// terminate and yield of a Process (87, 88, 312, 313) and its priority (311).
// Receivers without the slots of their kind fail with 5, and with a
// scheduler of the wrong shape nothing is touched (failure 0).
#include "mmScheduler.h"
#include "mmSysOop.h"
#include "mmRemember.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include "vmStack.h"

// Lets the image signal and wait on semaphores and control its processes. Each primitive checks
// its receiver and the scheduler first, then answers directly or gives up the processor. A process
// that gives it up and is to continue needs its answer stored beforehand, because the C return
// value no longer reaches it after the switch. Wakeups that outrank the active process go through
// preemptWith, which requeues it, while suspend, terminate and yield transfer directly.
static inline oop *slots(oop o) { return slotsOf(headerOf(o)); }
static inline uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }
static inline oop activeProcess() { return slots(sysOops[SysOopScheduler])[SchedActiveProcess]; }

// 0 when the scheduler and the receiver can be worked on, else the error index to fail with.
static int checkReceiver(oop receiver, uint32_t slotsNeeded) {
  if (!hasPointerSlots(receiver, slotsNeeded)) return PrimErrBadReceiver;
  if (!schedulerIsSound() || !hasPointerSlots(activeProcess(), ProcSlots)) return PrimErrGeneric;
  // Success is -1 because 0 is itself an error index, hence the callers' test for error >= 0.
  return -1;
}

// Completes the primitive with result and hands the processor on.
static uint32_t preemptWith(oop result) {
  primSetResult(result);
  preemptActiveProcess();
  // Reached only when preemptActiveProcess declined to switch; the stored answer is then returned
  // in the ordinary way.
  return memWord(currentStack->sp + 4);
}

static uint32_t primSemaphoreSignal(oop receiver) {
  int error = checkReceiver(receiver, SemaSlots);
  if (error >= 0) return fail(error, 0);
  oop active = activeProcess();
  oop woken = semaphoreSignalOnce(receiver);
  // A woken process of equal priority does not preempt but waits its turn. The result is 0 when
  // the signal was merely counted.
  if (woken && processPriority(woken) > processPriority(active)) return preemptWith(receiver);
  return receiver;
}

static uint32_t primSemaphoreWait(oop receiver) {
  int error = checkReceiver(receiver, SemaSlots);
  if (error >= 0) return fail(error, 0);
  // Comes back only if a surplus signal was consumed. Otherwise the process is parked and receives
  // the second argument as its answer when it resumes.
  semaphoreWaitFromC(receiver, receiver);
  return receiver;
}

static uint32_t primProcessResume(oop receiver) {
  int error = checkReceiver(receiver, ProcSlots);
  if (error >= 0) return fail(error, 0);
  oop active = activeProcess();
  // Linking a process that is already in a list would corrupt both chains. The active process
  // needs its own test, since it is in no list while it runs.
  if (slots(receiver)[ProcMyList] != nilObject() || receiver == active) return fail(PrimErrBadReceiver, 0);
  makeReady(receiver);
  if (processPriority(receiver) > processPriority(active)) return preemptWith(receiver);
  return receiver;
}

// Takes a process that is not active out of its list; false when it is in none.
static bool unlinkWaiting(oop process) {
  oop list = slots(process)[ProcMyList];
  if (list == nilObject()) return false;
  slots(process)[ProcMyList] = nilObject();
  // A list without room for its two links is not searched, yet the process still counts as taken
  // out.
  if (hasPointerSlots(list, 2)) removeProcessFromList(process, list);
  return true;
}

static uint32_t primProcessSuspend(oop receiver) {
  int error = checkReceiver(receiver, ProcSlots);
  if (error >= 0) return fail(error, 0);
  if (receiver == activeProcess()) {
    // The answer is stored now for the time when the process is resumed. It joins no list, so the
    // scheduler does not pick it until then.
    primSetResult(receiver);
    transferToProcess(0);
  }
  if (!unlinkWaiting(receiver)) return fail(PrimErrBadReceiver, 0);
  return receiver;
}

static uint32_t primProcessTerminate(oop receiver) {
  int error = checkReceiver(receiver, ProcSlots);
  if (error >= 0) return fail(error, 0);
  releaseThreadOfProcess(receiver);
  if (receiver == activeProcess()) {
    currentStack->receiver = 0;   // no result is delivered
    transferToProcess(1);
  }
  // The result is ignored: unlike suspend, terminating a process that is in no list succeeds.
  unlinkWaiting(receiver);
  return receiver;
}

static uint32_t primProcessSetPriority(oop receiver, oop priority) {
  int error = checkReceiver(receiver, ProcSlots);
  if (error >= 0) return fail(error, 1);
  if (!isSmallInteger(priority)) return fail(PrimErrBadArgument, 1);
  int32_t n = smallIntegerValue(priority);
  if (n < 1 || n > smallIntegerValue(processorPriorityCount())) return fail(PrimErrIndex, 1);
  oop active = activeProcess();
  oop old = slots(active)[ProcPriority];
  if (receiver == active) {
    slots(receiver)[ProcPriority] = priority;
    // Only a lowered priority can leave another ready process in front. The new value is already
    // stored, so preemption queues the process by it.
    if (isSmallInteger(old) && n < smallIntegerValue(old)) return preemptWith(old);
    return old;
  }
  oop list = slots(receiver)[ProcMyList];
  // A semaphore's waiters can stay in place, because their priorities are compared when a signal
  // arrives. Ready lists are separated by priority, so a ready process has to move.
  if (list == nilObject() || isSemaphoreObject(list)) {
    slots(receiver)[ProcPriority] = priority;
    return old;
  }
  unlinkWaiting(receiver);
  // Must precede makeReady, which reads this slot to choose the list.
  slots(receiver)[ProcPriority] = priority;
  makeReady(receiver);
  if ((uint32_t)n > processPriority(active)) return preemptWith(old);
  return old;
}

static uint32_t primProcessYield(oop receiver) {
  int error = checkReceiver(receiver, ProcSlots);
  if (error >= 0) return fail(error, 0);
  oop active = activeProcess();
  if (receiver != active) return fail(PrimErrBadReceiver, 0);
  oop lists = slots(sysOops[SysOopScheduler])[SchedReadyLists];
  // Priority 1 is at index 0. With no equal waiting, the process simply goes on.
  if (slots(slots(lists)[processPriority(active) - 1])[ListFirstLink] == nilObject()) return receiver;
  makeReady(active);
  primSetResult(receiver);
  transferToProcess(0);
}

void registerSchedulerPrimitives() {
  tPrimDefine(85, (const void *)primSemaphoreSignal, 0);
  tPrimDefine(86, (const void *)primSemaphoreWait, 0);
  tPrimDefine(87, (const void *)primProcessResume, 0);
  tPrimDefine(88, (const void *)primProcessSuspend, 0);
  tPrimDefine(311, (const void *)primProcessSetPriority, 1);
  tPrimDefine(312, (const void *)primProcessTerminate, 0);
  tPrimDefine(313, (const void *)primProcessYield, 0);
}
