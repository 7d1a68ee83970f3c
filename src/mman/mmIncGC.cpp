// Stand-in incremental collector: it never leaves the resting state, so the
// barriers only keep the mark bit that a marking cycle would set.
#include "mmIncGC.h"
#include "mmRemember.h"

uint8_t incGCState = IncGCResting;
uint32_t sweepCursor = 0xFFFFFFFF;

void incMarkObject(oop o) { headerOf(o)->flags |= FlagIsMarked; }
void incGCRescanObject(oop o, int wasWeak, int wasEphemeron) {}
int incGCScanPermObject(oop o) { return permObjectRefersToOld(o); }
