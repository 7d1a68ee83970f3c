// Stand-ins; see mmIncGCStandIns.h.
#include "mmIncGCStandIns.h"

// No code cache exists yet: nothing is translated, so nothing is condemned.
bool nmSweepUnmarkedMethods() { return false; }
