// Clock and wake-up timer primitives over injected clocks.
#include <gtest/gtest.h>
#include "exStart.h"
#include "exTimer.h"
#include "fakeClock.h"
#include "mmSysOop.h"
#include "ntalarm.h"
#include "nttime.h"
#include "prIntegerConversion.h"
#include "primHarness.h"
#include "tPrim.h"
#include "testHeap.h"

namespace {

const uint64_t S0 = 3124137600000000ull;  // 2000-01-01 in microseconds since 1901

// The state of the delay thread's request: 0 armed, 1 paused.
uint32_t delayRequest() { return controlState(threadControl[AlarmDelay].request); }

struct TimerHeap {
  TimerHeap() : clock(10000000, S0) {
    semaphoreClass = heap.makeClass(heap.objectClass, FormatPointers | 3);
    sysOops[SysOopSemaphoreClass] = semaphoreClass;
    // These globals outlive a heap. With -1 a test starts without the slots that an earlier test's
    // heap had given out.
    timerSemaphoreIndex = -1;
    interruptSemaphoreIndex = -1;
    wakeupTimer = WakeupTimer{};
    clockState = ClockState{};
    // The delay thread starts with the first heap; each test begins with it paused.
    ntTimeInitialize();
    ntAlarmPause();
    tPrimTableInit();
    registerTimerPrimitives();
    registerInterruptSemaphorePrimitive();
  }
  // An armed delay thread reads the fake clock: it is paused before the
  // clock goes.
  ~TimerHeap() { ntAlarmPause(); }
  // Makes a Semaphore of three slots, of the given class or, for 0, of the registered one. Slot 2
  // counts the signals nobody waited for, and it has to start as the SmallInteger 0 because
  // signals() decodes it as one.
  oop semaphore(oop klass = 0) {
    oop s = heap.oldObject(klass ? klass : semaphoreClass, 3);
    slotsOf(headerOf(s))[2] = smallIntegerOop(0);
    return s;
  }
  static int signals(oop s) { return smallIntegerValue(slotsOf(headerOf(s))[2]); }
  // The clock values exceed 32 bits, so the value is handed over as its low and high words.
  oop integer(uint64_t v) { return uint64ToInteger((uint32_t)v, (uint32_t)(v >> 32)); }
  oop largeBytes(oop klass, int n) {
    oop o = heap.newBytes(klass, (uint32_t)n);
    // The last byte is the most significant one. Setting it makes the number really need n bytes;
    // left at 0, the 9-byte case would hold a value that fits in 8.
    bytesOf(headerOf(o))[n - 1] = 1;
    return o;
  }
  TestHeap heap;
  FakeClock clock;
  oop semaphoreClass = 0;
};

TEST(Timer, ClockPrimitiveAnswersTheClock) {
  TimerHeap t;
  t.clock.advance(1500, 1500);
  PrimOutcome out = callPrimitiveNumber(351, t.heap.nil);
  ASSERT_FALSE(out.failed);
  uint64_t value = 0;
  ASSERT_EQ(oopToCInteger(&value, out.result, 1, 8), 1);
  EXPECT_EQ(value, S0 + 1500);
  // The time is far beyond the SmallInteger range, so the answer has to be a LargePositiveInteger.
  EXPECT_EQ(classOf(out.result), t.heap.largePositiveClass);
}

TEST(Timer, BadArgumentsOfSignalAtTime) {
  TimerHeap t;
  // Primitive 352 wants the registered Semaphore class itself and refuses a subclass, unlike
  // primitive 310 in the InterruptSemaphore test.
  oop subclass = t.heap.makeClass(t.semaphoreClass, FormatPointers | 3);
  oop s = t.semaphore();
  struct {
    const char *what;
    oop semaphore, due;
  } cases[] = {
    {"negative SmallInteger", s, smallIntegerOop(-1)},
    {"nil due time", s, t.heap.nil},
    {"LargePositiveInteger of 9 bytes", s, t.largeBytes(t.heap.largePositiveClass, 9)},
    {"LargeNegativeInteger", s, t.largeBytes(t.heap.largeNegativeClass, 4)},
    {"not a Semaphore", t.heap.oldObject(t.heap.arrayClass, 3), smallIntegerOop(5)},
    {"a subclass of Semaphore", t.semaphore(subclass), smallIntegerOop(5)},
    {"SmallInteger", smallIntegerOop(3), smallIntegerOop(5)},
  };
  for (auto &c : cases) {
    PrimOutcome out = callPrimitiveNumber(352, t.heap.nil, {c.semaphore, c.due});
    ASSERT_TRUE(out.failed) << c.what;
    EXPECT_EQ(t.heap.primErrorIndex(out.error), PrimErrBadArgument) << c.what;
  }
  // Checked after the whole table: none of the refused calls may have left a due time or started
  // the delay thread.
  EXPECT_EQ(wakeupTimer.due, 0u);
  EXPECT_EQ(delayRequest(), 1u) << "nothing armed";
}

TEST(Timer, DueTimes) {
  // A due time at or before the present signals at once and arms nothing. A later one arms the
  // delay thread, but for no longer than AlarmLongestWait: the year ahead, 31536000000000
  // microseconds, is armed for AlarmLongestWait only.
  struct {
    const char *what;
    int64_t dueFromNow;
    uint64_t armedFor;   // from now; 0: not armed
    bool signalledAtOnce;
  } cases[] = {
    {"one second ahead", 1000000, 1000000, false},
    {"already passed", -5, 0, true},
    {"now", 0, 0, true},
    {"the longest wait", (int64_t)AlarmLongestWait, AlarmLongestWait, false},
    {"beyond the longest wait: the retry time", (int64_t)AlarmLongestWait + 1, AlarmLongestWait, false},
    {"a year ahead, as a LargePositiveInteger", 31536000000000, AlarmLongestWait, false},
  };
  for (auto &c : cases) {
    // Each row gets a fresh heap and timer state, so an armed timer from the row before cannot
    // satisfy these checks.
    TimerHeap t;
    oop s = t.semaphore();
    uint64_t now = ntMicrosecondClock();
    // A negative dueFromNow is converted to unsigned and the sum wraps around, so -5 still gives
    // now - 5.
    PrimOutcome out = callPrimitiveNumber(352, t.heap.nil, {s, t.integer(now + c.dueFromNow)});
    ASSERT_FALSE(out.failed) << c.what;
    EXPECT_EQ(out.result, s) << c.what;
    EXPECT_EQ(TimerHeap::signals(s), c.signalledAtOnce ? 1 : 0) << c.what;
    if (c.signalledAtOnce) {
      EXPECT_EQ(sysOops[timerSemaphoreIndex], t.heap.nil) << c.what;
      EXPECT_EQ(delayRequest(), 1u) << c.what << ": the delay thread paused";
      EXPECT_EQ(wakeupTimer.due, 0u) << c.what;
    } else {
      EXPECT_EQ(sysOops[timerSemaphoreIndex], s) << c.what;
      EXPECT_EQ(delayRequest(), 0u) << c.what;
      // This is the time the delay thread wakes, which is capped. The time asked for stays in
      // wakeupTimer.due, as the next test shows.
      EXPECT_EQ(alarmState.dueTime, now + c.armedFor) << c.what;
    }
  }
}

// Follows one request through several wake-ups. The due time is 2000 past the longest wait, so
// after that wait 2000 remain, then 1000, then none, and the signal may come at the last check
// only.
TEST(Timer, TimerInterruptSignalsOnlyWhenDue) {
  TimerHeap t;
  oop s = t.semaphore();
  uint64_t now = ntMicrosecondClock();
  uint64_t due = now + AlarmLongestWait + 2000;
  ASSERT_FALSE(callPrimitiveNumber(352, t.heap.nil, {s, t.integer(due)}).failed);
  // The retry time comes: not due yet, so the timer is armed again.
  t.clock.advance((int64_t)AlarmLongestWait, (int64_t)AlarmLongestWait);
  checkWakeupTimer();
  EXPECT_EQ(TimerHeap::signals(s), 0);
  EXPECT_EQ(wakeupTimer.due, due);
  // The remaining 2000 are within the longest wait, so the second arming aims at the due time
  // itself.
  EXPECT_EQ(alarmState.dueTime, due);
  EXPECT_EQ(delayRequest(), 0u);
  // An early wake-up changes nothing either.
  t.clock.advance(1000, 1000);
  checkWakeupTimer();
  EXPECT_EQ(TimerHeap::signals(s), 0);
  t.clock.advance(1000, 1000);
  checkWakeupTimer();
  EXPECT_EQ(TimerHeap::signals(s), 1);
  EXPECT_EQ(sysOops[timerSemaphoreIndex], t.heap.nil);
  EXPECT_EQ(wakeupTimer.due, 0u);
  EXPECT_EQ(delayRequest(), 1u);
  // The request was used up by the signal, so another timer check at the same clock time must not
  // add a second one.
  checkWakeupTimer();
  EXPECT_EQ(TimerHeap::signals(s), 1) << "signalled once";
}

TEST(Timer, NilEmptiesTheSlotAndKeepsTheTime) {
  TimerHeap t;
  oop s = t.semaphore();
  uint64_t due = ntMicrosecondClock() + 1000;
  ASSERT_FALSE(callPrimitiveNumber(352, t.heap.nil, {s, t.integer(due)}).failed);
  // With nil as the Semaphore the due time is not checked: -7 passes here, although a negative
  // time is refused when a Semaphore comes with it.
  PrimOutcome out = callPrimitiveNumber(352, t.heap.nil, {t.heap.nil, smallIntegerOop(-7)});
  ASSERT_FALSE(out.failed);
  EXPECT_EQ(out.result, t.heap.nil);
  EXPECT_EQ(sysOops[timerSemaphoreIndex], t.heap.nil);
  // The old request keeps running without a Semaphore. When its time comes, the check finds nil in
  // the slot, signals nobody and still pauses the delay thread.
  EXPECT_EQ(wakeupTimer.due, due);
  t.clock.advance(1000, 1000);
  checkWakeupTimer();
  EXPECT_EQ(TimerHeap::signals(s), 0) << "nobody to signal";
  EXPECT_EQ(delayRequest(), 1u);
}

TEST(Timer, InterruptSemaphore) {
  TimerHeap t;
  oop subclass = t.heap.makeClass(t.semaphoreClass, FormatPointers | 3);
  oop receiver = t.heap.oldObject(t.heap.objectClass, 0);
  // The Array has three slots like a Semaphore, so it has to be refused for its class and not for
  // its size.
  for (oop bad : {t.heap.nil, smallIntegerOop(1), t.heap.oldObject(t.heap.arrayClass, 3)}) {
    PrimOutcome out = callPrimitiveNumber(310, receiver, {bad});
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(t.heap.primErrorIndex(out.error), PrimErrBadArgument);
  }
  // No Semaphore has been accepted yet, so this signal has nobody to go to and must simply return.
  // The Semaphore registered next must not receive it later: its count is still 0 at the end.
  signalInterruptSemaphore();
  oop first = t.semaphore(subclass);
  EXPECT_EQ(callPrimitiveNumber(310, receiver, {first}).result, receiver);
  int32_t slot = interruptSemaphoreIndex;
  oop second = t.semaphore();
  // The second Semaphore takes the place of the first in the same slot, so both signals below go
  // to the second and the first stays at 0.
  EXPECT_EQ(callPrimitiveNumber(310, receiver, {second}).result, receiver);
  EXPECT_EQ(interruptSemaphoreIndex, slot) << "the slot is reused";
  signalInterruptSemaphore();
  signalInterruptSemaphore();
  EXPECT_EQ(TimerHeap::signals(first), 0);
  EXPECT_EQ(TimerHeap::signals(second), 2) << "the slot keeps its Semaphore";
}

}  // namespace
