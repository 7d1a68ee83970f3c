// Stand-ins for routines of other layers that the incremental collector
// calls.  Each keeps its final name and signature; its owner replaces it
// (see mmIncGCStandIns.cpp; the clock is in mmStandIns3.h).
#pragma once
#include <cstdint>
#include "mmObject.h"

// Code cache: condemns blocks whose method is unmarked; whether any was.
bool nmSweepUnmarkedMethods();
