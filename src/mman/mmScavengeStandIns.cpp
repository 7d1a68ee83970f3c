// Stand-ins; see mmScavengeStandIns.h.
#include "mmScavengeStandIns.h"
#include "mmSysOop.h"
#include "vmInterrupt.h"

// Semaphore slots: 0 firstLink, 1 lastLink, 2 excessSignals.  Without the
// scheduler no waiter can be woken: a signal with waiters only asks for a
// reschedule.
void signalSemaphore(oop semaphore) {
  oop *slots = slotsOf(headerOf(semaphore));
  if (slots[0] != nilObject()) {
    vmInterruptSet(InterruptReschedule);
    return;
  }
  oop excess = slots[2];
  slots[2] = smallIntegerOop((isSmallInteger(excess) ? smallIntegerValue(excess) : 0) + 1);
}

void nmAfterScavenge() {}

bool stackFlushAll() { return true; }
void txPatchEdenLimit() {}
