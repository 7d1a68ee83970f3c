// Fixed space: byte bodies that never move, so C code may keep their
// addresses.  The owner's header carries size code 2018; its body is a chunk
// in one of a list of segments, each managed by a chunk table at its top.
// Two zero bytes follow every body.  Collections only free and merge chunks.
#pragma once
#include <cstdint>
#include "mmChunk.h"
#include "mmOldSnapshot.h"
#include <cstdio>

// The nine words just below a segment's chunks.
struct FixedSegment {
  FixedSegment *next;     // next segment in address order
  FixedSegment *prev;
  ChunkTable table;       // tableTop, tableLow, first, firstFree, last, freeWords
  uint32_t region;        // region token; 0 for the segment of the boot block
};
static_assert(sizeof(FixedSegment) == 36, "fixed-segment descriptor is nine words");

extern FixedSegment *firstFixedSegment, *lastFixedSegment, *currentFixedSegment;

// Makes the boot block's fixed area: the descriptor at seg, chunks up to end.
void fixedSpaceInit(FixedSegment *seg, uint32_t end);

// A byte object whose body is a fixed chunk; header at edenAllocPtr.
oop allocFixedObject(oop cls, uint32_t byteSize, uint32_t flags, uint32_t fill);
// Finds and takes a chunk of n words in any segment; the chunk or 0.
uint32_t fixedSpaceTake(uint32_t owner, uint64_t n);
// Whether a chunk of n words could be taken now (tables packed on the way).
bool fixedSpaceHasRoomFor(uint64_t n);
void fixedSpaceReplaceOwner(oop header, oop newOwner);
bool fixedSpaceIncludes(uint32_t address);
FixedSegment *fixedSegmentForAddress(uint32_t address);
uint32_t fixedSpaceUsedWords();
uint32_t fixedSpaceTableWords();
uint32_t fixedSegmentCount();

// Adds a segment of the given data words; 1 or 0.
int fixedSpaceAddSegment(uint64_t words);
// Releases empty segments after the first until wanted words are reached;
// answers the words released.
uint64_t fixedSpaceReleaseEmptySegments(uint64_t wanted);

// Collector passes.
void fixedSpaceFreeDeadNonNew();
void fixedSpaceFreeDeadOld();
void fixedSpaceAfterScavenge();
void fixedSpaceCoalesce();
void fixedSpacePackTables();

// Snapshot: first the owned chunks of every segment in order (size word and
// body), then each segment's descriptors from tableLow up.  The descriptor
// of each segment's last chunk (always free) is written marked: owner :=
// the segment's descriptor count plus one as a SmallInteger, next := the
// next segment's tableLow (0 for the last), size := the distance in words
// from this segment's first body to the next one's.  Answers 0 or -1 and
// the two byte counts.
int fixedSpaceWriteSnapshot(const SnapshotSink *sink, uint64_t *dataBytes, uint64_t *tableBytes);

// Image load, after the data was read to the first segment's chunk start:
// rebuilds its table from the descriptors as written (words of them,
// addresses as stored).  The owned chunks are placed in order with a running
// cursor over the data, so gaps left by free chunks in the writing engine
// close up; one free chunk follows them.  relocOwner maps a stored owner to
// its loaded header, whose dataPtr is set to the placed body.  Answers 1,
// or 0 when the descriptors are malformed or do not match the data or the
// area.
int fixedSpaceLoadTables(const uint32_t *descriptors, uint32_t words, uint64_t dataBytes,
                         uint32_t (*relocOwner)(uint32_t));

// Statistics: "current 0x%lx first 0x%lx last 0x%lx", then one entry per segment.
void fixedSpacePrintStatistics(FILE *stream);
// Per segment: the largest free chunk, the owned words and chunks.
uint32_t fixedSegmentLargestFree(const FixedSegment *s);
uint32_t fixedSegmentOwnedWords(const FixedSegment *s);
uint32_t fixedSegmentOwnedCount(const FixedSegment *s);

void registerFixedSpacePrimitives();

bool verifyFixedSpace();
