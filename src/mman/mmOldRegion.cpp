// Stand-in region allocator over mmap: every placed request gets its own
// mapping at or above its minimum, probing upward.
#include "mmOldRegion.h"
#include <sys/mman.h>
#include <unistd.h>

// Reserves address space below 4 GB with mmap, trying fixed addresses upward until one is free. A
// successful call reports the page-rounded size and a placed flag, which freeRegion needs back: it
// unmaps only when the flag is set. While regionRefuseNext is nonzero, each call uses up one
// refusal and fails before mapping anything.
uint32_t regionRefuseNext;

static int regionProtection(uint32_t access) {
  int prot = 0;
  if (access & RegionRead) prot |= PROT_READ;
  if (access & RegionWrite) prot |= PROT_WRITE;
  if (access & RegionExecute) prot |= PROT_EXEC;
  return prot;
}

uint32_t allocateAlignedRegion(uint32_t size, int wantsPlacement, uint32_t minimum, uint32_t alignment,
                               uint32_t access, int *outVirtual, uint32_t *outSize) {
  if (outVirtual) *outVirtual = 0;
  if (outSize) *outSize = 0;
  if (regionRefuseNext) {
    regionRefuseNext--;
    return 0;
  }
  uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
  // The page size is a power of two, so the mask rounds up: with 4096-byte pages, 5000 becomes
  // 8192.
  uint64_t rounded = ((uint64_t)size + page - 1) & ~(page - 1);
  if (rounded == 0 || rounded > 0xFFFFFFFFull) return 0;
  uint64_t step = alignment > page ? alignment : page;
  uint64_t at = wantsPlacement ? (((uint64_t)minimum + step - 1) / step) * step : 0x10000000;
  const uint64_t probeStep = 0x100000;
  for (; at + rounded <= 0x100000000ull; at += probeStep) {
    void *p = mmap(reinterpret_cast<void *>((uintptr_t)at), rounded, regionProtection(access),
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) continue;
    // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a hint and may map
    // elsewhere, so a misplaced mapping is undone.
    if ((uint64_t)(uintptr_t)p != at) {
      munmap(p, rounded);
      continue;
    }
    if (outVirtual) *outVirtual = 1;
    if (outSize) *outSize = (uint32_t)rounded;
    return (uint32_t)at;
  }
  return 0;
}

int freeRegion(uint32_t address, uint32_t size, int placedVirtually) {
  if (!placedVirtually) return 1;
  return munmap(reinterpret_cast<void *>((uintptr_t)address), size) == 0;
}
