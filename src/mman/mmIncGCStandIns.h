// Stand-ins for routines of other layers that the incremental collector
// calls.  Each keeps its final name and signature; its owner replaces it
// (see mmIncGCStandIns.cpp and mmStandInStack.cpp; the clock and
// nmFlushNewRefs are in mmStandIns3.h).
#pragma once
#include <cstdint>
#include "mmObject.h"

// Code cache: condemns blocks whose method is unmarked; whether any was.
bool nmSweepUnmarkedMethods();
// Stack zone: fn on every object reference held by the frames.
void stackForEachOop(void (*fn)(oop));
