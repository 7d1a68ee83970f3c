// Stand-ins for routines of other layers that the incremental collector
// calls.  Each keeps its final name and signature; its owner replaces it
// (see mmIncGCStandIns.cpp and mmStandInStack.cpp).
#pragma once
#include <cstdint>
#include "mmObject.h"

// Clock: microseconds since 1901-01-01 00:00 UTC.
uint64_t ntMicrosecondClock();
// Code cache: condemns blocks whose method is unmarked; whether any was.
bool nmSweepUnmarkedMethods();
// Code cache: frees condemned blocks and code that refers to new objects.
void nmFlushNewRefs(bool any);
// Stack zone: fn on every object reference held by the frames.
void stackForEachOop(void (*fn)(oop));
