// Heap enumeration: walks over the object tables in a fixed order (perm
// space, then each old segment, lowest header first), over new space, and
// over the remembered sets for referrer searches.
#pragma once
#include <cstdint>
#include "mmObject.h"

// A test called with the target and a header; non-zero accepts.
typedef int (*ObjectTest)(oop target, oop header);

int isInstanceOfTest(oop target, oop header);
int isInstanceOfContextTest(oop target, oop header);
int isInstanceOfAnyTest(oop target, oop header);
int objectRefersTo(oop target, oop header);
int objectRefersToStrongly(oop target, oop header);
int alwaysTest(oop target, oop header);

// The first header after start (0 or a new header: from the beginning) in
// enumeration order that the test accepts, or 0.  Free headers and garbage
// the incremental sweep has yet to free are skipped.
oop enumerateObjects(oop start, ObjectTest test, oop target);

// Walks eden and the past space (unless a scavenge is in progress), perm and
// old space; stores up to capacity accepted headers in buffer and answers
// the count of all of them, negated when some did not fit.  exclude is
// never tested.
int32_t enumerateNewAndOld(oop target, ObjectTest test, oop *buffer, uint32_t capacity, oop exclude);
// As enumerateNewAndOld, but outside new space only where a reference to the
// target can lie: for a new target the Rt's entries, for an old target the
// perm objects of the OldRt and old space, for others perm and old space.
int32_t collectMatchingObjects(oop target, ObjectTest test, oop *buffer, uint32_t capacity, oop exclude);

// An Array (a weak array with weak set) of every header the test accepts;
// 0 when it cannot be allocated, *bytesNeeded then holding its size.
oop instancesOf(oop target, ObjectTest test, bool weak, bool referrerSearch, uint64_t *bytesNeeded);

// Headers enumerated per millisecond, measured by the all-instances primitives.
extern uint32_t heapEnumerationRate;

// Keeps an oop in a fresh registry slot across a scavenge or a flush:
// the slot's index, or -1 when the registry cannot grow.
int32_t parkOop(oop o);
// Reads the parked oop back and frees its slot (release in reverse order).
oop unparkOop(int32_t slot);

void registerEnumerationPrimitives();
