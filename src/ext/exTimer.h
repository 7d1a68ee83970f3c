// The image's clock and its one wake-up timer: primitive 351 reads the
// clock, 352 sets the due time and the Semaphore signalled then, 310
// registers the Semaphore of the interrupt-semaphore interrupt.
#pragma once
#include <cstdint>

// The armed due time (0 none), whether it is the active request, and
// whether the delay thread has been armed for it.
struct WakeupTimer {
  uint64_t due;
  bool active;
  bool armed;
};
extern WakeupTimer wakeupTimer;
// Registry slot of the Semaphore of primitive 310 (below 1: none yet).
extern int32_t interruptSemaphoreIndex;

enum { WakeupClient = 0 };

// Makes the delay thread follow the due time.
void armWakeupTimer();
// Stores a due time for the wake-up client; 0, or -1 for another client.
int setWakeupTimer(int client, uint64_t due);
// Service of the timer interrupt.
void checkWakeupTimer();
// Empties the wake-up Semaphore's slot and signals the Semaphore that was there.
void signalWakeupSemaphore();
// Service of the interrupt-semaphore interrupt.
void signalInterruptSemaphore();
void registerTimerPrimitives();
void registerInterruptSemaphorePrimitive();
