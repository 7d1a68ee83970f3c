// Stand-ins for routines of other layers that the socket layer calls.  Each
// keeps its final name and signature; its owner replaces it.
#pragma once
#include <cstdint>
#include "mmObject.h"

// External semaphore table: slots holding the Semaphores C code signals.
bool ntSemInitialize();
int32_t ntSemAllocSlot();
void ntSemFreeSlot(int32_t index);
void ntSemStore(oop semaphore, int32_t index);
void ntSemClear(int32_t index);
void ntSemSignal(int32_t index);
// The slot's Semaphore, or nil (for tests and the attach primitives).
oop ntSemAt(int32_t index);

// Posts an interrupt bit and wakes the engine when it is idle.
void vmInterruptSetAndWake(int bit, uint32_t tag, uint32_t force);
