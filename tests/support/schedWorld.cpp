/*
 * Stages a small process scheduler in a TestHeap. The constructor builds the classes, the empty
 * ready lists and the scheduler, then registers them where the engine looks. The other methods add
 * processes, contexts and semaphores as old-space objects and write or read their slots directly,
 * so a test sets up a state, runs a primitive and inspects the lists with members.
 */
#include "schedWorld.h"
#include <gtest/gtest.h>
#include "mmSysOop.h"
#include "vmFrame.h"

SchedWorld::SchedWorld(uint32_t n) : priorities(n) {
  processClass = heap.makeClass(heap.objectClass, FormatPointers | 4);
  listClass = heap.makeClass(heap.objectClass, FormatPointers | 2);
  // A semaphore's class inherits from the list class: its two link slots come first and the signal
  // count is the third.
  semaphoreClass = heap.makeClass(listClass, FormatPointers | 3);
  semaphoreSubclass = heap.makeClass(semaphoreClass, FormatPointers | 3);
  schedulerClass = heap.makeClass(heap.objectClass, FormatPointers | 2);
  readyLists = heap.oldObject(heap.arrayClass, n);
  for (uint32_t i = 0; i < n; i++) slots(readyLists)[i] = heap.oldObject(listClass, 2);
  scheduler = heap.oldObject(schedulerClass, 2);
  slots(scheduler)[SchedReadyLists] = readyLists;
  sysOopAtPut(scheduler, SysOopScheduler);
  sysOopAtPut(semaphoreClass, SysOopSemaphoreClass);
  topReadyPriority = n;
  registerSchedulerPrimitives();
}

static oop contextFor(TestHeap &heap, int firstBytecode) {
  oop method = heap.oldObject(heap.objectClass, 2);
  // The first bytecode goes in the header's bits from 22 up: 254 << 22 is 1065353216, and 0 leaves
  // the header zero.
  slots(method)[0] = si(firstBytecode << 22);
  oop context = heap.oldObject(heap.methodContextClass, 6);
  slots(context)[CtxMethod] = method;
  slots(context)[CtxPc] = si(1);
  slots(context)[CtxStackp] = si(0);
  return context;
}

oop SchedWorld::process(int priority) {
  oop p = heap.oldObject(processClass, 4);
  slots(p)[ProcPriority] = si(priority);
  slots(p)[ProcSuspendedContext] = contextFor(heap, 0);
  return p;
}

oop SchedWorld::primitiveContext() { return contextFor(heap, 254); }

oop SchedWorld::semaphore(int excess, oop klass) {
  oop s = heap.oldObject(klass ? klass : semaphoreClass, 3);
  slots(s)[SemaExcessSignals] = si(excess);
  return s;
}

// Priorities count from 1: priority 1 is slot 0, and with 8 priorities the last is slot 7.
oop SchedWorld::readyList(uint32_t priority) const { return slots(readyLists)[priority - 1]; }
void SchedWorld::setActive(oop p) { slots(scheduler)[SchedActiveProcess] = p; }
oop SchedWorld::active() const { return slots(scheduler)[SchedActiveProcess]; }

// Expects fresh processes and an empty list: the last process's nextLink is not written and must
// already be nil.
void SchedWorld::link(oop list, std::initializer_list<oop> processes) {
  oop previous = heap.nil;
  for (oop p : processes) {
    if (previous == heap.nil) slots(list)[ListFirstLink] = p;
    else slots(previous)[ProcNextLink] = p;
    slots(p)[ProcMyList] = list;
    previous = p;
  }
  slots(list)[ListLastLink] = previous;
}

std::vector<oop> SchedWorld::members(oop list) const {
  std::vector<oop> out;
  oop last = heap.nil;
  // The limit of 100 ends the walk when the links form a cycle.
  for (oop p = slots(list)[ListFirstLink]; p != heap.nil && out.size() < 100; p = slots(p)[ProcNextLink]) {
    out.push_back(p);
    EXPECT_EQ(slots(p)[ProcMyList], list) << "myList of member " << out.size() - 1;
    last = p;
  }
  EXPECT_EQ(slots(list)[ListLastLink], last) << "lastLink";
  return out;
}
