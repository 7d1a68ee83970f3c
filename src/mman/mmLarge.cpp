// Large space: one chunk table over an area of the boot block.
#include "mmLarge.h"
#include "mmAllocate.h"
#include "mmNewSpace.h"
#include "mmOld.h"
#include "mmRemember.h"
#include "mmSpaces.h"
#include "vmInterrupt.h"
#include <cstdio>
#include <cstring>

// Hands out chunks for large byte bodies, returns them when their owners die, and closes the gaps
// by sliding bodies down. A chunk is tied to its object in both directions: the descriptor's owner
// names the header, and the header's dataPtr points past the chunk's size word; owner 0 means
// free. A request that finds no chunk leaves its size in pendingRequest and raises an interrupt,
// and largeSpaceCompactIfNeeded later reads and clears it. Compaction writes through the owners,
// so these must be up to date before it starts.
ChunkTable largeSpace;
uint32_t largeSpaceStart;
uint32_t largeSoftLimit;
uint32_t pendingRequest;

void largeSpaceInit(uint32_t start, uint32_t end, uint32_t softLimit) {
  chunkTableInit(&largeSpace, start, end);
  largeSpaceStart = start;
  largeSoftLimit = softLimit;
  pendingRequest = 0;
}

// Keeps the largest request since the last service: after failures for 1000 and 400 words, the
// value stays 1000 plus the descriptor's words. The sum is formed in 64 bits and capped, so an
// oversized request cannot wrap into a small one.
static void largeSpaceRequestFailed(uint64_t n) {
  uint64_t want = n + ChunkDescriptorWords;
  if (want > 0xFFFFFFFFull) want = 0xFFFFFFFFull;
  if (want > pendingRequest) pendingRequest = (uint32_t)want;
  vmInterruptSet(InterruptLargeSpaceCompaction);
}

// A free chunk of n words that may be taken: an exact fit that is not the
// last chunk, or any fit when the last chunk can give five words to the table
// (n + 5 when the fit is the last chunk itself).
static ChunkDescriptor *largeSpaceChoose(uint64_t n) {
  // Chunk sizes are signed 32-bit numbers, so no chunk can hold more; the test also makes the
  // narrowing below lossless.
  if (n > 0x7FFFFFFF) return nullptr;
  ChunkDescriptor *c = chunkFindFree(&largeSpace, (uint32_t)n);
  if (!c) return nullptr;
  // An exact fit is not split and so needs no new descriptor.
  if ((uint64_t)c->size == n && c != largeSpace.last) return c;
  // The table grows into the last chunk. Splitting another chunk costs that one only a descriptor,
  // 5 words; for n = 100 taken from the last chunk itself, it must have 105.
  uint64_t need = c == largeSpace.last ? n + ChunkDescriptorWords : (uint64_t)ChunkDescriptorWords;
  return (uint64_t)largeSpace.last->size >= need ? c : nullptr;
}

uint32_t largeSpaceTake(uint32_t owner, uint64_t n) {
  ChunkDescriptor *c = largeSpaceChoose(n);
  if (!c) {
    largeSpaceRequestFailed(n);
    return 0;
  }
  return chunkTake(&largeSpace, c, (uint32_t)n, owner);
}

// The chunk is taken before the header, and each failure leaves nothing behind. The caller gets 0
// for pointer objects, for want of a chunk and for want of a header.
oop allocLargeObject(oop cls, uint32_t byteSize, uint32_t flags, uint32_t fill) {
  if (flags & FlagHasPtrs) return 0;
  uint64_t n = largeChunkWords(byteSize);
  ChunkDescriptor *c = largeSpaceChoose(n);
  if (!c) {
    largeSpaceRequestFailed(n);
    return 0;
  }
  // The chunk is held by a provisional owner until the header exists.
  uint32_t chunk = chunkTake(&largeSpace, c, (uint32_t)n, ChunkProvisionalOwner);
  uint32_t h = newSpaceAllocHeader();
  // The chunk goes back to the table. No compaction is requested, because the room that ran out is
  // the header's and not large space.
  if (!h) {
    chunkRelease(&largeSpace, c);
    return 0;
  }
  c->owner = h;
  ObjectHeader *hd = headerOf(h);
  hd->dataPtr = chunk + 4;
  hd->klass = cls;
  // Size bits passed in by the caller are replaced: the real size is in the chunk's first word.
  hd->flags = (flags & ~FlagSizeMask) | (SizeLarge << FlagSizeShift);
  *reinterpret_cast<uint32_t *>((uintptr_t)chunk) = byteSize;
  // Whole words are filled, so 10 bytes fill 3 words, padding included. The 64-bit sum keeps sizes
  // near 4 GB from wrapping to zero.
  if (fill != FillNone) fillWords(reinterpret_cast<uint32_t *>((uintptr_t)(chunk + 4)), ((uint64_t)byteSize + 3) / 4, fill);
  return h;
}

void largeSpaceReplaceOwner(oop header, oop newOwner) {
  ChunkDescriptor *c = chunkForBody(&largeSpace, headerOf(header)->dataPtr);
  // A header that does not own the chunk leaves it alone, so a stale header cannot free another
  // object's body.
  if (!c || c->owner != header) return;
  if (newOwner) c->owner = newOwner;
  else chunkRelease(&largeSpace, c);
}

uint32_t largeSpaceFreeBelowLimit() {
  // The comparison comes first because the unsigned difference would wrap once more words are free
  // than the limit.
  return largeSoftLimit > largeSpace.freeWords ? largeSoftLimit - largeSpace.freeWords : 0;
}

uint32_t largeSpaceLiveChunks() {
  uint32_t n = 0;
  for (ChunkDescriptor *c = largeSpace.first; c; c = c->next) n += c->owner != 0;
  return n;
}

uint32_t largeSpaceLiveWords() {
  uint32_t n = 0;
  for (ChunkDescriptor *c = largeSpace.first; c; c = c->next)
    if (c->owner) n += (uint32_t)c->size;
  return n;
}

bool largeSpaceIncludes(uint32_t address) {
  // The descriptor table lies above the chunks, so its low end bounds the bodies and moves as the
  // table grows.
  return address >= largeSpaceStart && address < (uint32_t)(uintptr_t)largeSpace.tableLow;
}

void largeSpaceFreeDeadNonNew() { chunkTableSettleOwners(&largeSpace, chunkOwnerDeadNonNew, false); }
void largeSpaceFreeDeadOld() { chunkTableSettleOwners(&largeSpace, chunkOwnerDeadOld, false); }
void largeSpaceAfterScavenge() { chunkTableSettleOwners(&largeSpace, chunkOwnerAfterScavenge, true); }

// The header whose dataPtr must follow a moved body: a new owner already
// copied by the scavenger is represented by its copy.
static ObjectHeader *largeOwnerHeader(uint32_t owner) {
  ObjectHeader *h = headerOf(owner);
  // A forwarded header keeps its copy's address in dataPtr with a tag in the low two bits; masking
  // them off gives the header to update.
  if (isNewAddress(owner) && (h->dataPtr & 3) == OopTagForwarded) return headerOf(h->dataPtr & ~3u);
  return h;
}

// Slides every owned chunk from f on down over the free chunks before it.
static void largeSpaceCompactFrom(ChunkDescriptor *f) {
  // At the top of each round f is free. Its free neighbours are merged first, so the next chunk,
  // if there is one, is owned and can move down.
  while (f) {
    while (f->next && f->next->owner == 0) chunkMergeNext(&largeSpace, f);
    ChunkDescriptor *o = f->next;
    if (!o) break;
    int32_t freeSize = f->size, usedSize = o->size;
    // The ranges overlap when the gap is smaller than the body: with 10 free words before a body
    // of 30, the body moves down 40 bytes onto itself. memcpy would not do.
    memmove(reinterpret_cast<void *>((uintptr_t)f->body), reinterpret_cast<void *>((uintptr_t)o->body), 4 * (uint32_t)usedSize);
    // The two descriptors trade roles and keep their places in the list: f now describes the moved
    // body, o the gap behind it.
    f->owner = o->owner;
    f->size = usedSize;
    largeOwnerHeader(f->owner)->dataPtr = f->body + 4;
    o->owner = 0;
    // Must follow the new f->size, since the gap starts where the moved body ends.
    o->body = chunkEnd(f);
    o->size = freeSize;
    f = o;
  }
  // The slide and its callers edit owners and sizes directly, so the free count is rebuilt from
  // the table.
  chunkRecountFree(&largeSpace);
  chunkTablePack(&largeSpace);
}

void largeSpaceCompact() {
  // Eviction and owner changes free chunks without updating firstFree, and a slide from a stale
  // one could miss earlier gaps.
  chunkRecomputeFirstFree(&largeSpace);
  largeSpaceCompactFrom(largeSpace.firstFree);
}

// Owners moved by old-space compaction are renamed first; otherwise the slide would write the new
// dataPtr into the header's former place.
void largeSpaceCoalesce() {
  uint32_t to;
  for (ChunkDescriptor *c = largeSpace.first; c; c = c->next)
    if (c->owner && chunkOwnerAfterCompaction(c->owner, &to) == ChunkOwnerMoved) c->owner = to;
  largeSpaceCompact();
}

// Moves the body of an old or perm owner into old space and frees its chunk;
// answers whether it moved.
static bool largeSpaceEvict(ChunkDescriptor *c) {
  ObjectHeader *h = headerOf(c->owner);
  uint32_t bytes = *reinterpret_cast<uint32_t *>((uintptr_t)c->body);
  uint32_t words = (uint32_t)(((uint64_t)bytes + 3) / 4) + (bytes > SizeInlineMax ? 1 : 0);
  // A perm object must be remembered before its body lies in old space. Refusal here leaves the
  // object and chunk as they were.
  if (isPermAddress(c->owner) && !rememberInOldRt(c->owner)) return false;
  if (words == 0) {
    h->dataPtr = 0;
    setSizeCode(h, 0);
  } else {
    uint32_t a = allocOldData(words, false);
    if (!a) return false;
    uint32_t body = bytes > SizeInlineMax ? a + 4 : a;
    memcpy(reinterpret_cast<void *>((uintptr_t)body), reinterpret_cast<void *>((uintptr_t)(c->body + 4)), 4 * (((uint64_t)bytes + 3) / 4));
    if (bytes > SizeInlineMax) {
      *reinterpret_cast<uint32_t *>((uintptr_t)a) = bytes;
      setSizeCode(h, SizeExtended);
    } else {
      setSizeCode(h, bytes);
    }
    h->dataPtr = body;
  }
  // Only the owner and the free count change here; the count lets the caller's loop stop in time.
  // Merging and firstFree are left to the compaction that must follow.
  c->owner = 0;
  largeSpace.freeWords += (uint32_t)c->size;
  return true;
}

// Compacts when the free words suffice. If they do not but the area could hold the request, bodies
// of owners outside new space are evicted from the top down until they do: with 2000 free and 3000
// wanted, until 1000 more are free. A request as large as the area changes nothing.
void largeSpaceCompactIfNeeded() {
  uint32_t r = pendingRequest;
  uint32_t dataWords = ((uint32_t)(uintptr_t)largeSpace.tableLow - largeSpaceStart) / 4;
  if (r <= largeSpace.freeWords) {
    largeSpaceCompact();
  } else if (r < dataWords) {
    for (ChunkDescriptor *c = largeSpace.last; c && largeSpace.freeWords < r; c = c->prev)
      if (c->owner && !isNewAddress(c->owner)) largeSpaceEvict(c);
    largeSpaceCompact();
  }
  // Cleared even when the request was not met; the next failed take records its size afresh.
  pendingRequest = 0;
}

bool verifyLargeSpace() {
  if (largeSpace.first && largeSpace.first->body != largeSpaceStart) {
    fprintf(stderr, "large space: first chunk 0x%x, area starts at 0x%x\n", largeSpace.first->body, largeSpaceStart);
    return false;
  }
  return chunkTableVerify(&largeSpace, "large space", SizeLarge);
}

int largeSpaceWriteSnapshot(const SnapshotSink *sink, uint64_t *bytes) {
  // The last chunk is the free remainder, so the data ends where it begins. *bytes grows only
  // after both writes succeed.
  uint32_t dataBytes = largeSpace.last->body - largeSpaceStart;
  if (dataBytes && sink->write(sink->context, reinterpret_cast<const void *>((uintptr_t)largeSpaceStart), dataBytes)) return -1;
  uint32_t tableBytes = chunkTableDescriptors(&largeSpace) * sizeof(ChunkDescriptor);
  if (sink->write(sink->context, largeSpace.tableLow, tableBytes)) return -1;
  *bytes += (uint64_t)dataBytes + tableBytes;
  return 0;
}

void largeSpacePrintStatistics(FILE *stream) {
  uint32_t dataBytes = (uint32_t)(uintptr_t)largeSpace.tableLow - largeSpaceStart;
  long used = 0, owned = 0, byNew = 0;
  for (ChunkDescriptor *c = largeSpace.first; c; c = c->next) {
    if (!c->owner) continue;
    used += c->size;
    owned++;
    byNew += isNewAddress(c->owner);
  }
  // The n figure counts owners in new space; the o figure is the rest, perm owners included.
  long all = (long)chunkTableDescriptors(&largeSpace);
  fprintf(stream, "seg 0x%lx @ 0x%lx, bytes: %ld, slots: %ld\n\tslots used: %ld, free: %ld\n\ttable entries: %ld used: %ld (n:%ld o:%ld), free: %ld\n",
          (unsigned long)(uintptr_t)&largeSpace, (unsigned long)largeSpaceStart, (long)dataBytes, (long)(dataBytes / 4), used,
          (long)largeSpace.freeWords, all, owned, byNew, owned - byNew, all - owned);
}
