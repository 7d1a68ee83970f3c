// The pending-interrupt word.  Any thread posts a bit; posting poisons
// stackLimit so that translated code traps at its next limit check, and the
// engine thread serves the bits there in a fixed order.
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
  InterruptCount = 9,
};

// Initialises the lock of the interrupt word (engine start).
void vmInterruptInit();
void vmInterruptSet(int bit);
void vmInterruptSetAndWake(int bit, uint32_t tag, uint32_t force);
uint32_t vmInterruptsPending();
uint32_t vmInterruptLowBits();
bool vmInterruptTest(int bit);
void vmInterruptClear(int bit);
bool vmInterruptTestAndClear(int bit);
// Serves pending interrupts 0 to 4 (the idle wait and the collectors' long loops).
void vmServiceInterrupts0to4();
void vmServiceInterrupts();

// The routine that serves each bit; filled with the owning subsystems'
// routines (bit 2: upInterruptHook when set).
typedef void (*VmInterruptRoutine)();
extern VmInterruptRoutine vmInterruptRoutines[InterruptCount];
extern void (*upInterruptHook)();
