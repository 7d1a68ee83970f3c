// Stand-ins; see mmScavengeStandIns.h.
#include "mmScavengeStandIns.h"
#include "mmSysOop.h"

void nmAfterScavenge() {}
