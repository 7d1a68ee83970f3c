// Stand-ins for routines of other layers that the scheduler calls.  Each
// keeps its final name and signature; its owner replaces it.
#pragma once
#include "mmObject.h"

// Platform: the idle step when no process is ready (waits for input, a
// wake-up or the alarm, then posts interrupt 0).
void ntIdleWait();
// Threaded call-out pool: a Process died or was terminated; its call-out thread is released.
void releaseThreadOfProcess(oop process);
