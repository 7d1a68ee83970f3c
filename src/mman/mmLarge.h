// Large space: big byte bodies outside new space, so the scavenger never
// copies them.  The owner's header (new or old) carries size code 2017 and
// points one word into its chunk, after the size word.  One area of the boot
// block, managed by one chunk table; a failed take posts interrupt 6, whose
// service compacts the area.
#pragma once
#include <cstdint>
#include "mmChunk.h"
#include "mmOldSnapshot.h"
#include <cstdio>

extern ChunkTable largeSpace;
extern uint32_t largeSpaceStart;   // first chunk's address (bottom of the area)
extern uint32_t largeSoftLimit;    // words: the scavenger's large-space quota
extern uint32_t pendingRequest;    // largest failed request plus 5, in words

// Lays out the area [start, end) as one free chunk; softLimit in words.
void largeSpaceInit(uint32_t start, uint32_t end, uint32_t softLimit);

// A byte object whose body is a large chunk and whose 3-word header lies at
// edenAllocPtr (past space when eden is full).  Answers the header or 0;
// only byte objects (flags without bit 31).  Fill 1 leaves the body unwritten.
oop allocLargeObject(oop cls, uint32_t byteSize, uint32_t flags, uint32_t fill);
// Takes a chunk of n words for owner (Algorithms of the space); the chunk
// address or 0 after posting interrupt 6.
uint32_t largeSpaceTake(uint32_t owner, uint64_t n);
// Sets the owner of the chunk that header owns; 0 frees it.
void largeSpaceReplaceOwner(oop header, oop newOwner);
// softLimit - freeWords when positive, else 0.
uint32_t largeSpaceFreeBelowLimit();
uint32_t largeSpaceLiveChunks();
uint32_t largeSpaceLiveWords();
bool largeSpaceIncludes(uint32_t address);

// Collector passes.
void largeSpaceFreeDeadNonNew();
void largeSpaceFreeDeadOld();
void largeSpaceAfterScavenge();
void largeSpaceCoalesce();
void largeSpaceCompact();
// The interrupt-6 service.
void largeSpaceCompactIfNeeded();

// The chunks from the first up to the last (the free remainder, not
// written), then the table from tableLow to tableTop.  Adds the bytes to
// *bytes; 0, or -1 on a short write.
int largeSpaceWriteSnapshot(const SnapshotSink *sink, uint64_t *bytes);
void largeSpacePrintStatistics(FILE *stream);

// Answers false and prints the first fault when the table is inconsistent.
bool verifyLargeSpace();
