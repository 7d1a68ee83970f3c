// Stand-ins for routines of other layers that the scheduler calls.  Each
// keeps its final name and signature; its owner replaces it.
#pragma once
#include "mmObject.h"

// Threaded call-out pool: a Process died or was terminated; its call-out thread is released.
void releaseThreadOfProcess(oop process);
