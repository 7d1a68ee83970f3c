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

bool objectRefersTo(oop o, oop target) {
  if (!isPointerOop(o)) return false;
  const ObjectHeader *h = headerOf(o);
  if (!hasPointers(h) || h->dataPtr == 0 || sizeCode(h) > SizeExtended) return false;
  const oop *slots = slotsOf(h);
  for (uint32_t i = 0, n = slotCount(h); i < n; i++)
    if (slots[i] == target) return true;
  return false;
}

void incGCNoteTenured(oop o) {}
void incGCRescanObjectWeakness(oop o) {}
void incGCRescanPermObject(oop o) {}
bool stackFlushAll() { return true; }
void txPatchEdenLimit() {}
