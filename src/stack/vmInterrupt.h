// The pending-interrupt word.  Any thread posts a bit; the engine thread
// serves them at its next stack-limit trap.
#pragma once
#include <cstdint>

enum VmInterrupt {
  InterruptPlatformEvents = 0,
  InterruptTimer = 1,
  InterruptUserPrimitive = 2,
  InterruptSemaphore = 3,
  InterruptThreadedCallout = 4,
  InterruptScavenge = 5,
  InterruptLargeSpaceCompaction = 6,
  InterruptLowSpace = 7,
  InterruptReschedule = 8,
};

extern volatile uint32_t vmInterruptWord;
// Initialises the lock of the interrupt word (engine start).
void vmInterruptInit();
void vmInterruptSet(int bit);
void vmInterruptClear(int bit);
// The whole word: non-zero when something is pending.
uint32_t vmInterruptsPending();
// Serves pending interrupts 0 to 4 (the idle wait and a few primitives).
void vmServiceInterrupts0to4();
