// Semaphores: signals from primitives and from engine routines, and waits.
#include "mmScheduler.h"
#include "mmSysOop.h"
#include "mmRemember.h"
#include "vmFrame.h"
#include "vmInterrupt.h"
#include "vmPrimitive.h"
#include "vmStack.h"

// Treats a semaphore as a process list with a counter. A signal readies the best waiter or, if
// there is none, raises the count; a wait takes from the count or queues the active process and
// switches away. Engine routines signal through signalSemaphore, which only posts a reschedule
// request and so returns to its caller.
static inline oop *slots(oop o) { return slotsOf(headerOf(o)); }

bool isSemaphoreObject(oop o) {
  if (!isPointerOop(o)) return false;
  oop nil = nilObject(), semaphoreClass = sysOops[SysOopSemaphoreClass];
  // Bounded walk: a corrupt superclass chain must not hang.
  oop k = classOf(o);
  for (int depth = 0; depth < 10000 && hasPointerSlots(k, 1) && k != nil; depth++) {
    if (k == semaphoreClass) return true;
    k = slots(k)[ClassSuperclassSlot];
  }
  return false;
}

// excessSignals as a count: anything but a positive SmallInteger is none.
static int32_t excessSignals(oop semaphore) {
  oop v = slots(semaphore)[SemaExcessSignals];
  return isSmallInteger(v) && smallIntegerValue(v) > 0 ? smallIntegerValue(v) : 0;
}

oop semaphoreSignalOnce(oop semaphore) {
  oop nil = nilObject();
  if (slots(semaphore)[ListFirstLink] == nil) {
    int32_t n = excessSignals(semaphore);
    // At the largest SmallInteger the count stays put instead of overflowing.
    if (n < SmallIntegerMax) n++;
    slots(semaphore)[SemaExcessSignals] = smallIntegerOop(n);
    return 0;
  }
  oop process = removeHighestPriorityProcess(semaphore);
  makeReady(process);
  oop context = slots(process)[ProcSuspendedContext];
  if (hasPointerSlots(context, CtxSlots)) ctxResumeAfterPrimitive(context);
  return process;
}

void signalSemaphore(oop semaphore) {
  if (!hasPointerSlots(semaphore, SemaSlots)) return;
  bool waiters = slots(semaphore)[ListFirstLink] != nilObject();
  // Only waking a process touches the ready lists, so without waiters the signal is counted even
  // if the scheduler is damaged.
  if (waiters && !schedulerIsSound()) return;
  oop active = waiters ? slotsOf(headerOf(sysOops[SysOopScheduler]))[SchedActiveProcess] : 0;
  oop woken = semaphoreSignalOnce(semaphore);
  if (!woken) return;
  if (!hasPointerSlots(active, ProcSlots) || processPriority(woken) > processPriority(active))
    vmInterruptSet(InterruptReschedule);
}

uint32_t semaphoreWaitFromC(oop semaphore, oop value) {
  int32_t n = excessSignals(semaphore);
  if (n > 0) {
    slots(semaphore)[SemaExcessSignals] = smallIntegerOop(n - 1);
    return 0;
  }
  // The process joins the semaphore, not a ready list, so the transfer cannot pick it again before
  // a signal. Its answer is set before the context is saved.
  linkProcessLast(slotsOf(headerOf(sysOops[SysOopScheduler]))[SchedActiveProcess], semaphore);
  primSetResultAtRestart(value);
  transferToProcess(0);
}
