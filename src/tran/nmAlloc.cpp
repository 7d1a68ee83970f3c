// Allocation in the code cache: bump from the free pointer, first fit over
// holes, shrinking, permanent blocks carved from the top and the
// new-reference list below them.
#include "nmCache.h"
#include "exError.h"
#include <cstring>

// Fills one zone from both ends: nMethod blocks advance the free pointer upward, while permanent
// blocks and the list under them grow downward. Blocks lie back to back, so adding a block's size
// reaches the next; usedSize 0 marks a hole, whose size is then in vmethod. Allocation bumps first
// and searches the holes only when the middle runs short.
static inline NMethodHeader *blockAt(uint32_t a) { return reinterpret_cast<NMethodHeader *>((uintptr_t)a); }
static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }
static inline uint32_t roundUp4(uint32_t n) { return (n + 3) & ~3u; }

static NMethodHeader *nmHandOut(uint32_t a, uint32_t size) {
  NMethodHeader *b = blockAt(a);
  b->flags = (b->flags & ~0xFFu) | NMAgeMask;
  b->usedSize = size;
  return b;
}

static NMethodHeader *nmFirstFit(uint32_t size) {
  uint32_t p = nmZone.lowestHole;
  if (p == nmZone.free) return nullptr;
  while (p < nmZone.free) {
    NMethodHeader *b = blockAt(p);
    if (b->usedSize) {
      p += b->usedSize;
      continue;
    }
    int32_t holeSize = (int32_t)b->vmethod;
    if (holeSize == (int32_t)size) {
      nmZone.holes -= size;
      nmZone.lowestHole = p;
      return nmHandOut(p, size);
    }
    // A split must leave over 20 bytes: for size 100, a 120-byte hole is passed over, a 124-byte
    // one leaves 24.
    if (holeSize > (int32_t)size + 20) {
      NMethodHeader *rest = blockAt(p + size);
      rest->usedSize = 0;
      rest->vmethod = holeSize - size;
      nmZone.holes -= size;
      nmZone.lowestHole = p + size;
      return nmHandOut(p, size);
    }
    uint32_t next = p + holeSize;
    if (next >= nmZone.free) return nullptr;
    NMethodHeader *n = blockAt(next);
    if (n->usedSize == 0) {
      // The holes total stays as it is, since both parts were already counted.
      b->vmethod += n->vmethod;   // merge and test this hole again
      continue;
    }
    p = next;
  }
  return nullptr;
}

NMethodHeader *nmAlloc(uint32_t n) {
  nmZone.request = n;
  uint32_t size = roundUp4(n);
  // The 64-bit sum cannot wrap; the gap keeps room for the list to grow down.
  if ((uint64_t)nmZone.free + size + NMListGap < nmZone.list) {
    uint32_t a = nmZone.free;
    nmZone.free += size;
    return nmHandOut(a, size);
  }
  return nmFirstFit(size);
}

void nmFree(NMethodHeader *block) {
  uint32_t a = addrOf(block);
  // A last block goes back to the bump area, so it is not counted in holes.
  if (a + block->usedSize == nmZone.free) nmZone.free = a;
  else nmZone.holes += block->usedSize;
  if (a < nmZone.lowestHole) nmZone.lowestHole = a;
  // The size must be saved before usedSize is cleared.
  block->vmethod = block->usedSize;
  block->usedSize = 0;
}

void nmShrink(NMethodHeader *block, uint32_t n) {
  uint32_t size = roundUp4(n);
  uint32_t a = addrOf(block);
  if (size >= block->usedSize) return;
  if (a + block->usedSize == nmZone.free) {
    nmZone.free = a + size;
    block->usedSize = size;
    return;
  }
  uint32_t rest = block->usedSize - size;
  // A short tail stays with the block: cutting 100 to 84 leaves 16, so usedSize remains 100.
  if (rest < 20) return;
  NMethodHeader *hole = blockAt(a + size);
  hole->usedSize = 0;
  hole->vmethod = rest;
  nmZone.holes += rest;
  block->usedSize = size;
}

uint8_t *nmAllocPermanent(uint32_t n) {
  uint32_t size = roundUp4(n);
  if ((uint64_t)nmZone.free + NMListGap + size >= nmZone.list) {
    nmZone.request = n;
    return nullptr;
  }
  uint32_t words = nmZone.top - nmZone.list;
  // The list slides down to free the bytes under top; source and target may overlap. With top 9040
  // and size 100, the block starts at 8940.
  memmove(reinterpret_cast<void *>((uintptr_t)(nmZone.list - size)), reinterpret_cast<void *>((uintptr_t)nmZone.list), words);
  nmZone.list -= size;
  nmZone.top -= size;
  nmZone.highBound = nmZone.top;
  return reinterpret_cast<uint8_t *>((uintptr_t)nmZone.top);
}

// Reserves nothing: free does not move, so the next bump allocation hands out the same bytes.
uint8_t *nmScratchSpace(uint32_t n) {
  if ((uint64_t)nmZone.free + n > nmZone.list)
    reportError("Could not provide scratch space for compilation", ErrorSeverityFatal | ErrorCauseVMBug, "nmalloc", __LINE__);
  return reinterpret_cast<uint8_t *>((uintptr_t)nmZone.free);
}

int nmListAdd(NMethodHeader *m) {
  if (nmZone.list < nmZone.free + NMListGap) return 0;
  nmZone.list -= 4;
  *reinterpret_cast<uint32_t *>((uintptr_t)nmZone.list) = addrOf(m);
  return 1;
}

// Compacts towards top, oldest entry first; fn answers the entry to keep, or 0 to drop it. It must
// not add entries, as list is overwritten at the end.
void nmListFilter(uint32_t (*fn)(uint32_t entry)) {
  uint32_t out = nmZone.top;
  for (uint32_t w = nmZone.top; w > nmZone.list;) {
    w -= 4;
    uint32_t kept = fn(*reinterpret_cast<uint32_t *>((uintptr_t)w));
    if (kept) {
      out -= 4;
      *reinterpret_cast<uint32_t *>((uintptr_t)out) = kept;
    }
  }
  nmZone.list = out;
}
