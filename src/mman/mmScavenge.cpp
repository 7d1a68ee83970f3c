// Scavenger settings.
#include "mmScavenge.h"
#include "mmNewSpace.h"

uint32_t tenureThreshold = 10240;
int scavengeInProgress;
int tenureByAgeRequested;

uint32_t scavengeSetTenureThreshold(uint32_t bytes) {
  uint32_t capacity = (pastSpace.end - pastSpace.start) / 4;
  uint32_t cap = capacity > 250 ? capacity - 250 : 0;
  uint32_t words = bytes / 4;
  tenureThreshold = words < cap ? words : cap;
  return 4 * tenureThreshold;
}

uint32_t scavengeTenureThreshold() { return 4 * tenureThreshold; }
