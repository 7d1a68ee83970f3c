// Stand-ins for routines of the stack zone, the code cache, the scavenger,
// finalization and the incremental collector that indexed access, become and
// heap enumeration call.  Each keeps its final name and signature; its owner
// replaces it.
#pragma once
#include <cstdint>
#include "mmObject.h"

// C memory conversions: a signed 64-bit value (two words) as a SmallInteger
// or a Large...Integer of 4 to 8 bytes; 0 when allocation fails.
oop int64ToInteger(uint32_t low, uint32_t high);

// Context access: slot index (byteOffset / 4) of a context as the image
// sees it, and the store of one.
oop ctxFetch(oop context, uint32_t byteOffset);
oop ctxStore(oop context, oop value, uint32_t index);

// Method lookup: the standard indexed class (registry slot 12, 19, 24 or 29)
// whose accessors a class has, or 0.
oop nmStandardClassOf(oop klass, int withAtPut);
// Marks the translated methods that refer to o for disposal; answers how many.
uint32_t nmInvalidateReferencing(oop o);
void nmFlushNewRefs();

// Frames: gives every frame its context (1, or 0 when out of memory);
// flushes every frame to its context; visits every frame slot.
int stackMarryAll();
int stackFlushAll();
void stackForEachSlot(void (*visit)(oop *slot));

// Scavenges that tenure: the pair, the instances of a class, the new objects
// that refer to target, everything (weak slots kept); and the plain one that
// keeps weak slots.  Each answers 1 when it ran.
int mmScavengeTenuringPair(oop a, oop b);
int mmScavengeTenuringClass(oop klass);
int mmScavengeTenuringIf(oop target);
int mmScavengeTenuringAllKeepingWeak();
int mmScavengeKeepingWeak();

// Finalization: signals the finalization semaphore when entries are pending.
void signalFinalizationIfPending();
// The incremental collector's barrier after two headers exchanged contents.
void incGCBecomeBarrier(oop a, oop b);

// The clock: microseconds since 1901-01-01 00:00 UTC.
uint64_t ntMicrosecondClock();
