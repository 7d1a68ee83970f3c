// Old space at image load: the first segment from the image header, and
// the free chains of older images and of perm space.
#include "mmOld.h"
#include "mmPerm.h"

static inline uint32_t *words(uint32_t a) { return reinterpret_cast<uint32_t *>((uintptr_t)a); }

void initFirstOldSegment(uint32_t region, uint32_t dataWords, uint32_t tableEntries, uint32_t totalWords,
                         uint32_t freeHeaders, uint32_t headerCount, uint32_t treeRoot,
                         uint32_t freeChunks, uint32_t freeWords, uint32_t reserveWords) {
  OldSegment *s = reinterpret_cast<OldSegment *>((uintptr_t)region);
  uint32_t high = region + 4 * totalWords - 20;
  *s = {nullptr, nullptr, region + 4 * OldSegmentWords, region + 4 * (OldSegmentWords + dataWords),
        high - 12 * tableEntries, high, 0, 0, 0};
  oldSpaceInit(s);
  freeHeaderList = freeHeaders;
  freeHeaderCount = headerCount;
  freeTree() = treeRoot;
  freeChunkCount = freeChunks;
  oldFreeWords = freeWords;
  oldSpaceReserve = reserveWords;
  sweepCursor = 0xFFFFFFFF;
}

void freeChainToFreeLists(uint32_t chain) {
  while (chain) {
    uint32_t link = words(chain)[0];
    uint32_t size = (link & 1) ? 1 : words(chain)[1];
    addFreeBlock(chain, size);
    chain = link & ~1u;
  }
}

void permFreeChainToFreeLists() {
  freeChainToFreeLists(permFreeChain);
  permFreeChain = 0;
}

static void chainPush(uint32_t &chain, uint32_t block, uint32_t size) {
  if (size == 1) {
    words(block)[0] = chain | 1;
  } else {
    words(block)[0] = chain;
    words(block)[1] = size;
  }
  chain = block;
}

uint32_t freeListsToChain() {
  uint32_t chain = 0;
  for (uint32_t k = 1; k <= OldFreeListCount; k++) {
    for (uint32_t c = freeLists[k], next; c; c = next) {
      next = words(c)[0];
      chainPush(chain, c, k);
    }
    freeLists[k] = 0;
  }
  // The tree, dismantled from the root: a node's subtrees and chain are
  // saved before the node itself is rewritten.
  uint32_t pending = freeTree();
  freeTree() = 0;
  while (pending) {
    uint32_t node = pending;
    uint32_t *w = words(node);
    uint32_t size = w[0] >> 2, chainNext = w[1], smaller = w[2], larger = w[3];
    pending = w[4];   // reused below as the stack of pending nodes
    for (uint32_t c = chainNext, next; c; c = next) {
      next = words(c)[1];
      chainPush(chain, c, size);
    }
    const uint32_t subtrees[2] = {smaller, larger};
    for (uint32_t sub : subtrees)
      if (sub) {
        words(sub)[4] = pending;
        pending = sub;
      }
    chainPush(chain, node, size);
  }
  freeListBitmap = 0;
  oldFreeWords = 0;
  freeChunkCount = 0;
  return chain;
}
