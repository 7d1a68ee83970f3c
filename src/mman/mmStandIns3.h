// Stand-ins for routines of the code cache that become, heap enumeration
// and the incremental collector call.  Each
// keeps its final name and signature; its owner replaces it.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Marks the translated methods that refer to o for disposal; answers how many.
uint32_t nmInvalidateReferencing(oop o);
