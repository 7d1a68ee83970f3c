// The engine thread's idle wait and its wake-up.  The engine stores
// engineIdle, then looks at the interrupt word; a poster stores its bit,
// then reads engineIdle (all sequentially consistent): one of them sees the
// other, so either the engine does not wait or the poster releases the
// wake-up semaphore, and no wake-up is lost.
#include "ntalarm.h"
#include "ntgc.h"
#include "hostError.h"
#include "hostMessage.h"
#include "hostThread.h"
#include "nttime.h"
#include "vmInterrupt.h"

void (*ntWaitForEventHook)(DWORD result);

static void store(uint32_t *word, uint32_t value) { __atomic_store_n(word, value, __ATOMIC_SEQ_CST); }

// The wait's time-out, rounded up so that the wait does not end before the
// due time; 0 when the armed due time is less than 1 ms away.  A due time
// reached is the timer interrupt's without waiting for the delay thread.
static DWORD idleTimeout() {
  if (controlState(__atomic_load_n(&threadControl[AlarmDelay].request, __ATOMIC_SEQ_CST)) != ThreadRun) return INFINITE;
  uint64_t now = ntMicrosecondClock(), due = __atomic_load_n(&alarmState.dueTime, __ATOMIC_SEQ_CST);
  if (now >= due) vmInterruptSet(InterruptTimer);
  if (now + 1000 > due) return 0;
  uint64_t milliseconds = (due - now + 999) / 1000;
  return milliseconds >= INFINITE ? INFINITE - 1 : (DWORD)milliseconds;
}

void ntWaitForEvent() {
  DWORD timeout = idleTimeout();
  if (timeout == 0) return;
  // No device context is held while the engine sleeps.
  ntGcReleaseWindowDC();
  ntGcReleaseMemoryDC();
  ntPollRequest(ThreadPause);
  store(&alarmState.engineIdle, 1);
  MSG message;
  if (!PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_NOYIELD) && !vmInterruptsPending()) {
    store(&alarmState.inWait, 1);
    DWORD result = MsgWaitForMultipleObjects(1, &alarmState.wakeup, FALSE, timeout, QS_ALLINPUT);
    store(&alarmState.inWait, 0);
    if (ntWaitForEventHook) ntWaitForEventHook(result);
    if (result == WAIT_FAILED) alarmFatal("wakeup semaphore MsgWaitForMultipleObjects failed");
  }
  store(&alarmState.engineIdle, 0);
  // A wake-up released after the wait had ended belongs to an interrupt
  // already pending; left in the semaphore it would end the next wait for
  // nothing.
  WaitForSingleObject(alarmState.wakeup, 0);
  ntPollRequest(ThreadRun);
  vmInterruptSet(InterruptPlatformEvents);
}

void ntWakeEngine(uint32_t tag, uint32_t force) {
  if (!__atomic_load_n(&alarmState.engineIdle, __ATOMIC_SEQ_CST) && !force) return;
  if (!alarmState.wakeup) return;
  if (!ReleaseSemaphore(alarmState.wakeup, 1, nullptr) && GetLastError() != ERROR_TOO_MANY_POSTS)
    alarmFatal("couldn't signal wakeup semaphore");
}
