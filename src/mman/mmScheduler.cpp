// The ready lists, the process switch and preemption.
#include "mmScheduler.h"
#include "ntpoll.h"
#include "mmSysOop.h"
#include "mmRemember.h"
#include "exOption.h"
#include "glue.h"
#include "vmFrame.h"
#include "vmInterrupt.h"
#include "vmResume.h"

// Keeps the ready processes in linked lists, one for each priority, and hands the processor from
// one process to the next. Processes join at the tail and are taken from the head, so equals run
// in turn, and the hint spares the search the empty lists at the top. A switch stores the active
// process's context, picks the next process, idles while there is none, and resumes the chosen
// context without returning. Preemption first queues the active process, so it competes with the
// others.
uint32_t topReadyPriority;
static uint32_t topReadyBody;   // the readyLists body the hint was computed for

static inline oop *slots(oop o) { return slotsOf(headerOf(o)); }
static inline oop scheduler() { return sysOops[SysOopScheduler]; }
static inline oop readyLists() { return slots(scheduler())[SchedReadyLists]; }
static inline uint32_t priorityCount() { return slotCount(headerOf(readyLists())); }

bool hasPointerSlots(oop o, uint32_t n) {
  if (!isPointerOop(o)) return false;
  const ObjectHeader *h = headerOf(o);
  return hasPointers(h) && slotCount(h) >= n;
}

bool schedulerIsSound() {
  // The tests go from the outside in, because each one reads slots whose existence the one before
  // has proved.
  oop s = scheduler();
  if (!hasPointerSlots(s, 2) || !hasPointerSlots(slots(s)[SchedReadyLists], 1)) return false;
  oop lists = readyLists();
  for (uint32_t i = 0, n = priorityCount(); i < n; i++)
    if (!hasPointerSlots(slots(lists)[i], 2)) return false;
  return true;
}

oop processorPriorityCount() { return smallIntegerOop((int32_t)priorityCount()); }

// A priority outside 1..count (the image may store anything) is taken as the nearest one.
uint32_t processPriority(oop process) {
  oop p = slots(process)[ProcPriority];
  int32_t v = isSmallInteger(p) ? smallIntegerValue(p) : 1;
  int32_t count = (int32_t)priorityCount();
  // With 100 lists, 0 becomes 1 and 250 becomes 100, so the result less 1 is a valid list index.
  return (uint32_t)(v < 1 ? 1 : v > count ? count : v);
}

static uint32_t readyHint() {
  uint32_t body = headerOf(readyLists())->dataPtr;
  // For a different body the hint starts again at the highest priority. A hint that is too high
  // only lengthens the search, while one that is too low would hide ready processes.
  if (body != topReadyBody) {
    topReadyBody = body;
    topReadyPriority = priorityCount();
  }
  return topReadyPriority;
}

void linkProcessLast(oop process, oop list) {
  oop nil = nilObject();
  oop last = slots(list)[ListLastLink];
  // a last link that is no process (damage) starts the list again
  if (slots(list)[ListFirstLink] == nil || !hasPointerSlots(last, ProcSlots)) storeSlot(list, ListFirstLink, process);
  else storeSlot(last, ProcNextLink, process);
  // The process's own next link is not written here, so it must already be nil; otherwise its old
  // successors would come along. Both unlinking routines clear it.
  storeSlot(list, ListLastLink, process);
  storeSlot(process, ProcMyList, list);
}

void makeReady(oop process) {
  uint32_t p = processPriority(process);
  // Asking readyHint first lets a changed body reset the hint before the comparison.
  if (readyHint() < p) topReadyPriority = p;
  linkProcessLast(process, slots(readyLists())[p - 1]);
}

static oop unlinkFirst(oop list) {
  oop nil = nilObject();
  oop process = slots(list)[ListFirstLink];
  // a first link that is no process (damage) empties the list
  if (!hasPointerSlots(process, ProcSlots)) {
    storeSlot(list, ListFirstLink, nil);
    storeSlot(list, ListLastLink, nil);
    return process;
  }
  oop next = slots(process)[ProcNextLink];
  storeSlot(list, ListFirstLink, next);
  if (next == nil) storeSlot(list, ListLastLink, nil);
  // With both links cleared the process can join another list, and a nil myList tells the
  // primitives that it waits nowhere.
  slots(process)[ProcNextLink] = nil;
  slots(process)[ProcMyList] = nil;
  return process;
}

oop wakeHighestPriority() {
  oop nil = nilObject();
  uint32_t p = readyHint();
  if (p > priorityCount()) p = priorityCount();
  for (; p >= 1; p--) {
    oop list = slots(readyLists())[p - 1];
    while (slots(list)[ListFirstLink] != nil) {
      // Each pass removes the head, or empties the list if the head is damaged, so a skipped entry
      // is not met again.
      oop process = unlinkFirst(list);
      if (!hasPointerSlots(process, ProcSlots)) continue;
      // a suspended context that is no context (damage) leaves the process as dead as nil does
      oop context = slots(process)[ProcSuspendedContext];
      if (context != nil && hasPointerSlots(context, CtxSlots)) {
        // The lists above p were just found empty, so the next search can begin here.
        topReadyPriority = p;
        return process;
      }
      releaseThreadOfProcess(process);
    }
  }
  topReadyPriority = 0;
  return 0;
}

oop removeHighestPriorityProcess(oop list) {
  oop nil = nilObject();
  oop best = nil;
  int32_t bestPriority = 0;
  for (oop p = slots(list)[ListFirstLink]; p != nil; p = slots(p)[ProcNextLink]) {
    oop v = slots(p)[ProcPriority];
    int32_t priority = isSmallInteger(v) ? smallIntegerValue(v) : 0;
    // The strict comparison keeps the earliest among equals: of waiters with 30, 50 and 50 the
    // first 50 wins. The nil test lets the first waiter count whatever its priority.
    if (best == nil || priority > bestPriority) {
      best = p;
      bestPriority = priority;
    }
  }
  if (best == nil) return nil;
  removeProcessFromList(best, list);
  // removeProcessFromList leaves myList alone, so it is cleared here.
  slots(best)[ProcMyList] = nil;
  return best;
}

void removeProcessFromList(oop process, oop list) {
  oop nil = nilObject();
  oop first = slots(list)[ListFirstLink];
  if (first == process) {
    oop next = slots(process)[ProcNextLink];
    storeSlot(list, ListFirstLink, next);
    if (next == nil) storeSlot(list, ListLastLink, nil);
  } else {
    oop before = first;
    while (before != nil && slots(before)[ProcNextLink] != process) before = slots(before)[ProcNextLink];
    // The process is not in this list; neither it nor the list is changed.
    if (before == nil) return;
    oop next = slots(process)[ProcNextLink];
    storeSlot(before, ProcNextLink, next);
    if (slots(list)[ListLastLink] == process) storeSlot(list, ListLastLink, before);
  }
  slots(process)[ProcNextLink] = nil;
}

static bool mayIdle() {
  return !vmInterruptTest(InterruptThreadedCallout) && !(engineDebugOptions & DebugNoIdleWait);
}

void transferToProcess(int discard) {
  oop nil = nilObject();
  oop active = slots(scheduler())[SchedActiveProcess];
  // This must come before the search. A running process has nil as its suspended context, so one
  // that was just queued would otherwise be dropped as dead. With discard, that nil is what marks
  // it dead.
  if (active != nil) storeSlot(active, ProcSuspendedContext, discard ? nil : activeContext());
  oop next;
  while (!(next = wakeHighestPriority())) {
    storeSlot(scheduler(), SchedActiveProcess, nil);
    // Without a current stack, preemptActiveProcess returns at once if it is called while nothing
    // runs.
    currentStack = nullptr;
    if (mayIdle()) ntIdleWait();
    vmServiceInterrupts0to4();
  }
  // Cleared after the loop, since a signal serviced while no process was active may have posted
  // it, and this switch already satisfies it.
  vmInterruptClear(InterruptReschedule);
  storeSlot(scheduler(), SchedActiveProcess, next);
  oop context = slots(next)[ProcSuspendedContext];
  slots(next)[ProcSuspendedContext] = nil;
  resumeContext(context);
  glueResumeWithResult2();
}

void preemptActiveProcess() {
  if (!schedulerIsSound()) return;
  oop active = slots(scheduler())[SchedActiveProcess];
  if (!hasPointerSlots(active, ProcSlots) || !currentStack) return;
  // Queued behind its equals, the process is chosen again if no other process of its priority or
  // above can run.
  makeReady(active);
  transferToProcess(0);
}

oop setActivePriority(oop priority) {
  oop active = slots(scheduler())[SchedActiveProcess];
  oop old = slots(active)[ProcPriority];
  storeSlot(active, ProcPriority, priority);
  // Going from 50 to 30 may leave a ready process of 40 outranking this one; raising the priority
  // cannot.
  if (isSmallInteger(old) && isSmallInteger(priority) && smallIntegerValue(priority) < smallIntegerValue(old))
    vmInterruptSet(InterruptReschedule);
  return old;
}
