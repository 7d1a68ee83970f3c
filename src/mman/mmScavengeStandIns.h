// Stand-ins for routines of other layers that the scavenger and the
// finalization code call.  Each keeps its final name and signature; its
// owner replaces it.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Code cache: forwards and prunes its new-space references after a scavenge.
void nmAfterScavenge();
// Old-space compactor without marking; every object survives.
void compactOldSpaceOnly();
// Heap enumeration: o is a pointer object and one of its slots holds target.
bool objectRefersTo(oop o, oop target);
// Incremental collector: a perm weak object that now refers to old space.
void incGCNoteTenured(oop o);
// Incremental collector: an object whose weakness or ephemeron state changed.
void incGCRescanObjectWeakness(oop o);
void incGCRescanPermObject(oop o);
// Translator: rewrites the eden limit compiled into translated code.
void txPatchEdenLimit();
