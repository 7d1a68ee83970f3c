// The scheduler's list routines and signalSemaphore over processes built by
// hand: waking by priority, dead processes, the ready hint, unlinking from
// every position, and which signals ask for a reschedule.
#include <gtest/gtest.h>
#include "schedWorld.h"
#include "vmFrame.h"
#include "vmInterrupt.h"

// Builds a fresh SchedWorld for each test or table case, writes process and list slots by hand,
// calls the routine under test and reads the lists back with members. Ready lists are numbered by
// priority, and topReadyPriority is a hint for wakeHighestPriority: makeReady raises it, while a
// direct link does not. Interrupt flags are global, so tests that look at them clear them before
// the call and again at the end. A search with nothing ready answers 0, but removing from an empty
// semaphore answers nil.
TEST(SchedLists, WakeHighestPriorityTakesTheFirstOfTheHighestList) {
  SchedWorld w;
  oop a = w.process(3), b = w.process(5), c = w.process(5);
  w.link(w.readyList(3), {a});
  w.link(w.readyList(5), {b, c});
  EXPECT_EQ(wakeHighestPriority(), b);
  EXPECT_EQ(topReadyPriority, 5u);
  EXPECT_EQ(slots(b)[ProcNextLink], w.heap.nil);
  EXPECT_EQ(slots(b)[ProcMyList], w.heap.nil);
  EXPECT_EQ(w.members(w.readyList(5)), std::vector<oop>{c});
  EXPECT_EQ(wakeHighestPriority(), c);
  EXPECT_EQ(w.members(w.readyList(5)), std::vector<oop>{});
  EXPECT_EQ(wakeHighestPriority(), a);
  EXPECT_EQ(topReadyPriority, 3u);
  EXPECT_EQ(wakeHighestPriority(), 0u);
  EXPECT_EQ(topReadyPriority, 0u);
}

TEST(SchedLists, DeadProcessesAreDroppedAndTheSearchGoesOnInTheSameList) {
  SchedWorld w;
  oop dead1 = w.process(4), dead2 = w.process(4), dead3 = w.process(4), dead4 = w.process(4), live = w.process(4);
  slots(dead1)[ProcSuspendedContext] = w.heap.nil;
  slots(dead2)[ProcSuspendedContext] = si(7);
  // damaged: objects too small for a context, or without pointers
  slots(dead3)[ProcSuspendedContext] = w.heap.newObject(w.heap.arrayClass, 2);
  slots(dead4)[ProcSuspendedContext] = w.heap.newBytes(w.heap.byteArrayClass, 40);
  // Four dead processes stand ahead of the live one, so a single call has to drop them in turn
  // without leaving list 4.
  w.link(w.readyList(4), {dead1, dead2, dead3, dead4, live});
  EXPECT_EQ(wakeHighestPriority(), live);
  for (oop d : {dead1, dead2, dead3, dead4}) {
    EXPECT_EQ(slots(d)[ProcMyList], w.heap.nil);
    EXPECT_EQ(slots(d)[ProcNextLink], w.heap.nil);
  }
  EXPECT_EQ(w.members(w.readyList(4)), std::vector<oop>{});
}

TEST(SchedLists, TheReadyHintIsRaisedByMakeReadyAndResetWhenTheListsChange) {
  SchedWorld w;
  // Settles the hint at 0 first, so the 6 seen below can come from makeReady alone.
  EXPECT_EQ(wakeHighestPriority(), 0u);
  EXPECT_EQ(topReadyPriority, 0u);
  oop p = w.process(6);
  makeReady(p);
  EXPECT_EQ(topReadyPriority, 6u);
  EXPECT_EQ(wakeHighestPriority(), p);
  // A process linked behind the hint's back is found once readyLists is replaced.
  EXPECT_EQ(wakeHighestPriority(), 0u);
  // The new Array holds the same list objects; its different identity is what resets the hint.
  // Without the swap, p on list 7 would stay unseen behind a hint of 0.
  oop lists = w.heap.oldObject(w.heap.arrayClass, w.priorities);
  for (uint32_t i = 0; i < w.priorities; i++) slots(lists)[i] = slots(w.readyLists)[i];
  slots(w.scheduler)[SchedReadyLists] = lists;
  w.link(w.readyList(7), {p});
  EXPECT_EQ(wakeHighestPriority(), p);
}

TEST(SchedLists, ReadyListOfAPriorityOutOfRangeIsTheNearest) {
  // Valid priorities run from 1 to 8: -5 goes to list 1 and 1000 to list 8. The oop 0 stands for a
  // nil priority, which also lands on list 1.
  struct Case { oop priority; uint32_t list; } cases[] = {
    {si(0), 1}, {si(-5), 1}, {si(9), 8}, {si(1000), 8}, {0, 1}, {si(8), 8}, {si(1), 1},
  };
  for (const Case &c : cases) {
    SchedWorld w;
    oop p = w.process(1);
    slots(p)[ProcPriority] = c.priority ? c.priority : w.heap.nil;
    makeReady(p);
    EXPECT_EQ(w.members(w.readyList(c.list)), std::vector<oop>{p}) << smallIntegerValue(c.priority);
  }
}

TEST(SchedLists, RemoveProcessFromListAtEveryPosition) {
  // remove and left are indexes into p; -1 asks for a process that is not on the list. count must
  // be 1 to 3, as the linking below handles no other length.
  struct Case { const char *name; int count, remove; std::vector<int> left; } cases[] = {
    {"only", 1, 0, {}},
    {"first of three", 3, 0, {1, 2}},
    {"middle", 3, 1, {0, 2}},
    {"last", 3, 2, {0, 1}},
    {"absent", 2, -1, {0, 1}},
  };
  for (const Case &c : cases) {
    SchedWorld w;
    oop list = w.semaphore(0);
    std::vector<oop> p;
    for (int i = 0; i < c.count; i++) p.push_back(w.process(4));
    if (c.count == 1) w.link(list, {p[0]});
    else if (c.count == 2) w.link(list, {p[0], p[1]});
    else w.link(list, {p[0], p[1], p[2]});
    oop target = c.remove >= 0 ? p[c.remove] : w.process(4);
    removeProcessFromList(target, list);
    std::vector<oop> expected;
    for (int i : c.left) expected.push_back(p[i]);
    EXPECT_EQ(w.members(list), expected) << c.name;
    EXPECT_EQ(slots(target)[ProcNextLink], w.heap.nil) << c.name;
  }
}

TEST(SchedLists, RemoveHighestPriorityProcessPrefersTheFirstAmongEquals) {
  // Unlike a ready list, a semaphore's list can mix priorities. With {3, 7, 7, 2} index 1 is
  // taken: the later 7 must not displace the first, so only a strictly higher priority may win.
  struct Case { std::vector<int> priorities; int taken; } cases[] = {
    {{4, 6}, 1}, {{6, 4}, 0}, {{5, 5}, 0}, {{3, 7, 7, 2}, 1}, {{2}, 0},
  };
  for (const Case &c : cases) {
    SchedWorld w;
    oop s = w.semaphore(0);
    std::vector<oop> p;
    for (int v : c.priorities) p.push_back(w.process(v));
    oop previous = w.heap.nil;
    for (oop x : p) {
      if (previous == w.heap.nil) slots(s)[ListFirstLink] = x;
      else slots(previous)[ProcNextLink] = x;
      slots(x)[ProcMyList] = s;
      previous = x;
    }
    slots(s)[ListLastLink] = previous;
    oop taken = removeHighestPriorityProcess(s);
    EXPECT_EQ(taken, p[c.taken]) << c.priorities.size();
    EXPECT_EQ(slots(taken)[ProcMyList], w.heap.nil);
    EXPECT_EQ(w.members(s).size(), p.size() - 1);
  }
  SchedWorld w;
  EXPECT_EQ(removeHighestPriorityProcess(w.semaphore(0)), w.heap.nil);
}

TEST(SchedLists, SignalSemaphoreCountsOrWakesAndAsksForARescheduleWhenOutranked) {
  // With a waiter, the signal is used up and the excess count stays as it is; without one it is
  // counted, 2 becoming 3. A reschedule is asked for when the woken process outranks the active
  // one: waiter 6 against 4 does, 4 against 4 does not. With {4, 6} waiting, 6 goes to its ready
  // list and 4 keeps waiting.
  struct Case {
    const char *name;
    int activePriority;     // 0: no active process
    std::vector<int> waiters;
    int excessBefore, excessAfter;
    int wokenPriority;      // the ready list that receives the woken process, 0 none
    bool reschedule;
  } cases[] = {
    {"no waiter", 4, {}, 0, 1, 0, false},
    {"excess signals add up", 4, {}, 2, 3, 0, false},
    {"higher waiter", 4, {6}, 0, 0, 6, true},
    {"equal waiter", 4, {4}, 0, 0, 4, false},
    {"lower waiter", 4, {2}, 0, 0, 2, false},
    {"highest of two", 4, {4, 6}, 0, 0, 6, true},
    {"no active process", 0, {3}, 0, 0, 3, true},
  };
  for (const Case &c : cases) {
    SchedWorld w;
    if (c.activePriority) w.setActive(w.process(c.activePriority));
    oop s = w.semaphore(c.excessBefore);
    std::vector<oop> p;
    for (int v : c.waiters) p.push_back(w.process(v));
    if (p.size() == 1) w.link(s, {p[0]});
    if (p.size() == 2) w.link(s, {p[0], p[1]});
    clearInterrupts();
    signalSemaphore(s);
    EXPECT_EQ(slots(s)[SemaExcessSignals], si(c.excessAfter)) << c.name;
    EXPECT_EQ(vmInterruptTest(InterruptReschedule), c.reschedule) << c.name;
    if (c.wokenPriority) {
      std::vector<oop> ready = w.members(w.readyList(c.wokenPriority));
      ASSERT_EQ(ready.size(), 1u) << c.name;
      EXPECT_EQ(slots(ready[0])[ProcPriority], si(c.wokenPriority)) << c.name;
      EXPECT_EQ(w.members(s).size(), p.size() - 1) << c.name;
    }
    clearInterrupts();
  }
}

TEST(SchedLists, AWokenProcessResumesAfterThePrimitiveItWaitedIn) {
  SchedWorld w;
  w.setActive(w.process(2));
  oop s = w.semaphore(0);
  oop p = w.process(3);
  oop context = w.primitiveContext();
  slots(p)[ProcSuspendedContext] = context;
  w.link(s, {p});
  signalSemaphore(s);
  // Waking must have moved the saved pc past the primitive, or the process would start that wait
  // again when it resumes.
  EXPECT_EQ(slots(context)[CtxPc], si(4));
  clearInterrupts();
}

TEST(SchedLists, SetActivePriorityPostsARescheduleOnlyWhenLowered) {
  // Lowering from 5 to 3 may let a ready process outrank the active one; keeping or raising the
  // priority cannot.
  struct Case { int before, after; bool reschedule; } cases[] = {{5, 3, true}, {5, 5, false}, {5, 7, false}};
  for (const Case &c : cases) {
    SchedWorld w;
    oop a = w.process(c.before);
    w.setActive(a);
    clearInterrupts();
    EXPECT_EQ(setActivePriority(si(c.after)), si(c.before));
    EXPECT_EQ(slots(a)[ProcPriority], si(c.after));
    EXPECT_EQ(vmInterruptTest(InterruptReschedule), c.reschedule) << c.before << " -> " << c.after;
    EXPECT_EQ(processorPriorityCount(), si(8));
    clearInterrupts();
  }
}
