// The memory boot: sizes the spaces, lays them out in one block, reads the
// image into them and starts it.
#pragma once
#include <cstdint>

// Addresses of the spaces in the boot block, in increasing order.  Each
// area ends where the next begins, less the spare words between them.
struct SpaceLayout {
  uint32_t block, blockBytes;
  uint32_t codeCache;          // the compiled-code cache
  uint32_t stackZone;
  uint32_t survivorA, survivorAEnd;
  uint32_t survivorB, survivorBEnd;
  uint32_t eden, edenEnd;      // newSpaceLimit is edenEnd
  uint32_t permDescriptor;     // nine words for perm while joined to old space
  uint32_t perm, permEnd;
  uint32_t large, largeEnd;
  uint32_t fixedDescriptor;    // nine words, then the fixed area
  uint32_t fixed, fixedEnd;
  uint32_t old, oldEnd;        // the first old segment, its descriptor first
};

extern SpaceLayout spaceLayout;

// The memory boot; never returns.
[[noreturn]] void mmBootMemory();
