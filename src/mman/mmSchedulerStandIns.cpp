// Stand-ins; see mmSchedulerStandIns.h.
#include "mmSchedulerStandIns.h"

// No call-out pool exists yet: no Process holds a thread.
void releaseThreadOfProcess(oop process) {}
