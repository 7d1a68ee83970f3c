// Stand-ins for routines of other layers that the host services call.  Each
// keeps its final name and signature; its owner replaces it.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Method lookup: the standard indexed class (Array, ByteString, ByteArray
// or the two-byte string class) whose accessors the class uses, or 0.
oop nmStandardClassOf(oop klass, int withAtPut);
// Become: exchanges the identities of two objects; 1 when done, 0 refused.
int becomeObjects(oop a, oop b);
// Scheduler: signals a Semaphore from an engine routine.
void signalSemaphore(oop semaphore);
// Scavenger: registry slot of the Semaphore signalled after scavenges (below 1: none).
extern int32_t scavengeSemaphoreIndex;
