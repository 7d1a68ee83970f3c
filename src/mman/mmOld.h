// Old space: a list of segments, each holding bodies growing up from its
// bottom and an object table of 12-byte headers growing down from its top.
// Bodies come from 64 exact-size free lists, a size tree of big free chunks,
// or the room between a segment's data and its table.
#pragma once
#include <cstdint>
#include "mmObject.h"
#include "mmIncGC.h"
#include <cstdio>

// The nine words at the start of each segment's region.
struct OldSegment {
  OldSegment *next;        // 0 at the end
  OldSegment *prev;        // 0 at the start
  uint32_t dataStart;      // first word after the descriptor
  uint32_t dataTop;        // first word above the last body
  uint32_t tableLow;       // next free header slot
  uint32_t tableHigh;      // highest header slot
  uint32_t compactFrom;    // used only by compaction
  uint32_t compactTo;
  uint32_t region;         // region token (size | placed-virtually bit); 0: never released
};
static_assert(sizeof(OldSegment) == 36, "old-segment descriptor is nine words");

enum : uint32_t { OldSegmentWords = 9, OldFreeListCount = 64 };

extern OldSegment *firstOldSegment, *lastOldSegment, *currentOldSegment;

// The 65 free-list heads in their stored order: [0] the size tree's root
// (freeTree), [k] the exact list of k-word chunks.
extern uint32_t freeLists[OldFreeListCount + 1];
inline uint32_t &freeTree() { return freeLists[0]; }
extern uint64_t freeListBitmap;      // bit k-1: list k may hold a chunk
extern uint32_t oldFreeWords;        // words on the lists and the tree
extern uint32_t freeChunkCount;
extern uint32_t freeHeaderList;      // freed headers linked through dataPtr
extern uint32_t freeHeaderCount;
extern uint32_t oldSpaceReserve;     // words kept free so a scavenge can tenure
extern uint32_t lowSpaceLimit;       // bytes; 0 = no low-space signal
extern uint32_t permJoined;

// Allocation statistics, reset by primitive 328 and the collectors.
struct OldAllocStats {
  uint64_t probes, treeMisses, splits, exactHits;
  uint64_t bytesAllocated, objectsAllocated;
};
extern OldAllocStats oldAllocStats;
void oldResetAllocStats();

// Room of a segment in words: data top up to and including the free slot at table low.
inline uint32_t oldSegmentRoom(const OldSegment *s) { return (s->tableLow - s->dataTop + 12) / 4; }

uint32_t allocOldData(uint32_t n, bool mayUseReserve);
// Posts interrupt 7 when free old space falls under lowSpaceLimit (not during a scavenge).
void lowSpaceCheck();
oop allocOldObject(oop cls, uint32_t byteSize, uint32_t flags, uint32_t fill, bool mayUseReserve);
uint32_t growObject(oop obj, uint32_t want, uint32_t min);
uint32_t freeObjectBodyTail(oop obj, uint32_t cut, uint32_t min);

// Gives a block of old data back: 1..64 words to its exact list, more to the
// tree; counts it.  0 words: nothing.
void addFreeBlock(uint32_t block, uint32_t words);
// Hangs a chunk of more than 64 words on the tree (not counted).
void addFreeChunk(uint32_t chunk, uint32_t words);
// Pushes a freed header (class 0) on freeHeaderList.
void pushFreeHeader(ObjectHeader *h);

int oldSegmentChoose(uint32_t n, bool mayUseReserve);
int oldSegmentWithRoomFor(uint32_t n);
int addOldSegment(uint64_t n);
uint64_t releaseEmptyOldSegments(uint64_t wanted);
// Lays out a region of words words (descriptor included) as an empty segment.
void oldSegmentInit(OldSegment *s, uint32_t words, uint32_t region);
// Makes s the first, last and current segment (start-up and tests).
void oldSpaceInit(OldSegment *s);

// A region of bytes at or above permSpaceEnd for an old or fixed segment;
// *token receives its size with bit 0 set when it was placed with its own
// reservation.  0 on failure.
uint32_t segmentRegionAbovePerm(uint64_t bytes, uint32_t *token);
void segmentRegionGiveBack(uint32_t address, uint32_t token);
inline uint32_t segmentRegionBytes(uint32_t token) { return token & ~1u; }

void joinPermToOldSpace();
void splitPermFromOldSpace();

// Snapshot support: the 65 heads are kept in a free tree chunk of at least
// 70 words whose address goes to the image header.
uint32_t saveFreeListHeads();          // the chunk, or 0
extern uint32_t freeListHeadsChunk;
void restoreFreeListHeads(uint32_t chunk, uint32_t (*relocate)(uint32_t));

uint32_t oldSpaceRoomWords();
uint32_t oldSpaceDataWords();
uint32_t oldSpaceOTEntries();
uint32_t oldSegmentCount();
OldSegment *oldSegmentForAddress(uint32_t address);
OldSegment *oldSegmentForOTE(uint32_t address);

// A byte-count argument: a non-negative SmallInteger or a LargePositiveInteger
// of at most 4 bytes.
bool byteCountArgument(oop arg, uint64_t *out);

// Start-up: the image's old-space block of totalWords words at region
// becomes the first, last and current segment, holding dataWords of data
// and tableEntries headers below a table high 20 bytes under its end.
void initFirstOldSegment(uint32_t region, uint32_t dataWords, uint32_t tableEntries, uint32_t totalWords,
                         uint32_t freeHeaders, uint32_t freeHeaderCount, uint32_t treeRoot,
                         uint32_t freeChunks, uint32_t freeWords, uint32_t reserveWords);

// Free chains (image load): chunks linked through word 0, bit 0 set for a
// one-word chunk, the size in words in word 1 otherwise.  The chunks move to
// the lists and the tree and are counted.
void freeChainToFreeLists(uint32_t chain);
void permFreeChainToFreeLists();
// All old free space as one chain (the lists, the tree and the counts emptied).
uint32_t freeListsToChain();

// "current 0x%lx first 0x%lx last 0x%lx", then one entry per segment.
void oldSpacePrintSegments(FILE *stream);

void registerOldSpacePrimitives();

// Checks the segment list, the header tables and the free structures: every
// segment's data tiles exactly into bodies and free chunks, free totals
// agree (the one-word chunk left by freeObjectBodyTail is on list 1 and
// counted like any other), the bitmap covers every non-empty list, the tree
// is ordered and linked.  Prints the first fault and answers false.
bool verifyOldSpace();
