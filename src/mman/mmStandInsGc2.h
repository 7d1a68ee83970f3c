// Stand-ins for routines and counters of other layers that the global
// collector and the memory statistics use.  Each keeps its final name and
// signature; its owner replaces it.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Code cache: discards all translated code; its zone's bounds.
void codeCacheEmpty();
void nmZoneBounds(uint32_t *bottom, uint32_t *top);
extern uint64_t nmFlushCount;
// Words of the stand-in zone in use (at most its capacity); tests shrink it.
extern uint32_t nmZoneStandInWords;

// Frames: the context of the top frame, and making a context run.
oop activeContext();
void resumeContext(oop context);
// The stand-in's active context (0: nil) and the last context resumed.
extern oop standInActiveContext;
extern oop standInResumedContext;
extern uint64_t pageStealCount;
