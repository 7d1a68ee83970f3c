// The engine thread's event poll, served by interrupt 0: socket readiness,
// then the host events into the input queue, then the engine thread's own
// messages (pumped here, or by the image when it registered a pump
// Semaphore).
#include "ntpoll.h"
#include "exMessage.h"
#include "exOption.h"
#include "mmScheduler.h"
#include "mmSysOop.h"
#include "ntalarm.h"
#include "ntcallback.h"
#include "nthostevent.h"
#include "ntinput.h"
#include "ntpump.h"
#include "ntsock.h"
#include "ntwinproc.h"

void ntPollEvents() {
  // After an accepted end-session query nothing is drained until the
  // engine idles (which clears the flag): the poll returns at once.
  if (__atomic_load_n(&endSessionPending, __ATOMIC_SEQ_CST)) return;
  ntSocketPollEvents();
  ntDrainHostEvents(ntConvertHostEvent);
  // A slot that holds no Semaphore registers none: the engine pumps.
  oop semaphore = pumpSemaphoreIndex > 0 ? sysOops[pumpSemaphoreIndex] : 0;
  if (!semaphore || !hasPointerSlots(semaphore, SemaSlots) || (!thunksExist && (engineDebugOptions & (1u << 27)))) {
    ntPumpMessages();
    return;
  }
  // One signal waits at most: the image's pumping process clears it when it
  // calls back.
  if (slotsOf(headerOf(semaphore))[SemaExcessSignals] == smallIntegerOop(0)) signalSemaphore(semaphore);
}

void ntIdleWait() {
  if (__atomic_exchange_n(&endSessionPending, 0, __ATOMIC_SEQ_CST)) ntPollRequest(ThreadRun);
  ntWaitForEvent();
  ntPumpMessages();
}
