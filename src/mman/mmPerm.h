// Perm space: objects no ordinary collection frees.  Bodies grow up from
// permDataStart; the object table grows down from the top of the area.
#pragma once
#include <cstdint>
#include "mmObject.h"

extern uint32_t permDataStart, permDataEnd;   // permDataEnd is the allocation pointer
extern uint32_t permTableLow, permTableHigh;  // entries lie in (permTableLow, permTableHigh]
extern uint32_t permPresent;
extern uint32_t permFreeChain;

// Lays out the area [start, end) empty; permSpaceEnd follows the table.
void permSpaceInit(uint32_t start, uint32_t end);
// An empty perm space at address a (perm joined to old space).
void permSpaceEmptyAt(uint32_t a);

oop allocPermObject(oop klass, uint32_t named, uint32_t byteSize, uint32_t flags, oop fill);
void freePermObject(oop header);
void freeBodyChunk(oop header, uint32_t block, uint32_t words);
void freePermChunk(uint32_t block, uint32_t words);
void permSetMarks(int flag);

struct SnapshotSink;
// Writes the data area and then the table entries from the lowest up; adds
// the bytes written to *bytes; 0, or -1 on a short write.
int permSpaceWriteSnapshot(const SnapshotSink *sink, uint64_t *bytes);

uint32_t oldSpaceFreeWords();
uint32_t oldSpaceFreeWordsCautious();
