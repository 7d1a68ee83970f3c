// Memory resources for the image: free old space, the low-space signal and
// the size factors that the next start uses.
#pragma once
#include <cstdint>

// Registry slot of the low-space Semaphore; -1 until primitive 116 registers one.
extern int32_t lowSpaceSemaphoreIndex;
// The interrupt-7 service: the signal is given once per registration.
void signalLowSpaceSemaphore();
// Primitives 112, 115, 116, 305 and 306.
void registerResourcePrimitives();
