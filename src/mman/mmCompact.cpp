// Old-space compaction: the light compactor (bodies slide within their
// segment) and the full compactor (dead objects freed, tables packed,
// bodies slid and evacuated from later segments).
#include "mmCompact.h"
#include "mmObject.h"
#include "mmOld.h"
#include "mmPerm.h"
#include "mmSpaces.h"
#include "mmSysOop.h"
#include "mmRemember.h"
#include "mmFinalization.h"
#include "mmForward.h"
#include "vmFatal.h"
#include <cstring>

uint64_t compactionCount;

static const uint32_t EvacuateMinRoomWords = 1000;

static inline uint32_t *words(uint32_t a) { return reinterpret_cast<uint32_t *>((uintptr_t)a); }
static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }
// A free chunk's first word: its size in words x 4 + 3.
static inline uint32_t freeTag(uint32_t n) { return n * 4 + 3; }
static inline bool isFreeTag(uint32_t w) { return (w & 3) == 3; }

// Bodies that compaction threads and moves: sizes 1..2016 lying in old space.
static bool hasMovableBody(const ObjectHeader *h) {
  uint32_t code = sizeCode(h);
  return code >= 1 && code <= SizeExtended && isOldAddress(h->dataPtr);
}

static void threadHeader(ObjectHeader *h) {
  uint32_t *b = words(bodyPtr(h));
  h->dataPtr = b[0];
  b[0] = addrOf(h);
}

// Words of a threaded body: its size word (for 2016) sits in the header.
static uint32_t threadedBodyWords(const ObjectHeader *h) {
  uint32_t code = sizeCode(h);
  uint32_t bytes = code <= SizeInlineMax ? code : h->dataPtr;
  return (uint32_t)(bodyAllocationSize(bytes) / 4);
}

// Un-threads h onto its body at to (the body's words already there but the first).
static void unthreadAt(ObjectHeader *h, uint32_t to) {
  words(to)[0] = h->dataPtr;
  h->dataPtr = sizeCode(h) == SizeExtended ? to + 4 : to;
}

// The remembered table's storage holds raw entries and stale words: never
// rewritten as slots.
static oop rtStorage;

static void forwardSlots(ObjectHeader *h) {
  if (!hasPointers(h) || oopOf(h) == rtStorage) return;
  oop *slots = slotsOf(h);
  for (uint32_t i = 0, n = slotCount(h); i < n; i++) followForwarded(&slots[i]);
}

// Moves the threaded body at from (n words) to to and un-threads it there.
static void moveBody(ObjectHeader *h, uint32_t from, uint32_t to, uint32_t n, bool forward) {
  if (to != from) memmove(words(to) + 1, words(from) + 1, 4 * (n - 1));
  unthreadAt(h, to);
  if (forward) forwardSlots(h);
}

static uint32_t chunkWords(uint32_t tag) {
  uint32_t n = tag >> 2;
  if (n == 0) mmInternalError(__FILE__, __LINE__);
  return n;
}

// Restores the threaded bodies before the first free chunk in place, then
// slides every later body down over the free chunks.  The data top follows.
static void slideSegment(OldSegment *s, bool forward) {
  uint32_t p = s->dataStart, top = s->dataTop;
  while (p < top && !isFreeTag(words(p)[0])) {
    ObjectHeader *h = headerOf(words(p)[0]);
    uint32_t n = threadedBodyWords(h);
    moveBody(h, p, p, n, forward);
    p += 4 * n;
  }
  uint32_t to = p;
  while (p < top) {
    uint32_t w = words(p)[0];
    if (isFreeTag(w)) {
      p += 4 * chunkWords(w);
      continue;
    }
    ObjectHeader *h = headerOf(w);
    uint32_t n = threadedBodyWords(h);
    moveBody(h, p, to, n, forward);
    to += 4 * n;
    p += 4 * n;
  }
  s->dataTop = to;
}

static void tagFreeChunk(uint32_t chunk, uint32_t n) { words(chunk)[0] = freeTag(n); }

void tagFreeChunks(int includePerm) {
  for (uint32_t k = 1; k <= OldFreeListCount; k++) {
    for (uint32_t c = freeLists[k]; c;) {
      uint32_t next = words(c)[0];
      tagFreeChunk(c, k);
      c = next;
    }
  }
  if (includePerm) {
    for (uint32_t c = permFreeChain; c;) {
      uint32_t w0 = words(c)[0];
      uint32_t n = (w0 & 1) ? 1 : words(c)[1];
      tagFreeChunk(c, n);
      c = w0 & ~1u;
    }
    permFreeChain = 0;
  }
  memset(freeLists, 0, sizeof freeLists);
  freeListBitmap = 0;
  oldFreeWords = 0;
  freeChunkCount = 0;
}

void threadOTEsThroughBodies() {
  for (OldSegment *s = firstOldSegment; s; s = s->next)
    for (uint32_t a = s->tableLow + 12; a <= s->tableHigh; a += 12) {
      ObjectHeader *h = headerOf(a);
      if (h->klass != 0 && hasMovableBody(h)) threadHeader(h);
    }
}

void globalCompact() {
  compactionCount++;
  for (OldSegment *s = firstOldSegment; s; s = s->next) slideSegment(s, false);
}

void compactOldSpaceOnly() {
  oldRtThreadForCompaction();
  threadOTEsThroughBodies();
  tagFreeChunks(0);
  globalCompact();
  sysOopRefresh();
  rtRebase(0);
  resetFinalizationCursors(0);
  oldResetAllocStats();
}

// ---- the full compactor ----

// A position in the header tables: the keeping order runs over the
// segments from first to last, each from its table high down.
struct TableFinger {
  OldSegment *s;
  uint32_t a;
};

static inline bool fingerValid(const TableFinger &f) { return f.a > f.s->tableLow && f.a <= f.s->tableHigh; }
// Whether x comes before y in the keeping order.
static inline bool before(const TableFinger &x, const TableFinger &y) {
  return x.s != y.s ? addrOf(x.s) < addrOf(y.s) : x.a > y.a;
}
static inline bool same(const TableFinger &x, const TableFinger &y) { return x.s == y.s && x.a == y.a; }

static void keepNormalize(TableFinger *f, OldSegment *last) {
  while (!fingerValid(*f) && f->s != last) *f = {f->s->next, f->s->next->tableHigh};
}
static void moveNormalize(TableFinger *f, OldSegment *first) {
  while (!fingerValid(*f) && f->s != first) *f = {f->s->prev, f->s->prev->tableLow + 12};
}

static inline bool isLiveHeader(const ObjectHeader *h) { return h->klass != 0 && (h->flags & FlagIsMarked); }

static void keepHeader(ObjectHeader *h) {
  h->flags &= ~FlagIsMarked;
  if (hasMovableBody(h)) threadHeader(h);
}

// A dead header's old body becomes a tagged free chunk.
static void freeDeadBody(const ObjectHeader *h) {
  if (h->klass == 0 || !hasMovableBody(h)) return;
  tagFreeChunk(bodyPtr(h), (uint32_t)(bodyAllocationSize(byteSize(h)) / 4));
}

// Packs the headers of segments first..last towards the first's table high.
// Each segment records its new table low (compactFrom) and the limit for
// incoming bodies (compactTo): its old table low stays readable because
// vacated slots hold the forwarding until the roots are done.
static void compactTablesOf(OldSegment *first, OldSegment *last) {
  for (OldSegment *s = first;; s = s->next) {
    s->compactTo = s->tableLow + 12;
    if (s == last) break;
  }
  TableFinger k = {first, first->tableHigh}, m = {last, last->tableLow + 12};
  keepNormalize(&k, last);
  moveNormalize(&m, first);
  while (fingerValid(k) && fingerValid(m)) {
    while (fingerValid(k) && !before(m, k) && isLiveHeader(headerOf(k.a))) {
      keepHeader(headerOf(k.a));
      k.a -= 12;
      keepNormalize(&k, last);
    }
    if (!fingerValid(k) || before(m, k)) break;
    freeDeadBody(headerOf(k.a));
    while (before(k, m) && !isLiveHeader(headerOf(m.a))) {
      freeDeadBody(headerOf(m.a));
      m.a += 12;
      moveNormalize(&m, first);
    }
    if (same(k, m)) break;
    ObjectHeader *to = headerOf(k.a), *from = headerOf(m.a);
    *to = *from;
    from->dataPtr = k.a;
    keepHeader(to);
    k.a -= 12;
    keepNormalize(&k, last);
    m.a += 12;
    moveNormalize(&m, first);
  }
  // Slots from k on are free: k's segment ends its table there, later ones are empty.
  for (OldSegment *s = first;; s = s->next) {
    if (addrOf(s) < addrOf(k.s)) s->compactFrom = s->tableLow;
    else if (s == k.s) s->compactFrom = k.a;
    else s->compactFrom = s->tableHigh;
    if (s == last) break;
  }
}

static void compactObjectTables() {
  OldSegment *first = permJoined ? firstOldSegment->next : firstOldSegment;
  if (permJoined) compactTablesOf(firstOldSegment, firstOldSegment);
  if (first) compactTablesOf(first, lastOldSegment);
}

static void forwardTableClassWords() {
  for (OldSegment *s = firstOldSegment; s; s = s->next)
    for (uint32_t a = s->compactFrom + 12; a <= s->tableHigh; a += 12) followForwarded(&headerOf(a)->klass);
}

// Moves threaded bodies of the segments after s, from the last backwards,
// to s's data top while they fit below its limit; a body that does not fit
// stays threaded for its own segment's slide, and the walk goes on while at
// least min words of room remain.
static void evacuateIntoSegment(OldSegment *s, OldSegment *last, uint32_t min) {
  uint32_t to = s->dataTop, limit = s->compactTo;
  for (OldSegment *src = last; src && src != s; src = src->prev) {
    for (uint32_t p = src->dataStart, top = src->dataTop; p < top;) {
      uint32_t w = words(p)[0];
      if (isFreeTag(w)) {
        p += 4 * chunkWords(w);
        continue;
      }
      ObjectHeader *h = headerOf(w);
      uint32_t n = threadedBodyWords(h);
      if (n <= (limit - to) / 4) {
        memcpy(words(to) + 1, words(p) + 1, 4 * (n - 1));
        unthreadAt(h, to);
        forwardSlots(h);
        tagFreeChunk(p, n);
        to += 4 * n;
      } else if ((limit - to) / 4 < min) {
        s->dataTop = to;
        return;
      }
      p += 4 * n;
    }
  }
  s->dataTop = to;
}

void compactOldSpace(int includePerm) {
  tagFreeChunks(includePerm);
  freeHeaderList = 0;
  freeHeaderCount = 0;
  oldRtThreadForCompaction();
  compactObjectTables();
  forwardTableClassWords();
  rtStorage = rtArray;
  followForwarded(&rtStorage);
  for (OldSegment *s = firstOldSegment; s; s = s->next) {
    slideSegment(s, true);
    if (!(permJoined && s == firstOldSegment)) evacuateIntoSegment(s, lastOldSegment, EvacuateMinRoomWords);
  }
  for (OldSegment *s = firstOldSegment; s; s = s->next) s->tableLow = s->compactFrom;
  sysOopRelocate(1);
  rtRebase(1);
  oldRtFollowForwarded(1);
  resetFinalizationCursors(1);
}
