// Chunk tables: the bookkeeping shared by large space and every fixed-space
// segment.  An area holds contiguous chunks from its bottom up; their
// descriptors form a table that grows down from the area's top, and the last
// chunk's end meets the lowest descriptor, so the table grows by taking five
// words from the last chunk.  The two spaces keep their own rules for when a
// chunk may be taken; this module only does the taking, splitting, merging,
// packing and checking.
#pragma once
#include <cstdint>
#include "mmObject.h"

struct ChunkDescriptor {
  ChunkDescriptor *prev;   // previous chunk in address order, 0 for the first
  ChunkDescriptor *next;   // next chunk, 0 for the last
  uint32_t owner;          // header owning the body, 0 when free
  uint32_t body;           // chunk address: the owner's size word, then the body; 0 once dropped
  int32_t size;            // chunk size in words (a negative size is never taken)
};
static_assert(sizeof(ChunkDescriptor) == 20, "chunk descriptor is five words");

enum : uint32_t {
  ChunkDescriptorWords = 5,
  ChunkProvisionalOwner = 4,   // holds a chunk between its take and its header's birth
};

// One area's table.  The field order is that of words 3-8 of a fixed-segment
// descriptor, which embeds it.
struct ChunkTable {
  ChunkDescriptor *tableTop;   // highest descriptor
  ChunkDescriptor *tableLow;   // lowest descriptor; the last chunk ends here
  ChunkDescriptor *first;
  ChunkDescriptor *firstFree;  // first free chunk of non-negative size, or 0
  ChunkDescriptor *last;
  uint32_t freeWords;          // sum of the sizes of free chunks
};

// Lays out [start, end) as one free chunk under a one-descriptor table.
// The area must hold more than five words.
void chunkTableInit(ChunkTable *t, uint32_t start, uint32_t end);

inline bool chunkIsFree(const ChunkDescriptor *c) { return c->owner == 0; }
inline uint32_t chunkEnd(const ChunkDescriptor *c) { return c->body + 4 * (uint32_t)c->size; }
inline uint32_t chunkTableDescriptors(const ChunkTable *t) {
  return ((uint32_t)(uintptr_t)t->tableTop - (uint32_t)(uintptr_t)t->tableLow) / sizeof(ChunkDescriptor) + 1;
}

// First free chunk of at least n words from firstFree on, or 0.
ChunkDescriptor *chunkFindFree(ChunkTable *t, uint32_t n);
// First free chunk of exactly n words, or 0.
ChunkDescriptor *chunkFindExact(ChunkTable *t, uint32_t n);
// Takes n words of the free chunk c for owner.  Unless the fit is exact and c
// is not the last chunk, the rest gets a new descriptor whose five words come
// from the last chunk; the caller has checked that they are there.  Answers
// the chunk address.
uint32_t chunkTake(ChunkTable *t, ChunkDescriptor *c, uint32_t n, uint32_t owner);
// The chunk whose body follows the size word at dataPtr - 4, or 0.
ChunkDescriptor *chunkForBody(ChunkTable *t, uint32_t dataPtr);
// Frees c: owner 0, freeWords grows, firstFree is recomputed.
void chunkRelease(ChunkTable *t, ChunkDescriptor *c);
// Recomputes firstFree from the first descriptor.
void chunkRecomputeFirstFree(ChunkTable *t);
// Merges c's successor into c; the successor's descriptor is dropped
// (body 0) until the table is packed.
void chunkMergeNext(ChunkTable *t, ChunkDescriptor *c);
// Removes dropped descriptors, moving the lowest live ones into the holes;
// the words gained go to the last chunk, which must be free, and to freeWords.
void chunkTablePack(ChunkTable *t);
// Recounts freeWords from the free chunks.
void chunkRecountFree(ChunkTable *t);

// How a chunk's owner is resolved by a pass over the table.
enum ChunkOwnerFate { ChunkOwnerKeep, ChunkOwnerDead, ChunkOwnerMoved };
// Answers what became of the owner of c; for a move, *to is the new header.
typedef ChunkOwnerFate (*ChunkOwnerResolver)(uint32_t owner, uint32_t *to);
// One pass in address order: dead owners free their chunks, moved owners
// take their new header; with merge, runs of free chunks merge and the table
// is packed; freeWords is recounted.  Bodies stay where they are.
void chunkTableSettleOwners(ChunkTable *t, ChunkOwnerResolver resolve, bool merge);

// The words a body of bytes takes: large space (bytes + 3) / 4 + 1 for the
// size word, fixed space (bytes + 5) / 4 + 1 with two zero bytes after the
// body.  Computed in 64 bits.
inline uint64_t largeChunkWords(uint64_t bytes) { return (bytes + 3) / 4 + 1; }
inline uint64_t fixedChunkWords(uint64_t bytes) { return (bytes + 5) / 4 + 1; }

// Checks a table's invariants: links, contiguity from the first body to
// tableLow, descriptor count, freeWords, firstFree, and every owner's body
// pointer, size code and size word (sizeCode 2017 or 2018).  Prints the
// first fault on stderr with the label and answers false.
bool chunkTableVerify(const ChunkTable *t, const char *label, uint32_t ownerSizeCode);

// Owner fates of the collector passes.
// After a scavenge: a new owner forwarded by the scavenger has moved, an
// unforwarded one died; others are kept.
ChunkOwnerFate chunkOwnerAfterScavenge(uint32_t owner, uint32_t *to);
// After old-space compaction: a marked old owner has moved to the address in
// its first word (low two bits cleared).
ChunkOwnerFate chunkOwnerAfterCompaction(uint32_t owner, uint32_t *to);
// After a global mark: unmarked owners outside new space died (or, for the
// second, unmarked owners in old space).
ChunkOwnerFate chunkOwnerDeadNonNew(uint32_t owner, uint32_t *to);
ChunkOwnerFate chunkOwnerDeadOld(uint32_t owner, uint32_t *to);
