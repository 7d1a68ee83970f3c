// Stand-ins for the generation scavenger's routines that the run-time and
// the translator call (see mmScavenge.h); the scavenger replaces them.
#include "mmScavenge.h"

uint32_t scavengeObject(ObjectHeader *header, uint32_t markFlag, uint32_t force) { return oopOf(header) | 2; }
bool mmForwardIfMoved(uint32_t *ref) { return *ref != 0; }
void mmScavengeInterrupt() {}
