// Stand-ins for routines of context access and the code cache that indexed
// access, become, heap enumeration and the incremental collector call.  Each
// keeps its final name and signature; its owner replaces it.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Context access: the store of slot index of a context as the image sees it.
oop ctxStore(oop context, oop value, uint32_t index);

// Marks the translated methods that refer to o for disposal; answers how many.
uint32_t nmInvalidateReferencing(oop o);
