// Stand-ins; see mmStandInsGc2.h.
#include "mmStandInsGc2.h"
#include "mmSysOop.h"

// Keeps just enough state for callers to run without frames or translated code: a static array
// serves as the zone, and the resumed context is stored but never run.
uint64_t nmFlushCount;
static const uint32_t ZoneCapacityWords = 16384;
static uint32_t zone[ZoneCapacityWords];
uint32_t nmZoneStandInWords = ZoneCapacityWords;

void codeCacheEmpty() {}
void nmZoneBounds(uint32_t *bottom, uint32_t *top) {
  // A word count above the array's capacity is cut to it.
  uint32_t n = nmZoneStandInWords < ZoneCapacityWords ? nmZoneStandInWords : ZoneCapacityWords;
  *bottom = (uint32_t)(uintptr_t)zone;
  *top = *bottom + 4 * n;
}

oop standInActiveContext;
oop standInResumedContext;
uint64_t pageStealCount;

oop activeContext() { return standInActiveContext ? standInActiveContext : nilObject(); }
void resumeContext(oop context) { standInResumedContext = context; }
