// Chunk tables shared by large and fixed space.
#include "mmChunk.h"
#include "mmSpaces.h"
#include <cstdio>

// Keeps a linked list of contiguous chunks whose descriptors sit in a table at the top of the same
// area. Taking a chunk may split it, which grows the table down into the last chunk; releasing
// only clears the owner, and merging drops descriptors until a pack closes the gaps. Collector
// passes settle owners through one of the resolvers below. freeWords and firstFree are cached, so
// work that changes owners or sizes must end with both in step with the list.
static inline ChunkDescriptor *descAt(uint32_t a) { return reinterpret_cast<ChunkDescriptor *>((uintptr_t)a); }
static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }

// The descriptor's own five words are not part of the chunk: an area of 256 bytes gives (256 - 20)
// / 4 = 59 free words.
void chunkTableInit(ChunkTable *t, uint32_t start, uint32_t end) {
  ChunkDescriptor *d = descAt(end - sizeof(ChunkDescriptor));
  *d = {nullptr, nullptr, 0, start, (int32_t)((addrOf(d) - start) / 4)};
  t->tableTop = t->tableLow = t->first = t->last = t->firstFree = d;
  t->freeWords = (uint32_t)d->size;
}

ChunkDescriptor *chunkFindFree(ChunkTable *t, uint32_t n) {
  // Nothing before firstFree can be taken. The sign is tested before the cast, since a negative
  // size would become a huge unsigned one.
  for (ChunkDescriptor *c = t->firstFree; c; c = c->next)
    if (c->owner == 0 && c->size >= 0 && (uint32_t)c->size >= n) return c;
  return nullptr;
}

ChunkDescriptor *chunkFindExact(ChunkTable *t, uint32_t n) {
  for (ChunkDescriptor *c = t->firstFree; c; c = c->next)
    if (c->owner == 0 && c->size >= 0 && (uint32_t)c->size == n) return c;
  return nullptr;
}

static ChunkDescriptor *nextFreeFrom(ChunkDescriptor *c) {
  for (; c; c = c->next)
    if (c->owner == 0 && c->size >= 0) return c;
  return nullptr;
}

void chunkRecomputeFirstFree(ChunkTable *t) { t->firstFree = nextFreeFrom(t->first); }

uint32_t chunkTake(ChunkTable *t, ChunkDescriptor *c, uint32_t n, uint32_t owner) {
  bool wasFirstFree = c == t->firstFree;
  // The last chunk is split even on an exact fit, so an owned chunk never becomes last and the
  // table keeps a chunk to grow into.
  if (!((uint32_t)c->size == n && c != t->last)) {
    ChunkDescriptor *l = t->last;
    l->size -= ChunkDescriptorWords;
    t->freeWords -= ChunkDescriptorWords;
    ChunkDescriptor *d = t->tableLow - 1;
    t->tableLow = d;
    // Computed after the five words are gone, because c may itself be the last chunk: taking 30 of
    // 100 words leaves 95 - 30 = 65, and freeWords falls by 35.
    uint32_t rest = (uint32_t)c->size - n;
    c->size = (int32_t)n;
    *d = {c, c->next, 0, chunkEnd(c), (int32_t)rest};
    if (c->next) c->next->prev = d; else t->last = d;
    c->next = d;
  }
  c->owner = owner;
  t->freeWords -= n;
  // Chunks before c were already unavailable, so the search resumes behind it, at the remainder
  // after a split.
  if (wasFirstFree) t->firstFree = nextFreeFrom(c->next);
  return c->body;
}

ChunkDescriptor *chunkForBody(ChunkTable *t, uint32_t dataPtr) {
  uint32_t body = dataPtr - 4;
  for (ChunkDescriptor *c = t->first; c && c->body <= body; c = c->next)
    if (c->body == body) return c;
  return nullptr;
}

void chunkRelease(ChunkTable *t, ChunkDescriptor *c) {
  // A second release would count the size in freeWords twice.
  if (c->owner == 0) return;
  c->owner = 0;
  t->freeWords += (uint32_t)c->size;
  chunkRecomputeFirstFree(t);
}

void chunkMergeNext(ChunkTable *t, ChunkDescriptor *c) {
  ChunkDescriptor *n = c->next;
  // Needs a successor. Its owner is ignored and freeWords left alone, so merging an owned chunk
  // calls for a recount.
  c->size += n->size;
  c->next = n->next;
  if (n->next) n->next->prev = c; else t->last = c;
  *n = {nullptr, nullptr, 0, 0, 0};
}

void chunkRecountFree(ChunkTable *t) {
  uint32_t sum = 0;
  for (ChunkDescriptor *c = t->first; c; c = c->next)
    if (c->owner == 0 && c->size > 0) sum += (uint32_t)c->size;
  t->freeWords = sum;
}

void chunkTablePack(ChunkTable *t) {
  // lo seeks live descriptors upwards, hole seeks dropped ones downwards. With five slots and the
  // middle one dropped, the lowest moves into the middle and tableLow rises by one slot, which
  // gains five words.
  ChunkDescriptor *lo = t->tableLow, *hole = t->tableTop;
  for (;;) {
    while (lo <= hole && lo->body == 0) lo++;
    while (hole >= lo && hole->body != 0) hole--;
    if (hole < lo) break;
    *hole = *lo;
    // Links point at descriptors, so the neighbours or the table's ends must follow the move.
    if (hole->prev) hole->prev->next = hole; else t->first = hole;
    if (hole->next) hole->next->prev = hole; else t->last = hole;
    *lo = {nullptr, nullptr, 0, 0, 0};
    lo++;
    hole--;
  }
  uint32_t gained = (uint32_t)(lo - t->tableLow) * ChunkDescriptorWords;
  t->tableLow = lo;
  if (gained) {
    t->last->size += (int32_t)gained;
    t->freeWords += gained;
  }
  chunkRecomputeFirstFree(t);
}

// With merge, a live successor is resolved once as a neighbour and again on its own turn, so
// resolve must answer the same both times.
void chunkTableSettleOwners(ChunkTable *t, ChunkOwnerResolver resolve, bool merge) {
  uint32_t to;
  for (ChunkDescriptor *c = t->first; c; c = c->next) {
    if (c->owner) {
      switch (resolve(c->owner, &to)) {
        case ChunkOwnerMoved: c->owner = to; break;
        case ChunkOwnerDead: c->owner = 0; break;
        case ChunkOwnerKeep: break;
      }
    }
    if (c->owner == 0 && merge)
      while (c->next && (c->next->owner == 0 || resolve(c->next->owner, &to) == ChunkOwnerDead))
        chunkMergeNext(t, c);
  }
  chunkRecountFree(t);
  // Packing moves descriptors, so it waits until the walk is over.
  if (merge) chunkTablePack(t); else chunkRecomputeFirstFree(t);
}

ChunkOwnerFate chunkOwnerAfterScavenge(uint32_t owner, uint32_t *to) {
  if (!isNewAddress(owner)) return ChunkOwnerKeep;
  uint32_t first = headerOf(owner)->dataPtr;
  if ((first & 3) != OopTagForwarded) return ChunkOwnerDead;
  *to = first & ~3u;
  return ChunkOwnerMoved;
}

// A marked header here is a vacated slot, as the full compactor clears the mark of headers at
// their final place. Unmarked owners are kept, so dead ones must be settled beforehand.
ChunkOwnerFate chunkOwnerAfterCompaction(uint32_t owner, uint32_t *to) {
  if (!isOldAddress(owner) || !(headerOf(owner)->flags & FlagIsMarked)) return ChunkOwnerKeep;
  *to = headerOf(owner)->dataPtr & ~3u;
  return ChunkOwnerMoved;
}

ChunkOwnerFate chunkOwnerDeadNonNew(uint32_t owner, uint32_t *to) {
  return !isNewAddress(owner) && !(headerOf(owner)->flags & FlagIsMarked) ? ChunkOwnerDead : ChunkOwnerKeep;
}

// Unlike chunkOwnerDeadNonNew, this keeps unmarked owners in perm space.
ChunkOwnerFate chunkOwnerDeadOld(uint32_t owner, uint32_t *to) {
  return isOldAddress(owner) && !(headerOf(owner)->flags & FlagIsMarked) ? ChunkOwnerDead : ChunkOwnerKeep;
}

#define CHUNK_FAULT(...) do { fprintf(stderr, "%s: ", label); fprintf(stderr, __VA_ARGS__); fputc('\n', stderr); return false; } while (0)

bool chunkTableVerify(const ChunkTable *t, const char *label, uint32_t ownerSizeCode) {
  if (!t->first || !t->last || !t->tableTop || !t->tableLow) CHUNK_FAULT("table pointers missing");
  if (t->tableLow > t->tableTop) CHUNK_FAULT("tableLow 0x%x above tableTop 0x%x", addrOf(t->tableLow), addrOf(t->tableTop));
  if (t->first->prev) CHUNK_FAULT("first descriptor has a predecessor");
  if (t->last->next) CHUNK_FAULT("last descriptor has a successor");
  uint32_t slots = chunkTableDescriptors(t), count = 0, freeSum = 0;
  const ChunkDescriptor *firstFree = nullptr;
  for (const ChunkDescriptor *c = t->first; c; c = c->next) {
    // The count also ends the walk if the links form a cycle.
    if (++count > slots) CHUNK_FAULT("more chunks in the list than descriptors in the table (%u)", slots);
    if (c < t->tableLow || c > t->tableTop) CHUNK_FAULT("descriptor 0x%x outside the table", addrOf(c));
    if (c->body == 0) CHUNK_FAULT("dropped descriptor 0x%x still linked", addrOf(c));
    if (c->size < 0) CHUNK_FAULT("chunk 0x%x has negative size %d", c->body, c->size);
    if (c->next && c->next->prev != c) CHUNK_FAULT("descriptor 0x%x: next's prev is wrong", addrOf(c));
    if (c->next && c->next->body != chunkEnd(c)) CHUNK_FAULT("chunk 0x%x of %d words is not followed by 0x%x", c->body, c->size, c->next->body);
    if (c->owner == 0) {
      freeSum += (uint32_t)c->size;
      if (!firstFree) firstFree = c;
      continue;
    }
    // ChunkProvisionalOwner passes this test and would then be read as a header, so verify only
    // once the real owner is set.
    if (c->owner & 3) CHUNK_FAULT("chunk 0x%x: owner 0x%x is not a header", c->body, c->owner);
    const ObjectHeader *h = headerOf(c->owner);
    if (h->dataPtr != c->body + 4) CHUNK_FAULT("chunk 0x%x: owner 0x%x points at 0x%x", c->body, c->owner, h->dataPtr);
    if (sizeCode(h) != ownerSizeCode) CHUNK_FAULT("chunk 0x%x: owner 0x%x has size code %u", c->body, c->owner, sizeCode(h));
    uint64_t bytes = *reinterpret_cast<const uint32_t *>((uintptr_t)c->body);
    // For 11 bytes large space needs 14 / 4 + 1 = 4 words, fixed space 16 / 4 + 1 = 5. A chunk may
    // be larger than that.
    uint64_t need = ownerSizeCode == SizeFixed ? fixedChunkWords(bytes) : largeChunkWords(bytes);
    if (need > (uint32_t)c->size) CHUNK_FAULT("chunk 0x%x of %d words holds %llu bytes", c->body, c->size, (unsigned long long)bytes);
    if (hasPointers(h)) CHUNK_FAULT("chunk 0x%x: owner 0x%x has pointers", c->body, c->owner);
  }
  // Dropped descriptors still occupy slots, so a table that has merged but not packed fails here.
  if (count != slots) CHUNK_FAULT("%u chunks listed, %u descriptors in the table", count, slots);
  if (chunkEnd(t->last) != addrOf(t->tableLow)) CHUNK_FAULT("last chunk ends at 0x%x, table starts at 0x%x", chunkEnd(t->last), addrOf(t->tableLow));
  if (t->last->owner) CHUNK_FAULT("last chunk 0x%x is owned", t->last->body);
  if (freeSum != t->freeWords) CHUNK_FAULT("freeWords %u, free chunks hold %u", t->freeWords, freeSum);
  if (firstFree != t->firstFree) CHUNK_FAULT("firstFree 0x%x, first free chunk 0x%x", addrOf(t->firstFree), addrOf(firstFree));
  return true;
}
