// The incremental collector's state and the barriers the store check and the
// format-changing primitives call.
#pragma once
#include <cstdint>
#include "mmObject.h"

enum : uint8_t {
  IncGCResting = 'r',
  IncGCMarking = 'm',
  IncGCSweeping = 's',
};

extern uint8_t incGCState;
// Headers allocated at or above it are born marked; -1 when no sweep runs.
extern uint32_t sweepCursor;

void incMarkObject(oop o);
void incGCRescanObject(oop o, int wasWeak, int wasEphemeron);
// Scans a perm object for the collector; answers whether it still refers to old space.
int incGCScanPermObject(oop o);
