// External semaphores: C-side code that must signal an image Semaphore
// holds a slot number of the ExternalSemaphoreTable, an Array kept in a
// registry slot, instead of an oop.  Engine thread only.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Makes the table (64 slots); false when it cannot be allocated.
bool ntSemInitialize();
// A free slot, emptied (nil); the table doubles when none is free.  -1
// when the table cannot be made or grown.
int32_t ntSemAllocSlot();
// Returns an allocated slot to the free list.
void ntSemFreeSlot(int32_t index);
// Arms an allocated slot with a Semaphore, or empties it.
void ntSemStore(oop semaphore, int32_t index);
void ntSemClear(int32_t index);
// Signals the Semaphore of an armed slot once and empties the slot.
void ntSemSignal(int32_t index);
// The slot's Semaphore, or nil (for tests and the attach primitives).
oop ntSemAt(int32_t index);
