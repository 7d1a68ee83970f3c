// Stand-ins for the object memory the translator reads (see tStandInMm.h).
#include "tStandInMm.h"

uint32_t permSpaceEnd;
uint32_t identityHashSeed = 1;

uint32_t assignIdentityHash(ObjectHeader *header) {
  uint32_t hash = header->flags & FlagHashMask;
  if (hash) return hash;
  identityHashSeed = (identityHashSeed - 6259) & FlagHashMask;
  if (identityHashSeed == 0) identityHashSeed = 10125;
  header->flags = (header->flags & ~FlagHashMask) | identityHashSeed;
  return identityHashSeed;
}

bool mmForwardIfMoved(uint32_t *ref) { return *ref != 0; }
