// Stand-ins for routines of other layers that the memory manager calls.
// Each keeps its final name and signature; its owner replaces it.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Primitive utilities: a copy of an error element carrying argument in its
// first slot (the element itself for no argument, 0).
oop errorWithArgument(oop error, oop argument);
// Frames: turns a married context into a heap context.
bool stabilizeThisContext(oop context, int mayFail);
