// Stand-ins; see mmIncGCStandIns.h.
#include "mmIncGCStandIns.h"
#include <ctime>

// Seconds from 1901-01-01 to 1970-01-01: 69 years, 17 of them leap years.
static const uint64_t EpochOffsetSeconds = (69ull * 365 + 17) * 86400;

uint64_t ntMicrosecondClock() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return ((uint64_t)t.tv_sec + EpochOffsetSeconds) * 1000000ull + (uint64_t)t.tv_nsec / 1000;
}

// No code cache exists yet: nothing is translated, so nothing is condemned.
bool nmSweepUnmarkedMethods() { return false; }
void nmFlushNewRefs(bool any) {}
