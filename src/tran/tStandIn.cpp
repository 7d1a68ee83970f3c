// Stand-ins for what later subsystems provide: the PIC routines that the
// lookup flushes call.
#include "mmObject.h"
#include <cstdint>

void picFlushSelector(oop selector) {}
void picFlushMnuCases(oop method) {}
