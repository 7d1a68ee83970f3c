// Code cache reclamation.  Every block carries an age mark (flags bits
// 16-18): 7 when allocated, bit 18 set again when a lookup answers it and
// for every nMethod with a frame when a reclamation starts, shifted right by
// one at every reclamation.  The freeing passes walk the hash chains least
// recently found first and free the blocks whose age under the pass's mask
// is 0; compaction then writes each survivor's displacement into its first
// code word, moves the frames' nMethod words and resume addresses, the
// lookup cache, the new-reference list, the hash chains and the code that
// depends on where blocks lie, and slides the blocks down over the holes.
#include "nmReclaim.h"
#include "nmHash.h"
#include "nmLookup.h"
#include "nmMap.h"
#include "nmPic.h"
#include "nmVerify.h"
#include "tProfile.h"
#include "tState.h"
#include "vmStack.h"
#include "vmFrame.h"
#include "mmSpaces.h"
#include "mmSysOop.h"
#include <cstring>

uint64_t nmFlushCount;
NMReclaimCursor nmReclaimCursor = {0, NMPicTable};

static inline NMethodHeader *blockAt(uint32_t a) { return reinterpret_cast<NMethodHeader *>((uintptr_t)a); }
static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }
static inline uint32_t readWord(uint32_t a) { uint32_t w; memcpy(&w, (const void *)(uintptr_t)a, 4); return w; }
static inline void writeWord(uint32_t a, uint32_t w) { memcpy((void *)(uintptr_t)a, &w, 4); }

static inline uint32_t ageOf(const NMethodHeader *b) { return (b->flags & NMAgeMask) >> NMAgeShift; }
static inline void setAge(NMethodHeader *b, uint32_t age) { b->flags = (b->flags & ~NMAgeMask) | age << NMAgeShift; }
static inline bool isPic(const NMethodHeader *b) { return (b->flags & NMFlagPic) != 0; }
static inline bool inBlockArea(uint32_t a) { return a >= nmZone.bottom && a < nmZone.free && !(a & 3); }
// While the cache is compacted: how far a used block moves.
static inline uint32_t displacementOf(const NMethodHeader *b) { return readWord(addrOf(b) + NM_CODE); }

// Calls fn for every used block, bottom up; fn may free the block it is given.
template <typename Fn>
static void forEachUsedBlock(Fn fn) {
  for (uint32_t p = nmZone.bottom; p < nmZone.free;) {
    NMethodHeader *b = blockAt(p);
    uint32_t size = nmBlockSize(b);
    if (size < 20) return;
    if (b->usedSize) fn(b);
    p += size;
  }
}

static uint32_t keepLive(uint32_t entry) { return blockAt(entry)->usedSize ? entry : 0; }

uint32_t nmFirstCodeWord(const NMethodHeader *nMethod) {
  uint32_t n = nmExtNumArgs(nMethod);
  uint32_t k = n < 2 ? n : 2;
  if (nmExtFrameSize(nMethod) == 0) return tStubs.firstCodeWord[6];
  return (nMethod->flags & NMFlagHasPrim) ? tStubs.firstCodeWord[k] : tStubs.firstCodeWord[3 + k];
}

// The nMethod a frame runs, when it is a used block of the cache.
static NMethodHeader *frameBlock(uint32_t fp) {
  uint32_t nm = memWord(fp + FRAME_NMETHOD) & ~3u;
  return inBlockArea(nm) && blockAt(nm)->usedSize ? blockAt(nm) : nullptr;
}

static void markFrame(uint32_t fp, uint32_t) {
  if (NMethodHeader *nm = frameBlock(fp)) nm->flags |= NMAgeLookedUp;
}

static void reverseChains() {
  for (NMHashTable &t : nmHashTables)
    for (uint32_t i = 0; i <= t.mask; i++) {
      uint32_t reversed = 0;
      for (uint32_t p = t.buckets[i]; p;) {
        uint32_t next = blockAt(p)->link;
        blockAt(p)->link = reversed;
        reversed = p;
        p = next;
      }
      t.buckets[i] = reversed;
    }
}

// One pass of 256 steps per table from the cursor, tables 5 down to 0 in
// each step of the bucket counter: frees the chained blocks whose age under
// mask is 0 until freed reaches n; answers freed.
static uint32_t freeAged(uint32_t n, uint32_t mask, uint32_t freed) {
  NMReclaimCursor &c = nmReclaimCursor;
  for (uint32_t step = 0; step < 256 * NMTableCount; step++) {
    NMHashTable &t = nmHashTables[c.table];
    uint32_t *link = &t.buckets[c.bucket & t.mask];
    while (*link) {
      NMethodHeader *b = blockAt(*link);
      if (b->usedSize && (ageOf(b) & mask)) {
        link = &b->link;
        continue;
      }
      *link = b->link;
      b->link = 0;
      if (b->usedSize) {
        freed += b->usedSize;
        nmFree(b);
      }
      if (freed >= n) return freed;
    }
    if (c.table == 0) {
      c.table = NMPicTable;
      c.bucket++;
    } else {
      c.table--;
    }
  }
  return freed;
}

// The passes with masks 7, 6 and 4 (mask 15: one pass that frees age 0),
// then the PIC table rid of PICs whose first target went.
static void freeOld(uint32_t n, uint32_t mask) {
  reverseChains();
  uint32_t freed = 0;
  for (;;) {
    freed = freeAged(n, mask, freed);
    if (freed >= n || mask == 4 || mask == 15) break;
    mask = (mask & 3) * 2;
  }
  reverseChains();
  picPurge(0);
}

// A doesNotUnderstand: nMethod that died is looked up again at the next send.
static bool forgetDeadMnu(NMethodHeader *pic) {
  if (picIsOpen(pic) || !(pic->flags & (NMFlagPicMnu | NMFlagPicMnuOld))) return false;
  uint32_t m = readWord(addrOf(pic) + PICMnuWordOffset);
  if (m <= 1 || blockAt(m)->usedSize) return false;
  writeWord(addrOf(pic) + PICMnuWordOffset, 0);
  return true;
}

void picPurge(int all) {
  bool patched = false;
  NMHashTable &t = nmHashTables[NMPicTable];
  for (uint32_t i = 0; i <= t.mask; i++) {
    uint32_t *link = &t.buckets[i];
    while (*link) {
      NMethodHeader *pic = blockAt(*link);
      bool hole = pic->usedSize == 0;
      if (!hole && all) patched |= forgetDeadMnu(pic);
      if (!hole && !picHasDeadTarget(pic, all)) {
        link = &pic->link;
        continue;
      }
      *link = pic->link;
      pic->link = 0;
      if (!hole) nmFree(pic);
    }
  }
  if (patched) codePatchHook();
}

// Every used block's first code word := its displacement; ages shift.
static void computeForwarding() {
  nmZone.compacting = 1;
  uint32_t d = 0;
  for (uint32_t p = nmZone.bottom; p < nmZone.free;) {
    NMethodHeader *b = blockAt(p);
    uint32_t size = nmBlockSize(b);
    if (b->usedSize) {
      writeWord(p + NM_CODE, d);
      setAge(b, ageOf(b) >> 1);
    } else {
      d -= size;
    }
    p += size;
  }
}

static void forwardFrame(uint32_t fp, uint32_t address) {
  NMethodHeader *nm = frameBlock(fp);
  if (!nm) return;
  uint32_t d = displacementOf(nm);
  uint32_t resume = memWord(address);
  // (a resume address outside the block is glue's, which stays)
  if (resume >= addrOf(nm) && resume < addrOf(nm) + nm->usedSize) memWord(address) = resume + d;
  memWord(fp + FRAME_NMETHOD) += d;
  if (nm->flags & NMFlagUnlinked) setAge(nm, 0);
}

static uint32_t forwardListEntry(uint32_t entry) {
  NMethodHeader *b = blockAt(entry);
  return b->usedSize ? entry + displacementOf(b) : 0;
}

static void forwardChains() {
  for (NMHashTable &t : nmHashTables)
    for (uint32_t i = 0; i <= t.mask; i++) {
      uint32_t *link = &t.buckets[i];
      while (*link) {
        NMethodHeader *b = blockAt(*link);
        if (b->usedSize) link = &b->link;
        else *link = b->link;
      }
      uint32_t p = t.buckets[i];
      if (p) t.buckets[i] = p + displacementOf(blockAt(p));
      while (p) {
        NMethodHeader *b = blockAt(p);
        uint32_t next = b->link;
        if (next) b->link = next + displacementOf(blockAt(next));
        p = next;
      }
    }
}

static void forwardTables() {
  LookupCacheEntry *cache = nmLookupCacheEntries();
  for (uint32_t i = 0; i < NMLookupCacheEntries; i++) {
    LookupCacheEntry &e = cache[i];
    if (!e.klass) continue;
    if (inBlockArea(e.nMethod) && blockAt(e.nMethod)->usedSize && !isPic(blockAt(e.nMethod)))
      e.nMethod += displacementOf(blockAt(e.nMethod));
    else
      e.klass = 0;
  }
  nmListFilter(forwardListEntry);
  forwardChains();
  forEachUsedBlock([](NMethodHeader *b) {
    if (isPic(b)) picRebuild(b);
    else nmRelocate(b);
  });
}

// Restores every first code word, then moves each run of used blocks down
// over the holes before it, with its profile counters while profiling.
static void slide() {
  forEachUsedBlock([](NMethodHeader *b) {
    if (isPic(b)) picRelocateEntry(b);
    else writeWord(addrOf(b) + NM_CODE, nmFirstCodeWord(b));
  });
  uint32_t to = nmZone.bottom;
  for (uint32_t p = nmZone.bottom; p < nmZone.free;) {
    if (!blockAt(p)->usedSize) {
      p += blockAt(p)->vmethod;
      continue;
    }
    uint32_t end = p;
    while (end < nmZone.free && blockAt(end)->usedSize) end += blockAt(end)->usedSize;
    if (to != p) {
      memmove((void *)(uintptr_t)to, (const void *)(uintptr_t)p, end - p);
      tProfileMoveCounters(to, p, end - p);
    }
    to += end - p;
    p = end;
  }
  tProfileClearCounters(to, nmZone.free);
  nmZone.free = to;
  nmZone.lowestHole = nmZone.bottom;
  nmZone.holes = 0;
  nmZone.compacting = 0;
}

void nmReclaim(uint32_t n) {
  stackForEachReturnPC(markFrame);
  if (n > 0) freeOld(n, 7);
  computeForwarding();
  stackForEachReturnPC(forwardFrame);
  forwardTables();
  slide();
  codePatchHook();
  nmVerifyIfAsked("reclamation");
}

int nmMakeRoom() {
  int64_t zone = nmZone.zoneSize;
  int64_t freeBytes = (int64_t)nmZone.holes + (nmZone.top - nmZone.free);
  int64_t want = zone / 3 > zone / 4 + nmZone.request ? zone / 3 : zone / 4 + nmZone.request;
  int64_t target = want - freeBytes;
  nmReclaim(target <= 0 ? 0 : target >= 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)target);
  NMethodHeader *b = nmAlloc(nmZone.request);
  if (!b) return 0;
  nmFree(b);
  return 1;
}

int nmFlushForSpace() {
  nmFlushCount++;
  return nmMakeRoom() || nmMakeRoom();
}

int nmFlushZone() {
  nmFlushCount++;
  nmZone.request = nmZone.zoneSize;
  return nmMakeRoom() || nmMakeRoom();
}

// The lookup cache must not answer a block that was freed.
static void emptyFreedCacheEntries() {
  LookupCacheEntry *cache = nmLookupCacheEntries();
  for (uint32_t i = 0; i < NMLookupCacheEntries; i++)
    if (cache[i].klass && !blockAt(cache[i].nMethod)->usedSize) cache[i].klass = 0;
}

void nmAfterScavenge() {
  if (nmScavengeNewRefs()) {
    picPurge(1);
    forEachUsedBlock([](NMethodHeader *b) {
      if (!isPic(b)) nmUnlinkSendsToFreed(b);
    });
    nmListFilter(keepLive);
    emptyFreedCacheEntries();
  }
  nmCleanLookupCache();
  nmVerifyIfAsked("scavenge");
}

static bool isMarkedOop(oop o) { return isPointerOop(o) && (headerOf(o)->flags & FlagIsMarked); }

bool nmSweepUnmarkedMethods() {
  bool any = false;
  forEachUsedBlock([&any](NMethodHeader *b) {
    oop s = b->selector;
    bool survives = isPic(b) ? isImmediate(s) || isMarkedOop(s)
                             : (s == 0 || isImmediate(s) || isMarkedOop(s)) && isMarkedOop(b->vmethod);
    if (!survives) {
      setAge(b, 0);
      any = true;
    } else if (ageOf(b) == 0) {
      setAge(b, 1);
    }
  });
  return any;
}

static bool isSpecialSelector(oop o) {
  oop table = sysOops[SysOopSpecialSelectors];
  if (!isPointerOop(table)) return false;
  ObjectHeader *h = headerOf(table);
  for (uint32_t i = 0; i + 1 < slotCount(h); i += 2)
    if (slotsOf(h)[i] == o) return true;
  return false;
}

bool nmInvalidateReferencing(oop object) {
  int withSends = isSpecialSelector(object);
  bool newObject = isPointerOop(object) && isNewAddress(object);
  bool any = false;
  forEachUsedBlock([&](NMethodHeader *b) {
    bool examined = !newObject || (b->flags & NMFlagHasNewRef);
    if (examined && nmReferences(b, object, withSends)) {
      setAge(b, 0);
      any = true;
    } else if (ageOf(b) == 0) {
      setAge(b, 1);
    }
  });
  return any;
}

// A frame never loses its code: a condemned block that still runs is kept.
static void spareFrame(uint32_t fp, uint32_t) {
  NMethodHeader *nm = frameBlock(fp);
  if (nm && ageOf(nm) == 0) setAge(nm, 1);
}

void nmFlushNewRefs(bool any) {
  stackForEachReturnPC(spareFrame);
  bool condemned = any;
  forEachUsedBlock([&condemned](NMethodHeader *b) {
    if (!isPic(b)) return;
    if (ageOf(b) != 0 && picIsReclaimable(b)) setAge(b, 0);
    if (ageOf(b) == 0) condemned = true;
  });
  forEachUsedBlock([&condemned](NMethodHeader *b) {
    if (isPic(b)) return;
    if (ageOf(b) == 0) condemned = true;
    else nmUnlinkSendsToAged(b);
  });
  if (condemned) {
    freeOld(nmZone.zoneSize, 15);
    emptyFreedCacheEntries();
  }
  nmListFilter(keepLive);
  nmVerifyIfAsked("freeing condemned code");
}

void nmFlushAll() {
  forEachUsedBlock([](NMethodHeader *b) {
    if (!isPic(b)) nmUnlinkAllSends(b);
  });
  forEachUsedBlock([](NMethodHeader *b) {
    if (isPic(b)) nmFree(b);
  });
  NMHashTable &t = nmHashTables[NMPicTable];
  for (uint32_t i = 0; i <= t.mask; i++) t.buckets[i] = 0;
  nmListFilter(keepLive);
  nmVerifyIfAsked("flushing all code");
}

static bool framesRunCode;
static void noteFrame(uint32_t fp, uint32_t) {
  if (frameBlock(fp)) framesRunCode = true;
}

void codeCacheEmpty() {
  if (!nmLookupCache) return;   // no zone laid out yet
  framesRunCode = false;
  stackForEachReturnPC(noteFrame);
  if (framesRunCode) {
    // Everything goes but the code that frames still run, which moves down.
    forEachUsedBlock([](NMethodHeader *b) { setAge(b, 0); });
    stackForEachReturnPC(markFrame);
    nmFlushAll();
    forEachUsedBlock([](NMethodHeader *b) {
      if (ageOf(b)) return;
      nmHashRemove(b);
      nmFree(b);
    });
    nmListFilter(keepLive);
    nmFlushLookupCache();
    nmReclaim(0);
    return;
  }
  nmFlushLookupCache();
  nmHashClear();
  nmZoneEmpty();
  nmVerifyIfAsked("emptying the code cache");
}
