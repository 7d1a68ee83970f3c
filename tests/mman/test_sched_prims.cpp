// The scheduler's primitives on the paths that answer without switching:
// failure tables in their order, and the list changes of each primitive.
#include <gtest/gtest.h>
#include "schedWorld.h"
#include "primHarness.h"
#include "vmInterrupt.h"

namespace {

// Calls the scheduler's primitives by number against a small hand-built set of processes and
// lists, in situations where the calling process keeps the processor. Failing calls are checked
// for their error index, and successful ones for the answer, the list membership and the unchanged
// active process. The static case tables are written before any world exists, so they name a
// receiver by a Who value, which who() turns into an object of the world at hand. The table tests
// build a new World for each case, so one case's list changes never reach the next.
enum Who { Active, Ready, Waiting, Suspended, NotAProcess, SmallInt };

// The priorities matter: the active process and the ready one share 5, the waiting one is above
// them at 6 and the suspended one below at 3. The active process is put in no list.
struct World : SchedWorld {
  oop a, ready, waiting, suspended, sem;
  World() {
    a = process(5);
    setActive(a);
    ready = process(5);
    waiting = process(6);
    suspended = process(3);
    sem = semaphore(0);
    link(readyList(5), {ready});
    link(sem, {waiting});
  }
  oop who(Who k) {
    switch (k) {
      case Active: return a;
      case Ready: return ready;
      case Waiting: return waiting;
      case Suspended: return suspended;
      // A two-slot object serves two cases: it is no process for 311, and it has too few slots to
      // be a semaphore for 86.
      case NotAProcess: return heap.oldObject(listClass, 2);
      case SmallInt: return si(3);
    }
    return 0;
  }
};

}  // namespace

// Where a call has two faults the expected index shows which check comes first: 311 on a
// non-process with priority 0 gives 5 for the receiver, not 6 for the range.
TEST(SchedPrims, FailuresInTheirOrder) {
  struct Case {
    const char *name;
    uint32_t number;
    Who receiver;
    std::vector<oop> args;
    int error;
  } cases[] = {
    {"signal: not a semaphore", 85, SmallInt, {}, 5},
    {"wait: too few slots", 86, NotAProcess, {}, 5},
    {"resume: ready", 87, Ready, {}, 5},
    {"resume: waiting", 87, Waiting, {}, 5},
    {"resume: active", 87, Active, {}, 5},
    {"resume: not a process", 87, SmallInt, {}, 5},
    {"suspend: in no list", 88, Suspended, {}, 5},
    {"priority: not a process", 311, NotAProcess, {si(0)}, 5},
    {"priority: not a SmallInteger", 311, Ready, {0}, 3},
    {"priority: 0", 311, Ready, {si(0)}, 6},
    {"priority: above the lists", 311, Ready, {si(9)}, 6},
    {"priority: far below", 311, Ready, {si(-1)}, 6},
    {"terminate: not a process", 312, SmallInt, {}, 5},
    {"yield: not active", 313, Ready, {}, 5},
    {"yield: not a process", 313, SmallInt, {}, 5},
  };
  for (const Case &c : cases) {
    World w;
    std::vector<oop> args = c.args;
    // A zero in the table stands for nil, whose oop is known only once this case's heap exists.
    // The tagged si(0) must pass through unchanged, since the priority 0 case expects 6 and not 3.
    for (oop &x : args)
      if (!x) x = w.heap.nil;
    // The call form sets the argument count, and only args[0] is passed on, so a case can have at
    // most one argument.
    PrimOutcome r = args.empty() ? callPrimitiveNumber(c.number, w.who(c.receiver))
                                 : callPrimitiveNumber(c.number, w.who(c.receiver), {args[0]});
    ASSERT_TRUE(r.failed) << c.name;
    EXPECT_EQ(w.heap.primErrorIndex(r.error), c.error) << c.name;
    // Nothing moved.
    EXPECT_EQ(w.members(w.readyList(5)), std::vector<oop>{w.ready}) << c.name;
    EXPECT_EQ(w.members(w.sem), std::vector<oop>{w.waiting}) << c.name;
    EXPECT_EQ(w.active(), w.a) << c.name;
  }
}

TEST(SchedPrims, AMisshapenSchedulerFailsEveryPrimitiveWithoutTouchingIt) {
  struct Case { const char *name; void (*spoil)(World &); } spoils[] = {
    {"readyLists nil", [](World &w) { slots(w.scheduler)[SchedReadyLists] = w.heap.nil; }},
    {"a ready list nil", [](World &w) { slots(w.readyLists)[2] = w.heap.nil; }},
    {"active process nil", [](World &w) { w.setActive(w.heap.nil); }},
  };
  for (const Case &c : spoils) {
    for (uint32_t number : {85u, 86u, 87u, 88u, 312u, 313u}) {
      World w;
      c.spoil(w);
      // The receivers are well formed, so the failure has to come from the spoiled scheduler.
      oop receiver = number <= 86 ? w.sem : w.suspended;
      PrimOutcome r = callPrimitiveNumber(number, receiver);
      ASSERT_TRUE(r.failed) << c.name << " " << number;
      // In a sound world 88 on this suspended process fails with 5. Index 0 here shows that the
      // scheduler's shape is checked before the receiver's state.
      EXPECT_EQ(w.heap.primErrorIndex(r.error), 0) << c.name << " " << number;
    }
  }
}

TEST(SchedPrims, SignalAndWaitWithoutASwitch) {
  World w;
  // A semaphore of its own is needed, because the waiter on w.sem has priority 6 and would preempt
  // the active process at 5 when signalled.
  oop s = w.semaphore(0);
  PrimOutcome r = callPrimitiveNumber(85, s);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.result, s);
  EXPECT_EQ(slots(s)[SemaExcessSignals], si(1));
  // A waiter of the active process's priority is readied behind the others; no preemption.
  oop equal = w.process(5);
  w.link(s, {equal});
  // The first signal left 1 here. A process waits only when no excess signals are left, so the
  // count goes back to 0 to match the waiter linked by hand.
  slots(s)[SemaExcessSignals] = si(0);
  r = callPrimitiveNumber(85, s);
  EXPECT_EQ(r.result, s);
  EXPECT_EQ(w.members(w.readyList(5)), (std::vector<oop>{w.ready, equal}));
  EXPECT_EQ(w.active(), w.a);
  EXPECT_FALSE(vmInterruptTest(InterruptReschedule));
  // A wait on excess signals 2 answers at once and leaves 1.
  slots(s)[SemaExcessSignals] = si(2);
  r = callPrimitiveNumber(86, s);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.result, s);
  EXPECT_EQ(slots(s)[SemaExcessSignals], si(1));
  EXPECT_EQ(w.members(s), std::vector<oop>{});
}

// The steps build on each other: the resume puts the suspended process in list 3, from which the
// next call takes it out again.
TEST(SchedPrims, ResumeSuspendTerminateWithoutASwitch) {
  World w;
  // Resume of a lower process: ready, no preemption.
  PrimOutcome r = callPrimitiveNumber(87, w.suspended);
  EXPECT_EQ(r.result, w.suspended);
  EXPECT_EQ(w.members(w.readyList(3)), std::vector<oop>{w.suspended});
  // Suspend of a ready process and of a waiting one: out of their lists.
  r = callPrimitiveNumber(88, w.suspended);
  EXPECT_EQ(r.result, w.suspended);
  EXPECT_EQ(slots(w.suspended)[ProcMyList], w.heap.nil);
  EXPECT_EQ(w.members(w.readyList(3)), std::vector<oop>{});
  r = callPrimitiveNumber(88, w.waiting);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(w.members(w.sem), std::vector<oop>{});
  // Terminate of a ready process takes it out; of one in no list answers it.
  r = callPrimitiveNumber(312, w.ready);
  EXPECT_EQ(r.result, w.ready);
  EXPECT_EQ(w.members(w.readyList(5)), std::vector<oop>{});
  EXPECT_EQ(slots(w.ready)[ProcMyList], w.heap.nil);
  // This process left the semaphore's list through the suspend above. Being in no list makes 88
  // fail, but 312 must succeed.
  r = callPrimitiveNumber(312, w.waiting);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.result, w.waiting);
  EXPECT_EQ(w.active(), w.a);
}

TEST(SchedPrims, SetPriorityWithoutASwitch) {
  struct Case {
    const char *name;
    Who receiver;
    int priority;
    int readyListAfter;   // the list holding the receiver afterwards, 0 none, -1 the semaphore
  } cases[] = {
    {"waiting: priority only", Waiting, 2, -1},
    {"suspended: priority only", Suspended, 7, 0},
    {"ready, lowered: moved", Ready, 2, 2},
    {"ready, same: moved to the back", Ready, 5, 5},
    {"active, raised", Active, 7, 0},
  };
  for (const Case &c : cases) {
    World w;
    // A process already in the target list shows where the receiver lands: {behind, p} means at
    // the back. In the active case it is ready at 7 when the active process is raised to 7, and an
    // equal priority does not take the processor.
    oop behind = w.process(c.priority);
    w.link(w.readyList(c.priority), {behind});
    oop p = w.who(c.receiver);
    PrimOutcome r = callPrimitiveNumber(311, p, {si(c.priority)});
    ASSERT_FALSE(r.failed) << c.name;
    // The waiting and suspended receivers had priorities 6 and 3, so 5 can't be the receiver's old
    // value there.
    EXPECT_EQ(r.result, si(5)) << c.name << ": the active process's priority before";
    EXPECT_EQ(slots(p)[ProcPriority], si(c.priority)) << c.name;
    if (c.readyListAfter > 0) {
      EXPECT_EQ(w.members(w.readyList(c.readyListAfter)), (std::vector<oop>{behind, p})) << c.name;
      // With an unchanged priority the old and the new list are the same one, so it is not empty.
      if (c.readyListAfter != 5) EXPECT_EQ(w.members(w.readyList(5)), std::vector<oop>{}) << c.name;
    } else if (c.readyListAfter < 0) {
      EXPECT_EQ(w.members(w.sem), std::vector<oop>{p}) << c.name;
    } else {
      EXPECT_EQ(slots(p)[ProcMyList], w.heap.nil) << c.name;
    }
    EXPECT_EQ(w.active(), w.a) << c.name;
  }
  // A process waiting on an instance of a subclass of Semaphore keeps its place too.
  World w;
  oop s = w.semaphore(0, w.semaphoreSubclass);
  oop p = w.process(4);
  w.link(s, {p});
  EXPECT_FALSE(callPrimitiveNumber(311, p, {si(1)}).failed);
  EXPECT_EQ(w.members(s), std::vector<oop>{p});
  // Had the subclass instance been taken for a ready list, p would have moved here.
  EXPECT_EQ(w.members(w.readyList(1)), std::vector<oop>{});
}

TEST(SchedPrims, YieldWithNothingElseReadyAnswersAtOnce) {
  World w;
  // The world's ready process is in list 5, so the active one needs another priority to have an
  // empty list of its own. The slot is written directly because lowering it through 311 below a
  // ready process would switch. The yield still answers at once with that process ready at 5.
  slots(w.a)[ProcPriority] = si(4);
  PrimOutcome r = callPrimitiveNumber(313, w.a);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.result, w.a);
  EXPECT_EQ(w.active(), w.a);
  EXPECT_EQ(w.members(w.readyList(4)), std::vector<oop>{});
}
