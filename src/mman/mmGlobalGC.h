// The global collector: stops the image, marks everything reachable, frees
// the rest of old, large and fixed space (and perm space when joined) and
// compacts old space.
#pragma once
#include <cstdint>
#include <cstdio>
#include "mmObject.h"

extern uint64_t gcCount, ggcCount, markStackOverflowCount, weakListOverflowCount;
extern int globalMarkOverflow, globalDeferEphemerons;
// Caps the mark stack in words (0: the whole free gap); for tuning and tests.
extern uint32_t globalMarkStackMaxWords;

// Perm space absent or joined: every object is marked alike.
void globalMark();
void globalNilWeakSlots();
// Perm space present: perm objects are live, never marked; the OldRt and
// the perm Rt entries are roots.
void globalMarkPerm();
void globalNilWeakSlotsPerm();

// A whole collection; with withPerm perm space is collected too.  Answers
// 0 when the frames could not be flushed (or, withPerm, the finalization
// queue could not be put in the OldRt), else 1.
int mmGlobalGC(int withPerm);

// "GGCs: %li, GCs: %li\n" and the two overflow counters.
void gcPrintStatistics(FILE *stream);

// Primitives 138, 406 and 325, and the memory statistics (326).
void registerGlobalGCPrimitives();
