// The incremental mark-sweep collector of old space: its state, the steps
// the image drives, and the barriers the store check, the scavenger and the
// format-changing primitives call while it marks.
#pragma once
#include <cstdint>
#include <cstdio>
#include "mmObject.h"

enum : uint8_t {
  IncGCResting = 'r',
  IncGCMarking = 'm',
  IncGCNilling = 'n',
  IncGCSweeping = 's',
  IncGCAbandoning = 'a',
};

// Read by every store check.
extern uint8_t incGCState;
// Headers allocated at or above it are born marked; -1 when no sweep runs.
extern uint32_t sweepCursor;

// The inconsistent-state reports of the collector.
const uint32_t IncGCErrorCode = 17408;

struct IncGCStatistics {
  uint64_t objectsMarked, bytesMarked;
  uint64_t weakFound, weakBytesFound;
  uint64_t weakNilled, weakBytesNilled;
  uint64_t objectsFreed, bytesFreed, sweepHeadersVisited;
  uint64_t unmarkHeadersVisited;
  uint64_t objectsAllocatedSweeping, bytesAllocatedSweeping;
};
extern IncGCStatistics incGCStats;
extern uint64_t incGCCycleCount, incGCOverflowCount, incGCAbortCount;

// Budgets: 0xFFFFFFFF is unlimited.
const uint32_t IncGCUnlimited = 0xFFFFFFFF;

// One step; answers 1 when the step completed a cycle.
int incMarkSweep(uint32_t byteBudget, uint32_t objectBudget, int checkInterrupts);
// Abandons marking and undoes marks within the budget; 1 when the undo finished.
int undoIncMark(int checkInterrupts, uint32_t objectBudget, uint32_t byteBudget);
// Finishes or undoes any cycle without budgets; resets the statistics.
void blowAwayIncGC();

// Greys o (not yet marked).
void incMarkObject(oop o);
// Scans a perm object for the collector; answers whether it still refers to old space.
int incGCScanPermObject(oop o);

// Barriers while marking, after an object's contents or kind changed
// behind the store check.
void incGCBecomeBarrier(oop a, oop b);
void incGCRescanObject(oop o, int wasWeak, int wasEphemeron);
void incGCRescanObjectWeakness(oop o, int becameWeak);
void incGCRescanPermObject(oop o, int becameEphemeron);
// A perm weak object whose referents became old joins the weak list.
void incGCNoteTenured(oop o);

// Whether the sweep or the unmark is in the middle of this old segment, which
// must then not be released.
bool incGCHoldsSegment(const void *segment);

// Visits the stack zone's frames for the final marking phase; tests may replace it.
extern void (*incGCStackRootsHook)(void (*fn)(oop));

// "IGCs: %li, mark stack overflows: %li, aborts: %li\n".
void incGCPrintStatistics(FILE *stream);

// Primitives 324, 327 and 449.
void registerIncGCPrimitives();
