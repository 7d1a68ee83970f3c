// Stand-ins; see mmStandInsSnap.h.  Nothing has been translated, so no
// native pc can be mapped.
#include "mmStandInsSnap.h"

int32_t tNativeToBytecodePC(oop method, int32_t offset) { return 0; }
uint32_t cannotResumeEntry = 20;
void nmFlushForSpace() {}
void nmFlushZone() {}
