// Stand-ins; see mmSchedulerStandIns.h.
#include "mmSchedulerStandIns.h"
#include "vmInterrupt.h"
#include <time.h>

// No wake-up semaphore or message queue exists yet: nap in 1 ms steps until
// an interrupt is posted or a poll period (50 ms) has passed, then post
// interrupt 0 as the real wait does.
void ntIdleWait() {
  const struct timespec step = {0, 1000000};
  for (int i = 0; i < 50 && !vmInterruptsPending(); i++) nanosleep(&step, nullptr);
  vmInterruptSet(InterruptPlatformEvents);
}

// No call-out pool exists yet: no Process holds a thread.
void releaseThreadOfProcess(oop process) {}
