// Stand-in stack zone walkers: no stack zone exists yet, so there are no
// frame slots to visit.  The stack zone's walkers replace this file.
#include "mmScavengeStandIns.h"
#include "mmIncGCStandIns.h"

void stackScavengeRoots() {}
void stackForEachSlot(void (*fn)(uint32_t address)) {}
void stackForEachOop(void (*fn)(oop)) {}
