/*
 * Keeps a single wake-up request: primSignalAtTime stores a Semaphore in a registry slot and a due
 * time in wakeupTimer, and armWakeupTimer hands that time to the host alarm. When the timer
 * interrupt is serviced, checkWakeupTimer either arms again, if it came early, or signals the
 * Semaphore and empties its slot. Storing a due time does not start the alarm, so setWakeupTimer
 * must be followed by armWakeupTimer. The interrupt Semaphore has its own slot and stays there
 * after a signal.
 */
#include "exTimer.h"
#include "exError.h"
#include "exPrimUtil.h"
#include "exStart.h"
#include "mmScheduler.h"
#include "mmSysOop.h"
#include "ntalarm.h"
#include "nttime.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "vmInterrupt.h"
#include "vmPrimitive.h"

WakeupTimer wakeupTimer;
int32_t interruptSemaphoreIndex = -1;

void armWakeupTimer() {
  if (wakeupTimer.due == 0) {
    wakeupTimer.active = false;
    if (wakeupTimer.armed) {
      ntAlarmPause();
      wakeupTimer.armed = false;
    }
    return;
  }
  // An active request is already with the alarm. A changed due time gets past this because
  // setWakeupTimer clears active but leaves armed set, which makes the next line stop the old
  // alarm.
  if (wakeupTimer.active) return;
  if (wakeupTimer.armed) ntAlarmPause();
  // Drops an interrupt left by the previous alarm. Done before the pause, it would leave that
  // alarm time to post another.
  vmInterruptClear(InterruptTimer);
  wakeupTimer.active = wakeupTimer.armed = true;
  uint64_t retryAt = 0;
  // A refused time is tried once more at the time the alarm proposes. Should that come before due,
  // checkWakeupTimer arms again for the rest.
  if (!ntAlarmSchedule(wakeupTimer.due, &retryAt) && !ntAlarmSchedule(retryAt, nullptr))
    reportError("Unable to set feasible timer!", ErrorCausePlatform, __FILE__, __LINE__);
}

int setWakeupTimer(int client, uint64_t due) {
  if (client != WakeupClient) return -1;
  wakeupTimer.due = due;
  wakeupTimer.active = false;
  return 0;
}

void checkWakeupTimer() {
  if (wakeupTimer.active) {
    uint64_t now = ntMicrosecondClock();
    uint64_t due = wakeupTimer.due;
    // Cleared first, so that after a signal armWakeupTimer finds no request and goes idle. With
    // due 5000 and now 4990 the time is put back and scheduled again; at 5000 the Semaphore is
    // signalled.
    wakeupTimer.due = 0;
    if (now < due) setWakeupTimer(WakeupClient, due);
    else signalWakeupSemaphore();
  }
  armWakeupTimer();
}

// With empty set, the slot is cleared after the read, so one request gives one signal.
static oop takeSlot(int32_t index, bool empty) {
  if (index < 1) return nilObject();
  oop held = sysOops[index];
  if (empty) sysOopAtPut(nilObject(), (uint32_t)index);
  return held;
}

void signalWakeupSemaphore() {
  oop semaphore = takeSlot(timerSemaphoreIndex, true);
  if (semaphore != nilObject()) signalSemaphore(semaphore);
}

void signalInterruptSemaphore() {
  oop semaphore = takeSlot(interruptSemaphoreIndex, false);
  if (semaphore != nilObject()) signalSemaphore(semaphore);
}

static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

static uint32_t primClock(oop receiver) {
  uint64_t now = ntMicrosecondClock();
  oop answer = uint64ToInteger((uint32_t)now, (uint32_t)(now >> 32));
  // A zero answer from the conversion means that no object could be allocated.
  return answer ? answer : fail(PrimErrNoMemory, 0);
}

// A non-negative SmallInteger, or a LargePositiveInteger of at most 8 bytes.
static bool dueArgument(oop value, uint64_t *due) {
  if (isSmallInteger(value)) {
    if (smallIntegerValue(value) < 0) return false;
    *due = (uint64_t)smallIntegerValue(value);
    return true;
  }
  if (!isPointerOop(value) || classOf(value) != sysOops[SysOopLargePositiveIntegerClass]) return false;
  ObjectHeader *h = headerOf(value);
  uint32_t n = byteSize(h);
  if (n > 8) return false;
  uint64_t v = 0;
  // Bytes are stored lowest first, so the loop runs from the top: bytes 0, 1 give 1, then 1 << 8 |
  // 0 = 256. The limit of 8 bytes keeps v from overflowing.
  for (uint32_t i = n; i > 0; i--) v = v << 8 | bytesOf(h)[i - 1];
  *due = v;
  return true;
}

// The wake-up slot is taken at start-up; one is taken here if that has not happened.
static bool wakeupSlot() {
  if (timerSemaphoreIndex >= 1) return true;
  timerSemaphoreIndex = sysOopAllocateIndex();
  return timerSemaphoreIndex >= 1;
}

static uint32_t primSignalAtTime(oop receiver, oop semaphore, oop time) {
  // Nil cancels by emptying the slot, and time is not looked at. The alarm keeps running, but
  // signalWakeupSemaphore then finds nil and signals nothing.
  if (semaphore == nilObject()) {
    if (timerSemaphoreIndex >= 1) sysOopAtPut(nilObject(), (uint32_t)timerSemaphoreIndex);
    return semaphore;
  }
  uint64_t due;
  if (!isPointerOop(semaphore) || classOf(semaphore) != sysOops[SysOopSemaphoreClass] || !dueArgument(time, &due))
    return fail(PrimErrBadArgument, 2);
  if (!wakeupSlot()) return fail(PrimErrNoMemory, 2);
  // The Semaphore goes in before the alarm is armed, so even an immediate expiry finds it.
  sysOopAtPut(semaphore, (uint32_t)timerSemaphoreIndex);
  setWakeupTimer(WakeupClient, due);
  armWakeupTimer();
  return semaphore;
}

static uint32_t primInterruptSemaphore(oop receiver, oop semaphore) {
  // Instances of subclasses are accepted here, whereas primSignalAtTime wants the exact class.
  if (!isKindOf(semaphore, sysOops[SysOopSemaphoreClass])) return fail(PrimErrBadArgument, 1);
  if (interruptSemaphoreIndex < 1) {
    int32_t index = sysOopAllocateIndex();
    if (index < 1) return fail(PrimErrNoMemory, 1);
    interruptSemaphoreIndex = index;
  }
  sysOopAtPut(semaphore, (uint32_t)interruptSemaphoreIndex);
  return receiver;
}

void registerTimerPrimitives() {
  tPrimDefine(351, (const void *)primClock, 0);
  tPrimDefine(352, (const void *)primSignalAtTime, 2);
}

void registerInterruptSemaphorePrimitive() { tPrimDefine(310, (const void *)primInterruptSemaphore, 1); }
