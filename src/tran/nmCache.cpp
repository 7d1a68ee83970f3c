// Code cache layout: zone set-up, the block readers and the queries that
// tell whether an address is an nMethod.
#include "nmCache.h"
#include "exError.h"
#include "ntmemory.h"
#include <cstring>

NMethodZone nmZone;
uint32_t nmZoneBottom;
uint32_t nmLookupCache;

static void nmNoPatchHook() {}
void (*codePatchHook)() = nmNoPatchHook;


static inline uint32_t roundUp4(uint32_t a) { return (a + 3) & ~3u; }
static inline NMethodHeader *blockAt(uint32_t a) { return reinterpret_cast<NMethodHeader *>((uintptr_t)a); }

static int nmZoneProblem(const char *text, int line) {
  reportError(text, ErrorSeverityError | ErrorCauseVMBug, "nmalloc", line);
  return 0;
}

int nmZoneInit(uint32_t base, uint32_t size) {
  // The sum is kept in 64 bits so that a zone reaching the 4 GiB mark does not wrap round and pass
  // the size checks below.
  uint64_t end = (uint64_t)base + size;
  if (size < 3) return nmZoneProblem("N-method zone too small for the serialising stub", __LINE__);
  uint8_t *stub = reinterpret_cast<uint8_t *>((uintptr_t)base);
  // The bytes are an x86 short jump to the next instruction and a return, so the stub can be
  // called as a plain function. It becomes the patch hook only when ntAnswerTrue() answers
  // non-zero.
  stub[0] = 0xEB; stub[1] = 0x00; stub[2] = 0xC3;
  codePatchHook = nmNoPatchHook;
  if (ntAnswerTrue()) codePatchHook = reinterpret_cast<void (*)()>((uintptr_t)base);
  // With base 0x10000 the stub ends at 0x10003, the cache starts at 0x10004 and bottom becomes
  // 0x14004.
  uint32_t cache = roundUp4(base + 3);
  if ((uint64_t)cache + NMLookupCacheBytes > end) return nmZoneProblem("N-method zone too small for the lookup cache", __LINE__);
  uint32_t bottom = roundUp4(cache + NMLookupCacheBytes);
  if ((uint64_t)bottom + 24 > end) return nmZoneProblem("N-method zone too small", __LINE__);
  // The size checks are all passed by now, so a failed set-up leaves nmZone, nmZoneBottom and
  // nmLookupCache as they were.
  nmLookupCache = cache;
  memset(reinterpret_cast<void *>((uintptr_t)cache), 0, NMLookupCacheBytes);
  nmZoneBottom = bottom;
  nmZone = NMethodZone{};
  nmZone.bottom = bottom;
  nmZone.end = (uint32_t)end;
  // Top is the last word boundary strictly below end: an end of 0x20000 gives 0x1FFFC.
  nmZone.top = (uint32_t)((end - 1) & ~3ull);
  nmZone.zoneSize = (uint32_t)(end - bottom);
  nmZone.lowBound = bottom;
  nmZone.highBound = nmZone.zoneLimit = nmZone.top - 1;
  nmZoneEmpty();
  return 1;
}

// Needs bottom and top to be set. Only the zone's own pointers are reset; the hash chains and the
// lookup cache keep their old addresses until nmHashClear() and nmFlushLookupCache() empty them.
void nmZoneEmpty() {
  nmZone.free = nmZone.lowestHole = nmZone.bottom;
  nmZone.list = nmZone.top;
  nmZone.holes = 0;
}

void nmZoneBounds(uint32_t *bottom, uint32_t *top) {
  *bottom = nmZone.bottom;
  *top = nmZone.top;
}

// A frame field of 15 is the marker for extended counts, so 14 is the largest frame size stored
// directly. For 5 arguments, 2 temps and frame size 6 the result is 0xFB00: arguments clamped to
// 3, temps 2, frame 15.
uint32_t nmCountFlags(uint32_t nArgs, uint32_t nTemps, uint32_t frameSize) {
  uint32_t frame = nmNeedsExtended(nArgs, nTemps, frameSize) ? NMFrameExtended : frameSize;
  return ((nArgs > 3 ? 3 : nArgs) << NMArgsShift) | ((nTemps > 3 ? 3 : nTemps) << NMTempsShift) | (frame << NMFrameShift);
}

// The position is counted back from the block's end, so usedSize must be set before the counts are
// written, and changing it later makes the readers look at other bytes.
static inline uint8_t *blockEndByte(const NMethodHeader *b, int back) {
  return (uint8_t *)(uintptr_t)((uint32_t)(uintptr_t)b + b->usedSize - back);
}

void nmSetExtendedCounts(NMethodHeader *block, uint32_t nArgs, uint32_t nTemps, uint32_t frameSize) {
  *blockEndByte(block, 1) = (uint8_t)nArgs;
  *blockEndByte(block, 2) = (uint8_t)nTemps;
  *blockEndByte(block, 3) = (uint8_t)frameSize;
}

static inline bool isExtended(const NMethodHeader *b) { return ((b->flags & NMFrameMask) >> NMFrameShift) == NMFrameExtended; }

uint32_t nmExtNumArgs(const NMethodHeader *b) {
  return isExtended(b) ? *blockEndByte(b, 1) : (b->flags & NMArgsMask) >> NMArgsShift;
}
uint32_t nmExtNumTemps(const NMethodHeader *b) {
  return isExtended(b) ? *blockEndByte(b, 2) : (b->flags & NMTempsMask) >> NMTempsShift;
}
uint32_t nmExtFrameSize(const NMethodHeader *b) {
  return isExtended(b) ? *blockEndByte(b, 3) : (b->flags & NMFrameMask) >> NMFrameShift;
}

// The hash tables of the lookup are not consulted here: the walk of the
// block area gives the same answer for every address.
int nmIsNMethod(uint32_t a) {
  if ((a & 3) || a < nmZone.lowBound || a >= nmZone.highBound) return 0;
  NMethodHeader *b = blockAt(a);
  // Shortcut for the last block: its size leads exactly to free, so no walk is needed.
  if (b->usedSize && a + b->usedSize == nmZone.free) return 1;
  if (a < nmZone.bottom || (uint64_t)a + b->usedSize > nmZone.free) return 0;
  uint32_t p = nmZone.bottom;
  while (p < nmZone.free && p <= a) {
    NMethodHeader *q = blockAt(p);
    if (p == a) return q->usedSize != 0;
    // A step below the 20-byte header cannot be a real block, and a step of 0 would keep the walk
    // in place for ever.
    uint32_t step = nmBlockSize(q);
    if (step < 20) return 0;
    p += step;
  }
  return 0;
}

// Walks the block area first and then the blocks named by the new-reference list. A hole counts as
// a block here, so the caller may have to check usedSize. A hit in the block area returns without
// writing *listPosition; a miss stores the word where the list walk ended, which is top if it ran
// through.
NMethodHeader *nmFindContaining(uint32_t a, uint32_t *listPosition) {
  for (uint32_t p = nmZone.bottom; p < nmZone.free;) {
    NMethodHeader *q = blockAt(p);
    uint32_t size = nmBlockSize(q);
    if (size < 20) break;
    if (a >= p && a < p + size) return q;
    p += size;
  }
  uint32_t w = nmZone.list;
  for (; w < nmZone.top; w += 4) {
    uint32_t m = *reinterpret_cast<uint32_t *>((uintptr_t)w);
    NMethodHeader *q = blockAt(m);
    uint32_t size = nmBlockSize(q);
    if (size < 20) break;
    if (a >= m && a < m + size) {
      if (listPosition) *listPosition = w;
      return q;
    }
  }
  if (listPosition) *listPosition = w;
  return nullptr;
}

void nmPrint(const NMethodHeader *b, FILE *stream) {
  if (!b->usedSize) {
    fprintf(stream, "0x%x: hole of %u bytes\n", (uint32_t)(uintptr_t)b, b->vmethod);
    return;
  }
  fprintf(stream, "0x%x: size %u flags 0x%x method 0x%x selector 0x%x mark %u args %u temps %u frame %u%s%s\n",
          (uint32_t)(uintptr_t)b, b->usedSize, b->flags, b->vmethod, b->selector,
          (b->flags & NMAgeMask) >> NMAgeShift, nmExtNumArgs(b), nmExtNumTemps(b), nmExtFrameSize(b),
          (b->flags & NMFlagPic) ? " PIC" : "", (b->flags & NMFlagUnlinked) ? " unlinked" : "");
}

void nmZonePrint(FILE *stream) {
  fprintf(stream, "bottom 0x%x free 0x%x list 0x%x top 0x%x holes %u lowest hole 0x%x zone size %u request %u\n",
          nmZone.bottom, nmZone.free, nmZone.list, nmZone.top, nmZone.holes, nmZone.lowestHole,
          nmZone.zoneSize, nmZone.request);
  for (uint32_t p = nmZone.bottom; p < nmZone.free;) {
    NMethodHeader *q = blockAt(p);
    // Printed before the size is checked, so a block with a bad size is still shown as the last
    // line.
    nmPrint(q, stream);
    uint32_t size = nmBlockSize(q);
    if (size < 20) break;
    p += size;
  }
}
