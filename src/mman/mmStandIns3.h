// Stand-ins for routines of context access, the code cache and the clock
// that indexed access, become, heap enumeration and the incremental
// collector call.  Each keeps its final name and signature; its owner
// replaces it.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Context access: the store of slot index of a context as the image sees it.
oop ctxStore(oop context, oop value, uint32_t index);

// Marks the translated methods that refer to o for disposal; answers how many.
uint32_t nmInvalidateReferencing(oop o);

// The clock: microseconds since 1901-01-01 00:00 UTC.
uint64_t ntMicrosecondClock();
