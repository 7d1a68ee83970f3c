// Fixed space: a list of segments, each with its own chunk table.  Bodies
// never move; passes only free and merge chunks.
#include "mmFixed.h"
#include "mmAllocate.h"
#include "mmNewSpace.h"
#include "mmOld.h"
#include "mmSpaces.h"
#include <cstdio>

// Hands out memory for pointer-free bodies whose addresses must stay put. A segment starts with
// its own FixedSegment record, continues with chunks and ends with the table of chunk descriptors.
// The segments form a list in address order, and currentFixedSegment remembers where the last fit
// was found, so it also tells the allocators which table a chosen chunk belongs to. An owned chunk
// names its object header; after a collection the owners are settled through a resolver, which
// frees the chunks of dead objects. Emptied segments can then be given back.
FixedSegment *firstFixedSegment, *lastFixedSegment, *currentFixedSegment;

static uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }
static uint32_t segmentChunksStart(const FixedSegment *s) { return addrOf(s) + sizeof(FixedSegment); }

void fixedSpaceInit(FixedSegment *seg, uint32_t end) {
  seg->next = seg->prev = nullptr;
  // Region 0 marks the initial segment as not obtained from segmentRegionAbovePerm, so it is never
  // given back.
  seg->region = 0;
  chunkTableInit(&seg->table, segmentChunksStart(seg), end);
  firstFixedSegment = lastFixedSegment = currentFixedSegment = seg;
}

// A free chunk of n words that this segment's rules accept, or 0.
static ChunkDescriptor *fixedSegmentChoose(FixedSegment *s, uint64_t n) {
  ChunkTable *t = &s->table;
  // Sizes are signed 32-bit in a descriptor, so larger requests are refused before the cast. The
  // total of free words rules out hopeless segments cheaply, but passing it does not mean that one
  // chunk is large enough.
  if (n > 0x7FFFFFFF || t->freeWords < n) return nullptr;
  ChunkDescriptor *c = chunkFindFree(t, (uint32_t)n);
  if (!c) return nullptr;
  if (c != t->last) {
    // A chunk before the last is taken if it fits exactly, or if the last chunk is larger than a
    // descriptor. Otherwise only an exact fit elsewhere in the segment will do.
    if ((uint64_t)c->size == n || t->last->size > (int32_t)ChunkDescriptorWords) return c;
    ChunkDescriptor *e = chunkFindExact(t, (uint32_t)n);
    return e && e != t->last ? e : nullptr;
  }
  // The last chunk must stay larger than a descriptor after n words are taken. An exact fit there
  // is refused.
  return (uint64_t)c->size > n + ChunkDescriptorWords ? c : nullptr;
}

// Current segment first, then the others in list order; the segment that
// fits becomes current.
static ChunkDescriptor *fixedSpaceChoose(uint64_t n) {
  if (!currentFixedSegment) return nullptr;
  if (ChunkDescriptor *c = fixedSegmentChoose(currentFixedSegment, n)) return c;
  for (FixedSegment *s = firstFixedSegment; s; s = s->next) {
    if (s == currentFixedSegment) continue;
    if (ChunkDescriptor *c = fixedSegmentChoose(s, n)) {
      // Callers pass currentFixedSegment's table to chunkTake, so it must be switched together
      // with returning c.
      currentFixedSegment = s;
      return c;
    }
  }
  return nullptr;
}

uint32_t fixedSpaceTake(uint32_t owner, uint64_t n) {
  ChunkDescriptor *c = fixedSpaceChoose(n);
  return c ? chunkTake(&currentFixedSegment->table, c, (uint32_t)n, owner) : 0;
}

bool fixedSpaceHasRoomFor(uint64_t n) {
  fixedSpacePackTables();
  // Choosing can switch the current segment; a mere question must not, so the old value is put
  // back.
  FixedSegment *was = currentFixedSegment;
  bool found = fixedSpaceChoose(n) != nullptr;
  currentFixedSegment = was;
  return found;
}

oop allocFixedObject(oop cls, uint32_t byteSize, uint32_t flags, uint32_t fill) {
  // Fixed space refuses bodies with pointers; 0 is also the answer when memory runs out.
  if (flags & FlagHasPtrs) return 0;
  uint64_t n = fixedChunkWords(byteSize);
  ChunkDescriptor *c = fixedSpaceChoose(n);
  if (!c) return 0;
  ChunkTable *t = &currentFixedSegment->table;
  // The provisional owner marks the chunk as taken until a header exists to own it. If no header
  // can be had, the chunk is released again.
  uint32_t chunk = chunkTake(t, c, (uint32_t)n, ChunkProvisionalOwner);
  uint32_t h = newSpaceAllocHeader();
  if (!h) {
    chunkRelease(t, c);
    return 0;
  }
  c->owner = h;
  ObjectHeader *hd = headerOf(h);
  // The chunk's first word holds the byte size and the body follows it, so dataPtr is the chunk
  // address plus 4. The size field in the flags only says SizeFixed.
  hd->dataPtr = chunk + 4;
  hd->klass = cls;
  hd->flags = (flags & ~FlagSizeMask) | (SizeFixed << FlagSizeShift);
  *reinterpret_cast<uint32_t *>((uintptr_t)chunk) = byteSize;
  uint8_t *body = reinterpret_cast<uint8_t *>((uintptr_t)(chunk + 4));
  // The fill rounds up to whole words, so the two zero bytes must be written after it. For 10
  // bytes it writes 12, and bytes 10 and 11 are then zeroed.
  if (fill != FillNone) fillWords(reinterpret_cast<uint32_t *>(body), ((uint64_t)byteSize + 3) / 4, fill);
  body[byteSize] = 0;
  body[byteSize + 1] = 0;
  return h;
}

FixedSegment *fixedSegmentForAddress(uint32_t address) {
  for (FixedSegment *s = firstFixedSegment; s; s = s->next)
    if (address >= s->table.first->body && address < addrOf(s->table.tableLow)) return s;
  return nullptr;
}

bool fixedSpaceIncludes(uint32_t address) { return fixedSegmentForAddress(address) != nullptr; }

void fixedSpaceReplaceOwner(oop header, oop newOwner) {
  uint32_t dataPtr = headerOf(header)->dataPtr;
  // The chunk begins one word before the body, at the size word.
  FixedSegment *s = fixedSegmentForAddress(dataPtr - 4);
  if (!s) return;
  ChunkDescriptor *c = chunkForBody(&s->table, dataPtr);
  // A chunk that already belongs to another header is left alone. With newOwner 0 the chunk is
  // freed instead of handed over.
  if (!c || c->owner != header) return;
  if (newOwner) c->owner = newOwner;
  else chunkRelease(&s->table, c);
}

uint32_t fixedSpaceUsedWords() {
  // Counts owned chunks in full, including their size words and padding, but not the descriptors.
  uint32_t n = 0;
  for (FixedSegment *s = firstFixedSegment; s; s = s->next)
    for (ChunkDescriptor *c = s->table.first; c; c = c->next)
      if (c->owner) n += (uint32_t)c->size;
  return n;
}

uint32_t fixedSpaceTableWords() {
  uint32_t n = 0;
  for (FixedSegment *s = firstFixedSegment; s; s = s->next) n += chunkTableDescriptors(&s->table) * ChunkDescriptorWords;
  return n;
}

uint32_t fixedSegmentCount() {
  uint32_t n = 0;
  for (FixedSegment *s = firstFixedSegment; s; s = s->next) n++;
  return n;
}

int fixedSpaceAddSegment(uint64_t words) {
  if (words < 1) return 1;
  uint32_t token;
  uint32_t r = segmentRegionAbovePerm(4 * words + 36, &token);  // 64-bit size
  if (!r) return 0;
  FixedSegment *seg = reinterpret_cast<FixedSegment *>((uintptr_t)r);
  // The table spans the region actually obtained, which segmentRegionBytes reports, and not just
  // the words requested.
  chunkTableInit(&seg->table, segmentChunksStart(seg), r + segmentRegionBytes(token));
  seg->region = token;
  FixedSegment *after = nullptr;
  // Finds the last segment below the new one, keeping the list in address order as
  // verifyFixedSpace demands. With none below, after stays null and the new segment becomes the
  // first.
  for (FixedSegment *s = firstFixedSegment; s && s < seg; s = s->next) after = s;
  seg->prev = after;
  seg->next = after ? after->next : firstFixedSegment;
  if (seg->next) seg->next->prev = seg; else lastFixedSegment = seg;
  if (after) after->next = seg; else firstFixedSegment = seg;
  // The next allocation tries the new segment first.
  currentFixedSegment = seg;
  return 1;
}

static bool fixedSegmentIsEmpty(const FixedSegment *s) {
  // Two neighbouring free chunks would not count as empty, so the chunks have to be merged before
  // a segment can be recognised here.
  return chunkTableDescriptors(&s->table) == 1 && s->table.first->owner == 0;
}

uint64_t fixedSpaceReleaseEmptySegments(uint64_t wanted) {
  uint64_t released = 0;
  // The list's first segment is skipped, so s->prev is always set when unlinking and there is a
  // segment left to become current.
  FixedSegment *s = firstFixedSegment ? firstFixedSegment->next : nullptr;
  while (s && released < wanted) {
    // The record lies inside the memory being given back, so next must be read beforehand.
    FixedSegment *next = s->next;
    if (s->region && fixedSegmentIsEmpty(s)) {
      s->prev->next = next;
      if (next) next->prev = s->prev; else lastFixedSegment = s->prev;
      if (currentFixedSegment == s) currentFixedSegment = firstFixedSegment;
      // The total is in words, hence the division by 4, and counts the whole region. The loop may
      // therefore release more than wanted.
      released += segmentRegionBytes(s->region) / 4;
      segmentRegionGiveBack(addrOf(s), s->region);
    }
    s = next;
  }
  return released;
}

static void fixedSpaceSettle(ChunkOwnerResolver resolve, bool merge) {
  for (FixedSegment *s = firstFixedSegment; s; s = s->next) chunkTableSettleOwners(&s->table, resolve, merge);
}

// The two passes for dead owners free chunks without merging neighbours; the passes after a
// scavenge and after compaction also merge.
void fixedSpaceFreeDeadNonNew() { fixedSpaceSettle(chunkOwnerDeadNonNew, false); }
void fixedSpaceFreeDeadOld() { fixedSpaceSettle(chunkOwnerDeadOld, false); }
void fixedSpaceAfterScavenge() { fixedSpaceSettle(chunkOwnerAfterScavenge, true); }
void fixedSpaceCoalesce() { fixedSpaceSettle(chunkOwnerAfterCompaction, true); }

void fixedSpacePackTables() {
  for (FixedSegment *s = firstFixedSegment; s; s = s->next) chunkTablePack(&s->table);
}

bool verifyFixedSpace() {
  // Stops at the first broken rule and reports it on stderr. An empty list passes only if
  // lastFixedSegment is null too.
  char label[64];
  int i = 0;
  FixedSegment *prev = nullptr;
  bool currentSeen = false;
  for (FixedSegment *s = firstFixedSegment; s; prev = s, s = s->next, i++) {
    snprintf(label, sizeof label, "fixed segment %d at 0x%x", i, addrOf(s));
    if (s->prev != prev) { fprintf(stderr, "%s: prev link is wrong\n", label); return false; }
    if (prev && prev >= s) { fprintf(stderr, "%s: segments out of address order\n", label); return false; }
    if (s->table.first->body != segmentChunksStart(s)) { fprintf(stderr, "%s: first chunk at 0x%x\n", label, s->table.first->body); return false; }
    if (!chunkTableVerify(&s->table, label, SizeFixed)) return false;
    for (ChunkDescriptor *c = s->table.first; c; c = c->next) {
      if (!c->owner) continue;
      const uint8_t *body = reinterpret_cast<const uint8_t *>((uintptr_t)(c->body + 4));
      uint32_t bytes = *reinterpret_cast<const uint32_t *>((uintptr_t)c->body);
      // bytes comes from the chunk's size word, so a damaged size also tends to show up here as
      // missing zero bytes.
      if (body[bytes] || body[bytes + 1]) { fprintf(stderr, "%s: body 0x%x lacks its two zero bytes\n", label, c->body + 4); return false; }
    }
    currentSeen |= s == currentFixedSegment;
  }
  if (prev != lastFixedSegment) { fprintf(stderr, "fixed space: last segment is wrong\n"); return false; }
  if (firstFixedSegment && !currentSeen) { fprintf(stderr, "fixed space: current segment not in the list\n"); return false; }
  return true;
}

uint32_t fixedSegmentLargestFree(const FixedSegment *s) {
  // Stays 0 when the segment has no free chunk.
  uint32_t best = 0;
  for (const ChunkDescriptor *c = s->table.first; c; c = c->next)
    if (!c->owner && c->size > (int32_t)best) best = (uint32_t)c->size;
  return best;
}

uint32_t fixedSegmentOwnedWords(const FixedSegment *s) {
  uint32_t n = 0;
  for (const ChunkDescriptor *c = s->table.first; c; c = c->next)
    if (c->owner) n += (uint32_t)c->size;
  return n;
}

uint32_t fixedSegmentOwnedCount(const FixedSegment *s) {
  uint32_t n = 0;
  for (const ChunkDescriptor *c = s->table.first; c; c = c->next) n += c->owner != 0;
  return n;
}

void fixedSpacePrintStatistics(FILE *stream) {
  fprintf(stream, "current 0x%lx first 0x%lx last 0x%lx\n", (unsigned long)addrOf(currentFixedSegment),
          (unsigned long)addrOf(firstFixedSegment), (unsigned long)addrOf(lastFixedSegment));
  for (FixedSegment *s = firstFixedSegment; s; s = s->next) {
    // The span from the first chunk to tableLow leaves out both the segment record and the
    // descriptors.
    uint32_t dataBytes = addrOf(s->table.tableLow) - s->table.first->body;
    long owned = 0, byNew = 0;
    for (ChunkDescriptor *c = s->table.first; c; c = c->next)
      if (c->owner) {
        owned++;
        byNew += isNewAddress(c->owner);
      }
    long all = (long)chunkTableDescriptors(&s->table);
    // In the table counts, n is the chunks owned by new-space headers and o is all other owned
    // ones.
    fprintf(stream, "seg 0x%lx @ 0x%lx prev 0x%lx next 0x%lx, bytes: %ld, slots: %ld\n\tslots used: %ld, free: %ld\n\ttable entries: %ld used: %ld (n:%ld o:%ld), free: %ld\n",
            (unsigned long)addrOf(s), (unsigned long)s->table.first->body, (unsigned long)addrOf(s->prev),
            (unsigned long)addrOf(s->next), (long)dataBytes, (long)(dataBytes / 4), (long)fixedSegmentOwnedWords(s),
            (long)s->table.freeWords, all, owned, byNew, owned - byNew, all - owned);
  }
}
