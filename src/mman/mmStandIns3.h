// Stand-ins for routines of the stack zone, the code cache and method lookup
// that indexed access, become, heap enumeration and the
// incremental collector call.  Each keeps its final name and signature; its
// owner replaces it.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Context access: slot index (byteOffset / 4) of a context as the image
// sees it, and the store of one.
oop ctxFetch(oop context, uint32_t byteOffset);
oop ctxStore(oop context, oop value, uint32_t index);

// Method lookup: the standard indexed class (registry slot 12, 19, 24 or 29)
// whose accessors a class has, or 0.
oop nmStandardClassOf(oop klass, int withAtPut);
// Marks the translated methods that refer to o for disposal; answers how many.
uint32_t nmInvalidateReferencing(oop o);
void nmFlushNewRefs();

// Frames: gives every frame its context (1, or 0 when out of memory).
int stackMarryAll();
