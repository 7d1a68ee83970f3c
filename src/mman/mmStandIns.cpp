// Stand-ins; see mmStandIns.h.
#include "mmStandIns.h"
#include "mmSysOop.h"
#include "mmAllocate.h"
#include "mmRemember.h"

// No frames exist yet, so no married context can be stabilized.
bool stabilizeThisContext(oop context, int mayFail) { return false; }
