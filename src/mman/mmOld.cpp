// Old space: segments, free lists, the size tree, body and header
// allocation, growing and cutting bodies, segment growth and release.
#include "mmOld.h"
#include "ntmemory.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmScavenge.h"
#include "mmSpaces.h"
#include "mmSysOop.h"
#include "exError.h"
#include "vmInterrupt.h"
#include <cstring>

// Manages old space as an address-ordered list of segments, with bodies growing up and headers
// growing down towards each other. allocOldData looks for a body in the exact lists, then in the
// size tree, and only then carves it from the current segment, letting oldSegmentChoose switch
// segments when room is short. allocOldObject and growObject build on it, and freed bodies return
// through addFreeBlock, freed headers through pushFreeHeader. All of them share the list heads,
// bitmap and counters defined here, which must change together. The rest adds and releases
// segments, joins perm space to the list, and saves and relocates the free lists for a snapshot.
OldSegment *firstOldSegment, *lastOldSegment, *currentOldSegment;
uint32_t freeLists[OldFreeListCount + 1];
uint64_t freeListBitmap;
uint32_t oldFreeWords;
uint32_t freeChunkCount;
uint32_t freeHeaderList;
uint32_t freeHeaderCount;
uint32_t oldSpaceReserve;
uint32_t lowSpaceLimit;
uint32_t permJoined;
uint32_t freeListHeadsChunk;
OldAllocStats oldAllocStats;

static inline uint32_t *words(uint32_t a) { return reinterpret_cast<uint32_t *>((uintptr_t)a); }
static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }

void oldResetAllocStats() { oldAllocStats = {}; }

// Tree nodes: word 0 size x 4 + 3, 1 chain of equal sizes, 2 smaller, 3 larger, 4 parent.
enum { TreeSize = 0, TreeChain = 1, TreeSmaller = 2, TreeLarger = 3, TreeParent = 4 };
static inline uint32_t treeSize(uint32_t node) { return words(node)[TreeSize] >> 2; }

// Needs a chunk of at least five words for the node fields, which holds because smaller blocks go
// to the exact lists. A chunk of 70 words stores 283 in word 0, and treeSize shifts that back to
// 70.
void addFreeChunk(uint32_t chunk, uint32_t k) {
  uint32_t *w = words(chunk);
  w[TreeSize] = k * 4 + 3;
  uint32_t node = freeTree(), parent = 0;
  int side = TreeSmaller;
  while (node) {
    uint32_t nk = treeSize(node);
    if (nk == k) {
      // A chunk of a size already present goes in right behind the node, so no tree link changes.
      // Its smaller, larger and parent words stay unset and must not be read while it is on a
      // chain.
      w[TreeChain] = words(node)[TreeChain];
      words(node)[TreeChain] = chunk;
      return;
    }
    parent = node;
    side = k < nk ? TreeSmaller : TreeLarger;
    node = words(node)[side];
  }
  w[TreeChain] = w[TreeSmaller] = w[TreeLarger] = 0;
  w[TreeParent] = parent;
  if (parent) words(parent)[side] = chunk; else freeTree() = chunk;
}

// Puts a block on its list or the tree without counting it.
static void linkFreeBlock(uint32_t block, uint32_t n) {
  if (n == 0) return;
  if (n <= OldFreeListCount) {
    // The link occupies word 0, so even a one-word block can be listed.
    words(block)[0] = freeLists[n];
    freeLists[n] = block;
    freeListBitmap |= 1ull << (n - 1);
  } else {
    addFreeChunk(block, n);
  }
}

void addFreeBlock(uint32_t block, uint32_t n) {
  if (n == 0) return;
  linkFreeBlock(block, n);
  oldFreeWords += n;
  freeChunkCount++;
}

void pushFreeHeader(ObjectHeader *h) {
  h->klass = 0;
  // While a header is free its dataPtr is the list link, so whoever takes it must reset that
  // field.
  h->dataPtr = freeHeaderList;
  freeHeaderList = addrOf(h);
  freeHeaderCount++;
}

// Puts y, which may be 0, where x hangs. Only the link from above and y's parent change; y's
// children are the caller's business.
static void treeReplace(uint32_t x, uint32_t y) {
  uint32_t parent = words(x)[TreeParent];
  if (!parent) freeTree() = y;
  else if (words(parent)[TreeSmaller] == x) words(parent)[TreeSmaller] = y;
  else words(parent)[TreeLarger] = y;
  if (y) words(y)[TreeParent] = parent;
}

// Takes a chunk from a node: the first of its chain, else the node itself.
static uint32_t treeTake(uint32_t x) {
  uint32_t *w = words(x);
  if (w[TreeChain]) {
    // Taking from the chain is preferred because the tree then keeps its shape.
    uint32_t c = w[TreeChain];
    w[TreeChain] = words(c)[TreeChain];
    return c;
  }
  if (!w[TreeSmaller]) {
    treeReplace(x, w[TreeLarger]);
  } else if (!w[TreeLarger]) {
    treeReplace(x, w[TreeSmaller]);
  } else {
    // With two children, the smallest node s of the larger side takes x's place. If 100 has
    // children 80 and 150, and 150 has the smaller child 120, then 120 moves up and its own larger
    // subtree becomes the smaller side of 150.
    uint32_t s = w[TreeLarger];
    while (words(s)[TreeSmaller]) s = words(s)[TreeSmaller];
    // When s is the direct larger child it keeps its own larger subtree; relinking it here would
    // make s its own child.
    if (words(s)[TreeParent] != x) {
      uint32_t p = words(s)[TreeParent];
      words(p)[TreeSmaller] = words(s)[TreeLarger];
      if (words(s)[TreeLarger]) words(words(s)[TreeLarger])[TreeParent] = p;
      words(s)[TreeLarger] = w[TreeLarger];
      words(w[TreeLarger])[TreeParent] = s;
    }
    words(s)[TreeSmaller] = w[TreeSmaller];
    words(w[TreeSmaller])[TreeParent] = s;
    treeReplace(x, s);
  }
  return x;
}

// The exact node of n words, else the last node of the search path when it
// holds at least n words, else 0.
static uint32_t treeSearch(uint32_t n) {
  uint32_t node = freeTree(), last = 0;
  while (node) {
    last = node;
    uint32_t nk = treeSize(node);
    if (nk == n) return node;
    node = words(node)[n < nk ? TreeSmaller : TreeLarger];
  }
  return last && treeSize(last) >= n ? last : 0;
}

// Probes exact lists n, 2n, 3n ... then n+1 ... 64; 0 when none holds a chunk.
// Each ascending run stops once the bitmap shows no list at or above k.
static uint32_t probeExactLists(uint32_t n, uint32_t *found) {
  for (int phase = 0; phase < 2; phase++) {
    // For n = 3 the first pass tries 3, 6, 9 up to 63, and the second 4, 5, 6 up to 64. Multiples
    // come first, so a split leaves a remainder that is again a multiple of n.
    uint32_t k = phase == 0 ? n : n + 1, step = phase == 0 ? n : 1;
    for (; k <= OldFreeListCount; k += step) {
      if (freeListBitmap < (1ull << (k - 1))) break;
      oldAllocStats.probes++;
      if (!(freeListBitmap & (1ull << (k - 1)))) continue;
      uint32_t c = freeLists[k];
      if (c) {
        // The bitmap bit stays set even if this empties the list. A set bit therefore only means
        // that the list may hold something, while a clear bit means it is empty.
        freeLists[k] = words(c)[0];
        *found = k;
        return c;
      }
      // The bit was left over from an earlier removal; clearing it here spares later probes.
      freeListBitmap &= ~(1ull << (k - 1));
    }
  }
  return 0;
}

void lowSpaceCheck() {
  if (scavengeInProgress || lowSpaceLimit == 0) return;
  // Sums are done in words and in 64 bits, so they cannot wrap; lowSpaceLimit is in bytes, hence
  // the division. The cheap test on the current segment comes first, and the walk over the
  // segments happens only when it fails.
  uint64_t r = oldSegmentRoom(currentOldSegment), reserve = oldSpaceReserve, want = lowSpaceLimit / 4;
  if (r >= reserve && r + oldFreeWords >= want + reserve) return;
  if (oldSegmentWithRoomFor(oldSpaceReserve) && oldSpaceFreeWords() >= want) return;
  vmInterruptSet(InterruptLowSpace);
}

uint32_t allocOldData(uint32_t n, bool mayUseReserve) {
  if (n == 0) reportError("allocOldData slots == 0", 17408, __FILE__, __LINE__);
  uint32_t chunk = 0, k = 0;
  if (n <= OldFreeListCount) chunk = probeExactLists(n, &k);
  if (!chunk) {
    uint32_t node = treeSearch(n);
    if (node) {
      k = treeSize(node);
      chunk = treeTake(node);
    } else {
      oldAllocStats.treeMisses++;
    }
  }
  uint32_t body;
  if (chunk) {
    // The front is used and the rest goes back: taking 4 words from a chunk of 10 puts 6 words,
    // starting 16 bytes in, on list 6. One chunk went and one came, so freeChunkCount stays and
    // only oldFreeWords drops, by 4.
    if (k > n) {
      linkFreeBlock(chunk + 4 * n, k - n);
      oldAllocStats.splits++;
    } else {
      freeChunkCount--;
      oldAllocStats.exactHits++;
    }
    oldFreeWords -= n;
    body = chunk;
  } else {
    // The reserve is held against segment room only; a chunk from the lists or the tree is used
    // regardless of mayUseReserve.
    uint64_t need = (uint64_t)n + (mayUseReserve ? 0 : oldSpaceReserve);
    if (need > oldSegmentRoom(currentOldSegment) && !oldSegmentChoose(n, mayUseReserve)) return 0;
    // currentOldSegment must be read again here, since oldSegmentChoose may have switched it.
    body = currentOldSegment->dataTop;
    currentOldSegment->dataTop += 4 * n;
  }
  lowSpaceCheck();
  oldAllocStats.bytesAllocated += 4ull * n;
  return body;
}

int oldSegmentChoose(uint32_t n, bool mayUseReserve) {
  uint64_t need = (uint64_t)n + (mayUseReserve ? 0 : oldSpaceReserve);
  if (currentOldSegment && need <= oldSegmentRoom(currentOldSegment)) return 1;
  OldSegment *best = nullptr;
  for (OldSegment *s = firstOldSegment; s; s = s->next) {
    if (permJoined && s == firstOldSegment) continue;
    uint32_t room = oldSegmentRoom(s);
    // Picks the tightest segment whose room is strictly more than n, to keep the large ones whole.
    if (room > n && (!best || room < oldSegmentRoom(best))) best = s;
  }
  if (!best) return 0;
  // The reserve may lie in another segment. With n = 100 and a reserve of 1000, a best segment
  // with room 150 is accepted if some other segment has more than 1000 words of room.
  if (!mayUseReserve) {
    bool ok = false;
    for (OldSegment *s = firstOldSegment; s && !ok; s = s->next)
      ok = oldSegmentRoom(s) > (s == best ? need : (uint64_t)oldSpaceReserve);
    if (!ok) return 0;
  }
  currentOldSegment = best;
  return 1;
}

int oldSegmentWithRoomFor(uint32_t n) {
  for (OldSegment *s = firstOldSegment; s; s = s->next)
    if (oldSegmentRoom(s) >= n) return 1;
  return 0;
}

// Takes a header: a recycled one, else the slot at the current table low.
static ObjectHeader *takeOldHeader(bool mayUseReserve) {
  if (freeHeaderList) {
    ObjectHeader *h = headerOf(freeHeaderList);
    freeHeaderList = h->dataPtr;
    freeHeaderCount--;
    return h;
  }
  // Three words are one 12-byte header. The choice may switch the current segment, so tableLow is
  // read afterwards.
  if (!oldSegmentChoose(3, mayUseReserve)) return nullptr;
  ObjectHeader *h = headerOf(currentOldSegment->tableLow);
  currentOldSegment->tableLow -= 12;
  return h;
}

// A body above SizeInlineMax gets one extra word in front for its byte size. For inline sizes the
// bytes are just rounded up, so 10 bytes take 3 words.
static inline uint32_t bodyWordsFor(uint64_t bytes) { return (uint32_t)((bytes + 3) / 4) + (bytes > SizeInlineMax ? 1 : 0); }

static void setBodyAndSize(ObjectHeader *h, uint32_t block, uint32_t bytes) {
  if (bytes > SizeInlineMax) {
    words(block)[0] = bytes;
    // dataPtr skips the size word, so the block to free later starts 4 bytes below it.
    h->dataPtr = block + 4;
    setSizeCode(h, SizeExtended);
  } else {
    h->dataPtr = bytes ? block : 0;
    setSizeCode(h, bytes);
  }
}

oop allocOldObject(oop cls, uint32_t byteSize, uint32_t flags, uint32_t fill, bool mayUseReserve) {
  ObjectHeader *h = takeOldHeader(mayUseReserve);
  if (!h) return 0;
  h->klass = cls;
  h->flags = flags & ~FlagSizeMask;
  if (addrOf(h) >= sweepCursor) h->flags |= FlagIsMarked;
  // A recycled header still holds its free-list link here, which must not pass for a body if the
  // allocation below fails.
  h->dataPtr = 0;
  oldAllocStats.objectsAllocated++;
  if (incGCState == IncGCSweeping) {
    incGCStats.objectsAllocatedSweeping++;
    incGCStats.bytesAllocatedSweeping += byteSize;
  }
  uint32_t block = 0, blockWords = 0;
  bool failed = false;
  if (byteSize) {
    blockWords = bodyWordsFor(byteSize);
    block = allocOldData(blockWords, mayUseReserve);
    failed = block == 0;
  }
  if (!failed) {
    setBodyAndSize(h, block, byteSize);
    // A fill of 1 leaves the body uninitialised. Other values are stored word by word, so padding
    // after an odd byte size is filled too.
    if (byteSize && fill != 1) {
      uint32_t *p = words(h->dataPtr);
      for (uint32_t i = 0, n = (byteSize + 3) / 4; i < n; i++) p[i] = fill;
    }
    bool fillIsNew = (flags & FlagHasPtrs) && isPointerOop(fill) && isNewAddress(fill);
    // An old object whose class or slots refer to new space must be in the remembered table; if it
    // cannot be entered, the whole allocation is undone.
    if ((isPointerOop(cls) && isNewAddress(cls)) || fillIsNew) failed = !rememberInRT(addrOf(h));
  }
  if (!failed) return addrOf(h);
  // Frees from block rather than dataPtr, so that the size word of a large body goes back with it.
  // Without a block the count is 0 and nothing happens.
  addFreeBlock(block, block ? blockWords : 0);
  h->dataPtr = 0;
  setSizeCode(h, 0);
  // Only an unmarked header outside the remembered table can be recycled. Otherwise it stays
  // behind as an empty byte array, a valid object without pointers.
  if (!(h->flags & (FlagIsMarked | FlagInRt))) {
    pushFreeHeader(h);
  } else {
    h->klass = sysOops[SysOopByteArrayClass];
    h->flags &= ~FlagHasPtrs;
    storeCheck(addrOf(h), h->klass);
  }
  return 0;
}

// Whether a header's body is an ordinary old-space block (not perm, large or fixed).
static bool bodyIsOldBlock(const ObjectHeader *h) {
  return h->dataPtr && sizeCode(h) <= SizeExtended && isOldAddress(h->dataPtr);
}

// Answers the number of words added, or 0 with the body unchanged. Accepts anything from want down
// to min.
uint32_t growObject(oop obj, uint32_t want, uint32_t min) {
  ObjectHeader *h = headerOf(obj);
  uint32_t code = sizeCode(h);
  // A new object never gets an old body, even when its body is empty.
  if (code == SizeLarge || code == SizeFixed || isNewAddress(obj) || (h->dataPtr && isNewAddress(h->dataPtr))) return 0;
  if (isPermAddress(obj) && !rememberInOldRt(obj)) return 0;
  uint32_t oldWords = h->dataPtr ? slotCount(h) : 0;
  uint64_t step = want > min ? (want - min) / 20 : 0;
  if (step < 25) step = 25;
  uint64_t grown = 0;
  uint32_t block = 0;
  // Each failed try asks for less. With want 1000 and min 100 the step is 45, giving 1000, 955,
  // 910 and so on down to 100, which is the last try.
  for (uint64_t add = want;; add = add >= min + step ? add - step : min) {
    if (add < min) add = min;
    uint64_t newWords = oldWords + add;
    if (newWords * 4 <= 0xFFFFFFFFull) {
      block = allocOldData(bodyWordsFor(newWords * 4), true);
      if (block) {
        grown = add;
        break;
      }
    }
    if (add == min) return 0;
  }
  uint32_t newWords = oldWords + (uint32_t)grown;
  uint32_t *to = words(newWords * 4 > SizeInlineMax ? block + 4 : block);
  if (oldWords) memcpy(to, words(h->dataPtr), 4 * oldWords);
  uint32_t filler = hasPointers(h) ? sysOops[SysOopNil] : 0;
  for (uint32_t i = oldWords; i < newWords; i++) to[i] = filler;
  if (h->dataPtr) {
    // The old block is released only after the copy, because freeing writes links into it, and
    // before setBodyAndSize, which replaces the pointer and size it is found by.
    uint32_t from = bodyPtr(h), fromWords = bodyWordsFor(byteSize(h));
    if (isOldAddress(h->dataPtr)) addFreeBlock(from, fromWords);
    else freePermChunk(from, fromWords);
  }
  setBodyAndSize(h, block, newWords * 4);
  return (uint32_t)grown;
}

uint32_t freeObjectBodyTail(oop obj, uint32_t cut, uint32_t min) {
  ObjectHeader *h = headerOf(obj);
  if (!bodyIsOldBlock(h)) return 0;
  uint32_t slots = slotCount(h);
  if (slots < min) return 0;
  if (cut > slots) cut = slots;
  if (cut == 0) return 0;
  bool wasExtended = sizeCode(h) == SizeExtended;
  uint32_t keep = slots - cut, newBytes = keep * 4;
  // Cutting 30 of 100 slots frees 30 words starting 280 bytes into the body; the slots that stay
  // do not move.
  addFreeBlock(h->dataPtr + 4 * keep, cut);
  if (newBytes > SizeInlineMax) {
    words(h->dataPtr)[-1] = newBytes;
  } else {
    // A body that shrinks to an inline size no longer needs its size word, which becomes a free
    // chunk of one word.
    if (wasExtended) addFreeBlock(h->dataPtr - 4, 1);
    setSizeCode(h, newBytes);
    if (newBytes == 0) h->dataPtr = 0;
  }
  return cut;
}

uint32_t segmentRegionAbovePerm(uint64_t bytes, uint32_t *token) {
  if (bytes > 0xFFFFF000ull) return 0;
  for (int tries = 0; tries < 16; tries++) {
    bool placed = false;
    uint32_t size = 0;
    uint32_t r = allocateAlignedRegion((uint32_t)bytes, true, permSpaceEnd, 4096, MemAccessRead | MemAccessWrite, &placed, &size);
    if (!r) return 0;
    if (size < bytes) size = (uint32_t)bytes;
    size &= ~3u;
    // The size was rounded down to a multiple of 4, leaving bit 0 free for the flag: 4096 bytes
    // with their own reservation give 4097.
    uint32_t t = size | (placed ? 1 : 0);
    if (r >= permSpaceEnd) {
      *token = t;
      return r;
    }
    // A region below permSpaceEnd is of no use here, so it is returned and another is tried, 16
    // times at most.
    segmentRegionGiveBack(r, t);
  }
  return 0;
}

void segmentRegionGiveBack(uint32_t address, uint32_t token) {
  freeRegion(address, segmentRegionBytes(token), (token & 1) != 0);
}

// Data and table both start empty. For 1000 words, data begins at byte 36 and the top header slot
// is at byte 3988, so the room is 991 words, all but the descriptor.
void oldSegmentInit(OldSegment *s, uint32_t nWords, uint32_t region) {
  uint32_t a = addrOf(s);
  *s = {nullptr, nullptr, a + 4 * OldSegmentWords, a + 4 * OldSegmentWords, a + 4 * nWords - 12, a + 4 * nWords - 12, 0, 0, region};
}

void oldSpaceInit(OldSegment *s) {
  s->next = s->prev = nullptr;
  firstOldSegment = lastOldSegment = currentOldSegment = s;
  memset(freeLists, 0, sizeof freeLists);
  freeListBitmap = 0;
  oldFreeWords = freeChunkCount = 0;
  freeHeaderList = freeHeaderCount = 0;
  permJoined = 0;
  freeListHeadsChunk = 0;
  oldResetAllocStats();
}

static void linkOldSegment(OldSegment *seg) {
  OldSegment *after = nullptr;
  // Stops before the first segment at a higher address, which keeps the list sorted.
  for (OldSegment *s = firstOldSegment; s && s < seg; s = s->next) after = s;
  seg->prev = after;
  seg->next = after ? after->next : firstOldSegment;
  if (seg->next) seg->next->prev = seg; else lastOldSegment = seg;
  if (after) after->next = seg; else firstOldSegment = seg;
}

// Leaves currentOldSegment alone; the callers have to move it off the removed segment.
static void unlinkOldSegment(OldSegment *seg) {
  if (seg->prev) seg->prev->next = seg->next; else firstOldSegment = seg->next;
  if (seg->next) seg->next->prev = seg->prev; else lastOldSegment = seg->prev;
  seg->next = seg->prev = nullptr;
}

int addOldSegment(uint64_t n) {
  if (n < 1) return 1;
  uint32_t token;
  // The 8 extra bytes leave two words beyond n, since oldSegmentChoose wants strictly more room
  // than asked for. For n = 1000 that is 4044 bytes, and a region of that size has room for 1002
  // words.
  uint32_t r = segmentRegionAbovePerm((n + OldSegmentWords) * 4 + 8, &token);
  if (!r) return 0;
  OldSegment *seg = reinterpret_cast<OldSegment *>((uintptr_t)r);
  oldSegmentInit(seg, segmentRegionBytes(token) / 4, token);
  linkOldSegment(seg);
  return 1;
}

static bool oldSegmentIsEmpty(const OldSegment *s) {
  // A region token of 0 rules out segments that must not be given back, such as the joined perm
  // segment.
  return s->region != 0 && s->dataTop - s->dataStart < 4 && s->tableLow == s->tableHigh;
}

uint64_t releaseEmptyOldSegments(uint64_t wanted) {
  uint32_t m = oldSpaceReserve > 100000 ? oldSpaceReserve : 100000;
  OldSegment *b = nullptr, *k = nullptr;
  for (OldSegment *s = firstOldSegment; s; s = s->next) {
    uint32_t room = oldSegmentRoom(s);
    if (room < m) continue;
    if (!oldSegmentIsEmpty(s) && (!k || (b && room < oldSegmentRoom(b)))) k = s;
    if (!b || room < oldSegmentRoom(b)) b = s;
  }
  // One segment with at least m words of room is kept, preferably one already in use. If there is
  // none, nothing is released.
  OldSegment *keeper = k ? k : b;
  if (!keeper) return 0;
  // The current segment might be among those released, while the first is never a candidate
  // because the loop starts behind it.
  currentOldSegment = firstOldSegment;
  uint64_t released = 0;
  for (OldSegment *s = firstOldSegment->next; s && released < wanted;) {
    // The link must be read now, as the descriptor disappears with its region.
    OldSegment *next = s->next;
    if (s != keeper && oldSegmentIsEmpty(s) && !incGCHoldsSegment(s)) {
      uint32_t token = s->region;
      unlinkOldSegment(s);
      released += segmentRegionBytes(token) / 4;
      segmentRegionGiveBack(addrOf(s), token);
    }
    s = next;
  }
  return released;
}

void joinPermToOldSpace() {
  if (permJoined || !permPresent) return;
  // The descriptor is laid over the nine words just below the perm data. The bounds are copied
  // into it before perm space is reset to empty.
  OldSegment *seg = reinterpret_cast<OldSegment *>((uintptr_t)(permDataStart - 4 * OldSegmentWords));
  *seg = {firstOldSegment, nullptr, permDataStart, permDataEnd, permTableLow, permTableHigh, 0, 0, 0};
  if (firstOldSegment) firstOldSegment->prev = seg; else lastOldSegment = currentOldSegment = seg;
  firstOldSegment = seg;
  uint32_t start = permDataStart;
  permSpaceEmptyAt(start - 4);
  permSpaceEnd = start;
  permJoined = 1;
}

void splitPermFromOldSpace() {
  if (!permJoined) return;
  OldSegment *seg = firstOldSegment;
  unlinkOldSegment(seg);
  if (currentOldSegment == seg) currentOldSegment = firstOldSegment;
  // The bounds come back from the descriptor, so allocations made while joined are kept.
  permDataStart = seg->dataStart;
  permDataEnd = seg->dataTop;
  permTableLow = seg->tableLow;
  permTableHigh = seg->tableHigh;
  permSpaceEnd = seg->tableHigh + 12;
  permJoined = 0;
}

uint32_t saveFreeListHeads() {
  // 70 words are the 5 node words plus the 65 heads. Following the larger links leads to a big
  // enough chunk if the tree has one.
  uint32_t node = freeTree();
  while (node && treeSize(node) < 70) node = words(node)[TreeLarger];
  if (!node) {
    node = allocOldData(70, true);
    if (!node) return 0;
    // The new chunk goes back as free space before the heads are copied, so the saved heads
    // already account for it.
    addFreeBlock(node, 70);
  }
  memcpy(words(node) + 5, freeLists, sizeof freeLists);
  freeListHeadsChunk = node;
  return node;
}

// Relocates the links of the tree below node (and their chains), walking
// back up through the already relocated parent links.
static void relocateTree(uint32_t (*relocate)(uint32_t)) {
  uint32_t node = freeTree();
  if (!node) return;
  auto fix = [&](uint32_t n) {
    uint32_t *w = words(n);
    for (int i = TreeChain; i <= TreeParent; i++)
      if (w[i]) w[i] = relocate(w[i]);
    for (uint32_t c = w[TreeChain]; c; c = words(c)[TreeChain])
      if (words(c)[TreeChain]) words(c)[TreeChain] = relocate(words(c)[TreeChain]);
  };
  // A node's links are relocated when it is first reached, so its parent link can be used to climb
  // back without a stack. The variable from tells which neighbour the walk came from: the parent,
  // the smaller side or the larger side.
  fix(node);
  uint32_t from = 0;
  while (node) {
    uint32_t *w = words(node);
    if (from == w[TreeParent] && w[TreeSmaller]) {
      from = node;
      node = w[TreeSmaller];
      fix(node);
    } else if ((from == w[TreeParent] || from == w[TreeSmaller]) && w[TreeLarger]) {
      from = node;
      node = w[TreeLarger];
      fix(node);
    } else {
      from = node;
      node = w[TreeParent];
    }
  }
}

void restoreFreeListHeads(uint32_t chunk, uint32_t (*relocate)(uint32_t)) {
  memcpy(freeLists, words(chunk) + 5, sizeof freeLists);
  freeListHeadsChunk = chunk;
  freeListBitmap = 0;
  if (relocate) {
    // Heads first, including the tree root at 0, because the walks along the lists and the tree
    // start from relocated heads.
    for (uint32_t k = 0; k <= OldFreeListCount; k++)
      if (freeLists[k]) freeLists[k] = relocate(freeLists[k]);
    for (uint32_t k = 1; k <= OldFreeListCount; k++)
      for (uint32_t c = freeLists[k]; c; c = words(c)[0])
        if (words(c)[0]) words(c)[0] = relocate(words(c)[0]);
    relocateTree(relocate);
  }
  // The bitmap is not saved but rebuilt from the heads; entry 0 is the tree and has no bit.
  for (uint32_t k = 1; k <= OldFreeListCount; k++)
    if (freeLists[k]) freeListBitmap |= 1ull << (k - 1);
}

uint32_t oldSpaceRoomWords() {
  uint32_t n = 0;
  for (OldSegment *s = firstOldSegment; s; s = s->next) n += oldSegmentRoom(s);
  return n;
}

uint32_t oldSpaceDataWords() {
  uint32_t n = 0;
  for (OldSegment *s = firstOldSegment; s; s = s->next) n += (s->dataTop - s->dataStart) / 4;
  return n;
}

// Counts used header slots, including freed ones waiting on freeHeaderList, since freeing does not
// raise tableLow.
uint32_t oldSpaceOTEntries() {
  uint32_t n = 0;
  for (OldSegment *s = firstOldSegment; s; s = s->next) n += (s->tableHigh - s->tableLow) / 12;
  return n;
}

uint32_t oldSegmentCount() {
  uint32_t n = 0;
  for (OldSegment *s = firstOldSegment; s; s = s->next) n++;
  return n;
}

OldSegment *oldSegmentForAddress(uint32_t address) {
  for (OldSegment *s = firstOldSegment; s; s = s->next)
    if (address >= s->dataStart && address <= s->tableHigh) return s;
  return nullptr;
}

// tableLow itself is excluded because it is the next free slot, not a header in use.
OldSegment *oldSegmentForOTE(uint32_t address) {
  for (OldSegment *s = firstOldSegment; s; s = s->next)
    if (address > s->tableLow && address <= s->tableHigh) return s;
  return nullptr;
}

void oldSpacePrintSegments(FILE *stream) {
  fprintf(stream, "current 0x%lx first 0x%lx last 0x%lx\n", (unsigned long)addrOf(currentOldSegment),
          (unsigned long)addrOf(firstOldSegment), (unsigned long)addrOf(lastOldSegment));
  for (OldSegment *s = firstOldSegment; s; s = s->next)
    fprintf(stream, "seg 0x%lx prev 0x%lx next 0x%lx\n\tbyte size: %ld, used: %ld, slots free: %ld, used ot: %ld\n",
            (unsigned long)addrOf(s), (unsigned long)addrOf(s->prev), (unsigned long)addrOf(s->next),
            (long)(s->tableHigh + 12 - s->dataStart), (long)(s->dataTop - s->dataStart), (long)oldSegmentRoom(s),
            (long)((s->tableHigh - s->tableLow) / 12));
}
