// New space: eden and the two survivor spaces, bump allocation, the walk
// and the tidying of new-space objects.
#pragma once
#include <cstdint>
#include "mmObject.h"

struct NewSpaceArea {
  uint32_t start;
  uint32_t top;      // allocation pointer
  uint32_t end;
};

extern uint32_t edenStart, edenAllocPtr, edenSoftLimit, edenEnd;
extern NewSpaceArea pastSpace, futureSpace;

// Sets the areas (each area is followed by one spare word for the walk marker).
void newSpaceInit(uint32_t edenLow, uint32_t edenHigh, uint32_t reserveWords, NewSpaceArea past, NewSpaceArea future);

// Bytes an object of this byte size takes in new space (header, size word, body).
inline uint64_t newObjectBytes(uint64_t byteSize) { return 12 + bodyAllocationSize(byteSize); }

oop allocNewObject(oop klass, uint32_t named, uint32_t byteSize, uint32_t flags, oop fill);
oop allocPastObject(oop klass, uint32_t named, uint32_t byteSize, uint32_t flags, oop fill);
// A 3-word header for a body placed elsewhere (large and fixed space): at
// edenAllocPtr (interrupt 5 past the soft limit), else in the past space; 0 when both are full.
uint32_t newSpaceAllocHeader();

// Writes the walk marker at every area's allocation pointer.
void newSpaceSetWalkMarkers();
// Next header after one whose first word carries the forwarding mark.
uint32_t newSpaceNextObjectForwarded(uint32_t h);
void initFillerHeader(uint32_t address);
void newSpaceFreeObject(oop header);
// Shrinks a pointer object to n slots; answers the object, a copy, or 0.
oop shrinkObject(oop header, uint32_t n);
oop shrinkObjectInPlace(oop header, uint32_t n);
// After a global collection: unmarked objects become fillers (their large or
// fixed bodies released); marked ones lose the mark and follow compaction's
// forwarding in their class word and slots.
void newSpaceClearMarks();
// First object of the class in [start, end), or 0.
oop newSpaceFindByClass(uint32_t start, uint32_t end, oop klass);
