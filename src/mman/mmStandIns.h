// Stand-ins for routines of other layers that the memory manager calls.
// Each keeps its final name and signature; its owner replaces it.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Primitive utilities: a copy of an error element carrying argument in its
// first slot (the element itself for no argument, 0).
oop errorWithArgument(oop error, oop argument);
// C memory conversions: an unsigned 64-bit value as a SmallInteger or a
// LargePositiveInteger of 4 to 8 bytes; 0 when allocation fails.
oop uint64ToInteger(uint32_t low, uint32_t high);
// Reads a C integer (SmallInteger, Character, or a Large...Integer of at
// most byteSize bytes) into out; 1 on success, 0 on failure.
int oopToCInteger(void *out, oop value, int isUnsigned, uint32_t byteSize);
// Frames: turns a married context into a heap context.
bool stabilizeThisContext(oop context, int mayFail);
