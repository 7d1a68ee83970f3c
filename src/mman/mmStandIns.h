// Stand-ins for routines of other layers that the memory manager calls.
// Each keeps its final name and signature; its owner replaces it.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Frames: turns a married context into a heap context.
bool stabilizeThisContext(oop context, int mayFail);
