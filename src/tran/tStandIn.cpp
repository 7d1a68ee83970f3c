// Stand-ins for what later subsystems provide: the engine's debugging
// option word, and the PIC routines that the lookup flushes call.
#include "mmObject.h"
#include <cstdint>

uint32_t engineDebugOptions;

void picFlushSelector(oop selector) {}
void picFlushMnuCases(oop method) {}
