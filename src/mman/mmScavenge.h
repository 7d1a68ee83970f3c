// The generation scavenger: copies the live objects of eden and the past
// survivor space into the future survivor space or tenures them into old
// space, then swaps the survivor spaces.
#pragma once
#include <cstdint>
#include <cstdio>
#include "mmObject.h"

// Consulted for each object about to move: true tenures it first.
typedef bool (*ScavengeTenurePredicate)(ObjectHeader *h);

extern uint32_t tenureThreshold;        // words of the past space that may stay new
extern int scavengeInProgress;
extern int tenureByAgeRequested;
extern uint64_t scavengeCount;
// Registry slot of the Semaphore signalled after a scavenge; -1 = none.
extern int32_t scavengeSemaphoreIndex;
// The eden, tenure and large-space fractions times 10000 (0 = default).
extern uint32_t edenFraction, tenureFraction, largeFraction;
// Visits the stack zone's roots; tests may replace it.
extern void (*scavengeStackRootsHook)();

enum : int { ScavengeWeakProcessed = 0, ScavengeWeakAsStrong = 1 };

// Each answers 1 when it scavenged, 0 when the old-space room check failed.
int mmScavengeWith(int mode, ScavengeTenurePredicate predicate, int skipRoomCheck);
int mmScavengeInterrupt();
int mmScavengeKeepingWeak();
int mmScavengeTenuringAll();
int mmScavengeTenuringAllKeepingWeak();
int mmScavengeTenuringClass(oop klass);
int mmScavengeTenuringIf(oop object);
int mmScavengeTenuringPair(oop a, oop b);

// Moves one live new object; answers the forwarding word (new address | 2).
uint32_t scavengeObject(ObjectHeader *header, uint32_t markFlag, uint32_t force);
// For a slot holding a new-space oop during a scavenge: true when it is
// already a copy in the future space, or was forwarded (the slot is then
// rewritten); false when the object has not been moved.
bool mmForwardIfMoved(oop *slot);

// Caps the threshold at the past space's capacity less 250 words; answers the bytes in effect.
uint32_t scavengeSetTenureThreshold(uint32_t bytes);
uint32_t scavengeTenureThreshold();
void scavengePrintStatistics(FILE *stream);

// Primitives 308, 309, 322 and 448.
void registerScavengerPrimitives();
