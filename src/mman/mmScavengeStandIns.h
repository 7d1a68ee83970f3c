// Stand-ins for routines of other layers that the scavenger and the
// finalization code call.  Each keeps its final name and signature; its
// owner replaces it (see mmScavengeStandIns.cpp and mmStandInStack.cpp).
#pragma once
#include <cstdint>
#include "mmObject.h"

// Scheduler: signals a Semaphore from an engine routine.
void signalSemaphore(oop semaphore);
// Code cache: forwards and prunes its new-space references after a scavenge.
void nmAfterScavenge();
// Frames: flushes every frame into heap contexts; false when it cannot.
bool stackFlushAll();
// Translator: rewrites the eden limit compiled into translated code.
void txPatchEdenLimit();
// Stack zone walkers: the scavenger's roots, and every frame slot.
void stackScavengeRoots();
void stackForEachSlot(void (*fn)(uint32_t address));
